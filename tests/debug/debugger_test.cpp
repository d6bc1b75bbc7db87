/*
 * Drives the debugger's commands and the R3000 target directly and checks the status text, the pc
 * and the run-control words. A recording view takes the place of the frame and logs the calls the
 * debugger makes, so the tests can compare their order as well as their number. Commands such as
 * step or set next need a held processor, which the tests get from hold() or from a real stop
 * through run_until_held. The last tests bypass the debugger object and ask the target about
 * branches, the call stack and the guest's printf.
 */
#include "debug/debugger.h"

#include "debug/debug_fixture.h"
#include "debug/dma_breakpoints.h"
#include "debug/mem_breakpoint.h"

namespace {

// A frame as the model sees it: the texts it was shown, what it was asked,
// and a cursor.
struct recording_view : debugger_view {
    // Kept in the order of arrival, with the status text after the word status.
    std::vector<std::string> calls;
    // 0 means that there is no cursor, not address 0.
    uint32_t cursor = 0;
    void show_status(const std::string& text) override { calls.push_back("status " + text); }
    void follow_pc() override { calls.push_back("follow"); }
    void refresh_monitors() override { calls.push_back("refresh"); }
    uint32_t cursor_address() override { return cursor; }
};

struct debugger_test : debug_fixture {
    debugger_test()
    {
        d->view = &view;
        load(counting_loop());
    }
    // Sets the run-control words without break_command, so forced_break stays false and a stop has
    // no reason of its own.
    void hold()
    {
        run_state[0] = 0;
        break_flag = true;
    }
    recording_view view;
};

TEST_F(debugger_test, break_while_running_reads_forced_break_and_checks_no_breakpoint)
{
    // Stands at the current pc, where an ordinary stop would count it. The forced break has to
    // leave its hit counter at 0.
    exec_breakpoint* b = add_exec_breakpoint(*d, code, nullptr, nullptr, nullptr, 0);
    d->break_command();
    EXPECT_TRUE(d->forced_break);
    EXPECT_EQ(run_state[0], 0);
    EXPECT_TRUE(break_flag);
    debugger_on_stop(*d);
    EXPECT_EQ(d->status, "Forced break");
    EXPECT_EQ(b->hit_counter, 0);
    // The text is shown before the view follows the pc and the monitors are refreshed.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"status Forced break", "follow", "refresh"}));
    // Break while held does nothing.
    d->break_command();
    EXPECT_FALSE(d->forced_break);
}

TEST_F(debugger_test, a_stop_that_nothing_explains_reads_illegal_instruction)
{
    hold();
    debugger_on_stop(*d);
    EXPECT_EQ(d->status, "Illegal instruction");
    // A text shown since the last Run stays.
    d->run();
    EXPECT_EQ(d->status, "Running...");
    // Run shows its own text but clears the flag, so the next stop is free to replace
    // "Running...".
    EXPECT_FALSE(d->status_shown);
    hold();
    // Shown after Run, this text counts as the explanation of the stop, and the notification must
    // not overwrite it.
    debugger_status(*d, "Single step");
    debugger_on_stop(*d);
    EXPECT_EQ(d->status, "Single step");
    // A processor that nothing holds is not shown at all.
    run_state[0] = 2;
    break_flag = false;
    view.calls.clear();
    debugger_on_stop(*d);
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(debugger_test, commands_that_need_a_held_processor_do_nothing_while_it_runs)
{
    // A usable cursor, so that only the running processor can be what stops run_to_cursor and
    // set_next.
    view.cursor = code + 8;
    uint32_t pc = machine.cpu->get_pc();
    d->step(false);
    d->step(true);
    d->run_to_cursor();
    d->set_next();
    d->run();
    EXPECT_EQ(d->breakpoints, nullptr);
    EXPECT_EQ(machine.cpu->get_pc(), pc);
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(debugger_test, run_to_cursor_plants_a_temporary_breakpoint_and_runs)
{
    hold();
    // Without a cursor nothing is planted and the processor stays held.
    view.cursor = 0;
    d->run_to_cursor();
    EXPECT_EQ(d->breakpoints, nullptr);
    EXPECT_EQ(run_state[0], 0);
    view.cursor = code + 8;
    d->run_to_cursor();
    EXPECT_EQ(d->status, "Running to cursor");
    EXPECT_EQ(run_state[0], 2);
    ASSERT_TRUE(run_until_held());
    EXPECT_EQ(machine.cpu->get_pc(), code + 8);
    // The temporary breakpoint is gone after its one stop.
    EXPECT_EQ(d->breakpoints, nullptr);
    EXPECT_EQ(d->status, "Breakpoint on execute at 80010008 (v00010008)");
}

TEST_F(debugger_test, set_next_keeps_the_bits_outside_the_mask_and_ignores_no_cursor)
{
    hold();
    view.cursor = 0;
    d->set_next();
    EXPECT_EQ(machine.cpu->get_pc(), code);
    view.cursor = 0x00010040;
    d->set_next();
    // The bits above the 0x7FFFFFF mask come from the old pc and the rest from the cursor:
    // 0x80010000 and 0x00010040 give 0x80010040. In the same way the cursor 0xA0010080 below gives
    // 0x80010080.
    EXPECT_EQ(machine.cpu->get_pc(), 0x80010040u);
    view.cursor = 0xA0010080;
    d->set_next();
    EXPECT_EQ(machine.cpu->get_pc(), 0x80010080u);
    // Two refreshes for three calls: the one without a cursor changed nothing.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"refresh", "refresh"}));
}

TEST_F(debugger_test, status_texts_during_a_breakpoint_walk_wait_for_its_end)
{
    // While this counter is above 0, texts are kept back. Only the latest is shown at the end, so
    // "first" never reaches the view.
    d->status_deferral++;
    debugger_status(*d, "first");
    debugger_status(*d, "second");
    EXPECT_TRUE(view.calls.empty());
    end_status_deferral(*d);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"status second"}));
    std::string longer(2000, 'x');
    debugger_status_text(*d, longer);
    // Longer texts are cut to 1023 characters.
    EXPECT_EQ(d->status.size(), 1023u);
}

TEST_F(debugger_test, destroying_the_debugger_leaves_no_trap_hook_or_dma_entry)
{
    memory_region* r = the_r3000_target.find_region(0x20000);
    // A copy taken before any hook is in place, to compare with after the debugger is gone.
    const memory_region before = *r;
    exec_breakpoint* b = add_exec_breakpoint(*d, code + 4, nullptr, nullptr, nullptr, 0);
    // A second trap at the same address, so the destructor has to restore a word that two
    // breakpoints guard.
    add_exec_breakpoint(*d, code + 4, nullptr, nullptr, nullptr, 0);
    add_mem_breakpoint(*d, 3, 0x80020000, 4);
    link_breakpoint(*new dma_breakpoint(*d, 0, 2, 0), *d);
    // One breakpoint in the middle of its re-arming step.
    b->rearm();
    // Held on purpose: with the debugger gone nothing else here would let the processor go on.
    hold();
    delete d;
    d = nullptr;
    EXPECT_EQ(r3000_debugger, nullptr);
    EXPECT_EQ(word(code + 4), mips::addiu(9, 9, 2));
    EXPECT_EQ(word(code + 8), mips::beq(0, 0, -3));
    EXPECT_EQ(r->reader, before.reader);
    EXPECT_EQ(r->writer, before.writer);
    EXPECT_EQ(r->flags, before.flags);
    EXPECT_EQ(dma_breakpoint_list, nullptr);
    EXPECT_EQ(run_state[0], 2) << "a held processor goes on";
    // A transfer after the deletion must not find an entry of the old debugger.
    check_dma_breakpoints(0, 0xFFFF, 2);
    // The new debugger starts empty. The fixture's destructor deletes it through r3000_debugger.
    EXPECT_EQ(open_r3000_debugger()->breakpoints, nullptr);
}

TEST_F(debugger_test, reset_resets_the_processor_and_notifies_the_stop)
{
    hold();
    d->reset();
    EXPECT_EQ(machine.cpu->get_pc(), 0xBFC00000u);
    // The reset runs the stop notification while no breakpoint or earlier text explains the hold,
    // so the default text appears.
    EXPECT_EQ(d->status, "Illegal instruction");
}

TEST_F(debugger_test, run_control_needs_a_running_emulation)
{
    emulation_running = false;
    // Without a running emulation both calls are refused and must leave the run-control words
    // untouched.
    EXPECT_FALSE(the_r3000_target.break_execution());
    EXPECT_FALSE(the_r3000_target.resume());
    EXPECT_EQ(run_state[0], 2);
    EXPECT_FALSE(break_flag);
    emulation_running = true;
    EXPECT_TRUE(the_r3000_target.break_execution());
    EXPECT_TRUE(the_r3000_target.is_held());
    EXPECT_TRUE(the_r3000_target.resume());
    EXPECT_EQ(run_state[0], 2);
}

TEST_F(debugger_test, disassembly_and_branch_kinds)
{
    char text[1024];
    uint32_t zero = 0;
    the_r3000_target.disassemble(code, &zero, text);
    EXPECT_STREQ(text, "nop");
    uint32_t target = 0;
    // The result is 0 for no branch, 1 for jal and jalr and 2 for the conditional beq. An offset
    // of -1 leads back to the branch itself: code + 4 - 4.
    EXPECT_EQ(the_r3000_target.branch_target(mips::addiu(1, 1, 1), code, &target), 0);
    EXPECT_EQ(the_r3000_target.branch_target(0x0C004100, code, &target), 1);
    EXPECT_EQ(target, 0x80010400u);
    EXPECT_EQ(the_r3000_target.branch_target(mips::beq(1, 2, -1), code, &target), 2);
    EXPECT_EQ(target, code);
    // jalr takes its target from a register, so r4 must hold it before the call.
    machine.cpu->regs.gpr[4] = 0x1234;
    EXPECT_EQ(the_r3000_target.branch_target(0x0080F809, code, &target), 1); // jalr ra, a0
    EXPECT_EQ(target, 0x1234u);
}

TEST_F(debugger_test, the_call_stack_is_empty_while_running)
{
    // While the processor runs nothing is written, so out is only read after hold(). Entry 0 is
    // then the current pc.
    uint32_t out[16];
    EXPECT_EQ(the_r3000_target.call_stack(out, 16), 0);
    hold();
    EXPECT_GE(the_r3000_target.call_stack(out, 16), 1);
    EXPECT_EQ(out[0], code);
}

TEST_F(debugger_test, guest_printf_takes_one_register_per_conversion)
{
    auto put = [&](uint32_t at, const char* s) { std::memcpy(machine.ram.data() + at, s, std::strlen(s) + 1); };
    struct printf_case {
        const char* format;
        const char* printed;
    };
    // Arguments come from r5 upwards and go on to r8 and r9. Hex prints as eight digits whatever
    // the flags, an unknown conversion prints its letter, and a format that ends inside a
    // conversion stops there.
    const printf_case cases[] = {
        {"%d,%x,%s,%d,%d!", "-5,0000beef,hi,8,9!"},
        {"%08x %#x %lx %ld", "fffffffb 0000beef 80020100 8"},
        {"100%% %q %", "100 q "},
        {"%0", ""},
    };
    machine.cpu->regs.gpr[5] = uint32_t(-5);
    machine.cpu->regs.gpr[6] = 0xBEEF;
    machine.cpu->regs.gpr[7] = 0x80020100;
    machine.cpu->regs.gpr[8] = 8;
    machine.cpu->regs.gpr[9] = 9;
    put(0x20100, "hi");
    for (const printf_case& c : cases) {
        SCOPED_TRACE(c.format);
        put(0x20000, c.format);
        machine.cpu->regs.gpr[4] = 0x80020000;
        // Starts at 1 so that the 0 written by the call can be seen.
        uint32_t result = 1;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(the_r3000_target.call_function("PRINTF", 0, nullptr, &result));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(result, 0u);
    }
    // A catch-all device is mapped there with no memory behind it, so the string can't be read and
    // a fixed text takes its place.
    machine.cpu->regs.gpr[5] = 0x1F000000; // no buffer there
    put(0x20000, "[%s]");
    testing::internal::CaptureStdout();
    uint32_t result;
    the_r3000_target.call_function("printf", 0, nullptr, &result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[<illegal address>]");
    // A string that runs to the end of RAM stops there.
    std::memset(machine.ram.data() + 0x1FFFF0, 'z', 16);
    machine.cpu->regs.gpr[5] = 0x801FFFF0;
    testing::internal::CaptureStdout();
    the_r3000_target.call_function("printf", 0, nullptr, &result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[zzzzzzzzzzzzzzzz]");
    // A function name the target doesn't know is refused.
    EXPECT_FALSE(the_r3000_target.call_function("puts", 0, nullptr, &result));
}

} // namespace
