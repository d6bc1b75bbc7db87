// The R5900 run in compiled code against the same run interpreted: after
// every slice both machines agree.
#include "jit/r5900_mode_pair.h"
#include "ps2/ps2_data_rig.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ee_asm;

namespace {

constexpr uint32_t code_at = 0x80001000;

// A program at code_at with stop words at the three vectors, so that a run
// ends where an exception went.
void start(mode_pair& m, const std::vector<uint32_t>& program)
{
    m.program(0x80000000, {stop});
    m.program(0x80000180, {stop});
    m.program(0x80000200, {stop});
    m.program(code_at, program);
    m.each([](ee_test_machine& x) { x.cpu->regs.pc = code_at; });
}

} // namespace

TEST(r5900_recompiler, a_device_interrupt_cuts_the_compiled_slice_where_it_cuts_the_interpreted_one)
{
    // lui r1, 0xB000 gives the device's kseg1 address. The store that raises
    // the interrupt sits in the middle of a run, last in a run, and in a
    // branch's delay slot; an SQ or LQ raises it at its first doubleword and
    // still moves the second.
    const uint32_t lui = i(15, 0, 1, 0xB000), store = i(43, 1, 0, 0), add = i(9, 2, 2, 1);
    const uint32_t sq = i(31, 1, 3, 0), lq = i(30, 1, 3, 0);
    const std::vector<std::vector<uint32_t>> programs = {
        {lui, add, store, add, add, add, add, add},
        {lui, add, add, store, j(2, (code_at + 0x40) >> 2), add},
        {lui, add, i(4, 0, 0, 3), store, add, add, add, add},
        {lui, add, sq, add, add, add, add, add},
        {lui, add, lq, add, add, add, add, add},
    };
    for (size_t k = 0; k < programs.size(); k++) {
        SCOPED_TRACE(k);
        mode_pair m;
        ASSERT_TRUE(m.attached);
        start(m, programs[k]);
        m.program(code_at + 0x40, {add, add, add, add});
        m.each([&](ee_test_machine& x) {
            x.cop0(r5900_cop0::status) |= r5900_status::eie | r5900_status::ie | r5900_cause::int0;
            x.device.on_write = x.device.on_read = [&x] {
                x.cop0(r5900_cop0::cause) |= r5900_cause::int0;
                r5900_check_interrupts(*x.cpu);
            };
        });
        m.run(100);
        EXPECT_EQ(m.difference(), "");
        EXPECT_EQ(m.compiled.device.writes, m.interpreted.device.writes);
        EXPECT_EQ(m.compiled.device.last_address, m.interpreted.device.last_address);
        // The slice was cut: the interrupt is still to be taken.
        EXPECT_FALSE(m.compiled.cop0(r5900_cop0::status) & r5900_status::exl);
        EXPECT_GT(m.compiled.cpu->cache->compile_count, 0u);
        m.run(100);
        EXPECT_EQ(m.difference(), "");
        EXPECT_EQ(m.compiled.cpu->regs.pc, 0x80000200u);
    }
}

TEST(r5900_recompiler, a_load_into_r0_in_a_delay_slot_entered_directly_leaves_r0_zero)
{
    // Each branch targets the load, which so starts an entry of its own
    // inside the slot; the load reads the device (a non-zero answer), and
    // dsubu r3, r2, r0 shows r0 to what follows. The word after BGEZALL is
    // an ordinary word, reached by the BEQ.
    const uint32_t lui = i(15, 0, 1, 0xB000), show = r(47, 2, 0, 3);
    const uint32_t lq = i(30, 1, 0, 0), ld = i(55, 1, 0, 8);
    for (uint32_t load : {lq, ld}) {
        const std::vector<std::vector<uint32_t>> programs = {
            {lui, regimm(1, 0, 0), load, show, stop},                 // bgez
            {lui, regimm(3, 0, 0), load, show, stop},                 // bgezl
            {lui, i(4, 0, 0, 2), nop, regimm(19, 0, 0), load, show, stop}, // beq to the word after bgezall
        };
        for (size_t k = 0; k < programs.size(); k++) {
            SCOPED_TRACE(testing::Message() << std::hex << load << " program " << k);
            mode_pair m;
            ASSERT_TRUE(m.attached);
            start(m, programs[k]);
            m.each([](ee_test_machine& x) { x.cpu->regs.gpr[2].lo = 0x1234; });
            m.run(100);
            EXPECT_EQ(m.difference(), "");
            EXPECT_EQ(m.compiled.cpu->regs.gpr[3].lo, 0x1234u);
        }
    }
}

TEST(r5900_recompiler, stops_and_exceptions_leave_compiled_code_where_the_interpreter_goes)
{
    const uint32_t add = i(9, 2, 2, 1);
    const std::vector<std::vector<uint32_t>> programs = {
        {add, add, stop, add},
        {add, i(4, 0, 0, 3), stop, add, add},
        // SYSCALL, in a delay slot too.
        {add, syscall_word, add},
        {add, i(5, 0, 0, 3), syscall_word, add, add},
        // A load from an unmapped user page misses the TLB.
        {add, i(35, 0, 3, 0x10), add},
        {add, i(4, 0, 0, 3), i(35, 0, 3, 0x10), add, add},
        // A trap taken and one not taken.
        {add, r(52, 2, 2, 0), add},
        {add, r(54, 2, 2, 0), add, add, stop},
    };
    for (size_t k = 0; k < programs.size(); k++) {
        SCOPED_TRACE(k);
        mode_pair m;
        ASSERT_TRUE(m.attached);
        start(m, programs[k]);
        for (int slice = 0; slice < 3; slice++) {
            m.run(50);
            EXPECT_EQ(m.difference(), "") << "slice " << slice;
        }
    }
}

TEST(r5900_recompiler, code_written_by_the_guest_is_compiled_again)
{
    // A routine (addiu r2, r2, 1; jr r31) is called, its add rewritten by a
    // store to add 5 and called again through a register, as code loaded
    // over code is entered. The routine lies inside the caller's block, so
    // its first call may run the caller's copy of it.
    const uint32_t routine = 0x80001100;
    mode_pair m;
    ASSERT_TRUE(m.attached);
    m.program(routine, {i(9, 2, 2, 1), r(8, 31, 0, 0), nop});
    m.program(code_at, {
                           j(3, routine >> 2), nop,                            // jal routine
                           i(15, 0, 4, 0x8000), i(13, 4, 4, routine & 0xFFFF), // r4 = routine
                           i(15, 0, 5, 0x2442), i(13, 5, 5, 0x0005),           // addiu r2, r2, 5
                           i(43, 4, 5, 0),                                     // sw r5, 0(r4)
                           r(9, 4, 0, 31), nop, stop,                          // jalr r4
                       });
    m.each([](ee_test_machine& x) { x.cpu->regs.pc = code_at; });
    m.run(200);
    EXPECT_EQ(m.difference(), "");
    EXPECT_EQ(m.compiled.gpr(2), 6u);
}

TEST(r5900_recompiler, the_cpu_benchmark_program_ends_alike)
{
#ifndef KEL_GUEST_CPU_BENCH_R5900
    GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
    mode_pair m;
    ASSERT_TRUE(m.attached);
    m.each([](ee_test_machine& x) {
        ASSERT_TRUE(x.load_bios(KEL_GUEST_CPU_BENCH_R5900));
        x.cpu->regs.pc = 0xBFC00000;
    });
    // Slices of odd lengths, so that they end anywhere in the code.
    bool running = true;
    for (int slice = 0; running && slice < 200000; slice++) {
        uint32_t cycles = 997 + (slice % 7) * 131;
        bool a = false, b = false;
        m.interpreted.run(cycles, &a);
        m.compiled.run(cycles, &b);
        ASSERT_EQ(a, b) << "slice " << slice;
        if (slice % 64 == 0 || !a) {
            ASSERT_EQ(m.difference(), "") << "slice " << slice;
        }
        running = a;
    }
    EXPECT_FALSE(running);
    EXPECT_EQ(m.compiled.ram32(0x1008), 1u);
#endif
}

TEST(r5900_recompiler, a_loaded_register_block_brings_its_mapping_and_new_code)
{
    // lui r1, 0x0040; sw r2, 0(r1); stop: the store goes through the TLB.
    mode_pair m;
    ASSERT_TRUE(m.attached);
    m.program(code_at, {i(15, 0, 1, 0x0040), i(43, 1, 2, 0), stop});
    m.each([](ee_test_machine& x) {
        x.write_tlb(0, 0, 0x00400000, entry_lo(0x100000), entry_lo(0x101000));
        x.gpr(2) = 0x11111111;
        x.cpu->regs.pc = code_at;
    });
    m.run(100);
    ASSERT_EQ(m.difference(), "");
    ASSERT_EQ(m.compiled.ram32(0x100000), 0x11111111u);

    // A state whose TLB maps the page elsewhere and whose RAM (written
    // directly, as the state's RAM is read) stores 0x22222222 instead.
    std::vector<uint8_t> block(sizeof(r5900_registers));
    r5900_save_registers(*m.compiled.cpu, block.data());
    r5900_registers stored;
    std::memcpy(&stored, block.data(), sizeof stored);
    stored.tlb[0].entry_lo0 = entry_lo(0x200000);
    stored.pc = code_at;
    std::memcpy(block.data(), &stored, sizeof stored);
    const uint32_t words[] = {i(15, 0, 1, 0x0040), i(13, 0, 2, 0x2222), i(43, 1, 2, 0), stop};
    m.each([&](ee_test_machine& x) {
        std::memcpy(x.ram.data() + (code_at & 0x1FFFFFFF), words, sizeof words);
        r5900_load_registers(*x.cpu, block.data());
    });
    m.run(100);
    EXPECT_EQ(m.difference(), "");
    EXPECT_EQ(m.compiled.ram32(0x200000), 0x2222u);
    EXPECT_EQ(m.compiled.ram32(0x100000), 0x11111111u);
}

TEST(r5900_recompiler, code_delivered_by_ee_dma_is_compiled_again)
{
    // A routine (addiu r2, r2, 1; jr r31) is called, SIF0 delivers one
    // adding 5 over it, and it is called again.
    ps2_data_rig rig;
    ee_test_machine& m = rig.ee;
    ASSERT_TRUE(attach_r5900_recompiler(*m.cpu));
    m.cpu->pass_on = true;
    m.cpu->set_exec_mode(1);
    m.program(0x80004000, {i(9, 2, 2, 1), r(8, 31, 0, 0), nop, nop});
    m.program(code_at, {j(3, 0x80004000 >> 2), nop, stop});
    ASSERT_TRUE(m.run_to_stop(code_at));
    ASSERT_EQ(m.gpr(2), 1u);
    rig.iop.sif0_words = {i(9, 2, 2, 5), r(8, 31, 0, 0), nop, nop};
    rig.set(5, dreg::madr, 0x4000);
    rig.set(5, dreg::qwc, 1);
    rig.set(5, dreg::chcr, dmac_chcr::str);
    rig.iop.busy = true;
    dmac_resume_channel(rig.dmac, 5);
    ASSERT_EQ(m.ram32(0x4000), i(9, 2, 2, 5));
    ASSERT_TRUE(m.run_to_stop(code_at));
    EXPECT_EQ(m.gpr(2), 6u);
}
