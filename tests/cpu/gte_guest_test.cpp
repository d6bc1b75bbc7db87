// The gte_rtpt guest program: a rotation, three vertices, RTPT and NCLIP as a
// game's code runs them; RAM then holds the screen coordinates, depths, depth
// cue, winding and flags worked out by hand.

#include "cpu/test_machine.h"

#include <gtest/gtest.h>

namespace {

TEST(gte_guest, rtpt_and_nclip_results_in_ram)
{
#ifndef KEL_GUEST_GTE_RTPT
    GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
    test_machine m;
    ASSERT_TRUE(m.load_guest(KEL_GUEST_GTE_RTPT));
    ASSERT_TRUE(m.run_to_stop());
    EXPECT_EQ(m.ram_word(0x1000), 0x600Du) << "the program did not return";
    // (x, y, z) -> (-y, x, z) + (0x10, 0x20, 0x300), projected with H = 0x200
    // around (160, 120): V0 (0x100, 0x80, 0x100) to depth 0x400 at (104, 264),
    // V1 (-0x100, 0x100, 0x200) to 0x500 at (63, 30) (the divider gives
    // 0x200 / 0x500 as 0x6667), V2 (0, -0x100, 0x100) to 0x400 at (296, 136).
    const struct {
        const char* what;
        uint32_t word;
    } expected[] = {
        {"SXY0", 0x01080068u},
        {"SXY1", 0x001E003Fu},
        {"SXY2", 0x00880128u},
        {"SZ1", 0x400},
        {"SZ2", 0x500},
        {"SZ3", 0x400},
        {"MAC0 = 0x8000 x DQA", 0x800000},
        {"IR0", 0x800},
        {"FLAG after RTPT", 0},
        {"NCLIP MAC0", 50176},
        {"FLAG after NCLIP", 0},
    };
    uint32_t at = 0x1004;
    for (const auto& e : expected) {
        EXPECT_EQ(m.ram_word(at), e.word) << e.what << std::hex << " got 0x" << m.ram_word(at);
        at += 4;
    }
#endif
}

} // namespace
