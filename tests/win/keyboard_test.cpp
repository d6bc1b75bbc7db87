/*
 * Feeds key events to the keyboard state by hand and checks what the queries answer after a
 * refresh, then checks the tables that turn Linux and Qt key codes into DIK codes. Events change a
 * live state, and a refresh turns it into the snapshot that the queries read, so a test that skips
 * the refresh sees the old state. Key repeat is counted in refreshes and not in time, which lets
 * the tests run without waiting.
 */
#include "win/keyboard.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

class keyboard : public testing::Test {
protected:
    void SetUp() override
    {
        // QCoreApplication keeps a reference to argc and uses argv for its whole life, so they
        // must outlive this call. The application is made once and shared by the later tests.
        static int argc = 1;
        static char name[] = "kel_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        ASSERT_TRUE(init_keyboard(nullptr));
        ASSERT_TRUE(keyboard_acquire());
        // Two refreshes, so that the current snapshot and the one before it both come from after
        // the acquire.
        keyboard_refresh();
        keyboard_refresh();
    }
    void TearDown() override { close_keyboard(); }

    // Refreshes with the key held, and answers on which refreshes (counted
    // from the press as 0) key_pressed fired.
    std::vector<int> fires(int code, int refreshes)
    {
        std::vector<int> at;
        keyboard_key_event(code, true);
        // The bound is included: fires(code, 20) refreshes 21 times, numbered 0 to 20.
        for (int i = 0; i <= refreshes; i++) {
            keyboard_refresh();
            if (key_pressed(code))
                at.push_back(i);
        }
        // The release needs its own refresh, or the next call would continue this hold instead of
        // starting a press.
        keyboard_key_event(code, false);
        keyboard_refresh();
        return at;
    }
};

TEST_F(keyboard, pressed_fires_on_the_press_then_at_the_8th_and_every_3rd_refresh)
{
    EXPECT_EQ(fires(0x1E, 20), (std::vector<int>{0, 8, 11, 14, 17, 20}));
    EXPECT_FALSE(key_pressed(0x1E));
    // A new press starts over.
    EXPECT_EQ(fires(0x1E, 9), (std::vector<int>{0, 8}));
}

// key_down follows the latest snapshot, while key_went_down also needs the key to be up in the one
// before, so it holds for one refresh.
TEST_F(keyboard, snapshots_tell_the_press_from_the_hold)
{
    keyboard_key_event(0xC8, true);
    keyboard_refresh();
    EXPECT_TRUE(key_down(0xC8));
    EXPECT_TRUE(key_went_down(0xC8));
    EXPECT_EQ(keyboard_state.snapshot[keyboard_state.current][0xC8], 0x80);
    keyboard_refresh();
    EXPECT_TRUE(key_down(0xC8));
    EXPECT_FALSE(key_went_down(0xC8));
    keyboard_key_event(0xC8, false);
    keyboard_refresh();
    EXPECT_FALSE(key_down(0xC8));
    // Codes outside the state read as up.
    EXPECT_FALSE(key_down(-1));
    EXPECT_FALSE(key_pressed(256));
    EXPECT_FALSE(key_down(0x7FFFFFFF));
}

// Focus loss clears the held keys but leaves the keyboard acquired, so the next event counts at
// once. After an unacquire the refreshes show keys as up until keyboard_acquire is called.
TEST_F(keyboard, focus_loss_and_unacquire_clear_the_state)
{
    keyboard_key_event(0x39, true);
    keyboard_refresh();
    keyboard_focus_lost();
    keyboard_refresh();
    EXPECT_FALSE(key_down(0x39));

    keyboard_key_event(0x39, true);
    keyboard_refresh();
    EXPECT_TRUE(key_down(0x39));
    keyboard_unacquire();
    keyboard_refresh();
    keyboard_refresh();
    EXPECT_FALSE(key_down(0x39));
    // Not acquired: the live state is not read.
    keyboard_key_event(0x39, true);
    keyboard_refresh();
    EXPECT_FALSE(key_down(0x39));
    keyboard_acquire();
    keyboard_refresh();
    // No new event was sent after the acquire: the press made while unacquired was kept in the
    // live state and appears now.
    EXPECT_TRUE(key_down(0x39));
}

// A dik of 0 stands for a key without a code.
struct code_case {
    int from;
    int dik;
};

// Many low codes keep their number, such as 30 and 0x1E, but 84 has no code although it lies among
// them. From 96 on, the mapped keys here get codes above 0x80.
TEST(keyboard_codes, linux_key_codes)
{
    const code_case cases[] = {{1, 0x01},    {30, 0x1E},  {57, 0x39},  {59, 0x3B},  {68, 0x44},  {87, 0x57},
                               {88, 0x58},   {96, 0x9C},  {97, 0x9D},  {98, 0xB5},  {100, 0xB8}, {102, 0xC7},
                               {103, 0xC8},  {104, 0xC9}, {105, 0xCB}, {106, 0xCD}, {107, 0xCF}, {108, 0xD0},
                               {109, 0xD1},  {110, 0xD2}, {111, 0xD3}, {125, 0xDB}, {0, 0},      {84, 0},
                               {240, 0}};
    for (const code_case& c : cases)
        EXPECT_EQ(dik_from_evdev(c.from), c.dik) << c.from;
}

TEST(keyboard_codes, qt_keys)
{
    const code_case cases[] = {{Qt::Key_A, 0x1E},      {Qt::Key_Escape, 0x01}, {Qt::Key_F1, 0x3B},
                               {Qt::Key_F10, 0x44},    {Qt::Key_F12, 0x58},    {Qt::Key_Up, 0xC8},
                               {Qt::Key_Return, 0x1C}, {Qt::Key_Enter, 0x9C},  {Qt::Key_Tab, 0x0F},
                               {Qt::Key_Space, 0x39},  {Qt::Key_Delete, 0xD3}, {Qt::Key_unknown, 0}};
    for (const code_case& c : cases)
        EXPECT_EQ(dik_from_qt_key(c.from, false), c.dik) << c.from;
    EXPECT_EQ(dik_from_qt_key(Qt::Key_Plus, true), 0x4E);
    EXPECT_EQ(dik_from_qt_key(Qt::Key_Minus, true), 0x4A);
    EXPECT_EQ(dik_from_qt_key(Qt::Key_9, true), 0x49);
    // The keypad flag picks between two keys with one Qt code: Up is 0x48 on the keypad and 0xC8
    // elsewhere. Key_Enter gives 0x9C either way.
    EXPECT_EQ(dik_from_qt_key(Qt::Key_Up, true), 0x48);
    EXPECT_EQ(dik_from_qt_key(Qt::Key_Enter, true), 0x9C);
    EXPECT_EQ(dik_from_qt_key(Qt::Key_Slash, true), 0xB5);
}

} // namespace
