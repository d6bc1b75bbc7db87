// Every kind of breakpoint on a built guest loop, once interpreted and once
// compiled: both stop at the same program counters with the same texts and
// the same guest state. The loop runs a while before each breakpoint is set,
// so that the compiled run meets it in code compiled without it.
#include "debug/debug_fixture.h"
#include "debug/dma_breakpoints.h"
#include "debug/mem_breakpoint.h"
#include "jit/r3000_recompiler.h"

#include <functional>
#include <sstream>

namespace {

// The DMA controller's channel 6 as far as the guest uses it: a write of
// CHCR with the start bits announces the ordering table's transfer.
struct ot_channel : bus_device {
    // Both values are consulted only when the start write to offset 8 arrives, so the guest has to
    // have written them by then.
    uint32_t madr = 0, bcr = 0;
    uint8_t read8(uint32_t) override { return 0; }
    uint32_t read32(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write32(uint32_t address, uint32_t value) override
    {
        // The device is mapped from 0x1F8010E0 to 0x1F8010EF, so the low four bits are enough to
        // tell the registers apart.
        switch (address & 0xF) {
        case 0: madr = value; break;
        case 4: bcr = value; break;
        case 8:
            // Both bits must be set to count as a start. The table is filled downwards from madr,
            // so its lowest word lies count - 1 words below. With madr 0x2000C and a count of 3
            // the range is 0x2000C - 8 = 0x20004 to 0x2000F, which is what the DMA case expects.
            if ((value & 0x11000000) == 0x11000000)
                check_dma_breakpoints((madr - 4 * ((bcr & 0xFFFF) - 1)) & 0x7FFFFFF, (madr + 3) & 0x7FFFFFF,
                                      dma_ordering_table);
            break;
        }
    }
    void save_state(chunk_outfile&) override {}
    chunk_result load_state(state_tag, chunk_infile&, state_pass) override { return chunk_result::not_mine; }
    state_tag tag() const override { return make_state_tag('T', 'S', 'T', 0); }
};

// Lives at namespace scope because the machine is given its address and must not outlive it.
ot_channel channel6;

// Without the guest program the machine is still built, just with nothing loaded, so the fixture
// can be constructed and the test can skip itself.
test_machine loop_machine()
{
    test_machine m(std::vector<uint8_t>(512 * 1024), {{0x1F8010E0, 0x1F8010EF, &channel6}});
#ifdef KEL_GUEST_DEBUG_LOOP
    m.load_guest(KEL_GUEST_DEBUG_LOOP);
#endif
    return m;
}

// Where the guest's main recorded the parts of its loop.
struct loop_places {
    // Filled by position in start(), so the fields must stay in the order in which the guest
    // stores its words from RAM offset 0x1004 on.
    uint32_t loop, call, after_call, bump, load, store, counter, start_dma;
};

struct exec_mode_breakpoint_test : debug_fixture {
    exec_mode_breakpoint_test() : debug_fixture(loop_machine()) {}

    // Starts the guest afresh in a mode and runs it until its loop has gone
    // round for a while.
    void start(int mode)
    {
        r3000& c = *machine.cpu;
        remove_all_breakpoints(*d);
        // Wipes the places recorded by the previous run, so that a nonzero at.loop further down
        // proves that this run reached the loop.
        std::fill(machine.ram.begin(), machine.ram.end(), 0);
        r3000_reset(c);
        c.regs.cop0[cop0_reg::sr] |= 0x40000000;
        if (mode == 1) {
            ASSERT_TRUE(attach_r3000_recompiler(c));
        }
        c.set_exec_mode(mode);
        // A case may end with the guest held, so the state goes back to 2, running, before the
        // loop is started again.
        run_state[0] = 2;
        break_flag = false;
        // No breakpoint exists yet, so a stop during the warm-up is a failure.
        EXPECT_FALSE(run_until_held(50, slice));
        const uint32_t* r = reinterpret_cast<const uint32_t*>(machine.ram.data() + 0x1000);
        at = {r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]};
        ASSERT_NE(at.loop, 0u) << "the guest did not reach its loop";
        if (mode == 1) {
            // Proves that compiled code exists before a case sets its breakpoint; otherwise the
            // compiled run would not test what it is meant to.
            ASSERT_GT(c.cache->compile_count, 0u) << "the loop ran compiled";
        }
        // r16 counts the passes. Its value here becomes pass 0 for the stop lines, which keeps
        // them independent of how long the warm-up took.
        first_pass = reg(16);
    }

    // Names a stop's place in the loop.
    std::string place(uint32_t pc) const
    {
        const std::pair<uint32_t, const char*> places[] = {
            {at.loop, "loop"},         {at.call, "call"},         {at.call + 4, "call's slot"}, {at.after_call, "return point"},
            {at.bump, "bump"},         {at.bump + 4, "bump+4"},      {at.load, "the load"},
            {at.load + 4, "after the load"},
            {at.store + 4, "after the store"}, {at.start_dma + 4, "after the DMA start"},
        };
        for (const auto& [address, name] : places)
            if (pc == address)
                return name;
        // Places without a name come out as plain hex: the call is at 80010004 and its return
        // point at 8001000c, so one step further reads 80010010.
        char text[16];
        std::snprintf(text, sizeof text, "%08x", pc);
        return text;
    }
    // One line per stop: where, why, the pass it came in (from the pass the
    // breakpoint was set in) and whether bump ran in it.
    std::string stop_line()
    {
        int64_t pass = int64_t(reg(16)) - first_pass;
        // A bump adds 3 to the counter, so counter / 3 equals r16 once bump has stored in the
        // current pass. With r16 at 12, a counter of 36 gives 0 and reads as bumped, while 33
        // gives -1 and does not.
        int64_t bumps = machine.ram_word(at.counter) / 3 - int64_t(reg(16));
        return place(machine.cpu->get_pc()) + " '" + d->status + "' pass " + std::to_string(pass) +
               (bumps == 0 ? " bumped" : "");
    }
    // Runs until the next stop and records it, or "running" when none came.
    void next_stop(std::vector<std::string>& trace)
    {
        // The wait is bounded, so a breakpoint that no longer fires yields "running" instead of
        // hanging the test.
        trace.push_back(run_until_held(200, slice) ? stop_line() : "running");
    }

    static constexpr uint32_t slice = 500;
    loop_places at{};
    uint32_t first_pass = 0;
};

struct breakpoint_case {
    const char* name;
    // Gets the fixture as an argument because the table is built before start() has filled in the
    // addresses; they are read when the case runs.
    std::function<void(exec_mode_breakpoint_test&, std::vector<std::string>&)> run;
    std::vector<std::string> stops;
};

TEST_F(exec_mode_breakpoint_test, both_modes_stop_at_the_same_places)
{
#ifndef KEL_GUEST_DEBUG_LOOP
    GTEST_SKIP() << "the guest programs were not built (no MIPS cross toolchain)";
#else
    using T = exec_mode_breakpoint_test;
    using trace = std::vector<std::string>;
    // The first address is where the guest stands, the one in parentheses is where the breakpoint
    // was set. They differ in the delay slot case. These texts hold fixed addresses, so a guest
    // with another layout needs new ones.
    const std::string at_return = "return point 'Breakpoint on execute at 8001000c (v0001000c)' pass ";
    const breakpoint_case cases[] = {
        {"an execute breakpoint every third pass",
         [](T& t, trace& out) {
             // The warm-up ends before the return point of pass 0, so passes 0, 1 and 2 make the
             // first three hits and the stops fall in passes 2, 5 and 8.
             add_exec_breakpoint(*t.d, t.at.after_call, nullptr, nullptr, nullptr, 0)->count = 3;
             for (int i = 0; i < 3; i++) {
                 t.next_stop(out);
                 t.run_command();
             }
         },
         {at_return + "2 bumped", at_return + "5 bumped", at_return + "8 bumped"}},
        {"a condition on the pass",
         [](T& t, trace& out) {
             exec_breakpoint* b = add_exec_breakpoint(*t.d, t.at.load, nullptr, nullptr, nullptr, 0);
             char condition[32];
             // r16 still equals first_pass here, so the condition comes true in pass 4. It holds
             // for that one pass only, which is why the second wait must end in "running".
             std::snprintf(condition, sizeof condition, "r16 == %u", t.reg(16) + 4);
             set_breakpoint_condition(*b, condition);
             t.next_stop(out);
             t.run_command();
             t.next_stop(out);
         },
         {"the load 'Breakpoint on execute at 8001004c (v0001004c)' pass 4", "running"}},
        {"step over and into the call",
         [](T& t, trace& out) {
             // The breakpoint is temporary, so the second half sets it anew. A step from the call
             // takes the delay slot along: step(false) lands on the return point with bump done,
             // step(true) on the first instruction of bump, never on 80010008.
             add_exec_breakpoint(*t.d, t.at.call, nullptr, nullptr, nullptr, breakpoint_flag::temporary);
             t.next_stop(out);
             t.d->step(false);
             t.next_stop(out);
             t.d->step(false);
             t.next_stop(out);
             add_exec_breakpoint(*t.d, t.at.call, nullptr, nullptr, nullptr, breakpoint_flag::temporary);
             t.run_command();
             t.next_stop(out);
             t.d->step(true);
             t.next_stop(out);
             t.d->step(true);
             t.next_stop(out);
         },
         {"call 'Breakpoint on execute at 80010004 (v00010004)' pass 1", "return point 'Single step' pass 1 bumped",
          "80010010 'Single step' pass 1 bumped", "call 'Breakpoint on execute at 80010004 (v00010004)' pass 2",
          "bump 'Single step' pass 2", "bump+4 'Single step' pass 2"}},
        {"a trap in a delay slot stops on its branch and comes back behind the call",
         [](T& t, trace& out) {
             // A branch and its slot can only be resumed together, so the stop is reported at
             // 80010004 for a breakpoint at 80010008. The second stop must come in pass 2; one in
             // pass 1 again would mean that resuming did not get past the call.
             add_exec_breakpoint(*t.d, t.at.call + 4, nullptr, nullptr, nullptr, 0);
             for (int i = 0; i < 2; i++) {
                 t.next_stop(out);
                 t.run_command();
             }
         },
         {"call 'Breakpoint on execute at 80010004 (v00010008)' pass 1",
          "call 'Breakpoint on execute at 80010004 (v00010008)' pass 2"}},
        {"a read of the counter",
         [](T& t, trace& out) {
             // Kind 1 watches reads and kind 2 writes. The texts show the address without its
             // segment, 10070 for the counter.
             add_mem_breakpoint(*t.d, 1, t.at.counter, 4);
             for (int i = 0; i < 2; i++) {
                 t.next_stop(out);
                 t.run_command();
             }
         },
         {"after the load 'Breakpoint on memory read (10070)' pass 1",
          "after the load 'Breakpoint on memory read (10070)' pass 2"}},
        {"a write of the counter, counted",
         [](T& t, trace& out) {
             // The store of pass 0 is already over when the breakpoint is set, so passes 1 and 2
             // give the first two hits.
             add_mem_breakpoint(*t.d, 2, t.at.counter, 4)->count = 2;
             for (int i = 0; i < 2; i++) {
                 t.next_stop(out);
                 t.run_command();
             }
         },
         {"after the store 'Breakpoint on memory write (10070)' pass 2 bumped",
          "after the store 'Breakpoint on memory write (10070)' pass 4 bumped"}},
        {"a store in a taken branch's delay slot stops at the branch's target",
         [](T& t, trace& out) {
             // After this store the next pc is the branch's target, not store + 4. The stop still
             // counts as pass 0 because r16 has not gone up yet at the top of the loop.
             add_mem_breakpoint(*t.d, 2, t.at.counter + 4, 4);
             t.next_stop(out);
         },
         {"loop 'Breakpoint on memory write (10074)' pass 0 bumped"}},
        {"a memory breakpoint removed at its stop leaves the loop running",
         [](T& t, trace& out) {
             add_mem_breakpoint(*t.d, 3, t.at.counter, 4);
             t.next_stop(out);
             remove_all_breakpoints(*t.d);
             // Removing the breakpoint while the guest is held on it must also withdraw the
             // processor's access watch, not just the list entry.
             EXPECT_EQ(t.machine.cpu->access_watches, 0);
             t.run_command();
             t.next_stop(out);
         },
         {"after the load 'Breakpoint on memory write (10070)' pass 1", "running"}},
        {"the ordering table's DMA",
         [](T& t, trace& out) {
             // Covers 0x20000 to 0x2000F, so the announced range from 0x20004 lies inside it. No
             // pointer is kept here; the removal after the run takes it off the list.
             link_breakpoint(*new dma_breakpoint(*t.d, 0x80020000, dma_ordering_table, 0x10), *t.d);
             for (int i = 0; i < 2; i++) {
                 t.next_stop(out);
                 t.run_command();
             }
         },
         {"after the DMA start 'Breakpoint on ClearOTagR DMA (addr=00020004-0002000f)' pass 0 bumped",
          "after the DMA start 'Breakpoint on ClearOTagR DMA (addr=00020004-0002000f)' pass 1 bumped"}},
    };
    for (const breakpoint_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int mode : {0, 1}) {
            SCOPED_TRACE(mode ? "compiled" : "interpreted");
            // Each mode begins from a reset machine and is compared with the same list, so neither
            // can lean on what the other left behind.
            start(mode);
            trace stops;
            testing::internal::CaptureStdout();
            c.run(*this, stops);
            std::string console = testing::internal::GetCapturedStdout();
            // The debugger's console chatter is shown only once a failure has been recorded.
            // HasFailure() covers the whole test, so later cases print theirs too.
            if (HasFailure())
                std::fputs(console.c_str(), stdout);
            EXPECT_EQ(stops, c.stops);
            remove_all_breakpoints(*d);
            EXPECT_EQ(machine.cpu->access_watches, 0);
        }
    }
#endif
}

} // namespace
