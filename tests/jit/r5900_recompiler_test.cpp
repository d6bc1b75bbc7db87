// The R5900 run in compiled code against the same run interpreted: two
// machines get the same program and the same slices, and after every slice
// their register blocks (but for the transient delay target) and their RAM
// agree.
#include "jit/r5900_recompiler.h"
#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace ee_asm;

namespace {

constexpr uint32_t code_at = 0x80001000;

struct mode_pair {
    mode_pair()
    {
        attached = attach_r5900_recompiler(*compiled.cpu);
        compiled.cpu->pass_on = true;
        interpreted.cpu->set_exec_mode(0);
        compiled.cpu->set_exec_mode(1);
    }

    void program(uint32_t address, const std::vector<uint32_t>& words)
    {
        interpreted.program(address, words);
        compiled.program(address, words);
    }
    template <typename F> void each(F f)
    {
        f(interpreted);
        f(compiled);
    }
    // One slice in both machines; the answers of r5900_run must agree too.
    void run(uint32_t cycles)
    {
        bool a = false, b = false;
        uint32_t ua = interpreted.run(cycles, &a), ub = compiled.run(cycles, &b);
        EXPECT_EQ(a, b);
        EXPECT_EQ(ua, ub);
    }

    // The first difference between the two machines, or "".
    std::string difference() const
    {
        r5900_registers x = interpreted.cpu->regs, y = compiled.cpu->regs;
        x.delay_target = y.delay_target = 0;
        const auto* p = reinterpret_cast<const uint32_t*>(&x);
        const auto* q = reinterpret_cast<const uint32_t*>(&y);
        char what[128];
        for (size_t i = 0; i < sizeof x / 4; i++)
            if (p[i] != q[i]) {
                std::snprintf(what, sizeof what, "register block offset 0x%zx: interpreted %08x, compiled %08x",
                              i * 4, p[i], q[i]);
                return what;
            }
        if (interpreted.ram == compiled.ram)
            return "";
        for (size_t i = 0; i < interpreted.ram.size(); i += 4)
            if (load32(&interpreted.ram[i]) != load32(&compiled.ram[i])) {
                std::snprintf(what, sizeof what, "RAM at 0x%zx", i);
                return what;
            }
        return "";
    }

    ee_test_machine interpreted, compiled;
    bool attached;
};

void guard_vectors(mode_pair& m)
{
    m.program(0x80000000, {stop});
    m.program(0x80000180, {stop});
    m.program(0x80000200, {stop});
}

} // namespace

TEST(r5900_recompiler, a_device_interrupt_cuts_the_compiled_slice_where_it_cuts_the_interpreted_one)
{
    // lui r1, 0xB000 gives the device's kseg1 address. The store that raises
    // the interrupt sits in the middle of a run, last in a run, and in a
    // branch's delay slot.
    const uint32_t lui = i(15, 0, 1, 0xB000), store = i(43, 1, 0, 0), add = i(9, 2, 2, 1);
    const std::vector<std::vector<uint32_t>> programs = {
        {lui, add, store, add, add, add, add, add},
        {lui, add, add, store, j(2, (code_at + 0x40) >> 2), add},
        {lui, add, i(4, 0, 0, 3), store, add, add, add, add},
    };
    for (size_t k = 0; k < programs.size(); k++) {
        SCOPED_TRACE(k);
        mode_pair m;
        ASSERT_TRUE(m.attached);
        guard_vectors(m);
        m.program(code_at, programs[k]);
        m.program(code_at + 0x40, {add, add, add, add});
        m.each([&](ee_test_machine& x) {
            x.cop0(r5900_cop0::status) |= r5900_status::eie | r5900_status::ie | r5900_cause::int0;
            x.device.on_write = [&x] {
                x.cop0(r5900_cop0::cause) |= r5900_cause::int0;
                r5900_check_interrupts(*x.cpu);
            };
            x.cpu->regs.pc = code_at;
        });
        m.run(100);
        EXPECT_EQ(m.difference(), "");
        // The slice was cut: the interrupt is still to be taken.
        EXPECT_FALSE(m.compiled.cop0(r5900_cop0::status) & r5900_status::exl);
        EXPECT_GT(m.compiled.cpu->cache->compile_count, 0u);
        m.run(100);
        EXPECT_EQ(m.difference(), "");
        EXPECT_EQ(m.compiled.cpu->regs.pc, 0x80000200u);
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
        guard_vectors(m);
        m.program(code_at, programs[k]);
        m.each([](ee_test_machine& x) { x.cpu->regs.pc = code_at; });
        for (int slice = 0; slice < 3; slice++) {
            m.run(50);
            EXPECT_EQ(m.difference(), "") << "slice " << slice;
        }
    }
}

TEST(r5900_recompiler, code_written_by_the_guest_is_compiled_again)
{
    // A routine (addiu r2, r2, 1; jr r31) is called, its add rewritten by a
    // store to add 5, called again; the guest's DMA-free path: a plain SW.
    const uint32_t routine = 0x80002000;
    mode_pair m;
    ASSERT_TRUE(m.attached);
    m.program(routine, {i(9, 2, 2, 1), r(8, 31, 0, 0), nop});
    m.program(code_at, {
                           j(3, routine >> 2), nop,                         // jal routine
                           i(15, 0, 4, 0x8000), i(13, 4, 4, routine & 0xFFFF), // r4 = routine
                           i(15, 0, 5, 0x2442), i(13, 5, 5, 0x0005),        // addiu r2, r2, 5
                           i(43, 4, 5, 0),                                  // sw r5, 0(r4)
                           j(3, routine >> 2), nop, stop,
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
