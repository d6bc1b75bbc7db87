// The PS2 machine ("-2") on a test image that draws sprites through its data
// path (a DMA chain to VIF1, a VU1 microprogram, XGKICK, the GIF, the GS),
// shown in the main window on a real X server.
#include "app/command_line.h"
#include "app/config.h"
#include "app/kel_host.h"
#include "app/main_loop.h"
#include "app/main_window.h"
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/ps2_machine.h"
#include "core/machine/run_loop.h"
#include "ps2/gs/gs.h"
#include "win/video.h"
#include "win/display/display_app.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(ps2_sprite_window, the_main_window_shows_what_vu1_drew)
{
    REQUIRE_DISPLAY();
#ifndef KEL_GUEST_PS2_SPRITE
    GTEST_SKIP() << "the guest programs were not built (no MIPS cross toolchain)";
#else
    settings = kel_config();
    settings.bios_path[1] = KEL_GUEST_PS2_SPRITE;
    clear_quit();
    video_windowed = 1;
    startup_options options;
    testing::internal::CaptureStdout();
    parse_switch_group("-2", options, settings);
    apply_machine_options(options);
    machine_settings.r3000_exec_mode = 0;
    machine_settings.r5900_exec_mode = 0;
    bool built = build_ps1_machine();
    ASSERT_TRUE(built);
    connect_machine_hooks();
    ASSERT_TRUE(create_main_window());
    ASSERT_TRUE(video_init(32, 640, 480, main_window_widget(), 0, 0));
    // The colours as drawn: no ramp left behind by an earlier test.
    video_gamma = 1.0f;
    video_brightness = 0.0f;
    video_contrast = 0.0f;
    video_set_gamma();
    start_emulation();
    std::vector<uint32_t> back(640 * 480);
    // The image draws in its first frame; the display shows it from the next.
    for (int k = 0; k < 4; k++) {
        if (k == 3)
            video_capture_next_present(back.data());
        run_frame();
        QCoreApplication::processEvents();
    }
    testing::internal::GetCapturedStdout();
    uint32_t w = 0, h = 0;
    video_backbuffer_size(&w, &h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    struct {
        int x, y;
        uint32_t rgb;
    } probes[] = {{200, 150, 0xFF0000}, {500, 300, 0x0000FF}, {20, 20, 0x008000}, {350, 220, 0x008000}};
    if (w == 640 && h == 480)
        for (auto& p : probes) {
            uint32_t got = back[size_t(p.y) * 640 + p.x] & 0xFFFFFF;
            EXPECT_EQ(got, p.rgb) << p.x << ", " << p.y << ": " << std::hex << got;
        }
    stop_emulation();
    video_shutdown();
    destroy_main_window();
    destroy_machine();
    event_queue_clear(iop_event_queue);
    event_queue_clear(ee_event_queue);
    time_base = ee_time_base = 0;
    frame_start_cycle = frame_end_cycle = 0;
    ee_frame_start_cycle = ee_frame_end_cycle = 0;
    r3000_leftover = r5900_leftover = 0;
    vu_leftover[0] = vu_leftover[1] = 0;
    machine = machine_hooks();
    machine_settings = machine_config{};
    machine_mode = 0;
    settings = kel_config();
    clear_quit();
#endif
}

} // namespace
