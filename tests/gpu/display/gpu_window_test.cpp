// The guest program's picture through the software GPU's display output into
// the main window, on a real X server with Mesa's software GL.
#include "cpu/test_machine.h"
#include "gpu/display/picture_window.h"
#include "gpu/soft/gpu_soft.h"
#include "gpu/soft/gpu_video_layer.h"

#include <cstdlib>
#include <vector>

namespace {

// 5-bit channel on the 8-bit scale as the frame texture widens it.
int widen(int c5) { return (c5 << 3) | (c5 >> 2); }

class gpu_window : public picture_window {};

TEST_F(gpu_window, the_main_window_shows_the_guest_picture)
{
#ifndef KEL_GUEST_GPU_PICTURE
    GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
    gpu_soft gpu;
    gpu_video_layer layer;
    gpu.video = &layer;
    test_machine m(std::vector<uint8_t>(512 * 1024), {{0x1F801810, 0x1F801817, &gpu}});
    ASSERT_TRUE(m.load_guest(KEL_GUEST_GPU_PICTURE));
    ASSERT_TRUE(m.run_to_stop());

    // The window's back buffer (640 x 480) holds the 320 x 240 frame
    // stretched twice with linear filtering: compare every pixel whose
    // neighbourhood in the picture is of one colour.
    std::vector<uint32_t> back(640 * 480);
    video_capture_next_present(back.data());
    gpu.update_display();
    uint32_t frame_width = 0, frame_height = 0;
    video_texture_size(&frame_width, &frame_height);
    EXPECT_GE(frame_width, 320u);

    int compared = 0, wrong = 0;
    for_each_uniform_pixel(true, [&](int x, int y, uint16_t p) {
        ++compared;
        const uint32_t got = back[size_t(y) * 640 + x];
        const int want[3] = {widen(p & 31), widen((p >> 5) & 31), widen((p >> 10) & 31)};
        const int have[3] = {int((got >> 16) & 0xFF), int((got >> 8) & 0xFF), int(got & 0xFF)};
        bool ok = true;
        for (int c = 0; c < 3; ++c)
            ok = ok && std::abs(have[c] - want[c]) <= 8;
        if (!ok && ++wrong < 10)
            ADD_FAILURE() << "window pixel " << x << "," << y << " is " << std::hex << got;
    });
    EXPECT_GT(compared, 200000);
    EXPECT_EQ(wrong, 0);
#endif
}

}  // namespace
