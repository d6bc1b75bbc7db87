/*
 * Checks breakpoints from both sides: which pass of a small guest loop stops, which word stands in
 * RAM, where the pc is and what the status text says. An execute breakpoint writes a trap word
 * into the code, so the code has to be loaded before the breakpoint is added. run_until_held then
 * runs slices until the stop notification leaves the processor held, and run_command lets it go
 * on. Memory and DMA breakpoints are mostly tried without running code: a hit plants an execute
 * breakpoint at the current pc, and the tests look for it there.
 */
#include "debug/breakpoint.h"

#include "debug/debug_fixture.h"
#include "debug/dma_breakpoints.h"
#include "debug/mem_breakpoint.h"

namespace {

using breakpoint_test = debug_fixture;

// A count of n stops at each nth occurrence that qualifies, and 0 acts like 1. The breakpoint
// stands right behind the r8 increment, so r8 at a stop is also the number of the pass.
struct count_case {
    int count;
    const char* condition;
    std::vector<uint32_t> hits; // r8 at each of the first three stops
};

TEST_F(breakpoint_test, counts_and_conditions_choose_the_occurrences_that_stop)
{
    // With "r8 > 4" and a count of 2 the passes 5, 6, 7, 8 and so on qualify, and each second one
    // of them stops: 6, 8, 10.
    const count_case cases[] = {
        {3, "", {3, 6, 9}},
        {3, "1", {3, 6, 9}},
        {0, "", {1, 2, 3}},
        {1, "", {1, 2, 3}},
        // Occurrences whose condition is false are not counted.
        {2, "r8 > 4", {6, 8, 10}},
        {0, "(r8 & 1) == 0", {2, 4, 6}},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " condition '" << c.condition << "'");
        machine.cpu->regs.gpr[8] = 0;
        machine.cpu->set_pc(code);
        // Must come before the breakpoint is added: loading afterwards would overwrite the trap
        // word.
        load(counting_loop());
        exec_breakpoint* b = add_exec_breakpoint(*d, code + 4, nullptr, nullptr, nullptr, 0);
        b->count = c.count;
        set_breakpoint_condition(*b, c.condition);
        testing::internal::CaptureStdout();
        for (uint32_t expected : c.hits) {
            ASSERT_TRUE(run_until_held());
            EXPECT_EQ(reg(8), expected);
            EXPECT_EQ(machine.cpu->get_pc(), code + 4);
            EXPECT_EQ(d->status, "Breakpoint on execute at 80010004 (v00010004)");
            // Runs after the last expected stop too, so the next case starts with a processor that
            // is not held.
            run_command();
        }
        testing::internal::GetCapturedStdout();
        remove_breakpoint(b, *d);
        // Removing the breakpoint has to take its re-arming step along, which is a list entry of
        // its own.
        EXPECT_EQ(d->breakpoints, nullptr);
        EXPECT_EQ(word(code + 4), mips::addiu(9, 9, 2));
    }
}

TEST_F(breakpoint_test, a_false_condition_runs_the_real_instruction_and_arms_the_trap_again)
{
    load(counting_loop());
    exec_breakpoint* b = add_exec_breakpoint(*d, code + 4, nullptr, nullptr, nullptr, 0);
    set_breakpoint_condition(*b, "r8 == 100");
    EXPECT_EQ(word(code + 4), breakpoint_trap);
    testing::internal::CaptureStdout();
    // 50 slices of 4 cycles have to end before r8 reaches 100, or the condition would come true
    // and hold the processor.
    EXPECT_FALSE(run_until_held(50));
    testing::internal::GetCapturedStdout();
    // The loop went round: each pass ran the guarded addiu once.
    EXPECT_GT(reg(8), 5u);
    // A slice may end between the two addiu, so r9 is level or one pass behind: with r8 at 7 it is
    // 14 or 12. A skipped or doubled guarded instruction would break this relation.
    EXPECT_TRUE(reg(9) == 2 * reg(8) || reg(9) == 2 * (reg(8) - 1));
    // Between passes the trap stands again, or the re-arming step waits right behind it.
    uint32_t pc = machine.cpu->get_pc();
    // At code + 8 the guarded instruction has just run and its real word may still be in RAM, so
    // the trap is only checked at other pcs.
    if (pc != code + 8) {
        EXPECT_EQ(word(code + 4), breakpoint_trap);
    }
    EXPECT_EQ(b->hit_counter, 0);
}

TEST_F(breakpoint_test, steps_plant_the_next_instruction_the_return_point_or_both_branch_ways)
{
    struct step_case {
        uint32_t word;
        bool into;
        std::vector<uint32_t> planted;
    };
    // Planted addresses are masked, so 0x80010004 reads 0x10004. A branch has a delay slot, which
    // puts the way past it at pc + 8. The way taken is pc + 4 + 4 * offset: an offset of 4 gives
    // 0x10014, and an offset of 1 gives 0x10008 again, which is planted once.
    const step_case cases[] = {
        {mips::addiu(8, 8, 1), false, {0x10004}},
        {0x0C004100, false, {0x10008}},         // jal 0x80010400: over the call
        {0x0C004100, true, {0x10400}},          // into it
        {mips::beq(8, 9, 4), false, {0x10008, 0x10014}},
        {mips::beq(8, 9, 1), false, {0x10008}}, // both ways meet
        {0x03E00008, false, {0x10008, 0x12340}}, // jr ra
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << (c.into ? " into" : " over"));
        // The target of jr ra is read from the register when the step is planted, so ra must be
        // set first.
        machine.cpu->regs.gpr[31] = 0x80012340;
        load({c.word, 0});
        auto record = plant_step_breakpoints(code, *d, nullptr, nullptr, "Single step", c.into, 6);
        std::vector<uint32_t> planted;
        // Each address goes in front of the earlier ones, so the vector runs from the tail of the
        // list to its head.
        for (breakpoint* b = d->breakpoints; b; b = b->next)
            planted.insert(planted.begin(), static_cast<exec_breakpoint*>(b)->address);
        EXPECT_EQ(planted, c.planted);
        remove_all_breakpoints(*d);
    }
}

TEST_F(breakpoint_test, step_over_a_call_stops_at_the_return_point_and_step_into_at_the_callee)
{
    // jal 0x80010100; nop; addiu r8; ... callee: addiu r10; jr ra; nop
    load({0x0C004040, 0, mips::addiu(8, 8, 1), mips::beq(0, 0, -1), 0});
    load({mips::addiu(10, 10, 1), 0x03E00008, 0}, code + 0x100);
    // A step is taken only from a held processor. Both words are set by hand here because no stop
    // has happened yet.
    break_flag = true;
    run_state[0] = 0;
    d->step(false);
    ASSERT_TRUE(run_until_held());
    EXPECT_EQ(machine.cpu->get_pc(), code + 8);
    // The callee ran once in full, so the step passed over the call and did not skip it.
    EXPECT_EQ(reg(10), 1u);
    EXPECT_EQ(d->status, "Single step");
    EXPECT_EQ(d->breakpoints, nullptr);

    // Back to the jal while still held, to take the same call the other way.
    machine.cpu->set_pc(code);
    d->step(true);
    ASSERT_TRUE(run_until_held());
    EXPECT_EQ(machine.cpu->get_pc(), code + 0x100);
    d->step(true); // a plain instruction
    ASSERT_TRUE(run_until_held());
    EXPECT_EQ(machine.cpu->get_pc(), code + 0x104);
    EXPECT_EQ(d->breakpoints, nullptr);
    // The temporary breakpoint of the step over stood here and must have put the real word back.
    EXPECT_EQ(word(code + 8), mips::addiu(8, 8, 1));
}

TEST_F(breakpoint_test, two_execute_breakpoints_at_one_address_leave_the_word_in_either_order)
{
    load(counting_loop());
    for (bool first_added_first : {true, false}) {
        exec_breakpoint* a = add_exec_breakpoint(*d, code, nullptr, nullptr, nullptr, 0);
        exec_breakpoint* b = add_exec_breakpoint(*d, code, nullptr, nullptr, nullptr, 0);
        // The second breakpoint has to save the real instruction and not the trap the first one
        // put there; otherwise the last removal could write a trap back into the code.
        EXPECT_EQ(b->saved_word, mips::addiu(8, 8, 1));
        remove_breakpoint(first_added_first ? a : b, *d);
        EXPECT_EQ(word(code), breakpoint_trap) << "the other still guards it";
        remove_breakpoint(first_added_first ? b : a, *d);
        EXPECT_EQ(word(code), mips::addiu(8, 8, 1));
    }
}

TEST_F(breakpoint_test, two_breakpoints_at_the_pc_each_take_one_occurrence)
{
    load(counting_loop());
    exec_breakpoint* a = add_exec_breakpoint(*d, code + 4, nullptr, nullptr, nullptr, 0);
    // Shares the address with a lasting breakpoint. It has to go at the first stop, without that
    // stop counting twice on the other one.
    exec_breakpoint* t = add_exec_breakpoint(*d, code + 4, nullptr, nullptr, "temporary", 2);
    (void)t;
    ASSERT_TRUE(run_until_held());
    EXPECT_EQ(a->hit_counter, 1);
    EXPECT_EQ(reg(8), 1u);
    // The user's breakpoint and its re-arming step are what is left.
    int n = 0;
    for (breakpoint* b = d->breakpoints; b; b = b->next)
        n++;
    EXPECT_EQ(n, 2);
    run_command();
    ASSERT_TRUE(run_until_held());
    EXPECT_EQ(reg(8), 2u);
    EXPECT_EQ(a->hit_counter, 2);
}

// Mode 1 watches reads, 2 writes and 3 both. The watched range is fixed at 8 bytes from
// 0x80020000, so its last byte is 0x80020007.
struct access_case {
    uint32_t mode;
    uint32_t width;
    uint32_t address;
    bool write;
    bool fires;
};

// Only the first byte decides. The 4-byte read at 0x8001FFFE touches 0x80020000 too, yet it
// doesn't fire.
TEST_F(breakpoint_test, memory_breakpoints_fire_on_the_first_byte_of_an_access_in_their_range)
{
    const access_case cases[] = {
        {1, 4, 0x80020000, false, true},  {1, 4, 0x8001FFFE, false, false}, // starts two bytes before
        {1, 2, 0x80020006, false, true},  {1, 1, 0x80020008, false, false}, // one past the end
        {1, 4, 0x80020000, true, false},  {2, 4, 0x80020004, true, true},
        {2, 1, 0x80020000, false, false}, {3, 1, 0x80020007, false, true},
        {3, 2, 0x80020002, true, true},
    };
    for (const access_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " width " << c.width << std::hex << " at "
                                        << c.address << (c.write ? " write" : " read"));
        // Cleared so that an address left by an earlier case can't satisfy the check below.
        break_addr = 0;
        mem_breakpoint* b = add_mem_breakpoint(*d, c.mode, 0x80020000, 8);
        memory_region* r = b->region;
        ASSERT_NE(r, nullptr);
        // The region calls take masked addresses: 0x80020004 becomes 0x20004.
        uint32_t masked = c.address & 0x7FFFFFF;
        if (c.write)
            cpu_region_write(*machine.cpu, masked, 0xA5A5A5A5, c.width);
        else
            cpu_region_read(*machine.cpu, masked, c.width);
        // No guest code runs here, so the pc stays put and a stop planted by the hook is found at
        // that same pc.
        bool fired = find_exec_breakpoint(*d, machine.cpu->get_pc()) != nullptr;
        EXPECT_EQ(fired, c.fires);
        if (c.fires) {
            EXPECT_EQ(break_addr, masked);
            // The number is the masked start of the range, not the address of the access: the
            // write to 0x80020004 also reads 20000.
            EXPECT_EQ(find_exec_breakpoint(*d, machine.cpu->get_pc())->status_text,
                      c.mode == 1 ? "Breakpoint on memory read (20000)" : "Breakpoint on memory write (20000)");
        }
        remove_all_breakpoints(*d);
    }
}

// A device that records the order of reads and writes against the hook's check.
struct order_probe : bus_device {
    // Belongs to the test. The 8-bit accesses leave no entry, so the test uses accesses 4 bytes
    // wide.
    std::vector<std::string>* log;
    uint8_t read8(uint32_t) override { return 0x5A; }
    uint32_t read32(uint32_t) override
    {
        log->push_back("read");
        return 0x12345678;
    }
    void write8(uint32_t, uint8_t) override {}
    void write32(uint32_t, uint32_t) override { log->push_back("write"); }
    void save_state(chunk_outfile&) override {}
    chunk_result load_state(state_tag, chunk_infile&, state_pass) override { return chunk_result::not_mine; }
    state_tag tag() const override { return make_state_tag('T', 'S', 'T', 0); }
};

TEST_F(breakpoint_test, a_read_hook_fires_before_the_read_and_a_write_hook_after_the_write)
{
    std::vector<std::string> log;
    order_probe probe;
    probe.log = &log;
    // A second machine, since devices are mapped in the constructor, ahead of the catch-all
    // regions that cover the same addresses.
    test_machine m(std::vector<uint8_t>(512 * 1024), {{0x1F801800, 0x1F80180F, &probe}});
    the_r3000_target.processor = m.cpu.get();
    auto on_hit = [](debugger&, uint32_t, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back("hit");
    };
    mem_breakpoint* b = add_mem_breakpoint(*d, 3, 0x1F801800, 4);
    b->callback = on_hit;
    b->user_data = &log;
    // The hook must hand on the device's own value, besides recording its hit first.
    EXPECT_EQ(cpu_region_read(*m.cpu, 0x1F801800 & 0x7FFFFFF, 4), 0x12345678u);
    cpu_region_write(*m.cpu, 0x1F801800 & 0x7FFFFFF, 1, 4);
    EXPECT_EQ(log, (std::vector<std::string>{"hit", "read", "write", "hit"}));
    // The hooks sit in a region of the second machine, so they have to come off before the target
    // goes back to the fixture's processor. That in turn must happen before m is destroyed at the
    // end of the test.
    remove_all_breakpoints(*d);
    the_r3000_target.processor = machine.cpu.get();
}

TEST_F(breakpoint_test, memory_breakpoints_removed_in_either_order_restore_the_region)
{
    memory_region* r = the_r3000_target.find_region(0x20000);
    ASSERT_NE(r, nullptr);
    // A copy by value, because the hooks change the region in place.
    const memory_region before = *r;
    for (bool in_order : {true, false}) {
        mem_breakpoint* a = add_mem_breakpoint(*d, 3, 0x80020000, 4);
        mem_breakpoint* b = add_mem_breakpoint(*d, 1, 0x80020100, 4);
        // The breakpoint added last has its hook in front for reads. It watches no writes, so the
        // write hook stays the first one's. Removing the first one first thus takes out a read
        // hook that the region no longer points to directly.
        EXPECT_EQ(r->reader, &b->mem_read_hook);
        EXPECT_EQ(r->writer, &a->mem_write_hook);
        remove_breakpoint(in_order ? a : b, *d);
        remove_breakpoint(in_order ? b : a, *d);
        EXPECT_EQ(r->reader, before.reader);
        EXPECT_EQ(r->writer, before.writer);
        EXPECT_EQ(r->flags, before.flags);
    }
}

TEST_F(breakpoint_test, a_write_through_the_hook_reaches_ram)
{
    // Watches 0x80020000 to 0x80020003. The store goes to 0x80020010, outside that range but in
    // the same region, so it still passes through the hook.
    add_mem_breakpoint(*d, 2, 0x80020000, 4);
    load(std::vector<uint32_t>{mips::lui(1, 0x8002), mips::ori(2, 0, 0x77), mips::sw(2, 0x10, 1), 0, 0});
    for (int i = 0; i < 3; i++)
        r3000_step(*machine.cpu, true);
    EXPECT_EQ(word(0x80020010), 0x77u);
    EXPECT_EQ(d->breakpoints->next, nullptr) << "outside the range: no stop planted";
}

// The first line describes the breakpoint, the second the transfer, whose last address is
// inclusive.
struct dma_case {
    uint32_t address, size, channel;
    uint32_t first, last, kind;
    const char* status; // null: no hit
};

TEST_F(breakpoint_test, dma_breakpoints_match_their_channel_and_show_the_overlap)
{
    // The text shows the part both ranges share. A breakpoint on 0x1800 to 0x18FF and a transfer
    // of 0x1000 to 0x1FFF give 1800-18ff. A transfer that begins at 0x1900 starts one byte too
    // late to match.
    const dma_case cases[] = {
        {0, dma_breakpoint::no_range, 2, 0x1000, 0x1FFF, 2, "Breakpoint on GPU In DMA (addr=00001000-00001fff)"},
        {0, dma_breakpoint::no_range, 2, 0x1000, 0x1FFF, 3, nullptr},
        {0x1800, 0x100, 4, 0x1000, 0x1FFF, 4, "Breakpoint on CDROM DMA (addr=00001800-000018ff)"},
        {0x1800, 0x100, 4, 0x1900, 0x1FFF, 4, nullptr},
        {0x80001800, 0x100, 7, 0x17FF, 0x1800, 7, "Breakpoint on ClearOTagR DMA (addr=00001800-00001800)"},
        // A size of 0 is no range, not a range that wraps round.
        {0, 0, 5, 0x40, 0x4F, 5, "Breakpoint on SPU In DMA (addr=00000040-0000004f)"},
    };
    for (const dma_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << "+" << c.size << " channel " << c.channel);
        auto* b = new dma_breakpoint(*d, c.address, c.channel, c.size);
        link_breakpoint(*b, *d);
        check_dma_breakpoints(c.first, c.last, c.kind);
        exec_breakpoint* stop = find_exec_breakpoint(*d, machine.cpu->get_pc());
        if (c.status) {
            ASSERT_NE(stop, nullptr);
            EXPECT_EQ(stop->status_text, c.status);
        } else {
            EXPECT_EQ(stop, nullptr);
        }
        remove_all_breakpoints(*d);
        // DMA breakpoints are in a global list besides the debugger's own, and removal has to
        // clear both.
        EXPECT_EQ(dma_breakpoint_list, nullptr);
    }
    dma_breakpoint b(*d, 0x1800, 6, 0x100);
    // The second address here is start plus size, 0x1800 + 0x100 = 0x1900, whereas the status text
    // gives the last byte.
    EXPECT_EQ(b.describe(), "00001800-00001900  DMA SPU Out");
}

TEST_F(breakpoint_test, a_dma_breakpoint_stops_the_processor_at_its_next_instruction)
{
    load(counting_loop());
    link_breakpoint(*new dma_breakpoint(*d, 0, 2, 0), *d);
    machine.cpu->set_pc(code + 4);
    check_dma_breakpoints(0, 3, 2);
    ASSERT_TRUE(run_until_held());
    // The pc hasn't moved: the stop comes before the instruction at code + 4 runs.
    EXPECT_EQ(machine.cpu->get_pc(), code + 4);
    EXPECT_EQ(d->status, "Breakpoint on GPU In DMA (addr=00000000-00000003)");
}

TEST_F(breakpoint_test, describe_texts)
{
    exec_breakpoint* e = add_exec_breakpoint(*d, 0x80010000, nullptr, nullptr, nullptr, 0);
    mem_breakpoint* m = add_mem_breakpoint(*d, 2, 0xA0020000, 0x10);
    EXPECT_EQ(e->describe(), "v00010000");
    // The end is the last byte of the range, 0x20000 + 0x10 - 1, and the segment bits of
    // 0xA0020000 are masked off.
    EXPECT_EQ(m->describe(), " W v00020000-0002000f");
    EXPECT_STREQ(e->kind(), "execute");
    EXPECT_STREQ(m->kind(), "memory");
}

} // namespace
