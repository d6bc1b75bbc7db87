// The R5900's VU0 transfers: CTC2/CFC2 with the console's masks, the 128-bit
// moves and loads, VF0 and VI0 constant, and macro instructions run by VU0.
#include "ps2/ee_test_machine.h"
#include "ps2/vu/vu.h"

#include <gtest/gtest.h>

using namespace ee_asm;

namespace {

constexpr uint32_t code_at = 0x80001000;

constexpr uint32_t qmfc2(uint32_t rt, uint32_t vf) { return 0x48200000 | rt << 16 | vf << 11; }
constexpr uint32_t cfc2(uint32_t rt, uint32_t vi) { return 0x48400000 | rt << 16 | vi << 11; }
constexpr uint32_t qmtc2(uint32_t rt, uint32_t vf) { return 0x48A00000 | rt << 16 | vf << 11; }
constexpr uint32_t ctc2(uint32_t rt, uint32_t vi) { return 0x48C00000 | rt << 16 | vi << 11; }
constexpr uint32_t lqc2(uint32_t vf, int16_t offset, uint32_t base) { return i(54, base, vf, uint16_t(offset)); }
constexpr uint32_t sqc2(uint32_t vf, int16_t offset, uint32_t base) { return i(62, base, vf, uint16_t(offset)); }

struct null_host : vu_host {
    void xgkick(const uint8_t*, const uint8_t*, const uint8_t*) override {}
    uint32_t xtop() override { return 0; }
    uint32_t xitop() override { return 0; }
    void vu_interrupt() override {}
    void vif_vu_stopped() override {}
};

struct cop2_rig {
    ee_test_machine m;
    std::vector<uint8_t> block = std::vector<uint8_t>(8192);
    null_host host;
    vu vu0{block.data(), 8192, "vu0", &host};
    cop2_rig()
    {
        m.cpu->vu0 = &vu0;
        vu0.print_messages = false;
    }
    void run(std::vector<uint32_t> code)
    {
        code.push_back(stop);
        code.push_back(stop);
        m.program(code_at, code);
        ASSERT_TRUE(m.run_to_stop(code_at));
    }
    r5900_quad& q(int i) { return m.cpu->regs.gpr[i]; }
};

} // namespace

// Each register written with all ones through CTC2 and read back through
// CFC2 into a register holding 0x12345678 in every word.
TEST(r5900_cop2, control_register_masks)
{
    struct mask_case {
        uint32_t index;
        uint64_t read;
    } cases[] = {
        {0, 0},
        {3, 0xFFFF},
        {15, 0xFFFF},
        {vu_slot::status, 0xFC0},
        {vu_slot::mac, 0},
        {vu_slot::clip, 0xFFFFFF},
        {vu_slot::r, 0x7FFFFF},
        {vu_slot::i, ~0ull},
        {vu_slot::q, ~0ull},
        {vu_slot::cmsar0, 0xFFFF},
        {vu_slot::fbrst, 0},
        {vu_slot::vpu_stat, 0},
        {vu_slot::cmsar1, 0xFFFF},
    };
    cop2_rig t;
    const r5900_quad pattern{0x1234567812345678, 0x1234567812345678};
    for (const mask_case& k : cases) {
        SCOPED_TRACE(k.index);
        t.m.gpr(5) = 0xFFFFFFFFFFFFFFFF;
        t.q(6) = pattern;
        t.run({ctc2(5, k.index), cfc2(6, k.index)});
        EXPECT_EQ(t.q(6).lo, k.read) << std::hex << t.q(6).lo;
        EXPECT_EQ(t.q(6).hi, pattern.hi) << "bits 64-127 are left";
    }
    EXPECT_FALSE(vu_is_running(t.vu0)) << "a VPU-STAT write starts nothing";

    t.vu0.regs.ctrl[3] = 0x8001;
    t.q(6) = pattern;
    t.run({cfc2(6, 3)});
    EXPECT_EQ(t.q(6).lo, 0x8001u);
    EXPECT_EQ(t.q(6).hi, pattern.hi);
}

TEST(r5900_cop2, vector_moves_loads_and_stores)
{
    cop2_rig t;
    const r5900_quad v{0x3F80000040000000, 0x4040000040800000};
    t.q(5) = v;
    t.run({qmtc2(5, 7), qmfc2(6, 7)});
    EXPECT_EQ(t.vu0.regs.vf[7][0], 0x40000000u);
    EXPECT_EQ(t.vu0.regs.vf[7][3], 0x40400000u);
    EXPECT_EQ(t.q(6).lo, v.lo);
    EXPECT_EQ(t.q(6).hi, v.hi);

    // VF0 keeps (0, 0, 0, 1.0) through QMTC2 and LQC2.
    t.q(1) = {0x80000100, 0};
    t.run({sqc2(7, 0, 1), lqc2(0, 0, 1), qmtc2(5, 0), qmfc2(6, 0), lqc2(8, 0, 1), lqc2(9, 4, 1), sqc2(7, 0x24, 1)});
    EXPECT_EQ(t.m.ram32(0x100), 0x40000000u);
    EXPECT_EQ(t.m.ram32(0x10C), 0x40400000u);
    EXPECT_EQ(t.q(6).lo, 0u);
    EXPECT_EQ(t.q(6).hi, 0x3F80000000000000u);
    EXPECT_EQ(t.vu0.regs.vf[8][1], 0x3F800000u) << "lqc2";
    EXPECT_EQ(t.vu0.regs.vf[8][2], 0x40800000u);
    EXPECT_EQ(t.vu0.regs.vf[9][0], 0u) << "an address not 8-aligned reads 0";
    EXPECT_EQ(t.vu0.regs.vf[9][3], 0u);
    EXPECT_EQ(t.m.ram32(0x124), 0u) << "and stores nothing";
}

// Macro words as binutils assembles them, run on VU0 from the EE; TPC reads
// where the called microprogram stopped, / 8.
TEST(r5900_cop2, macro_instructions_run_on_vu0)
{
    cop2_rig t;
    t.vu0.regs.vf[2][0] = 0x3F800000;
    t.vu0.regs.vf[3][0] = 0x40000000;
    t.m.gpr(5) = 7;
    t.run({ctc2(5, 2), 0x4B031068 /* vadd.x vf1,vf2,vf3 */, 0x4A011772 /* viaddi vi1,vi2,-3 */, cfc2(6, 1)});
    EXPECT_EQ(t.vu0.regs.vf[1][0], 0x40400000u);
    EXPECT_EQ(t.m.gpr(6), 4u);

    // A pair with the E bit at 0xE8: the program stops after its delay pair.
    t.vu0.write32(0xE8, 0x8000033C);
    t.vu0.write32(0xEC, 0x400002FF);
    t.vu0.write32(0xF0, 0x8000033C);
    t.vu0.write32(0xF4, 0x000002FF);
    t.run({0x4A000778 /* vcallms 0xe8 */});
    EXPECT_TRUE(vu_is_running(t.vu0));
    vu_run(t.vu0, 100);
    EXPECT_FALSE(vu_is_running(t.vu0));
    t.run({cfc2(6, vu_slot::tpc)});
    EXPECT_EQ(t.m.gpr(6), 0x1Fu);

    // BC2F never branches: the word after its delay slot runs.
    t.m.gpr(2) = 0;
    t.run({0x49000002, nop, i(9, 0, 2, 1)});
    EXPECT_EQ(t.m.gpr(2), 1u);
}
