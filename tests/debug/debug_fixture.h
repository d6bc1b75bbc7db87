#pragma once

// An R3000 test machine under a debugger, with run-control words of its own
// and a run loop that stops as the program's does: a slice that meets the
// trap word ends, the stop notification runs, and a held processor waits.

#include "../cpu/test_machine.h"
#include "cpu/r3000.h"
#include "debug/breakpoint.h"
#include "debug/debugger.h"
#include "debug/r3000_target.h"

#include <gtest/gtest.h>

struct debug_fixture : ::testing::Test {
    // Code lives in RAM at this address.
    static constexpr uint32_t code = 0x80010000;

    explicit debug_fixture(test_machine m = test_machine()) : machine(std::move(m))
    {
        debug_run_control.run_state = run_state;
        debug_run_control.break_flag = &break_flag;
        debug_run_control.emulation_running = &emulation_running;
        the_r3000_target.processor = machine.cpu.get();
        d = open_r3000_debugger();
        machine.cpu->set_pc(code);
    }
    ~debug_fixture() override
    {
        delete r3000_debugger;
        debug_run_control = {};
    }

    void load(const std::vector<uint32_t>& words, uint32_t at = code)
    {
        std::memcpy(machine.ram.data() + (at & 0x1FFFFF), words.data(), words.size() * 4);
    }
    uint32_t word(uint32_t at) const { return machine.ram_word(at); }
    uint32_t reg(int i) const { return machine.cpu->regs.gpr[i]; }

    // Runs slices of a few instructions until the processor is held; false
    // when it is still running after max_slices.
    bool run_until_held(int max_slices = 1000, uint32_t slice_cycles = 4)
    {
        resume_from_hold();
        for (int i = 0; i < max_slices; i++) {
            machine.cpu->regs.slice.ticks_used = 0;
            if (!r3000_run(*machine.cpu, slice_cycles)) {
                debugger_on_stop(*d);
                if (run_state[0] == 0)
                    return true;
            }
        }
        return false;
    }
    // The end of a hold as the run loop has it: the debugger set the
    // processor running, the break flag goes.
    void resume_from_hold()
    {
        if (run_state[0] != 0)
            break_flag = false;
    }
    // Lets a held processor go: Run, then the hold ends.
    void run_command()
    {
        d->run();
        resume_from_hold();
    }

    test_machine machine;
    volatile int run_state[4] = {2, 2, 2, 2};
    volatile bool break_flag = false;
    bool emulation_running = true;
    debugger* d = nullptr;
};

// A loop of four instructions: r8 += 1, r9 += 2, back to the start.
inline std::vector<uint32_t> counting_loop()
{
    return {mips::addiu(8, 8, 1), mips::addiu(9, 9, 2), mips::beq(0, 0, -3), mips::nop};
}
