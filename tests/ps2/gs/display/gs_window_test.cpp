// A picture drawn by GS register writes, through the display output and the
// video layer into the main window, on a real X server with Mesa's GL.
#include "ps2/gs/gs.h"
#include "win/display/display_app.h"
#include "win/osd.h"
#include "win/video.h"

#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

void reg(ps2gs& gs, uint32_t r, uint64_t v)
{
    gs_write_register(r, gs, uint32_t(v), uint32_t(v >> 32));
}

// The two xyz2 writes give opposite corners, in sixteenths of a pixel; the second one completes
// the sprite.
void sprite(ps2gs& gs, uint32_t rgba, int x0, int y0, int x1, int y1)
{
    reg(gs, gs_reg::prim, 6);
    reg(gs, gs_reg::rgbaq, rgba);
    reg(gs, gs_reg::xyz2, uint64_t(x0 * 16) | uint64_t(y0 * 16) << 16);
    reg(gs, gs_reg::xyz2, uint64_t(x1 * 16) | uint64_t(y1 * 16) << 16);
}

TEST(gs_window, the_main_window_shows_the_drawn_picture)
{
    REQUIRE_DISPLAY();
    auto window = std::make_unique<QMainWindow>();
    main_window = window.get();
    video_windowed = 1;
    ASSERT_TRUE(video_init(32, 640, 480, window.get(), 0, 0));
    window->show();
    // Showing a window is asynchronous under X, so the test waits until it is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    {
        // The inner scope destroys the device before the video layer is shut down.
        ps2gs gs;
        reg(gs, gs_reg::prmodecont, 1);
        reg(gs, gs_reg::frame_1, uint64_t(10) << 16);
        reg(gs, gs_reg::scissor_1, 639 << 16 | uint64_t(479) << 48);
        reg(gs, gs_reg::zbuf_1, uint64_t(1) << 32); // no depth writes
        sprite(gs, 0x80008000, 0, 0, 640, 480); // green ground
        sprite(gs, 0x800000FF, 100, 100, 300, 200); // red
        sprite(gs, 0x80FF0000, 400, 250, 600, 400); // blue
        gs.privileged[gs_priv::pmode] = 1;
        gs.privileged[gs_priv::smode2] = 1;
        gs.privileged[gs_priv::dispfb1] = uint64_t(10) << 9;
        // The width field counts video clocks less one: 2560 clocks at a magnification of 4 (field
        // value 3) are 640 pixels. The height field, 479, gives 480 lines.
        gs.privileged[gs_priv::display1] = 636 | uint64_t(50) << 12 | uint64_t(3) << 23 | uint64_t(2559) << 32 |
                                           uint64_t(479) << 44;

        std::vector<uint32_t> back(640 * 480);
        // Must be asked for before gs_update_display, which presents the picture; back has to hold
        // the whole 640 x 480 back buffer.
        video_capture_next_present(back.data());
        gs_update_display(gs);
        uint32_t w = 0, h = 0;
        video_backbuffer_size(&w, &h);
        ASSERT_EQ(w, 640u);
        ASSERT_EQ(h, 480u);
        struct {
            int x, y;
            uint32_t rgb;
        } probes[] = {{200, 150, 0xFF0000}, {500, 300, 0x0000FF}, {20, 20, 0x008000}, {350, 220, 0x008000}};
        // The registers keep red in the low byte, the captured pixels in bits 16 to 23, so
        // 0x800000FF is expected as 0xFF0000. The last two probes lie outside both rectangles and
        // must show the ground.
        for (auto& p : probes) {
            uint32_t got = back[size_t(p.y) * 640 + p.x] & 0xFFFFFF;
            EXPECT_EQ(got, p.rgb) << p.x << ", " << p.y << ": " << std::hex << got;
        }
    }
    osd_clear();
    video_shutdown();
    // The global would otherwise point at a window that is deleted when the test returns.
    main_window = nullptr;
}

} // namespace
