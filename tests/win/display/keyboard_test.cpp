// Key events injected into a real window reach the keyboard state by
// DirectInput code, also when a shortcut takes the key.
#include "win/display/display_app.h"
#include "win/keyboard.h"

#include <QAction>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Gives each test a shown, active window with the keyboard layer attached. Events are sent to the
// window, and a test calls keyboard_refresh before it reads the state, because key_down and
// key_pressed are checked per refresh. The layer is closed before its window is deleted.
class keyboard_events : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        window = new QMainWindow();
        window->resize(200, 100);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Xvfb has no window manager to hand out the focus.
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(init_keyboard(window));
        keyboard_acquire();
        keyboard_refresh();
        keyboard_refresh();
    }
    void TearDown() override
    {
        // Without a display the skip leaves SetUp before the window is made, and TearDown still
        // runs.
        if (!window)
            return;
        close_keyboard();
        delete window;
    }
    QMainWindow* window = nullptr;
};

TEST_F(keyboard_events, qt_keys_by_directinput_code)
{
    // These events carry no native scan code, so the code must come from the Qt key. The keypad
    // modifier matters here: it makes Enter the keypad's 0x9C and Plus the keypad's 0x4E.
    struct key_case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int code;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, 0x1E},     {Qt::Key_Up, Qt::NoModifier, 0xC8},
        {Qt::Key_Right, Qt::NoModifier, 0xCD}, {Qt::Key_Home, Qt::NoModifier, 0xC7},
        {Qt::Key_Insert, Qt::NoModifier, 0xD2}, {Qt::Key_Escape, Qt::NoModifier, 0x01},
        {Qt::Key_Plus, Qt::KeypadModifier, 0x4E}, {Qt::Key_Enter, Qt::KeypadModifier, 0x9C},
    };
    for (const key_case& c : cases) {
        QTest::keyPress(window, c.key, c.modifiers);
        keyboard_refresh();
        EXPECT_TRUE(key_down(c.code)) << c.code;
        EXPECT_TRUE(key_pressed(c.code)) << c.code;
        QTest::keyRelease(window, c.key, c.modifiers);
        keyboard_refresh();
        EXPECT_FALSE(key_down(c.code)) << c.code;
    }
}

TEST_F(keyboard_events, native_scan_codes_give_the_extended_keys)
{
    // The X11 key code is the Linux key code plus 8: right Ctrl (97), keypad
    // Enter (96), Page Down (109), Up (103) and 'A' (30).
    struct native_case {
        quint32 native;
        Qt::Key key;
        int code;
    } cases[] = {{97 + 8, Qt::Key_Control, 0x9D}, {96 + 8, Qt::Key_Enter, 0x9C}, {109 + 8, Qt::Key_PageDown, 0xD1},
                 {103 + 8, Qt::Key_Up, 0xC8},      {30 + 8, Qt::Key_A, 0x1E}};
    // Here the native code has to decide. Qt reports Key_Control for both Ctrl keys, and only 97 +
    // 8 = 105 tells that it is the right one, 0x9D. Enter comes without the keypad modifier and
    // must still read as 0x9C.
    for (const native_case& c : cases) {
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, c.native, 0, 0);
        QCoreApplication::sendEvent(window, &press);
        keyboard_refresh();
        EXPECT_TRUE(key_down(c.code)) << c.native;
        QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier, c.native, 0, 0);
        QCoreApplication::sendEvent(window, &release);
        keyboard_refresh();
        EXPECT_FALSE(key_down(c.code)) << c.native;
    }
}

TEST_F(keyboard_events, auto_repeat_events_are_ignored)
{
    QTest::keyPress(window, Qt::Key_B);
    keyboard_refresh();
    // The last argument marks the event as auto-repeat. Under X11 a held key can send release and
    // press pairs, and such a release must not lift the key. 0x30 is the code of B.
    QKeyEvent repeat_release(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(window, &repeat_release);
    keyboard_refresh();
    EXPECT_TRUE(key_down(0x30));
    QTest::keyRelease(window, Qt::Key_B);
    keyboard_refresh();
    EXPECT_FALSE(key_down(0x30));
}

TEST_F(keyboard_events, a_key_taken_by_a_shortcut_still_reads_as_down)
{
    int triggered = 0;
    auto* action = new QAction("Quick load 1", window);
    action->setShortcut(QKeySequence(Qt::Key_F1));
    window->addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { triggered++; });
    // QTest offers the key to the shortcuts first, so F1 triggers the action and does not arrive
    // as an ordinary key press. The state must have picked it up earlier on the way; triggered ==
    // 1 proves that the shortcut really took it.
    QTest::keyPress(window, Qt::Key_F1);
    keyboard_refresh();
    EXPECT_EQ(triggered, 1);
    EXPECT_TRUE(key_pressed(0x3B));
    QTest::keyRelease(window, Qt::Key_F1);
    keyboard_refresh();
    EXPECT_FALSE(key_down(0x3B));
}

TEST_F(keyboard_events, losing_the_focus_clears_the_state)
{
    QTest::keyPress(window, Qt::Key_Left);
    keyboard_refresh();
    // Asserted so that the final check means something: the key was down and was then cleared, not
    // missed from the start.
    ASSERT_TRUE(key_down(0xCB));
    // The application loses the focus: its focused window goes away.
    window->windowHandle()->requestActivate();
    (void)QTest::qWaitFor([] { return QGuiApplication::focusWindow() != nullptr; }, 2000);
    ASSERT_NE(QGuiApplication::focusWindow(), nullptr) << "the X server gave no window the focus";
    // No release is sent for the Left key. Once the window is hidden it would never arrive, and
    // the key would hang, so the loss of focus alone has to clear the state.
    window->hide();
    (void)QTest::qWaitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 2000);
    keyboard_refresh();
    EXPECT_FALSE(key_down(0xCB));
}

} // namespace
