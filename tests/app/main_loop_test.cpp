// The main loop without a window: frames, status messages and the quit request.
#include "app/app_test_support.h"
#include "app/config.h"
#include "app/main_loop_pacing.h"
#include "app/main_window.h"
#include "win/keyboard.h"
#include "win/video.h"

#include <gtest/gtest.h>

namespace {

// Made-up time in nanoseconds, shared by the pacing hooks below. SetUp does not reset it, so time
// does not go back between tests.
uint64_t fake_now = 0;

// The members are static because the run_frame hook is a lambda without captures.
struct loop_run {
    static inline int frames = 0;
    static inline int last_frame = 0;
    static inline std::vector<std::vector<std::string>> texts;
};

class main_loop_test : public testing::Test {
protected:
    void SetUp() override
    {
        ensure_core_app();
        fake_machine::install();
        settings = kel_config();
        clear_quit();
        reset_pacer();
        paused = false;
        focus_mask = 1;
        osd_clear();
        // A reading itself moves time on by one millisecond and a sleep adds its length, so a wait
        // for the next frame ends without real time passing.
        pace_clock.counter = [] { return fake_now += 1'000'000; };
        pace_clock.tsc = [] { return fake_now; };
        pace_clock.sleep_ms = [](uint32_t ms) { fake_now += uint64_t(ms) * 1'000'000; };
        pace_clock.display_refresh = [] { return 0u; };
        loop_run::frames = 0;
        loop_run::last_frame = 5;
        loop_run::texts.clear();
        // Takes what was queued since the previous frame and then clears it, so texts[i] belongs
        // to frame i alone. The fifth call asks to quit with code 3.
        machine.run_frame = [] {
            loop_run::texts.push_back(queued_texts());
            osd_clear();
            if (++loop_run::frames == loop_run::last_frame)
                post_quit(3);
        };
        start_emulation();
    }
    void TearDown() override
    {
        stop_emulation();
        pace_clock = host_pacing_clock();
        machine = machine_hooks();
        clear_quit();
        osd_clear();
    }
};

TEST_F(main_loop_test, runs_frames_until_the_quit_request_and_answers_its_code)
{
    uint32_t before = frame_counter;
    EXPECT_EQ(main_loop(), 3);
    EXPECT_EQ(loop_run::frames, 5);
    EXPECT_EQ(frame_counter - before, 5u);
    EXPECT_FALSE(emulation_running);
}

TEST_F(main_loop_test, a_status_message_shows_for_its_frames_at_the_bottom_left)
{
    uint32_t w = 0, h = 0;
    video_backbuffer_size(&w, &h);
    // The text stands 20 below the full height: a height of 480 gives "0,460:Saved state to slot
    // 1".
    std::string expected = "0," + std::to_string(h - 20) + ":Saved state to slot 1";
    show_status_message("Saved state to slot 1", 3);
    main_loop();
    ASSERT_EQ(loop_run::texts.size(), 5u);
    for (int i = 0; i < 5; i++) {
        bool shown = false;
        for (const std::string& t : loop_run::texts[i])
            shown = shown || t == expected;
        // A count of 3 covers frames 0 to 2; frames 3 and 4 must be without the text.
        EXPECT_EQ(shown, i < 3) << i;
    }
}

TEST_F(main_loop_test, stopped_emulation_waits_for_events_without_frames)
{
    stop_emulation();
    // Posted beforehand, since run_frame, which asks to quit in the other tests, does not run
    // here.
    post_quit(0);
    EXPECT_EQ(main_loop(), 0);
    EXPECT_EQ(loop_run::frames, 0);
}

} // namespace
