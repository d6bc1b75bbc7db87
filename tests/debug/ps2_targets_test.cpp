/*
 * Checks the debug targets of the R5900 and the two vector units against the processors the
 * fixture wires up. The tests call the global targets directly and then look at the processors,
 * the run-control words or the VIF flags for the effect. Several also check that the neighbours
 * stayed untouched, since the targets share one break flag and one running flag.
 */
#include "ps2_targets_fixture.h"

#include "ps2/vu/vu_tables.h"

#include <string>

namespace {

using ps2_targets_test = ps2_targets_fixture;

TEST_F(ps2_targets_test, layouts_of_the_three_processors)
{
    r5900_target& ee_t = the_r5900_target;
    EXPECT_STREQ(ee_t.name(), "r5900");
    EXPECT_EQ(ee_t.cpu(), ee.cpu.get());
    EXPECT_EQ(ee_t.disasm_width(), 250);
    EXPECT_EQ(ee_t.instruction_words(), 1);
    EXPECT_NE(ee_t.find_region(0x100), nullptr);
    EXPECT_EQ(ee_t.breakpoint_kind_count(), 0);
    for (uint32_t k = 0; k < 2; k++) {
        vu_target& t = the_vu_targets[k];
        EXPECT_STREQ(t.name(), k ? "vu1" : "vu0");
        EXPECT_EQ(t.cpu(), k ? &vu1 : &vu0);
        EXPECT_EQ(t.disasm_width(), 400);
        // A VU instruction is a pair of 32-bit words, so one disassembly line consumes two.
        EXPECT_EQ(t.instruction_words(), 2);
        // No region: memory breakpoints cannot be placed on a VU.
        EXPECT_EQ(t.find_region(0), nullptr);
        EXPECT_EQ(t.breakpoint_kind_count(), 0);
        EXPECT_EQ(t.call_stack(nullptr, 0), 0);
    }
    // Only units 0 and 1 exist; another index yields null.
    EXPECT_EQ(open_vu_debugger(2), nullptr);
}

TEST_F(ps2_targets_test, reset_from_any_ps2_target_resets_the_r3000)
{
    // The casts give the list one element type, without which it could not be deduced.
    for (debug_target* t : {static_cast<debug_target*>(&the_r5900_target),
                            static_cast<debug_target*>(&the_vu_targets[0]),
                            static_cast<debug_target*>(&the_vu_targets[1])}) {
        // None of these is a reset address, so a processor that was reset by mistake shows up as a
        // changed pc. Only the R3000 may move, to its reset vector.
        iop.cpu->set_pc(0x80010000);
        ee.cpu->set_pc(0x80020000);
        vu1.set_pc(0x40);
        t->reset();
        EXPECT_EQ(iop.cpu->get_pc(), 0xBFC00000u) << t->name();
        EXPECT_EQ(ee.cpu->get_pc(), 0x80020000u) << t->name();
        EXPECT_EQ(vu1.get_pc(), 0x40u) << t->name();
    }
}

TEST_F(ps2_targets_test, run_control_uses_each_processors_own_state)
{
    struct run_case {
        debug_target* target;
        // The processor's place in run_state; place 0 is the R3000's and must stay at 2
        // throughout.
        int index;
    };
    for (run_case c : {run_case{&the_r5900_target, 1}, run_case{&the_vu_targets[0], 2},
                       run_case{&the_vu_targets[1], 3}}) {
        // Shared by the three targets, so it is cleared before each one has to raise it itself.
        break_flag = false;
        EXPECT_TRUE(c.target->break_execution());
        EXPECT_EQ(run_state[c.index], 0) << c.index;
        EXPECT_TRUE(break_flag);
        EXPECT_TRUE(c.target->is_held());
        EXPECT_TRUE(c.target->resume());
        EXPECT_EQ(run_state[c.index], 2) << c.index;
        EXPECT_EQ(run_state[0], 2);
        // With no emulation running there is nothing to hold: the break must be refused and the
        // state left at 2. The flag is put back for the next target.
        emulation_running = false;
        EXPECT_FALSE(c.target->break_execution());
        EXPECT_EQ(run_state[c.index], 2);
        emulation_running = true;
    }
}

TEST_F(ps2_targets_test, disassembly)
{
    char out[1024];
    uint32_t zero = 0;
    the_r5900_target.disassemble(0x80001000, &zero, out);
    EXPECT_STREQ(out, "nop");
    // Other words through the R5900's own tables and disassembler.
    uint32_t addiu = 0x24420001; // addiu v0, v0, 1
    the_r5900_target.disassemble(0x80001000, &addiu, out);
    EXPECT_STREQ(out, "addiu r2,r2,0x0001");
    uint32_t add_s = 0x460208C0; // add.s $f3, $f1, $f2: the FPU's own directives
    the_r5900_target.disassemble(0x80001000, &add_s, out);
    EXPECT_STREQ(out, "add.s f3,f1,f2");

    // A VU line shows both instructions of the pair, lower word first.
    uint32_t pair[2] = {0x8000033C, 0x000002FF | 0x40000000};
    char want[1024];
    // The lower word fills the low half of the 64-bit pair. It is widened before the shift because
    // shifting a 32-bit value by 32 is undefined in C++.
    vu_disassemble(want, 0x10, pair[0] | uint64_t(pair[1]) << 32);
    the_vu_targets[1].disassemble(0x10, pair, out);
    EXPECT_STREQ(out, want);
}

TEST_F(ps2_targets_test, vu_host_pointer_stays_inside_the_block)
{
    struct bound_case {
        uint32_t unit, address;
        bool ok;
        uint32_t left;
    };
    // The remainder is the block's size less the address: 32768 - 0x7FFF = 1 at the last byte. The
    // first address past the end is refused, and 0xFFFFFFFF must not wrap round into the block.
    const bound_case cases[] = {
        {1, 0, true, 32768}, {1, 0x7FFF, true, 1}, {1, 0x8000, false, 0}, {1, 0xFFFFFFFF, false, 0},
        {0, 0x1FFF, true, 1}, {0, 0x2000, false, 0},
    };
    for (const bound_case& c : cases) {
        uint8_t* p = nullptr;
        uint32_t left = 0;
        EXPECT_EQ(the_vu_targets[c.unit].host_pointer(c.address, &p, &left), c.ok) << c.address;
        if (c.ok) {
            EXPECT_EQ(p, (c.unit ? block1.data() : block0.data()) + c.address);
            EXPECT_EQ(left, c.left);
        }
    }
}

TEST_F(ps2_targets_test, break_on_run_flips_the_vif_flag)
{
    vu_target& t = the_vu_targets[1];
    EXPECT_FALSE(t.command(command_break_on_run)); // the frame passes it on too
    EXPECT_TRUE(vif1.break_on_run);
    EXPECT_FALSE(vif0.break_on_run);
    // The same command again clears the flag, so it is a toggle.
    t.command(command_break_on_run);
    EXPECT_FALSE(vif1.break_on_run);
    // A command with another number must leave the flag alone.
    t.command(41024);
    EXPECT_FALSE(vif1.break_on_run);
}

// Counts the monitor refreshes and ignores the rest, so a test can tell whether a refresh reached
// the view.
struct counting_view : debugger_view {
    int refreshes = 0;
    void show_status(const std::string&) override {}
    void follow_pc() override {}
    void refresh_monitors() override { refreshes++; }
};

TEST_F(ps2_targets_test, the_r5900_refresh_keeps_the_vu0_view_current)
{
    the_r5900_target.refresh(); // no VU0 debugger: nothing
    debugger* d = open_vu_debugger(0);
    ASSERT_NE(d, nullptr);
    // Opening a unit again returns the debugger it already has.
    EXPECT_EQ(open_vu_debugger(0), d);
    counting_view view;
    d->view = &view;
    the_r5900_target.refresh();
    EXPECT_EQ(view.refreshes, 1);
    // The view is a local, while the debugger lives until the fixture's destructor, so the pointer
    // must not stay behind.
    d->view = nullptr;
}

} // namespace
