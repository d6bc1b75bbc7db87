/*
 * Runs a guest program on a test machine with a software GPU mapped into its address space, then
 * compares VRAM with guest_picture_pixel, once per CPU execution mode.
 */
#include "cpu/test_machine.h"
#include "gpu/guest_picture.h"
#include "gpu/soft/gpu_soft.h"
#include "jit/r3000_recompiler.h"

#include <gtest/gtest.h>

namespace {

// The guest program writes GP0 and GP1 with CPU stores, interpreted and
// recompiled; VRAM must hold its picture, pixel for pixel.
struct guest_picture : testing::TestWithParam<int> {};

TEST_P(guest_picture, cpu_stores_draw_the_expected_picture)
{
#ifndef KEL_GUEST_GPU_PICTURE
    GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
    gpu_soft gpu;
    // The range covers GP0 and, four bytes above, GP1. The machine holds a pointer to gpu, which
    // is declared first so that it outlives the machine.
    test_machine m(std::vector<uint8_t>(512 * 1024), {{0x1F801810, 0x1F801817, &gpu}});
    ASSERT_TRUE(m.load_guest(KEL_GUEST_GPU_PICTURE));
    if (GetParam()) {
        ASSERT_TRUE(attach_r3000_recompiler(*m.cpu));
    }
    m.cpu->set_exec_mode(GetParam());
    ASSERT_TRUE(m.run_to_stop());
    EXPECT_EQ(m.ram_word(0x1000), 0x600Du);

    // Bits 17-18 hold the horizontal resolution; 1 is 320 columns, the picture's width.
    EXPECT_EQ((gpu.gpustat >> 17) & 3, 1u);
    EXPECT_NE(gpu.gpustat & (1u << 23), 0u);
    // Counts every mismatch but reports only the first nine, as the tenth makes ++wrong < 10
    // false.
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            if (gpu.vram[y * 1024 + x] != guest_picture_pixel(x, y) && ++wrong < 10)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << gpu.vram[y * 1024 + x]
                              << ", expected " << guest_picture_pixel(x, y);
    EXPECT_EQ(wrong, 0);
    // The texture it loaded, at (512, 0).
    EXPECT_EQ(gpu.vram[512], 0x801F);
    EXPECT_EQ(gpu.vram[513], 0x7FFF);
#endif
}

// 0 interprets, 1 attaches the recompiler.
INSTANTIATE_TEST_SUITE_P(modes, guest_picture, testing::Values(0, 1));

}  // namespace
