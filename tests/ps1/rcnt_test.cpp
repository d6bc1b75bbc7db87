/*
 * Drives the root counters through their registers and checks the counts, interrupt lines and
 * saved state that come out. Time is the global time_base, which the tests set by hand, and events
 * wait in the global iop_event_queue, so the fixture resets both. A register read brings its
 * counter up to the current time, while an interrupt needs the queue to run, which run_until does
 * one due time after another. The tests of saved state write chunks to memory and load them into a
 * counter object, for the current layout as well as older ones.
 */
#include "ps1/rcnt.h"

#include "core/event.h"
#include "ps1/intc.h"
#include "ps1/rcnt_old_chunk.h"
#include "test_memory.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Counters 0 to 3 and 4 to 6 sit in two separate register blocks, 16 bytes per counter: counter 2
// is at 0x1F801120 and counter 5 at 0x1F801490.
constexpr uint32_t counter_base(unsigned n)
{
    return n < 4 ? 0x1F801100 + 16 * n : 0x1F801480 + 16 * (n - 4);
}

// The root counters with an interrupt controller over an R3000, and time moved
// by hand: current_cycle is time_base while no slice runs.
class rcnt_test : public testing::Test {
protected:
    void SetUp() override
    {
        fresh();
    }
    // time_base outlives the fixture, so it goes back to 0 for whatever test runs next.
    void TearDown() override
    {
        counter_device.reset();
        time_base = 0;
    }
    // New counters at time 0 with an empty event queue.
    void fresh()
    {
        counter_device.reset();
        // Events left by an earlier case would still fire later, and would spoil the checks that
        // compare the queue's head with null. Each node is unlinked before it goes back to the
        // pool.
        while (event_node* n = iop_event_queue.head) {
            event_queue_remove(n, iop_event_queue);
            event_pool_free(n);
        }
        time_base = 0;
        interrupts.i_stat = 0;
        counter_device = std::make_unique<rcnt>(false);
        counter_device->interrupts = &interrupts;
    }

    // The register offsets are 0 for the count, 4 for the mode and 8 for the target; 0xC reads as
    // 0.
    uint32_t read(unsigned n, unsigned reg) { return counter_device->read32(counter_base(n) + reg); }
    void write(unsigned n, unsigned reg, uint32_t v) { counter_device->write32(counter_base(n) + reg, v); }

    // Moves time forward to `until`, firing each event on its due time, and
    // counts the raises of `line` (acknowledging each one).
    int run_until(uint64_t until, int line)
    {
        int raised = 0;
        for (;;) {
            event_node* head = iop_event_queue.head;
            // The head is looked up again each round, since firing an event can queue the next
            // one. With target 100, reset and repeat, the stops are 100, 201, 302 and so on. An
            // event due exactly at `until` still fires before the return.
            time_base = head && head->due <= until ? head->due : until;
            run_due_events();
            if (interrupts.i_stat & (1u << line)) {
                raised++;
                interrupts.i_stat = 0;
            }
            if (time_base == until)
                return raised;
        }
    }

    // The order of these members matters: the interrupt controller is built on mem.processor, and
    // the counters, which point at the controller, are destroyed first.
    test_memory mem;
    intc interrupts{mem.processor};
    std::unique_ptr<rcnt> counter_device;
};

TEST(rcnt_timing, clock_and_frame_timing)
{
    struct timing_case {
        bool iop;
        uint32_t rate;
        uint32_t clock, lines, frame_cycles;
    };
    // Cycles per frame are cut to a whole number: 33868000 / 60 is 564466.67, which gives 564466,
    // while the other two rows divide evenly.
    const timing_case cases[] = {
        {false, 60, 33868000, 262, 564466},
        {false, 50, 33868000, 312, 677360},
        {true, 60, 36864000, 262, 614400},
    };
    for (const timing_case& c : cases) {
        rcnt r(c.iop);
        r.frame_rate = c.rate;
        r.set_timing();
        EXPECT_EQ(r.clock, c.clock);
        EXPECT_EQ(r.lines_per_frame, c.lines);
        EXPECT_EQ(uint32_t(r.cycles_per_frame), c.frame_cycles);
        EXPECT_NEAR(r.cycles_per_line, double(c.clock) / (c.lines * c.rate), 0.01);
        // The dot period is in cycles per dot with 31 fractional bits, at 450 dots a line. At 60
        // frames that is 33868000 / (262 * 60 * 450), about 4.788 cycles. The 64-bit casts are
        // needed because the shifted clock is far beyond 32 bits.
        EXPECT_EQ(r.dot_period, (int64_t(c.clock) << 31) / (int64_t(c.lines) * c.rate * 450));
    }
}

TEST_F(rcnt_test, counting_rates_and_sources)
{
    struct rate_case {
        unsigned counter;
        uint32_t mode;
        uint64_t cycles;
        uint32_t count;
    };
    // The cycle numbers of the dot and blank rows are the first at which the count is reached. A
    // dot takes about 4.7877 cycles, so 1000 dots end at 4787.7 and show at 4788. A line takes
    // about 2154.45 cycles, so ten end at 21544.5 and show at 21545.
    const rate_case cases[] = {
        {0, 0x000, 1000, 1000},   // system clock
        {0, 0x100, 4788, 1000},   // dot clock: 7,074,000 dots a second
        {1, 0x100, 21545, 10},    // horizontal blank: one per line
        {2, 0x200, 800, 100},     // clock / 8
        {2, 0x201, 800, 0},       // stopped
        {4, 0x6000, 1000, 1000},  // counter 4 ignores the prescaler
        {5, 0x2000, 800, 100},    // / 8
        {6, 0x4000, 1600, 100},   // / 16
        {5, 0x6000, 25600, 100},  // / 256
    };
    for (const rate_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "counter " << c.counter << " mode " << std::hex << c.mode);
        write(c.counter, 4, c.mode);
        // Time is not set back between rows. The mode write just above restarts the count, so each
        // row measures from its own start even when it uses the same counter as the row before.
        uint64_t start = time_base;
        time_base = start + c.cycles;
        EXPECT_EQ(read(c.counter, 0), c.count);
    }
}

TEST_F(rcnt_test, mode_write_restarts_the_count_target_write_does_not)
{
    write(2, 4, 0);
    time_base = 500;
    // The target is written at cycle 500 and the count at 700 is still 700. A restart here would
    // have made it 200.
    write(2, 8, 0x9000);
    time_base = 700;
    EXPECT_EQ(read(2, 0), 700u);
    write(2, 4, 0);
    time_base = 750;
    EXPECT_EQ(read(2, 0), 50u);
    // A write to the count continues from the written value: 10 at cycle 750 becomes 20 at cycle
    // 760.
    write(2, 0, 10);
    time_base = 760;
    EXPECT_EQ(read(2, 0), 20u);
    EXPECT_EQ(read(2, 8), 0x9000u);
    EXPECT_EQ(read(2, 0xC), 0u);
}

TEST_F(rcnt_test, targets_raise_their_lines)
{
    struct target_case {
        const char* what;
        uint32_t mode;
        uint64_t cycles;
        int raises;
        bool scheduled;
    };
    // In these modes 0x08 resets at the target, 0x10 interrupts at the target, 0x20 interrupts at
    // 0xFFFF and 0x40 repeats. Bit 0 turns synchronisation on and bits 1 and 2 choose its mode, so
    // 0x5B is 0x58 with sync mode 1. In the first row the raises fall at 100, 201 and so on up to
    // 908, which makes nine within 1000 cycles. Without the reset the second raise waits for the
    // wrap, at 65536 + 100.
    const target_case cases[] = {
        {"reset at target, repeat: every 101 cycles (0 to 100)", 0x58, 1000, 9, true},
        {"no reset, repeat: again past the wrap", 0x50, 65536 + 150, 2, true},
        {"one-shot: once after the mode write", 0x18, 1000, 1, true},
        {"at 0xFFFF, repeat", 0x60, 2 * 65536, 2, true},
        {"at 0xFFFF, one-shot", 0x20, 3 * 65536, 1, true},
        {"sync mode 1 runs free", 0x5B, 1000, 9, true},
        {"sync mode 2 runs free", 0x5D, 1000, 9, true},
        {"sync mode 0 stops counter 2", 0x59, 1000, 0, false},
        {"sync mode 3 stops counter 2", 0x5F, 1000, 0, false},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // The target goes in before the mode, because the mode write is what restarts the count
        // and begins the run from 0.
        write(2, 8, 100);
        write(2, 4, c.mode);
        EXPECT_EQ(iop_event_queue.head != nullptr, c.scheduled);
        EXPECT_EQ(run_until(c.cycles, intc_rcnt2), c.raises);
        // Rows that interrupt only at 0xFFFF are left out of this check, which is about the target
        // flag, bit 11.
        if (c.raises && (c.mode & 0x10)) {
            EXPECT_TRUE(read(2, 4) & 0x800) << "the mode shows the target was reached";
        }
    }
}

// The timer-dump sequence: target 5, reset and interrupt at the target, one
// shot. The mode reads 0x0418 (no pulse pending), the count runs 0 to 5, the
// mode shows the target reached once (0x0C18), and the line is raised once.
TEST_F(rcnt_test, flags_clear_on_a_mode_read)
{
    fresh();
    write(2, 8, 5);
    write(2, 4, 0x0018);
    EXPECT_EQ(read(2, 4), 0x0418u);
    std::vector<uint32_t> counts;
    std::vector<uint32_t> modes;
    int raised = 0;
    for (uint64_t t = 0; t < 14; ++t) {
        raised += run_until(t, intc_rcnt2);
        counts.push_back(read(2, 0));
        // The read at 5 returns the target flag and clears it, so the read at 6 shows 0x0418
        // again. Reading the mode on other cycles too would take the flag away before it is looked
        // at.
        if (t == 5 || t == 6)
            modes.push_back(read(2, 4));
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1}));
    EXPECT_EQ(modes, (std::vector<uint32_t>{0x0C18, 0x0418}));
    EXPECT_EQ(raised, 1);
    // 0xFFFF reached sets bit 12.
    write(2, 4, 0x0000);
    // Time jumps without running the queue, so the flags must come from the mode read itself
    // bringing the counter up to date. The count passes the target 5 on its way to 0xFFFF, hence
    // both bits 11 and 12, and the second read finds them cleared.
    time_base += 0xFFFF;
    EXPECT_EQ(read(2, 4) & 0x1800, 0x1800u);
    EXPECT_EQ(read(2, 4) & 0x1800, 0u);
}

TEST_F(rcnt_test, every_counter_raises_its_own_line)
{
    // The index is the counter number. Counter 3 has no line, and its -1 must not reach run_until,
    // where it would be a shift count; the loop below leaves it out.
    const int lines[7] = {4, 5, 6, -1, 14, 15, 16};
    for (unsigned n : {0u, 1u, 2u, 4u, 5u, 6u}) {
        SCOPED_TRACE(n);
        fresh();
        write(n, 8, 3);
        write(n, 4, 0x58);
        EXPECT_EQ(run_until(3, lines[n]), 1);
        write(n, 4, 0);
    }
}

TEST_F(rcnt_test, a_counter_left_alone_for_more_than_2_to_the_32_cycles)
{
    struct far_case {
        unsigned counter;
        uint32_t mode;
        uint64_t cycles;
        uint32_t count; // the low 32 bits of the counts
    };
    // Each span is longer than 32 bits of cycles. If the elapsed time were cut to 32 bits, the
    // first row would give 256000 / 256 = 1000 and lose the 2^24 counts before it.
    const far_case cases[] = {
        {5, 0x6000, (uint64_t(1) << 32) + 256000, (1u << 24) + 1000}, // one count per 256 cycles
        {6, 0x6000, (uint64_t(1) << 34) + 2560, (1u << 26) + 10},
        {4, 0x0000, (uint64_t(5) << 32) + 7, 7},                      // one per cycle: the low 32 bits
    };
    for (const far_case& c : cases) {
        SCOPED_TRACE(c.counter);
        fresh();
        write(c.counter, 4, c.mode); // counters 4-6 never wrap
        time_base = c.cycles;
        EXPECT_EQ(read(c.counter, 0), c.count);
    }
}

// A counter that never wraps, brought up to date over gaps near the top of
// 64 bits (a stamp far behind the machine's time), stops at the edge of the
// range a state holds instead of overflowing, and its state loads again.
TEST_F(rcnt_test, a_count_carried_past_the_counting_range_stops_at_its_edge)
{
    write(4, 4, 0);
    // The steps forward are 2^62, then exactly 2^63, then 2^62 - 1 cycles. The middle one would be
    // negative as a signed 64-bit number, so the checks below ask for a count above 0 as well as
    // one below 2^62.
    for (uint64_t t : {uint64_t(1) << 62, (uint64_t(1) << 63) + (uint64_t(1) << 62), ~uint64_t(0)}) {
        time_base = t;
        read(4, 0);
        EXPECT_GT(counter_device->counters[4].count, 0);
        EXPECT_LT(counter_device->counters[4].count, int64_t(1) << 62);
    }
    mem_outfile buffer;
    {
        chunk_outfile out(&buffer);
        counter_device->save_state(out);
    }
    rcnt restored(false);
    mem_infile in(buffer.start, buffer.tell());
    chunk_infile chunks(&in);
    state_tag tag = chunks.open_chunk();
    // The check pass is enough here: the question is whether the loader accepts the values just
    // saved, not what it does with them.
    EXPECT_EQ(restored.load_state(tag, chunks, state_pass::check), chunk_result::accepted);
}

TEST_F(rcnt_test, register_widths)
{
    rcnt& r = *counter_device;
    write(4, 4, 0); // counter 4 does not wrap at 0xFFFF counts
    write(2, 4, 0);
    time_base = 0x12345;
    EXPECT_EQ(read(4, 0), 0x12345u);
    EXPECT_EQ(r.read16(counter_base(4)), 0x2345u) << "the low half of the word";
    EXPECT_EQ(r.read8(counter_base(4)), 0x45u) << "the addressed byte";
    EXPECT_EQ(r.read8(counter_base(4) + 1), 0x23u);
    // Narrow stores write the whole source register.
    r.write_lane(counter_base(2) + 8, 0x12345677, 1);
    EXPECT_EQ(read(2, 8), 0x12345677u);
    r.write16(counter_base(2) + 8, 0xFFFF);
    EXPECT_EQ(r.read32(counter_base(2) + 8), 0xFFFFu) << "zero-extended";
    r.write16(counter_base(2), 0x8000);
    EXPECT_EQ(read(2, 0), 0x8000u);
    EXPECT_EQ(read(2, 0xC), 0u);
}

TEST_F(rcnt_test, frame_counter_slot_counts_frames_and_is_never_scheduled)
{
    rcnt& r = *counter_device;
    EXPECT_EQ(read(3, 4), 0xFFFFu);
    EXPECT_EQ(read(3, 8), 1u);
    // Dropping the 31 fractional bits loses less than one cycle per frame. The 10 extra cycles
    // make up for that over three frames, so the time is surely past the third frame's end.
    time_base = uint64_t(r.frame_period >> 31) * 3 + 10;
    EXPECT_EQ(read(3, 0), 3u);
    write(3, 8, 1); // any write schedules, but counter 3 gives no candidate
    EXPECT_EQ(iop_event_queue.head, nullptr);
}

TEST_F(rcnt_test, a_timing_change_keeps_the_target_in_cycles)
{
    rcnt& r = *counter_device;
    write(1, 8, 10);
    write(1, 4, 0x158); // horizontal blanks, reset at target, interrupt
    // Ten lines at 60 frames are 21544 cycles after truncation. At 50 frames with 312 lines they
    // would be 21710, so a target worked out anew by set_timing would show below.
    int64_t target = r.counters[1].target_cycles;
    EXPECT_EQ(target, int64_t((uint64_t(10) * uint64_t(r.line_period)) >> 31));
    r.frame_rate = 50;
    r.set_timing();
    EXPECT_EQ(r.counters[1].target_cycles, target);
    EXPECT_EQ(r.rate(1), r.line_period) << "the rate follows the new timing";
}

TEST_F(rcnt_test, state_round_trip_and_an_old_version)
{
    write(2, 8, 100);
    write(2, 4, 0x258);
    time_base = 1234;
    read(2, 0);

    mem_outfile buffer;
    {
        chunk_outfile out(&buffer);
        out.open_chunk(make_state_tag('C', 'P', 'U', 0));
        // The queue is saved and loaded ahead of the counters, because their chunk holds only a
        // reference to the pending event. The reference can be resolved only once the queue it
        // points into is back.
        ASSERT_TRUE(event_queue_save(iop_event_queue, out));
        out.close_chunk();
        counter_device->save_state(out);
    }
    rcnt restored(false);
    {
        mem_infile in(buffer.start, buffer.tell());
        chunk_infile chunks(&in);
        chunks.open_chunk();
        ASSERT_TRUE(event_queue_load(iop_event_queue, chunks));
        chunks.close_chunk();
        state_tag tag = chunks.open_chunk();
        ASSERT_EQ(restored.load_state(tag, chunks, state_pass::apply), chunk_result::accepted);
        chunks.close_chunk();
    }
    EXPECT_EQ(std::memcmp(restored.counters, counter_device->counters, sizeof restored.counters), 0);
    ASSERT_NE(restored.pending_event, nullptr);
    EXPECT_EQ(restored.pending_event->due, counter_device->pending_event->due);
    counter_device->pending_event = nullptr; // the old node went with the loaded queue
    restored.pending_event->target = &restored;

    // Version 2: the pending mask stays as it was.
    std::vector<uint8_t> v2 = rcnt_version_2_chunk();
    rcnt converted(false);
    // A version 2 chunk carries no pending mask. The value set here would be lost if the loader
    // cleared the field or read one anyway.
    converted.pending_mask = 0x20;
    mem_infile in(v2.data(), v2.size());
    chunk_infile chunks(&in);
    state_tag tag = chunks.open_chunk();
    ASSERT_EQ(converted.load_state(tag, chunks, state_pass::apply), chunk_result::accepted);
    EXPECT_EQ(converted.pending_mask, 0x20u);
    EXPECT_EQ(converted.counters[1].mode, 0x100u);
    EXPECT_EQ(converted.counters[1].stamp, 99u);
    // The line period has 31 fractional bits and the stored count 27, hence the shift by 4; the
    // value is two and a half lines expressed in cycles. The target on the next line is in whole
    // cycles, so it loses all 31 bits.
    EXPECT_EQ(converted.counters[1].count, int64_t(double(converted.line_period) * 2.5) >> 4);
    EXPECT_EQ(converted.counters[1].target_cycles, int64_t((uint64_t(7) * uint64_t(converted.line_period)) >> 31));
    EXPECT_EQ(converted.load_state(make_state_tag('R', 'C', 'T', 5), chunks, state_pass::apply), chunk_result::not_mine);
}

} // namespace

namespace {

// A chunk of the given version holding `payload` and then an event reference
// of none (and, for version 3 and 4, a pending mask of 0).
std::vector<uint8_t> rcnt_chunk(unsigned version, const void* payload, size_t size)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        out.open_chunk(make_state_tag('R', 'C', 'T', version));
        out.write(payload, size);
        out.write32(0xFFFFFFFF);
        if (version >= 3)
            out.write32(0);
        out.close_chunk();
    }
    return {file.start, file.start + file.tell()};
}

} // namespace

TEST_F(rcnt_test, chunks_with_counts_out_of_range_leave_the_counters)
{
    // The counter layout of versions 2 and 3, which kept the count as a float. The size and order
    // of the fields must stay as they are, since the array is written into the chunk byte for
    // byte.
    struct old_counter {
        float count;
        uint32_t unused0[2];
        uint32_t mode, target, unused1;
        uint64_t stamp;
    };
    // Each table has one bad entry among zeroed ones, so a loader that copied entries while
    // checking them would already have changed some counters by the time it refused.
    rcnt_counter huge[7] = {};
    huge[4].count = INT64_MAX; // counting on from here would overflow
    rcnt_counter far_target[7] = {};
    far_target[1].target_cycles = INT64_MIN;
    old_counter not_a_number[7] = {};
    not_a_number[0].count = std::nanf("");
    old_counter too_large[7] = {};
    too_large[2] = {1e30f, {}, 0x200, 0, 0, 0};
    struct bad_case {
        const char* what;
        unsigned version;
        const void* payload;
        size_t size;
    };
    const bad_case cases[] = {
        {"count near the top of 64 bits", 4, huge, sizeof huge},
        {"negative target far out", 4, far_target, sizeof far_target},
        {"old float count not a number", 3, not_a_number, sizeof not_a_number},
        {"old float count too large", 2, too_large, sizeof too_large},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        write(4, 4, 0);
        time_base = 500;
        // The read brings counter 4 up to cycle 500 before the snapshot, so the comparison has a
        // count that is not zero to protect.
        read(4, 0);
        rcnt_counter before[7];
        std::memcpy(before, counter_device->counters, sizeof before);
        std::vector<uint8_t> bytes = rcnt_chunk(c.version, c.payload, c.size);
        mem_infile in(bytes.data(), bytes.size());
        chunk_infile chunks(&in);
        state_tag tag = chunks.open_chunk();
        // The apply pass is called directly, with no check pass before it, so it must refuse bad
        // values by itself and before it changes anything.
        EXPECT_EQ(counter_device->load_state(tag, chunks, state_pass::apply), chunk_result::refused);
        EXPECT_EQ(std::memcmp(before, counter_device->counters, sizeof before), 0);
        time_base = 1000;
        EXPECT_EQ(read(4, 0), 1000u) << "the counters count on";
        write(4, 8, 10);
    }
}
