/*
 * Drives the EE timers through their registers and checks counts, flags, interrupt lines, event
 * scheduling and saved state. A test sets registers, moves the global ee_time_base, then reads a
 * register, which brings the counts up to date, or fires the shared event queue, which raises the
 * interrupt in intc. Moving time without firing stands for a late event. Cycles become counts
 * through a divider chosen by CLKS: 2, 32 and 512 for the values 0, 1 and 2 used here.
 */
#include "ps2/ee_timers.h"

#include "core/event.h"
#include "ps2/device_chunk.h"
#include "ps2/ee_intc.h"
#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

namespace {

namespace m = ee_timer_mode;

// Address bits 11-12 pick the timer and bits 4-5 the register, so comp_reg(3) is 0x10001820.
constexpr uint32_t count_reg(int n) { return 0x10000000 + 0x800 * n; }
constexpr uint32_t mode_reg(int n) { return count_reg(n) + 0x10; }
constexpr uint32_t comp_reg(int n) { return count_reg(n) + 0x20; }
constexpr uint32_t hold_reg(int n) { return count_reg(n) + 0x30; }

class ee_timers_test : public testing::Test {
protected:
    // The queue and the clock are globals that outlive the fixture. Clearing them before the
    // members go keeps a pending event from pointing at a destroyed timers object and starts the
    // next test at time 0.
    void TearDown() override
    {
        event_queue_clear(ee_event_queue);
        ee_time_base = 0;
    }
    // Moves EE time on and fires what fell due.
    void advance(uint64_t cycles)
    {
        ee_time_base += cycles;
        event_queue_fire_due(ee_event_queue, ee_time_base);
    }
    uint64_t due() const { return ee_event_queue.head ? ee_event_queue.head->due : 0; }

    ee_test_machine machine;
    ee_intc intc{machine.cpu.get()};
    ee_timers timers{&intc};
};

TEST_F(ee_timers_test, compare_event_sets_equf_and_raises_line_9)
{
    timers.write32(comp_reg(0), 100);
    timers.write32(mode_reg(0), m::cue | m::cmpe);
    EXPECT_EQ(due(), 200u);
    advance(199);
    EXPECT_EQ(intc.i_stat, 0u);
    advance(1);
    EXPECT_EQ(timers.read32(count_reg(0)), 100u);
    EXPECT_TRUE(timers.read32(mode_reg(0)) & m::equf);
    EXPECT_EQ(intc.i_stat, 1u << 9);
}

TEST_F(ee_timers_test, overflow_event_of_timer_3)
{
    timers.write32(count_reg(3), 0xFFF0);
    timers.write32(mode_reg(3), m::cue | m::ovfe | 1);
    // From 0xFFF0 there are 16 counts left to 0x10000, at 32 cycles each.
    EXPECT_EQ(due(), 512u);
    advance(512);
    EXPECT_EQ(timers.read32(count_reg(3)), 0u);
    EXPECT_TRUE(timers.read32(mode_reg(3)) & m::ovff);
    EXPECT_EQ(intc.i_stat, 1u << 12);
}

TEST_F(ee_timers_test, zret_goes_on_from_count_less_comp_after_a_late_update)
{
    timers.write32(comp_reg(1), 100);
    timers.write32(mode_reg(1), m::cue | m::cmpe | m::zret);
    ee_time_base = 260; // 130 counts, read before the event ran
    EXPECT_EQ(timers.read32(count_reg(1)), 30u);
    EXPECT_TRUE(timers.read32(mode_reg(1)) & m::equf);
    EXPECT_EQ(intc.i_stat, 0u) << "raised only by the event";
    advance(0);
    EXPECT_EQ(intc.i_stat, 1u << 10);
}

TEST_F(ee_timers_test, comp_0_never_compares)
{
    timers.write32(mode_reg(0), m::cue | m::cmpe);
    EXPECT_EQ(ee_event_queue.head, nullptr);
    // 0x30000 cycles are 0x18000 counts, so the 16-bit count passes 0, the value in COMP, and
    // still sets no equf.
    advance(0x30000);
    EXPECT_FALSE(timers.read32(mode_reg(0)) & m::equf);
}

TEST_F(ee_timers_test, mode_flag_bits_clear_only_where_written_as_1)
{
    // Set directly, because a register write can only clear these bits.
    timers.timers[2].mode = m::equf | m::ovff;
    timers.write32(mode_reg(2), m::equf);
    EXPECT_EQ(timers.read32(mode_reg(2)), m::ovff);
    timers.write32(mode_reg(2), 0);
    EXPECT_EQ(timers.read32(mode_reg(2)), m::ovff);
    timers.write32(mode_reg(2), m::ovff | 2);
    EXPECT_EQ(timers.read32(mode_reg(2)), 2u);
    EXPECT_EQ(timers.timers[2].divider, 512u);
}

TEST_F(ee_timers_test, narrow_writes_change_nothing_and_reads_give_the_low_half)
{
    timers.write16(count_reg(0), 5);
    timers.write8(count_reg(0), 5);
    timers.write64(count_reg(0), 5);
    EXPECT_EQ(timers.read32(count_reg(0)), 0u);
    timers.write32(hold_reg(1), 0x12345678);
    EXPECT_EQ(timers.read32(hold_reg(1)), 0x12345678u);
    EXPECT_EQ(timers.read16(hold_reg(1)), 0x5678u);
    EXPECT_EQ(timers.read8(hold_reg(1)), 0u);
    // Address bits other than 4-5 and 11-12 are ignored.
    EXPECT_EQ(timers.read32(hold_reg(1) + 0x404), 0x12345678u);
}

// The cycles before a write are counted under the values it replaces.
TEST_F(ee_timers_test, a_write_counts_the_time_before_it_under_the_old_values)
{
    timers.write32(mode_reg(0), m::cue);
    ee_time_base = 100;
    // Drops the 50 counts gathered so far and makes cycle 100 the new starting point, so cycle
    // 1100 reads 1000 / 2 = 500.
    timers.write32(count_reg(0), 0);
    EXPECT_EQ(timers.read32(count_reg(0)), 0u);
    ee_time_base = 1100; // 500 counts at CLKS 0
    timers.write32(mode_reg(0), m::cue | 1);
    EXPECT_EQ(timers.read32(count_reg(0)), 500u);
    ee_time_base = 1132;
    EXPECT_EQ(timers.read32(count_reg(0)), 501u);
}

TEST_F(ee_timers_test, a_pending_event_is_only_moved_earlier)
{
    timers.write32(comp_reg(0), 1000);
    timers.write32(mode_reg(0), m::cue | m::cmpe);
    EXPECT_EQ(due(), 2000u);
    timers.write32(comp_reg(1), 10);
    timers.write32(mode_reg(1), m::cue | m::cmpe);
    EXPECT_EQ(due(), 20u);
    // The compare is now 10000 cycles away, yet the event stays at 20; firing early costs only a
    // reschedule, which finds timer 0's compare at 2000.
    timers.write32(comp_reg(1), 5000);
    EXPECT_EQ(due(), 20u);
    advance(20); // a needless firing reschedules
    EXPECT_EQ(due(), 2000u);
    EXPECT_EQ(intc.i_stat, 0u);
}

TEST_F(ee_timers_test, state_chunk_with_its_event)
{
    timers.write32(comp_reg(0), 100);
    timers.write32(mode_reg(0), m::cue | m::cmpe);
    ee_time_base = 50;
    // The read has a side effect the chunk needs: it brings the count to 50 / 2 = 25 and
    // last_update to 50.
    timers.read32(count_reg(0));
    std::vector<uint8_t> bytes = saved_chunk(timers);
    EXPECT_EQ(payload_size(bytes), 112u);
    ee_timers other{&intc};
    cancel_events_of(ee_event_queue, &timers);
    // A reference to an event that is not there is refused.
    EXPECT_EQ(load_saved_chunk(other, bytes), chunk_result::refused);
    // Matches the saved event's due time and has other as its target, so the load can find it and
    // keep it as pending.
    event_node* n = event_pool_alloc();
    n->due = 200;
    n->kind = 0;
    n->target = &other;
    add_ee_event(n);
    EXPECT_EQ(load_saved_chunk(other, bytes), chunk_result::accepted);
    EXPECT_EQ(other.pending, n);
    EXPECT_EQ(other.timers[0].count, 25u);
    EXPECT_EQ(other.last_update, 50u);
    EXPECT_EQ(saved_chunk(other), bytes);
    // A divider its CLKS does not give is refused.
    std::vector<uint8_t> bad = bytes;
    // With CLKS 0 the divider must be 2.
    bad[16 + 20] = 3;
    EXPECT_EQ(load_saved_chunk(other, bad), chunk_result::refused);
}

} // namespace
