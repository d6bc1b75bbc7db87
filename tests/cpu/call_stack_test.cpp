#include "cpu/call_stack.h"
#include "cpu/test_machine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mips;

TEST(call_stack, three_nested_calls_walk_to_their_call_sites)
{
#ifndef KEL_GUEST_CALL_STACK
    GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
    test_machine m;
    ASSERT_TRUE(m.load_guest(KEL_GUEST_CALL_STACK));
    ASSERT_TRUE(m.run_to_stop());
    r3000& c = *m.cpu;
    uint32_t call_f3 = m.ram_word(0x1004), call_f2 = m.ram_word(0x1008), stop = m.ram_word(0x100C);
    ASSERT_EQ(c.regs.pc, stop);
    // main's own call site lies in the image, outside RAM: the walk ends there.
    const std::vector<uint32_t> expected = {stop, call_f3, call_f2, 0};
    for (int pass = 0; pass < 2; pass++) { // the second walk comes from the cache
        uint32_t out[8];
        std::fill(std::begin(out), std::end(out), 0xAAAAAAAA);
        walk_call_stack(c, out, 8);
        EXPECT_EQ(std::vector<uint32_t>(out, out + 4), expected);
    }
    uint32_t one[2] = {0, 0xAAAAAAAA};
    walk_call_stack(c, one, 1);
    EXPECT_EQ(one[0], stop);
    EXPECT_EQ(one[1], 0xAAAAAAAAu);
#endif
}

TEST(call_stack, a_failed_scan_adds_no_frame_on_later_walks)
{
    test_machine m;
    r3000& c = *m.cpu;
    c.regs.pc = 0xBFC00100; // code in the image: the scan cannot run
    c.regs.gpr[29] = 0x801FFF00;
    for (int pass = 0; pass < 2; pass++) {
        uint32_t out[4] = {1, 1, 1, 1};
        walk_call_stack(c, out, 4);
        EXPECT_EQ(out[0], 0xBFC00100u);
        EXPECT_EQ(out[1], 0u) << "pass " << pass;
    }
}

TEST(call_stack, a_large_frame_built_in_at)
{
    test_machine m;
    r3000& c = *m.cpu;
    // At 0x100: lw ra,4(sp); lui at,1; ori at,at,0x10; addu sp,sp,at.
    const uint32_t code[] = {0x8FBF0004, 0x3C010001, 0x34210010, 0x03A1E821};
    for (uint32_t i = 0; i < 4; i++)
        c.write32(0x80000100 + 4 * i, code[i]);
    c.regs.pc = 0x80000100;
    c.regs.gpr[29] = 0x80100000;
    c.write32(0x80100004, 0x80000208); // return address: called from 0x80000200
    // The caller's code holds no epilogue: its scan runs out of RAM.
    uint32_t out[4];
    walk_call_stack(c, out, 4);
    EXPECT_EQ(out[0], 0x80000100u);
    EXPECT_EQ(out[1], 0x80000200u);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(c.call_stack_cache[(0x80000100 >> 2) & 0xFF].frame_size, 0x10010u);
}
