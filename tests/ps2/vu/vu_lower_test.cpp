/*
 * Checks the VU's lower instructions: divider, loads and stores, integer arithmetic, flags,
 * branches, random unit, EFU and the calls to the VIF. Most tests set registers directly and run
 * single words through the lower decode table, with no microprogram started. The branch test
 * instead loads pairs into micro memory and runs them in steps, because delay slots and links need
 * a moving pc. Each test makes its own rig, but within a test later steps often rely on registers
 * left by earlier ones.
 */
#include "ps2/vu/vu_tables.h"
#include "vu_encode.h"
#include "vu_rig.h"

#include <gtest/gtest.h>

using namespace vu_encode;

namespace {

// Names the lower table explicitly, so a bare lower word can run without an upper partner.
void run_lower(vu& u, uint32_t word) { vu_execute_word(u, word, vu_tables().lower); }

struct fdiv_case {
    const char* name;
    uint32_t function;
    float s, t;
    uint32_t status_before;
    uint32_t q;
    uint32_t status;
};

// fs = vf1.x, ft = vf2.y.
const fdiv_case fdiv_cases[] = {
    {"div by zero", op::div, 1.0f, 0.0f, 0, 0x7F7FFFFF, 0x820},
    {"negative by plus zero", op::div, -1.0f, 0.0f, 0, 0xFF7FFFFF, 0x820},
    {"positive by minus zero", op::div, 1.0f, -0.0f, 0, 0x7F7FFFFF, 0x820},
    {"zero by zero", op::div, 0.0f, 0.0f, 0, 0, 0x410},
    {"a good division clears I and D only", op::div, 6.0f, 3.0f, 0xC30, 0x40000000, 0xC00},
    {"sqrt of a negative uses its magnitude", op::sqrt, 0.0f, -4.0f, 0, 0x40000000, 0x410},
    {"rsqrt", op::rsqrt, 1.0f, 4.0f, 0, 0x3F000000, 0},
    {"rsqrt of a negative keeps IS only", op::rsqrt, 1.0f, -4.0f, 0, 0x3F000000, 0x400},
    {"rsqrt of zero divides by zero", op::rsqrt, 1.0f, 0.0f, 0, 0x7F7FFFFF, 0x820},
};

} // namespace

TEST(vu_lower, divider_special_cases_and_sticky_bits)
{
    for (const fdiv_case& c : fdiv_cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row, so that no Q or flag from the row before can make a check pass.
        vu_rig rig;
        vu& u = rig.vu0;
        set_vf(u, 1, c.s, 0, 0, 0);
        set_vf(u, 2, 0, c.t, 0, 0);
        u.regs.ctrl[vu_slot::status] = c.status_before;
        // Selects component 0 (x) of vf1 as fs and component 1 (y) of vf2 as ft, matching where
        // the two values were stored.
        run_lower(u, lower_f(c.function, 0, 1, 2, 1));
        EXPECT_EQ(u.regs.ctrl[vu_slot::q], c.q);
        EXPECT_EQ(u.regs.ctrl[vu_slot::status], c.status);
    }
}

TEST(vu_lower, data_memory_addresses_wrap)
{
    vu_rig rig;
    vu& u = rig.vu1;
    *u.data_word(0, 0) = 0x11111111;
    *u.data_word(1023, 3) = 0x44444444;
    // VU1 has 1024 quadwords of data memory, so the index wraps by its low ten bits: 0xFFFF
    // reaches quadword 1023, and 0x10000 reaches 0.
    u.regs.ctrl[2] = 0xFFFF;
    run_lower(u, lower_op(op::lq, "x", 5, 2, 1)); // 0xFFFF + 1 is quadword 0
    EXPECT_EQ(u.regs.vf[5][0], 0x11111111u);
    u.regs.ctrl[3] = 0;
    // lqd decrements vi3 before the load, while lqi below loads first and increments after. That
    // is why both access quadword 1023 and vi3 ends at 0 again.
    run_lower(u, lower(op::lqd, "w", 6, 3)); // 0 - 1 wraps to 0xFFFF: the last quadword
    EXPECT_EQ(u.regs.ctrl[3], 0xFFFFu);
    EXPECT_EQ(u.regs.vf[6][3], 0x44444444u);
    *u.data_word(1023, 0) = 0x33333333;
    run_lower(u, lower(op::lqi, "x", 7, 3)); // from the last quadword, then back to 0
    EXPECT_EQ(u.regs.vf[7][0], 0x33333333u);
    EXPECT_EQ(u.regs.ctrl[3], 0u);
    // The integer stores write the whole word.
    *u.data_word(4, 1) = 0xCCCCCCCC;
    *u.data_word(4, 2) = 0xCCCCCCCC;
    u.regs.ctrl[4] = 4;
    // Both words at quadword 4 held 0xCCCCCCCC; reading back exactly 2 shows that the upper 16
    // bits were written with zeros.
    u.regs.ctrl[5] = 0x0002;
    run_lower(u, lower_op(op::isw, "y", 5, 4, 0));
    run_lower(u, lower(op::iswr, "z", 5, 4));
    EXPECT_EQ(*u.data_word(4, 1), 2u);
    EXPECT_EQ(*u.data_word(4, 2), 2u);
    *u.data_word(4, 0) = 0xABCD1234;
    // x holds 0xABCD1234 and y holds 2; with both selected vi6 ends up with the value from y.
    run_lower(u, lower_op(op::ilw, "xy", 6, 4, 0)); // the last selected wins
    EXPECT_EQ(u.regs.ctrl[6], 2u);
}

TEST(vu_lower, integer_arithmetic_wraps_at_16_bits_and_keeps_the_upper_half)
{
    vu_rig rig;
    vu& u = rig.vu0;
    u.regs.ctrl[2] = 0xABCDFFFF;
    u.regs.ctrl[3] = 0x00000003;
    // 0xFFFF + 3 = 0x10002, cut to 2. The 0xABCD above vi2's low half takes no part.
    run_lower(u, lower(op::iadd, "", 3, 2, 1));
    EXPECT_EQ(u.regs.ctrl[1], 2u);
    // 3 - 0x7FFF is negative and wraps to 0x10003 - 0x7FFF = 0x8004.
    run_lower(u, lower_imm15(op::isubiu, 4, 3, 0x7FFF));
    EXPECT_EQ(u.regs.ctrl[4], 0x8004u);
    // iaddi carries a signed 5-bit immediate in the place of fd: 0x1D is 29 - 32 = -3.
    run_lower(u, lower(op::iaddi, "", 5, 3, 0x1D)); // -3
    EXPECT_EQ(u.regs.ctrl[5], 0u);
    u.regs.ctrl[6] = 0x55550000;
    run_lower(u, lower(op::ior, "", 3, 2, 6));
    EXPECT_EQ(u.regs.ctrl[6], 0x5555FFFFu);
}

TEST(vu_lower, flag_instructions)
{
    vu_rig rig;
    vu& u = rig.vu0;
    u.regs.ctrl[vu_slot::clip] = 0x000041;
    run_lower(u, lower_op(op::fcor, "", 0, 0, 0));
    EXPECT_EQ(u.regs.ctrl[1], 1u);
    // The word names no destination; the answer goes to vi1, which still holds 1 here, so a zero
    // proves it was written.
    run_lower(u, lower_op(op::fcand, "", 0, 0, 0));
    EXPECT_EQ(u.regs.ctrl[1], 0u);
    run_lower(u, lower_op(op::fcget, "", 2, 0, 0));
    EXPECT_EQ(u.regs.ctrl[2], 0x41u);
    u.regs.ctrl[vu_slot::status] = 0x0C3;
    run_lower(u, lower_op(op::fsor, "", 3, 0, 0x100));
    EXPECT_EQ(u.regs.ctrl[3], 0x1C3u); // the OR itself
}

TEST(vu_lower, branches_and_links)
{
    vu_rig rig;
    vu& u = rig.vu0;
    // 0x100: bal vi5, 0x200; 0x108: vi1++ (delay slot); 0x200: jalr vi6, vi6 -> pc + 8 of itself.
    u.regs.ctrl[6] = 0x300;
    // The offset counts pairs from the delay slot: 0x108 + 0x1F * 8 = 0x200. The link skips the
    // delay slot, giving 0x110.
    vu_rig::load(u, 0x100, {{lower_op(op::bal, "", 5, 0, 0x1F), upper_nop},
                            {lower_imm15(op::iaddiu, 1, 1, 1), upper_nop}});
    vu_rig::load(u, 0x200, {{lower_op(op::jalr, "", 6, 6, 0), upper_nop}, {lower_nop, upper_nop},
                            {lower_op(op::ibne, "", 1, 1, 8), upper_nop}, {lower_imm15(op::iaddiu, 2, 2, 1), upper_nop},
                            {lower_imm15(op::iaddiu, 3, 3, 1), upper_nop}});
    vu_start(u, 0x100);
    // In this test the count comes to two per pair: 4 covers a branch and its delay slot, 6 covers
    // three pairs.
    vu_run(u, 4);
    EXPECT_EQ(u.regs.ctrl[5], 0x110u);
    EXPECT_EQ(u.regs.ctrl[1], 1u);
    EXPECT_EQ(u.regs.pc, 0x200u);
    vu_run(u, 4); // jalr and its delay slot
    EXPECT_EQ(u.regs.ctrl[6], 0x210u);
    // vi6 is both link and target register: the expected pc is the new link 0x210, not the 0x300
    // it held before.
    EXPECT_EQ(u.regs.pc, 0x210u);
    vu_run(u, 6); // ibne not taken: delay slot, then the pair after it
    EXPECT_EQ(u.regs.ctrl[2], 1u);
    EXPECT_EQ(u.regs.ctrl[3], 1u);
    uint32_t target = 0;
    // In these calls 1 goes with a target read from a register, 2 with one encoded in the word,
    // and 0 with 0x104, which is not the start of a pair.
    EXPECT_EQ(vu_branch_target(u, lower_op(op::jalr, "", 6, 6, 0), 0x200, &target), 1);
    EXPECT_EQ(target, 0x210u);
    EXPECT_EQ(vu_branch_target(u, lower_op(op::bal, "", 5, 0, 0x1F), 0x100, &target), 2);
    EXPECT_EQ(target, 0x200u);
    EXPECT_EQ(vu_branch_target(u, lower_op(op::bal, "", 5, 0, 0x1F), 0x104, &target), 0);
}

TEST(vu_lower, moves_random_unit_and_efu)
{
    vu_rig rig;
    vu& u = rig.vu0;
    set_vf(u, 1, 1, 2, 3, 4);
    run_lower(u, lower(op::mr32, "xyzw", 1, 1));
    for (int c = 0; c < 4; c++)
        EXPECT_EQ(flt(u.regs.vf[1][c]), 4.0f);
    u.regs.ctrl[2] = 0xFFFE;
    run_lower(u, lower(op::mfir, "xw", 3, 2));
    // The 16-bit value is sign-extended to 32 bits before it is stored in each selected component.
    EXPECT_EQ(u.regs.vf[3][0], 0xFFFFFFFEu);
    EXPECT_EQ(u.regs.vf[3][3], 0xFFFFFFFEu);

    set_vf(u, 4, 1.5f, 0, 0, 0);
    run_lower(u, lower_f(op::rinit, 0, 0, 0, 4));
    // R keeps the 23 mantissa bits of 1.5 (0x3FC00000), which are 0x400000. Reading puts them
    // under the exponent of 1.0, so the result lies from 1 up to just below 2.
    EXPECT_EQ(u.regs.ctrl[vu_slot::r], 0x400000u);
    run_lower(u, lower(op::rget, "xyzw", 5, 0));
    EXPECT_EQ(flt(u.regs.vf[5][2]), 1.5f);
    u.regs.ctrl[vu_slot::r] = 0x7FFFFF;
    run_lower(u, lower(op::rnext, "x", 5, 0));
    // R shifts left by one and takes in the XOR of bits 4 and 22: both are 1 here, so a 0 enters.
    // An R of zero therefore stays zero, and the next read gives 1.0.
    EXPECT_EQ(u.regs.ctrl[vu_slot::r], 0x7FFFFEu);
    EXPECT_EQ(u.regs.vf[5][0], 0x3FFFFFFEu);
    u.regs.ctrl[vu_slot::r] = 0;
    run_lower(u, lower(op::rnext, "x", 5, 0));
    EXPECT_EQ(u.regs.vf[5][0], 0x3F800000u);

    struct efu_case {
        uint32_t function;
        float x, y, z, w;
        uint32_t p;
    };
    const efu_case efu[] = {
        {op::eexp, 0, 0, 0, 0, bits(1.0f)},
        {op::esum, 1, 2, 3, 4, bits(10.0f)},
        {op::esin, 0, 0, 0, 0, 0},
        {op::eatan, 1, 0, 0, 0, 0x3F490FDB},
    };
    for (const efu_case& c : efu) {
        set_vf(u, 6, c.x, c.y, c.z, c.w);
        run_lower(u, lower_f(c.function, 0, 0, 0, 6));
        EXPECT_EQ(u.regs.p, c.p) << std::hex << c.function;
    }
}

TEST(vu_lower, vif_calls)
{
    vu_rig rig;
    vu& u = rig.vu1;
    // 0x401 & 0x3FF = 1, so the packet starts at byte 16 of data memory. The host also gets the
    // end of the 16384-byte memory.
    u.regs.ctrl[4] = 0x401; // quadword 0x401 wraps to 1
    run_lower(u, lower(op::xgkick, "", 0, 4));
    ASSERT_EQ(rig.host1.kicks.size(), 1u);
    EXPECT_EQ(rig.host1.kicks[0], 16u);
    EXPECT_EQ(rig.host1.data_begin, u.data());
    EXPECT_EQ(rig.host1.kick_end, u.data() + 16384);
    run_lower(u, lower(0x6BC, "", 7, 0));
    // 0x123 is the value the recording host returns from xtop; xitop would have given 0x45.
    EXPECT_EQ(u.regs.ctrl[7], 0x123u);
}

TEST(vu_lower, illegal_words_are_reported)
{
    vu_rig rig;
    // Both illegal words are reported with this pc, whether they come through the lower table or
    // through vu_execute.
    rig.vu0.regs.pc = 0x40;
    testing::internal::CaptureStdout();
    run_lower(rig.vu0, 0x80000038);
    vu_execute(rig.vu0, 0x4A00003A);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vu illegal @ 00000040\nvu illegal @ 00000040\n");
}
