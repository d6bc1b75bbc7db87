// Frame pacing with an injected clock and display refresh.
#include "app/app_test_support.h"
#include "app/config.h"
#include "app/main_loop_pacing.h"
#include "app/tsc_calibration.h"
#include "win/keyboard.h"
#include "win/video.h"

#include <gtest/gtest.h>

namespace {

uint64_t fake_now = 0;
uint32_t fake_refresh = 0;
int sleeps = 0;
std::vector<bool> skip_decisions;

class pacing : public testing::Test {
protected:
    void SetUp() override
    {
        ensure_core_app();
        fake_machine::install();
        fake_now = 1'000'000'000;
        fake_refresh = 0;
        sleeps = 0;
        skip_decisions.clear();
        pace_clock.counter = [] { return fake_now += 1000; };
        pace_clock.tsc = [] { return fake_now; };
        pace_clock.sleep_ms = [](uint32_t ms) {
            sleeps++;
            fake_now += uint64_t(ms) * 1'000'000;
        };
        pace_clock.display_refresh = [] { return fake_refresh; };
        machine.gpu_take_display_moved = [] { return true; };
        machine.gpu_set_skip_next = [](bool skip) { skip_decisions.push_back(skip); };
        qpc_frequency = 1'000'000'000;
        tsc_frequency = 1'000'000'000;
        reset_pacer();
        settings = kel_config();
        video_windowed = 1;
        video_vsync = 1;
        video_fullscreen_interval = 1;
        status_display = false;
        ASSERT_TRUE(init_keyboard(nullptr));
        keyboard_acquire();
    }
    void TearDown() override
    {
        close_keyboard();
        pace_clock = host_pacing_clock();
        machine = machine_hooks();
        osd_clear();
    }

    // A frame whose emulation took the given time after the last pacing.
    void frame_taking(uint64_t ns)
    {
        fake_now += ns;
        pace_frame();
    }
};

constexpr uint64_t frame_ns = 1'000'000'000 / 60;

TEST_F(pacing, skipping_starts_above_16_and_stops_below_8)
{
    settings.windowed_sync = false;
    pace_frame();
    // The host takes two frame times per frame: every frame is late.
    int started_at = -1;
    for (int i = 1; i <= 30; i++) {
        frame_taking(2 * frame_ns);
        if (pacer.skipping && started_at < 0)
            started_at = i;
    }
    // skipscore 17 is reached on the 17th late frame; the next one starts skipping.
    EXPECT_EQ(started_at, 18);
    EXPECT_TRUE(skip_decisions.back());
    // Back on time: skipscore falls by one per frame; skipping stops once it
    // is below 8.
    uint32_t before = 0;
    for (int i = 0; i < 60 && pacer.skipping; i++) {
        before = pacer.skipscore;
        pace_frame();
    }
    EXPECT_FALSE(pacer.skipping);
    EXPECT_EQ(before, 7u);
    EXPECT_FALSE(pacer.skip_frame);
}

TEST_F(pacing, late_frames_resynchronise_after_nine)
{
    settings.windowed_sync = false;
    pace_frame();
    for (int i = 0; i < 40; i++)
        frame_taking(2 * frame_ns);
    // While skipping, the deadline never runs more than 9 late frames behind.
    EXPECT_TRUE(pacer.skipping);
    EXPECT_LE(pacer.late_count, 8u);
    EXPECT_LT(fake_now - pacer.deadline, 20 * frame_ns);
}

TEST_F(pacing, frame_skip_off_never_skips_but_still_counts)
{
    settings.windowed_sync = false;
    settings.frame_skip = false;
    pace_frame();
    for (int i = 0; i < 30; i++)
        frame_taking(2 * frame_ns);
    EXPECT_TRUE(skip_decisions.empty());
    EXPECT_FALSE(pacer.skip_frame);
    EXPECT_GT(pacer.skipscore, 16u);
    EXPECT_TRUE(pacer.skipping);
}

TEST_F(pacing, on_time_frames_wait_for_their_deadline)
{
    settings.windowed_sync = false;
    pace_frame();
    uint64_t start = fake_now;
    for (int i = 0; i < 10; i++)
        pace_frame();
    // Ten frames at 60 Hz, with a sleep for the most of each wait.
    EXPECT_GE(fake_now - start, 9 * frame_ns);
    EXPECT_LE(fake_now - start, 11 * frame_ns);
    EXPECT_GE(sleeps, 9);
    EXPECT_EQ(pacer.skipscore, 0u);
}

TEST_F(pacing, a_120hz_display_gives_interval_two_and_locks_to_the_measured_refresh)
{
    fake_refresh = 120;
    for (int i = 0; i < 200; i++) {
        pace_frame();
        // Once locked the present waits for the display, not the pacing.
        if (pacer.rate_locked)
            fake_now += frame_ns;
    }
    EXPECT_EQ(video_fullscreen_interval, 2u);
    EXPECT_TRUE(pacer.rate_locked);
    EXPECT_NEAR(pacer.pace_rate, 60.0f, 0.5f);
    // Locked, pacing no longer sleeps.
    int before = sleeps;
    for (int i = 0; i < 10; i++) {
        pace_frame();
        fake_now += frame_ns;
    }
    EXPECT_EQ(sleeps, before);
}

TEST_F(pacing, a_display_far_from_the_frame_rate_never_locks)
{
    fake_refresh = 75;
    for (int i = 0; i < 200; i++)
        pace_frame();
    EXPECT_FALSE(pacer.rate_locked);
    EXPECT_EQ(pacer.pace_rate, 60.0f);
    EXPECT_EQ(video_fullscreen_interval, 1u);
    // A 50 Hz machine paces at 50.
    machine.frame_rate = [] { return 50u; };
    pace_frame();
    EXPECT_EQ(pacer.pace_rate, 50.0f);
}

TEST_F(pacing, fast_forward_turns_vsync_off_and_removes_every_wait)
{
    pace_frame();
    keyboard_key_event(settings.hotkeys[hotkey_fast_forward], true);
    keyboard_refresh();
    uint64_t start = fake_now;
    for (int i = 0; i < 20; i++)
        pace_frame();
    EXPECT_EQ(video_vsync, 0);
    EXPECT_EQ(sleeps, 0);
    EXPECT_LT(fake_now - start, frame_ns);
    keyboard_key_event(settings.hotkeys[hotkey_fast_forward], false);
    keyboard_refresh();
    pace_frame();
    EXPECT_EQ(video_vsync, 1);
}

TEST_F(pacing, status_overlay_texts)
{
    status_display = true;
    profile.render = 1'000'000;
    for (int i = 0; i < 16; i++)
        pace_frame();
    std::vector<std::string> texts = queued_texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2].rfind("10,10:", 0), 0u);
    EXPECT_NE(texts[texts.size() - 2].find("fps ["), std::string::npos);
    EXPECT_NE(texts[texts.size() - 2].find("\n640x480x16 vsync=1"), std::string::npos);
    EXPECT_EQ(texts.back().rfind("10,26:render=", 0), 0u);
    EXPECT_NE(texts.back().find("\nup=0 down=0 copy=0\n"), std::string::npos);
    // The render share of 16 frames: 1 ms of time-stamp ticks over 16 frames.
    EXPECT_NEAR(pacer.render.ms, 0.0625f, 0.0001f);
    EXPECT_EQ(profile.render, 0u);
}

} // namespace
