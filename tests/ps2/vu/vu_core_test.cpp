/*
 * Loads short microprograms into a VU's memory, starts the unit at a byte address and runs it on a
 * cycle budget, then reads the integer registers, pc and tick count to see which pairs ran. An
 * instruction pair takes 8 bytes, two cycles of budget and 32 ticks, and most expected numbers
 * follow from that. The remaining tests cover status bits, memory wrapping, the constant registers
 * and the debugger's view.
 */
#include "vu_encode.h"
#include "vu_rig.h"

#include <gtest/gtest.h>

using namespace vu_encode;

namespace {

constexpr std::pair<uint32_t, uint32_t> nop_pair{lower_nop, upper_nop};

std::pair<uint32_t, uint32_t> lower_pair(uint32_t lower) { return {lower, upper_nop}; }

// Source and destination are the same register, so the result counts how often the pair ran: 0
// means skipped, 2 would mean it ran twice.
uint32_t add_vi(uint32_t reg, uint32_t amount) { return lower_imm15(op::iaddiu, reg, reg, amount); }

} // namespace

TEST(vu_core, e_bit_runs_its_delay_slot_and_stops_once)
{
    vu_rig rig;
    vu_rig::load(rig.vu1, 0, {{add_vi(1, 1), upper_nop | e_bit}, lower_pair(add_vi(2, 1)), lower_pair(add_vi(3, 1))});
    vu_start(rig.vu1, 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(vu_run(rig.vu1, 1000));
    std::string out = testing::internal::GetCapturedStdout();
    // Both lines print the address after the pair concerned: the E bit sits at 0x00 and its delay
    // slot at 0x08. The pair at 0x10 never runs, and TPC holds that address in pairs, 0x10 / 8 =
    // 2.
    EXPECT_EQ(out, "ebit @ 00000008\nstopped @ 00000010\n");
    EXPECT_EQ(rig.vu1.regs.ctrl[1], 1u);
    EXPECT_EQ(rig.vu1.regs.ctrl[2], 1u);
    EXPECT_EQ(rig.vu1.regs.ctrl[3], 0u);
    EXPECT_FALSE(vu_is_running(rig.vu1));
    EXPECT_EQ(rig.host1.stopped, 1);
    EXPECT_EQ(rig.vu1.regs.ctrl[vu_slot::tpc], 2u);
    // A stopped unit uses its whole budget.
    EXPECT_EQ(rig.vu1.regs.ticks_used, 16000u);
}

// A branch and its delay slot cannot be split by the end of the budget. Two cycles pay for the
// branch alone, yet the slot runs too, which makes 64 ticks. The offset counts pairs from the one
// after the branch: 0x08 + 3 * 8 = 0x20.
TEST(vu_core, delay_slot_runs_beyond_the_budget)
{
    vu_rig rig;
    vu_rig::load(rig.vu0, 0, {lower_pair(lower_op(op::b, "", 0, 0, 3)), lower_pair(add_vi(1, 1)),
                              lower_pair(add_vi(2, 1))});
    vu_start(rig.vu0, 0);
    EXPECT_TRUE(vu_run(rig.vu0, 2)); // one pair's worth
    EXPECT_EQ(rig.vu0.regs.ctrl[1], 1u);
    EXPECT_EQ(rig.vu0.regs.ctrl[2], 0u);
    EXPECT_EQ(rig.vu0.regs.pc, 0x20u);
    EXPECT_EQ(rig.vu0.regs.ticks_used, 64u);
}

TEST(vu_core, budget_gives_two_cycles_a_pair)
{
    vu_rig rig;
    vu_start(rig.vu1, 0); // zeroed memory: lower 0 is an LQ of nothing, upper 0 an ADDx into vf0
    EXPECT_TRUE(vu_run(rig.vu1, 100));
    EXPECT_EQ(rig.vu1.regs.pc, 50u * 8);
    EXPECT_EQ(rig.vu1.regs.ticks_used, 1600u);
    // One cycle is less than a pair costs, so neither pc nor the tick count moves.
    EXPECT_TRUE(vu_run(rig.vu1, 1));
    EXPECT_EQ(rig.vu1.regs.pc, 50u * 8);
    EXPECT_EQ(rig.vu1.regs.ticks_used, 1600u);
}

TEST(vu_core, breakpoint_stops_at_the_trap_pair_and_charges_31_for_it)
{
    vu_rig rig;
    vu_rig::load(rig.vu1, 0, {nop_pair, nop_pair, nop_pair, {vu_breakpoint_word, upper_nop}, nop_pair});
    vu_start(rig.vu1, 0);
    // A false return tells a breakpoint from a spent budget. The pc stays on the trap pair at 3 *
    // 8 = 24, and the unit still counts as running, so execution has not ended as it does with an
    // E bit.
    EXPECT_FALSE(vu_run(rig.vu1, 1000));
    EXPECT_EQ(rig.vu1.regs.pc, 24u);
    EXPECT_EQ(rig.vu1.regs.ticks_used, 3u * 32 + 31);
    EXPECT_EQ(rig.vu1.regs.breakpoint_stop, 0);
    EXPECT_TRUE(vu_is_running(rig.vu1));
}

TEST(vu_core, i_bit_loads_i_for_the_same_pair)
{
    vu_rig rig;
    set_vf(rig.vu0, 2, 3.0f, 0, 0, 0);
    vu_rig::load(rig.vu0, 0, {{bits(2.0f), i_bit | upper(op::muli, "x", 0, 2, 1)}});
    vu_start(rig.vu0, 0);
    vu_run(rig.vu0, 2);
    EXPECT_EQ(rig.vu0.regs.ctrl[vu_slot::i], bits(2.0f));
    EXPECT_EQ(flt(rig.vu0.regs.vf[1][0]), 6.0f);
}

// One register in VU0 holds the status of both units, VU0's from bit 0 and VU1's from bit 8.
// Clearing VU1 therefore has to leave VU0's bit alone, taking 0x101 to 0x001, and VU1's own slot
// stays 0.
TEST(vu_core, vu1_status_lives_in_vu0)
{
    vu_rig rig;
    vu_start(rig.vu1, 0);
    EXPECT_EQ(rig.vu0.regs.ctrl[vu_slot::vpu_stat], 0x100u);
    EXPECT_FALSE(vu_is_running(rig.vu0));
    vu_start(rig.vu0, 0);
    EXPECT_EQ(rig.vu0.regs.ctrl[vu_slot::vpu_stat], 0x101u);
    vu_set_status(rig.vu1, 0);
    EXPECT_EQ(rig.vu0.regs.ctrl[vu_slot::vpu_stat], 0x001u);
    EXPECT_EQ(rig.vu1.regs.ctrl[vu_slot::vpu_stat], 0u);
}

TEST(vu_core, d_and_t_bits_record_only_when_enabled)
{
    vu_rig rig;
    vu_rig::load(rig.vu1, 0, {{lower_nop, upper_nop | d_bit}, {lower_nop, upper_nop | t_bit}});
    vu_start(rig.vu1, 0);
    vu_run(rig.vu1, 4);
    EXPECT_EQ(rig.host1.interrupts, 0);
    rig.vu0.regs.ctrl[vu_slot::fbrst] = 0xC00; // VU1's D and T enables
    vu_start(rig.vu1, 0);
    vu_run(rig.vu1, 4);
    EXPECT_EQ(rig.host1.interrupts, 2);
    // The run bit, 1, together with the bits recorded for D and T, 2 and 4.
    EXPECT_EQ(vu_get_status(rig.vu1), 0x7u);
}

TEST(vu_core, branch_in_a_delay_slot_takes_effect_after_its_own_delay_slot)
{
    vu_rig rig;
    // 0x00: b 0x20; 0x08: b 0x40; 0x10: vi3++; 0x20: vi1++; 0x40: vi2++.
    vu_rig::load(rig.vu0, 0x00, {lower_pair(lower_op(op::b, "", 0, 0, 3)), lower_pair(lower_op(op::b, "", 0, 0, 6)),
                                 lower_pair(add_vi(3, 1))});
    vu_rig::load(rig.vu0, 0x20, {lower_pair(add_vi(1, 1))});
    vu_rig::load(rig.vu0, 0x40, {lower_pair(add_vi(2, 1))});
    vu_start(rig.vu0, 0);
    // The pairs run at 0x00, 0x08, 0x20 and 0x40. The first branch's target gets a single pair, as
    // the delay slot of the second branch, before control moves on to 0x40.
    vu_run(rig.vu0, 8); // four pairs
    EXPECT_EQ(rig.vu0.regs.ctrl[1], 1u);
    EXPECT_EQ(rig.vu0.regs.ctrl[2], 1u);
    EXPECT_EQ(rig.vu0.regs.ctrl[3], 0u);
    EXPECT_EQ(rig.vu0.regs.pc, 0x48u);
}

// Each delay slot here holds another branch, so a run that went past its budget for every slot
// would never end. The count must come out exact: 50,000 pairs * 32 ticks.
TEST(vu_core, consecutive_branch_pairs_stay_within_the_budget)
{
    vu_rig rig;
    for (uint32_t a = 0; a < 0x1000; a += 8) // every pair branches to itself
        vu_rig::load(rig.vu0, a, {lower_pair(lower_op(op::b, "", 0, 0, -1))});
    vu_start(rig.vu0, 0);
    EXPECT_TRUE(vu_run(rig.vu0, 100000));
    EXPECT_EQ(rig.vu0.regs.ticks_used, 1600000u);
}

TEST(vu_core, memory_and_pc_wrap_within_the_block)
{
    vu_rig rig;
    rig.vu0.write32(0xFF8 + 0x2000, add_vi(1, 7)); // the bus masks with the block
    rig.vu0.write32(0xFFC, upper_nop);
    EXPECT_EQ(rig.vu0.read32(0xFF8), add_vi(1, 7));
    // The fetch wraps to 0xFF8, where the program is, but pc itself is not masked and goes on to
    // 0x2000.
    vu_start(rig.vu0, 0x1FF8);
    vu_run(rig.vu0, 2);
    EXPECT_EQ(rig.vu0.regs.ctrl[1], 7u);
    EXPECT_EQ(rig.vu0.regs.pc, 0x2000u);
    rig.vu0.write32(8190, 0xAABBCCDD); // the last two bytes, then the first two
    EXPECT_EQ(rig.vu0.read16(0), 0xAABBu);
    EXPECT_EQ(rig.vu0.read32(8190), 0xAABBCCDDu);
}

TEST(vu_core, vf0_and_vi0_read_as_constants)
{
    vu_rig rig;
    EXPECT_EQ(rig.vu0.regs.vf[0][3], 0x3F800000u);
    set_vf(rig.vu0, 1, 5.0f, 5.0f, 5.0f, 5.0f);
    vu_execute(rig.vu0, lower(op::move, "xyzw", 0, 1));
    vu_execute(rig.vu0, lower(op::iadd, "", 1, 1, 0) | (1u << 11));
    // With vi1 at 0 the sum would be 0 anyway; 9 makes a write to vi0 show.
    rig.vu0.regs.ctrl[1] = 9;
    vu_execute(rig.vu0, lower(op::iadd, "", 1, 1, 0));
    EXPECT_EQ(rig.vu0.regs.vf[0][0], 0u);
    EXPECT_EQ(rig.vu0.regs.vf[0][3], 0x3F800000u);
    EXPECT_EQ(rig.vu0.regs.ctrl[0], 0u);
}

TEST(vu_core, debugger_registers)
{
    vu_rig rig;
    EXPECT_EQ(rig.vu1.register_count(), 67);
    EXPECT_STREQ(rig.vu1.name(), "vu1");
    EXPECT_STREQ(rig.vu1.register_name(50), "sf");
    EXPECT_STREQ(rig.vu1.register_name(66), "pc");
    EXPECT_EQ(rig.vu1.register_type(33), 0x40000000u);
    EXPECT_EQ(rig.vu1.register_type(5), 0xC0000004u);
    EXPECT_EQ(rig.vu1.register_pointer(66), &rig.vu1.regs.pc);
    // An index past the 67 registers answers with pc's address, not null.
    EXPECT_EQ(rig.vu1.register_pointer(90), &rig.vu1.regs.pc);
    EXPECT_EQ(rig.vu1.register_pointer(56), &rig.vu1.regs.ctrl[vu_slot::q]);
    rig.vu1.set_register(66, uint32_t(0x120));
    EXPECT_EQ(rig.vu1.get_pc(), 0x120u);
    float w = 0;
    rig.vu1.get_register(0, &w);
    EXPECT_EQ(w, 0.0f);
}
