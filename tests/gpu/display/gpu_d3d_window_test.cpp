// "-d": the guest program's picture through the OpenGL driver into the main
// window, against the software renderer's picture of the same program, on a
// real X server with Mesa's software GL.
#include "cpu/test_machine.h"
#include "gpu/d3d/gpu_d3d.h"
#include "gpu/d3d/gpu_gl_video.h"
#include "gpu/display/picture_window.h"
#include "gpu/soft/gpu_soft.h"
#include "gpu/soft/gpu_video_layer.h"

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The window's back buffer after the guest program ran on the given GPU.
std::vector<uint32_t> run_picture(gpu_base& gpu)
{
    std::vector<uint32_t> back(640 * 480);
    test_machine m(std::vector<uint8_t>(512 * 1024), {{0x1F801810, 0x1F801817, &gpu}});
    EXPECT_TRUE(m.load_guest(KEL_GUEST_GPU_PICTURE));
    EXPECT_TRUE(m.run_to_stop());
    video_capture_next_present(back.data());
    gpu.update_display();
    return back;
}

class gpu_d3d_window : public picture_window {};

TEST_F(gpu_d3d_window, the_main_window_shows_the_guest_picture_as_the_software_renderer_does)
{
#ifndef KEL_GUEST_GPU_PICTURE
    GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
    std::vector<uint32_t> soft_back, gl_back;
    {
        gpu_soft soft;
        gpu_video_layer layer;
        soft.video = &layer;
        soft_back = run_picture(soft);
    }
    {
        gpu_gl_video host;
        gpu_d3d gl(host);
        ASSERT_TRUE(gl.ready());
        gl_back = run_picture(gl);
        // A screenshot holds the display area as the driver drew it.
        const std::string shot = testing::TempDir() + "kel_d3d_shot.png";
        ASSERT_TRUE(video_save_screenshot(shot.c_str()));
        QImage image(QString::fromStdString(shot));
        ASSERT_EQ(image.size(), QSize(320, 240));
        EXPECT_EQ(image.pixel(210, 40) & 0xFFFFFF, 0x00FF00u);  // the rectangle
        EXPECT_EQ(image.pixel(30, 30) & 0xFFFFFF, 0xFF0000u);   // the triangle
        std::remove(shot.c_str());
    }

    // The software frame is magnified linearly, the driver's by point
    // sampling; the driver draws no lines.
    int compared = 0, wrong = 0;
    for_each_uniform_pixel(false, [&](int x, int y, uint16_t) {
        ++compared;
        const uint32_t want = soft_back[size_t(y) * 640 + x], got = gl_back[size_t(y) * 640 + x];
        bool ok = true;
        for (int shift : {0, 8, 16})
            ok = ok && std::abs(int((want >> shift) & 0xFF) - int((got >> shift) & 0xFF)) <= 8;
        if (!ok && ++wrong < 10)
            ADD_FAILURE() << "window pixel " << x << "," << y << " is " << std::hex << got << ", not " << want;
    });
    EXPECT_GT(compared, 200000);
    EXPECT_EQ(wrong, 0);
#endif
}

}  // namespace
