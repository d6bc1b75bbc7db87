// The CPU guest programs run once interpreted and once recompiled, in the
// same slices: the register blocks, RAM and the scratchpad agree after every
// slice, and both stop at the same one.
#include "cpu/test_machine.h"
#include "jit/mode_compare.h"
#include "jit/r3000_recompiler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct guest_case {
    const char* name;
    const char* path;
};

// An entry exists only if the build defines its macro as the path of that guest program.
const guest_case guests[] = {
#ifdef KEL_GUEST_CPU_CLASSES
    {"cpu_classes", KEL_GUEST_CPU_CLASSES},
#endif
#ifdef KEL_GUEST_GTE_RTPT
    {"gte_rtpt", KEL_GUEST_GTE_RTPT},
#endif
#ifdef KEL_GUEST_CALL_STACK
    {"call_stack", KEL_GUEST_CALL_STACK},
#endif
};

// Gives "" only when both machines stop in the same slice with equal state. The stop flags are
// looked at after registers and memory, so the last slice is compared too.
std::string compare(test_machine& a, test_machine& b, uint32_t slice_cycles)
{
    // The bound ends a program that does not stop: at 37 cycles a slice, 200000 slices ask for 7.4
    // million cycles.
    for (int slice = 0; slice < 200000; slice++) {
        bool ra = r3000_run(*a.cpu, slice_cycles);
        bool rb = r3000_run(*b.cpu, slice_cycles);
        std::string d = first_difference(landed(a.cpu->regs), landed(b.cpu->regs));
        if (!d.empty())
            return "after slice " + std::to_string(slice) + ": " + d;
        if (a.ram != b.ram || a.scratchpad != b.scratchpad)
            return "memory differs after slice " + std::to_string(slice);
        if (ra != rb)
            return "only one stopped";
        if (!ra)
            return "";
    }
    return "no stop";
}

} // namespace

TEST(guest_modes, every_cpu_guest_program_agrees_in_both_modes)
{
    if (std::size(guests) == 0)
        GTEST_SKIP() << "no MIPS cross toolchain: guest programs not built";
    for (const guest_case& g : guests) {
        for (uint32_t cycles : {37u, 1000u, 10000u}) {
            test_machine interpreted, compiled;
            ASSERT_TRUE(interpreted.load_guest(g.path) && compiled.load_guest(g.path));
            ASSERT_TRUE(attach_r3000_recompiler(*compiled.cpu));
            interpreted.cpu->set_exec_mode(0);
            // What the runs print is captured and dropped. The capture has to end before the next
            // round, as gtest allows one stdout capturer at a time.
            testing::internal::CaptureStdout();
            std::string d = compare(interpreted, compiled, cycles);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(d, "") << g.name << " in slices of " << cycles << " cycles";
            // Without this check, a second machine that merely interpreted would agree as well and
            // prove nothing.
            EXPECT_GT(compiled.cpu->cache->compile_count, 0u) << g.name;
        }
    }
}
