// The hotkeys with keys fed into the keyboard state.
#include "app/app_test_support.h"
#include "app/config.h"
#include "app/hotkeys.h"
#include "app/main_loop_pacing.h"
#include "win/keyboard.h"
#include "win/video.h"

#include <gtest/gtest.h>

namespace {

// The status row: 10 pixels above the bottom of the back buffer.
std::string at(int x, const std::string& text)
{
    // Builds the "x,y:text" form in which the queued texts are compared. With a back buffer 480
    // lines high, at(520, "VOL:98") gives "520,470:VOL:98".
    uint32_t w = 0, h = 0;
    video_backbuffer_size(&w, &h);
    return std::to_string(x) + "," + std::to_string(h - 10) + ":" + text;
}

// The tests run handle_hotkeys() against a fake machine that records the calls it gets. Settings,
// keyboard, hooks and on-screen texts are globals, so each test sets them up afresh.
class hotkeys : public testing::Test {
protected:
    void SetUp() override
    {
        ensure_core_app();
        fake_machine::install();
        settings = kel_config();
        clear_quit();
        osd_clear();
        ASSERT_TRUE(init_keyboard(nullptr));
        keyboard_acquire();
        keyboard_refresh();
        keyboard_refresh();
    }
    void TearDown() override
    {
        close_keyboard();
        machine = machine_hooks();
        clear_quit();
        osd_clear();
        // The gamma, brightness and contrast tests change these video globals, which would
        // otherwise carry over into later tests.
        video_gamma = 1.0f;
        video_brightness = 0.0f;
        video_contrast = 0.0f;
    }

    // One frame with the given keys held.
    void frame(std::initializer_list<int> held)
    {
        // Lifts each key and presses the held ones again before the single refresh. A key held in
        // two successive frames thus counts as still down, not as a new press.
        for (int code = 1; code < 256; code++)
            keyboard_key_event(code, false);
        for (int code : held)
            keyboard_key_event(code, true);
        keyboard_refresh();
        // Cleared before the hotkeys run, so the queue afterwards holds only what this frame drew.
        osd_clear();
        handle_hotkeys();
    }
    // Needed between two presses of the same key, since without it the second would count as
    // holding.
    void release() { frame({}); }
};

TEST_F(hotkeys, function_keys_load_and_save_slots)
{
    frame({0x3D}); // F3
    release();
    frame({0x42}); // F8
    release();
    // The load wins when both keys go down in one frame, so slot 1 is added to the loads while the
    // saves still hold only slot 3.
    frame({0x3B, 0x40}); // F1 and F6 together: only the load
    EXPECT_EQ(fake_machine::quickloads, (std::vector<int>{3, 1}));
    EXPECT_EQ(fake_machine::quicksaves, (std::vector<int>{3}));
    // Held, the key does not repeat.
    frame({0x3B, 0x40});
    // Still the two loads from before: slot 3, then slot 1.
    EXPECT_EQ(fake_machine::quickloads.size(), 2u);
}

TEST_F(hotkeys, escape_quits)
{
    frame({0x01});
    EXPECT_TRUE(quit_requested());
}

TEST_F(hotkeys, gamma_steps_snap_to_one_and_reach_the_video_layer)
{
    // A step is 0.02, so 0.99 would go to 1.01 and skip the neutral value. The step stops at
    // exactly 1.0 instead, which is why the check is for equality.
    settings.gamma = 0.99f;
    frame({settings.hotkeys[hotkey_inc_gamma]});
    EXPECT_EQ(settings.gamma, 1.0f);
    EXPECT_EQ(video_gamma, 1.0f);
    EXPECT_TRUE(has_text(at(520, "Gamma:1.00"))) << queued_texts().size();
    // key_pressed repeats while held: the press, then the 8th refresh.
    for (int i = 0; i < 7; i++)
        frame({settings.hotkeys[hotkey_inc_gamma]});
    EXPECT_FLOAT_EQ(settings.gamma, 1.0f);
    frame({settings.hotkeys[hotkey_inc_gamma]});
    EXPECT_FLOAT_EQ(settings.gamma, 1.02f);
    // Ends the hold, so that the next frame is a fresh press that steps at once and not part of
    // the repeat count.
    release();
    // Clamped to 0..5.
    settings.gamma = 4.99f;
    // 4.99 plus 0.02 would be 5.01, so the upper limit applies; below, 0.01 less 0.02 would be
    // -0.01 and stops at 0.
    frame({settings.hotkeys[hotkey_inc_gamma]});
    EXPECT_FLOAT_EQ(settings.gamma, 5.0f);
    release();
    settings.gamma = 0.01f;
    frame({settings.hotkeys[hotkey_dec_gamma]});
    EXPECT_FLOAT_EQ(settings.gamma, 0.0f);
}

TEST_F(hotkeys, brightness_and_contrast)
{
    // A step down from 0.01 must end at exactly 0 and not slip below it.
    settings.brightness = 0.01f;
    frame({settings.hotkeys[hotkey_dec_brightness]});
    EXPECT_EQ(settings.brightness, 0.0f);
    EXPECT_TRUE(has_text(at(500, "Brightness:0.00")));
    release();
    // Contrast may go negative, but from -0.99 it stops at -1, and the video layer gets the same
    // value.
    settings.contrast = -0.99f;
    frame({settings.hotkeys[hotkey_dec_contrast]});
    EXPECT_FLOAT_EQ(settings.contrast, -1.0f);
    EXPECT_FLOAT_EQ(video_contrast, -1.0f);
    EXPECT_TRUE(has_text(at(500, "Contrast:-1.00")));
}

TEST_F(hotkeys, volume_held_up_stops_at_full)
{
    // One step is 0.01, so 0.995 would overshoot and is held at 1.0. The second frame shows that
    // it stays there.
    fake_machine::volume = 0.995f;
    frame({settings.hotkeys[hotkey_inc_volume]});
    EXPECT_EQ(fake_machine::volume, 1.0f);
    EXPECT_TRUE(has_text(at(520, "VOL:100")));
    frame({settings.hotkeys[hotkey_inc_volume]});
    EXPECT_EQ(fake_machine::volume, 1.0f);
    // Down while held, every frame.
    frame({settings.hotkeys[hotkey_dec_volume]});
    frame({settings.hotkeys[hotkey_dec_volume]});
    EXPECT_NEAR(fake_machine::volume, 0.98f, 1e-5);
    // The status line stays for 100 frames, the frame of the key included.
    for (int i = 0; i < 99; i++)
        release();
    EXPECT_TRUE(has_text(at(520, "VOL:98")));
    release();
    EXPECT_FALSE(has_text(at(520, "VOL:98")));
}

TEST_F(hotkeys, mute_and_status_display_toggle_on_the_press)
{
    // The starting value may be either one, so the test compares against it. Two separate presses
    // bring it back, which leaves the global as it was found.
    bool overlay = status_display;
    frame({settings.hotkeys[hotkey_status_display]});
    EXPECT_NE(status_display, overlay);
    frame({settings.hotkeys[hotkey_status_display]});
    EXPECT_NE(status_display, overlay);
    release();
    frame({settings.hotkeys[hotkey_status_display]});
    EXPECT_EQ(status_display, overlay);

    frame({settings.hotkeys[hotkey_mute]});
    EXPECT_TRUE(fake_machine::muted);
    EXPECT_TRUE(has_text(at(600, "MUTE")));
    frame({settings.hotkeys[hotkey_mute]});
    EXPECT_TRUE(fake_machine::muted);
    release();
    frame({settings.hotkeys[hotkey_mute]});
    EXPECT_FALSE(fake_machine::muted);
}

TEST_F(hotkeys, a_failed_screenshot_is_not_reported_as_saved)
{
    // No frame texture exists here, so nothing can be written.
    frame({settings.hotkeys[hotkey_screenshot]});
    std::vector<std::string> texts = queued_texts();
    ASSERT_EQ(texts.size(), 1u);
    // Finding the text at position 0 makes this a prefix check, since the rest of the file name
    // depends on the time.
    EXPECT_EQ(texts[0].rfind(at(0, "Failed to save screenshot to screenshots/none_"), 0), 0u) << texts[0];
}

TEST_F(hotkeys, unbound_or_out_of_range_keys_do_nothing)
{
    // Key codes here run from 1 to 255, so 300 and -1 match no key and must not be used to look
    // one up.
    settings.hotkeys[hotkey_status_display] = 300;
    settings.hotkeys[hotkey_mute] = -1;
    frame({0x0F, 0x9C});
    EXPECT_FALSE(fake_machine::muted);
}

TEST(screenshot_name, format_and_extensions)
{
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so these fields mean 5 March 2024, written
    // day first as 05032024.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    // The third argument is padded to four digits and the last one picks the extension. An unknown
    // choice such as 7 falls back to png.
    EXPECT_EQ(screenshot_file_name("MAIN.EXE", t, 10, 0), "MAIN.EXE_05032024_070809_0010.png");
    EXPECT_EQ(screenshot_file_name("MAIN.EXE", t, 999, 1), "MAIN.EXE_05032024_070809_0999.jpg");
    EXPECT_EQ(screenshot_file_name("MAIN.EXE", t, 0, 2), "MAIN.EXE_05032024_070809_0000.bmp");
    EXPECT_EQ(screenshot_file_name("MAIN.EXE", t, 0, 7), "MAIN.EXE_05032024_070809_0000.png");
}

} // namespace
