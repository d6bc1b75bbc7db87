// The binding box: keys by scan code, the excluded keys, the focus moving on,
// and buttons, hats and axes of a virtual SDL joystick.
#include "config/display/config_display.h"
#include "config/joydef.h"
#include "win/virtual_joystick.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace {

// Puts three binding boxes in one window, feeds them key presses, direct setter calls and the
// state of a virtual joystick, and reads back their text, key and binding record. A capture hands
// the focus on, which focused() shows as the next index, and calls the changed hook, which notices
// counts. Captures start from a focused box, so the tests set the focus before each one. The
// derived fixture adds the joystick and polls a box by calling capture_joystick directly, without
// waiting for a timer.
class joydef_test : public config_display_test {
protected:
    void SetUp() override
    {
        config_display_test::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        for (auto*& box : boxes) {
            // The window is the parent and deletes the boxes with itself, so the array holds plain
            // pointers.
            box = new joydef(window.get());
            box->changed = [this] { notices++; };
            layout->addWidget(box);
        }
        window->show();
        // A widget has the focus only in an active window, so the window must be on screen and
        // activated before the first box can be focused.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
        focus(0);
    }
    void focus(int i)
    {
        boxes[i]->setFocus();
        QCoreApplication::processEvents();
    }
    int focused() const
    {
        for (int i = 0; i < 3; i++)
            if (boxes[i]->hasFocus())
                return i;
        // No box has the focus, which the comparisons with 0 and 1 then report as a failure.
        return -1;
    }
    std::unique_ptr<QWidget> window;
    joydef* boxes[3] = {};
    int notices = 0;
};

TEST_F(joydef_test, keys_by_scan_code)
{
    struct row {
        int qt_key;
        unsigned x_keycode;
        int scan;       // the binding afterwards
        bool moves_on;
        const char* text;
    };
    // Both Ctrl rows carry the same Qt key, so only the key code tells them apart: 105 gives
    // RCTRL, 37 gives LCTRL. The rows build on each other: after the third, the binding stays at
    // 29 because none of the later keys may replace it.
    const row rows[] = {
        {Qt::Key_Control, 105, 157, true, "-/RCTRL"},
        {Qt::Key_Alt, 64, 56, true, "-/LMENU"},
        {Qt::Key_Control, 37, 29, true, "-/LCTRL"},
        {Qt::Key_F5, 71, 29, false, "-/LCTRL"},     // excluded: nothing happens
        {Qt::Key_Escape, 9, 29, false, "-/LCTRL"},  // excluded, and the dialog keeps it
        {Qt::Key_Pause, 127, 29, true, "-/LCTRL"},  // no row: the binding stays
    };
    boxes[0]->set_excluded(joydef_main_loop_keys);
    for (const row& r : rows) {
        // A capture in the row before moved the focus to the second box, so it is brought back
        // first.
        focus(0);
        // The counter runs on over the rows, so each row looks at its own increase.
        int before = notices;
        press_key(boxes[0], r.qt_key, r.x_keycode);
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes[0]->key(), r.scan) << r.x_keycode;
        EXPECT_EQ(focused(), r.moves_on ? 1 : 0) << r.x_keycode;
        EXPECT_EQ(notices - before, r.moves_on ? 1 : 0) << r.x_keycode;
        EXPECT_EQ(boxes[0]->text(), r.text);
    }
    // A held key's repeats are not captures.
    focus(0);
    // Key code 38 is scan code 30, the A key; only the repeat flag keeps it from replacing 29.
    press_key(boxes[0], Qt::Key_A, 38, true);
    EXPECT_EQ(boxes[0]->key(), 29);
}

TEST_F(joydef_test, texts_modes_and_clear)
{
    struct row {
        int mode, kind, input, key;
        const char* text;
    };
    // Mode 3 shows joystick and key with a slash between, mode 1 the joystick alone, mode 2 the
    // key alone. An input or key of -1 is shown as "-", while a scan code without a table row,
    // such as 84, reads "unknown". Kinds 1 and 2 are the two halves of an axis and carry a sign;
    // kind 4 is a whole axis and has none.
    const row rows[] = {
        {3, 0, -1, -1, "-/-"},
        {3, 0, 5, 30, "Joy5/A"},
        {3, 0, int(joystick_hat_up), 84, "JoyUp/unknown"},
        {3, 0, int(joystick_hat_right), -1, "JoyRight/-"},
        {1, 1, 2, 30, "Axis2 +ve"},
        {1, 2, 2, 30, "Axis2 -ve"},
        {3, 4, 1, 30, "Axis1/A"},
        {2, 3, 1, 157, "RCTRL"},
    };
    for (const row& r : rows) {
        boxes[2]->set_mode(r.mode);
        boxes[2]->set_joystick(r.kind, r.input);
        boxes[2]->set_key(r.key);
        EXPECT_EQ(boxes[2]->text(), r.text);
    }
    boxes[2]->set_mode(joydef_both);
    boxes[2]->set_joystick(0, 3);
    boxes[2]->clear(joydef_clear_key);
    EXPECT_EQ(boxes[2]->text(), "Joy3/-");
    boxes[2]->set_key(30);
    boxes[2]->clear(joydef_clear_joystick);
    EXPECT_EQ(boxes[2]->text(), "-/A");
    boxes[2]->clear(joydef_clear_all);
    EXPECT_EQ(boxes[2]->text(), "-/-");
    // Just the three clear calls count: setting a mode, a joystick input or a key from code gives
    // no notice.
    EXPECT_EQ(notices, 3);
}

TEST_F(joydef_test, reverse_box_decides_whole_axis_kinds)
{
    QCheckBox reverse;
    binding_record record{};
    boxes[0]->set_joystick(4, 1);
    // The axis kind is set first, because attaching the reverse box checks it from the kind
    // already held: 4 means reversed.
    boxes[0]->set_whole_axis(true, &reverse);
    EXPECT_TRUE(reverse.isChecked());
    reverse.setChecked(false);
    // The reverse box is consulted when the binding is read, so toggling it is enough to turn 4
    // into 3 and back.
    boxes[0]->read_binding(record);
    EXPECT_EQ(record.joystick_type, 3);
    reverse.setChecked(true);
    boxes[0]->read_binding(record);
    EXPECT_EQ(record.joystick_type, 4);
    boxes[0]->set_joystick(0, 7); // a button ignores the box
    boxes[0]->read_binding(record);
    EXPECT_EQ(record.joystick_type, 0);
    EXPECT_EQ(record.joystick_input, 7);
}

class joydef_joystick_test : public joydef_test {
protected:
    void SetUp() override
    {
        joydef_test::SetUp();
        if (IsSkipped())
            return;
        attach_virtual_joystick(2, 4, 1, &device, &pad);
        // This variable is shared by all boxes and outlives a test; left set, it could make an
        // axis look as if it were still held.
        joydef_last_axis = -1;
    }
    void TearDown() override
    {
        // Still null if SetUp was skipped, and then there is no device to detach.
        if (pad)
            detach_virtual_joystick(device);
    }
    // One tick of the focused box with the joystick's state set.
    void tick(int i)
    {
        // The focus is set before the poll, as a capture moves it on to the next box.
        focus(i);
        boxes[i]->capture_joystick();
        QCoreApplication::processEvents();
    }
    int device = -1;
    SDL_Joystick* pad = nullptr;
};

TEST_F(joydef_joystick_test, buttons_hats_and_mode_2)
{
    SDL_JoystickSetVirtualButton(pad, 2, 1);
    SDL_JoystickSetVirtualButton(pad, 3, 1);
    tick(0);
    EXPECT_EQ(boxes[0]->text(), "Joy2/-"); // the lowest pressed button
    EXPECT_EQ(focused(), 1);
    // Both buttons are let go before the next box is polled, so that it finds the hat and nothing
    // else.
    SDL_JoystickSetVirtualButton(pad, 2, 0);
    SDL_JoystickSetVirtualButton(pad, 3, 0);
    tick(1);
    SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_LEFT);
    tick(1);
    EXPECT_EQ(boxes[1]->text(), "JoyLeft/-");
    SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_CENTERED);

    // Keys only: a joystick never changes the binding.
    boxes[2]->set_mode(joydef_keys_only);
    boxes[2]->set_key(30);
    tick(2);
    // Polled once with the button up and once with it down, so the press happens while the box is
    // focused and still isn't taken.
    SDL_JoystickSetVirtualButton(pad, 0, 1);
    tick(2);
    EXPECT_EQ(boxes[2]->text(), "A");
    binding_record record{};
    boxes[2]->read_binding(record);
    // The record agrees with the text: in this mode the joystick part stays at -1, meaning none.
    EXPECT_EQ(record.joystick_input, -1);
}

TEST_F(joydef_joystick_test, a_held_axis_is_captured_once_until_it_returns)
{
    SDL_JoystickSetVirtualAxis(pad, 1, 32767);
    tick(0);
    EXPECT_EQ(boxes[0]->text(), "Axis1 +ve/-");
    // The next box does not take the axis still held...
    tick(1);
    EXPECT_EQ(boxes[1]->text(), "-/-");
    // ...only once it was back inside the dead zone.
    SDL_JoystickSetVirtualAxis(pad, 1, 0);
    // This poll sees the axis at rest: it captures nothing but ends the hold, so that the full
    // push the other way counts as new.
    tick(1);
    EXPECT_EQ(boxes[1]->text(), "-/-");
    SDL_JoystickSetVirtualAxis(pad, 1, -32768);
    tick(1);
    EXPECT_EQ(boxes[1]->text(), "Axis1 -ve/-");
    // Whole axes in whole-axis mode.
    SDL_JoystickSetVirtualAxis(pad, 1, 0);
    // No poll comes between axis 1 going back and axis 0 moving, so a single call has to cope with
    // both. The axis is pushed to its negative end, yet the text has no sign, since a whole axis
    // is bound without a direction.
    SDL_JoystickSetVirtualAxis(pad, 0, -32768);
    boxes[2]->set_whole_axis(true, nullptr);
    tick(2);
    EXPECT_EQ(boxes[2]->text(), "Axis0/-");
}

} // namespace
