// The focus bookkeeping and the thread messages.
#include "app/app_test_support.h"
#include "app/main_window.h"
#include "win/joystick.h"
#include "win/keyboard.h"

#include <gtest/gtest.h>

namespace {

class focus : public testing::Test {
protected:
    void SetUp() override
    {
        ensure_core_app();
        fake_machine::install();
        // Bit n of the mask stands for window n having the focus, so 1 is the main window alone.
        focus_mask = 1;
        paused = false;
        emulation_running = true;
        ASSERT_TRUE(init_keyboard(nullptr));
        keyboard_acquire();
        joystick_acquire();
    }
    void TearDown() override
    {
        emulation_running = false;
        close_keyboard();
        joystick_unacquire();
        // Also drops the reset_r3000 hook, which counts into a local of its test.
        machine = machine_hooks();
        focus_mask = 1;
        paused = false;
    }
};

TEST_F(focus, losing_the_last_window_pauses_input_and_sound)
{
    set_focus_reason(true, 0);
    EXPECT_TRUE(paused);
    EXPECT_FALSE(keyboard_acquired);
    EXPECT_FALSE(joystick_acquired);
    EXPECT_EQ(fake_machine::stops, 1);
    set_focus_reason(false, 0);
    EXPECT_FALSE(paused);
    EXPECT_TRUE(keyboard_acquired);
    EXPECT_TRUE(joystick_acquired);
    EXPECT_EQ(fake_machine::plays, 1);
}

TEST_F(focus, moving_between_the_programs_windows_keeps_running)
{
    // Main window to a debugger: the lost message comes first.
    set_focus_reason(true, 0);
    EXPECT_TRUE(paused);
    // The loss took the mask from 1 to 0, which pauses; this gain of bit 2 makes it 4, which
    // resumes.
    set_focus_reason(false, 2);
    EXPECT_FALSE(paused);
    // Debugger to the log window.
    set_focus_reason(false, 1);
    set_focus_reason(true, 2);
    EXPECT_FALSE(paused);
    // Gaining before losing keeps the mask above zero: 4, then 6, then 2. The counts below
    // therefore stay at the one stop and one play of the first move.
    EXPECT_EQ(focus_mask, 2u);
    EXPECT_EQ(fake_machine::stops, 1);
    EXPECT_EQ(fake_machine::plays, 1);
}

TEST_F(focus, a_held_processor_keeps_its_sound_state)
{
    fake_machine::held = true;
    set_focus_reason(true, 0);
    set_focus_reason(false, 0);
    EXPECT_EQ(fake_machine::stops, 0);
    EXPECT_EQ(fake_machine::plays, 0);
}

TEST_F(focus, thread_messages_act_only_while_emulation_runs)
{
    int resets = 0;
    // A static pointer can be used in a lambda without captures, so the hook reaches the local
    // counter through it.
    static int* counter = &resets;
    machine.reset_r3000 = [] { (*counter)++; };
    post_focus_change(true, 0);
    post_reset_r3000();
    // The posted messages wait in Qt's queue until this call delivers them.
    QCoreApplication::processEvents();
    EXPECT_TRUE(paused);
    EXPECT_EQ(resets, 1);

    // With emulation stopped the two messages are delivered but change nothing: paused keeps its
    // true from above and resets its 1.
    emulation_running = false;
    post_focus_change(false, 0);
    post_reset_r3000();
    QCoreApplication::processEvents();
    EXPECT_TRUE(paused);
    EXPECT_EQ(resets, 1);
}

} // namespace
