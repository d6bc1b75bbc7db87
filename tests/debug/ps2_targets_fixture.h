/*
 * Connects locally built processors to the global debug targets for the length of one test. The
 * constructor fills in the targets and the run control, and the destructor empties them again,
 * because those globals outlive the fixture and would otherwise point at destroyed members.
 */
#pragma once

// The EE, both vector units with their VIFs, and an R3000, under the debug
// targets, with run-control words of their own.

#include "cpu/test_machine.h"
#include "debug/debugger.h"
#include "debug/r3000_target.h"
#include "debug/r5900_target.h"
#include "debug/vu_target.h"
#include "ps2/ee_test_machine.h"
#include "ps2/vif.h"
#include "ps2/vu/vu.h"

#include <gtest/gtest.h>

#include <vector>

struct ps2_targets_fixture : ::testing::Test {
    ps2_targets_fixture()
    {
        debug_run_control.run_state = run_state;
        debug_run_control.break_flag = &break_flag;
        debug_run_control.emulation_running = &emulation_running;
        the_r3000_target.processor = iop.cpu.get();
        the_r5900_target.processor = ee.cpu.get();
        the_vu_targets[0].unit = &vu0;
        the_vu_targets[1].unit = &vu1;
        // Set here because a vif and its vu refer to each other and the vifs are constructed
        // first.
        vif0.unit = &vu0;
        vif1.unit = &vu1;
    }
    ~ps2_targets_fixture() override
    {
        // The debuggers go first, while their targets still have processors.
        for (debugger*& d : vu_debuggers)
            delete d;
        delete r5900_debugger;
        the_r3000_target.processor = nullptr;
        the_r5900_target.processor = nullptr;
        the_vu_targets[0].unit = the_vu_targets[1].unit = nullptr;
        debug_run_control = {};
    }

    test_machine iop;
    ee_test_machine ee;
    vif vif0{0}, vif1{1};
    // The blocks must be declared before the units, which take their data pointers on
    // construction; vu1 likewise needs vu0.
    std::vector<uint8_t> block0 = std::vector<uint8_t>(8192);
    std::vector<uint8_t> block1 = std::vector<uint8_t>(32768);
    vu vu0{block0.data(), 8192, "vu0", &vif0};
    vu vu1{block1.data(), 32768, "vu1", &vif1, &vu0};
    // Indexed by processor: R3000, R5900, VU0, VU1. 2 means running, 0 held.
    volatile int run_state[4] = {2, 2, 2, 2};
    volatile bool break_flag = false;
    bool emulation_running = true;
};
