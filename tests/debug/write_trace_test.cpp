/*
 * Tests the recorder that hooks into a memory region's write path and notes the stores passing
 * through. One test checks the records, the pass-through to RAM and that compiled code is renewed
 * after a write made through the recorder. The other shares the region's handler chain between the
 * recorder and a memory breakpoint and takes them out in both orders. Once both are gone the
 * region must have neither a writer nor the write_handler flag.
 */
#include "debug/debug_fixture.h"

#include "debug/mem_breakpoint.h"
#include "debug/write_trace.h"
#include "jit/r3000_recompiler.h"

namespace {

using namespace mips;

struct write_trace_test : debug_fixture {
    memory_region& ram() { return *the_r3000_target.find_region(0); }
    // A loop that stores r10 at r11, counts its rounds in r8 and adds 2 to r9.
    void load_store_loop()
    {
        // The branch offset counts words from the delay slot at +16, so -4 leads back to the sw at
        // +0. The five instructions take 20 bytes, the bound used for the recorded pcs.
        load({sw(10, 0, 11), addiu(8, 8, 1), addiu(9, 9, 2), beq(0, 0, -4), nop});
        machine.cpu->regs.gpr[10] = 0x1234;
        machine.cpu->regs.gpr[11] = 0x80020000;
    }
    void run_slices(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Clears the ticks already used, so that the next run is not cut short by the one
            // before.
            machine.cpu->regs.slice.ticks_used = 0;
            r3000_run(*machine.cpu, 64);
        }
    }
};

TEST_F(write_trace_test, records_stores_and_its_own_writes_recompile_the_code_they_change)
{
    load_store_loop();
    ASSERT_TRUE(attach_r3000_recompiler(*machine.cpu));
    machine.cpu->set_exec_mode(1);
    run_slices(20);  // the loop is compiled

    machine.cpu->set_exec_mode(0);
    auto trace = std::make_unique<write_trace>(the_r3000_target, ram());
    EXPECT_EQ(ram().writer, trace.get());
    EXPECT_NE(ram().flags & region_flag::write_handler, 0u);
    run_slices(4);
    std::vector<write_record> stores = trace->query(0x20000, 0x20003);
    ASSERT_FALSE(stores.empty());
    for (const write_record& r : stores) {
        EXPECT_EQ(r.address, 0x20000u);
        EXPECT_EQ(r.size, 4u);
        // The processor's pc as the store runs: inside the loop.
        EXPECT_GE(r.pc, code);
        EXPECT_LT(r.pc, code + 20);
    }
    EXPECT_EQ(machine.ram_word(0x80020000), 0x1234u) << "the store goes on into RAM";
    // Only the records whose bytes meet the range.
    EXPECT_EQ(trace->query(0x20003, 0x20010).size(), stores.size());
    EXPECT_TRUE(trace->query(0x20004, 0x20400).empty());
    EXPECT_TRUE(trace->query(0x1FF00, 0x1FFFF).empty());

    // A write through the recorder changes the loop: compiled code over it
    // must not run stale.
    ram().writer->write32(0x10008, addiu(9, 9, 5));
    trace->unlink();
    EXPECT_EQ(ram().writer, nullptr);
    EXPECT_EQ(ram().flags & region_flag::write_handler, 0u);
    EXPECT_FALSE(trace->query(0x20000, 0x20003).empty()) << "records outlive the unlinking";
    machine.cpu->set_exec_mode(1);
    const uint32_t rounds = reg(8), sum = reg(9);
    run_slices(20);
    const uint32_t more_rounds = reg(8) - rounds;
    ASSERT_GT(more_rounds, 10u);
    // One round is allowed for because a slice may end between the two additions. Stale code would
    // add only 2 a round: over 11 rounds that is 22, well short of the 50 required.
    EXPECT_GE(reg(9) - sum, 5 * (more_rounds - 1));
}

TEST_F(write_trace_test, leaves_the_chain_of_memory_breakpoints_whole_in_either_order)
{
    // Whichever was linked first, and so lies lower in the chain, is also removed first. The one
    // left on top must then have no next handler.
    for (bool breakpoint_first : {true, false}) {
        SCOPED_TRACE(breakpoint_first ? "breakpoint below the recorder" : "breakpoint above the recorder");
        mem_breakpoint* b = nullptr;
        if (breakpoint_first)
            b = add_mem_breakpoint(*d, 2, 0x80030000, 4);
        auto trace = std::make_unique<write_trace>(the_r3000_target, ram());
        if (!breakpoint_first)
            b = add_mem_breakpoint(*d, 2, 0x80030000, 4);
        // A store passes both.
        ram().writer->write32(0x30000, 0xCAFE);
        EXPECT_EQ(machine.ram_word(0x80030000), 0xCAFEu);
        EXPECT_EQ(trace->query(0x30000, 0x30000).size(), 1u);
        if (breakpoint_first) {
            remove_breakpoint(b, *d);
            EXPECT_EQ(trace->next_handler(), nullptr);
            trace.reset();
        } else {
            trace.reset();
            EXPECT_EQ(b->mem_write_hook.next_handler(), nullptr);
            remove_breakpoint(b, *d);
        }
        // With both gone, stores need no handler any more.
        EXPECT_EQ(ram().writer, nullptr);
        EXPECT_EQ(ram().flags & region_flag::write_handler, 0u);
    }
}

} // namespace
