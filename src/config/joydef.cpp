/*
 * Holds one binding made of a joystick part (kind_ and input_) and a key part (key_ and key_row_),
 * shows both as text and replaces either from live input. The setters load a binding silently;
 * while the box has the focus, key events and a timer tick capture a new one. A capture ends in
 * notify_and_move_on(), which calls changed and passes the focus on, so a row of boxes can be
 * filled in one go. The owner then reads the result with key() and read_binding().
 * joydef_last_axis is shared by all boxes, so that a stick still held over does not fill the next
 * box too.
 */
#include "config/joydef.h"

#include "win/joystick.h"
#include "win/keyboard.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

int joydef_last_axis = -1;

joydef::joydef(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(90, 20);
    timer_ = new QTimer(this);
    timer_->setInterval(50);
    // The timer runs for the whole life of the box; capture_joystick() itself returns at once
    // while the box has no focus.
    connect(timer_, &QTimer::timeout, this, [this] { capture_joystick(); });
    timer_->start();
}

// Kind 0 is a button or hat direction, 1 and 2 are the positive and negative half of an axis, 3 a
// whole axis and 4 a whole axis reversed. Input -1 with kind 0 means no joystick binding.
void joydef::set_joystick(int kind, int input)
{
    kind_ = kind;
    input_ = input;
    update();
}

void joydef::read_binding(binding_record& record) const
{
    int kind = kind_;
    // Clicking Reverse does not alter kind_, so the state of the box is merged in here: a captured
    // kind 3 is written as 4 while it is checked. Buttons and half axes pass through unchanged.
    if (reverse_ && (kind == 3 || kind == 4))
        kind = reverse_->isChecked() ? 4 : 3;
    record.joystick_type = kind;
    record.joystick_input = input_;
}

void joydef::set_key(int scan_code)
{
    key_ = scan_code;
    // Null for a scan code outside the table; the code itself is kept in key_, and text() shows
    // "unknown".
    key_row_ = joydef_key_of_scan(scan_code);
    update();
}

void joydef::set_slot(int slot)
{
    slot_ = slot;
    update();
}

void joydef::set_whole_axis(bool whole, QCheckBox* reverse)
{
    whole_axis_ = whole;
    reverse_ = reverse;
    // Uses the kind already in the box, so set_joystick() has to be called first.
    if (reverse_)
        reverse_->setChecked(kind_ == 4);
    update();
}

void joydef::set_mode(int mode)
{
    mode_ = mode;
    update();
}

void joydef::set_excluded(std::vector<uint32_t> virtual_keys)
{
    excluded_ = std::move(virtual_keys);
}

QString joydef::text() const
{
    QString joystick;
    switch (kind_) {
    case 0:
        // Hat directions share kind 0 with the buttons and are told apart by their special input
        // codes, so they are tested before the plain button number.
        if (input_ == -1)
            joystick = "-";
        else if (uint32_t(input_) == joystick_hat_up)
            joystick = "JoyUp";
        else if (uint32_t(input_) == joystick_hat_down)
            joystick = "JoyDown";
        else if (uint32_t(input_) == joystick_hat_left)
            joystick = "JoyLeft";
        else if (uint32_t(input_) == joystick_hat_right)
            joystick = "JoyRight";
        else
            joystick = QString::asprintf("Joy%d", input_);
        break;
    case 1: joystick = QString::asprintf("Axis%d +ve", input_); break;
    case 2: joystick = QString::asprintf("Axis%d -ve", input_); break;
    default: joystick = QString::asprintf("Axis%d", input_); break;
    }
    QString key = key_ == -1 ? "-" : key_row_ ? key_row_->name : "unknown";
    if (mode_ == joydef_joystick)
        return joystick;
    if (mode_ == joydef_keys_only)
        return key;
    // Both parts, for example "Axis0 +ve/-" for an axis half with no key.
    return joystick + "/" + key;
}

void joydef::clear(int command)
{
    if (command == joydef_clear_all || command == joydef_clear_joystick)
        input_ = -1;
    if (command == joydef_clear_all || command == joydef_clear_key)
        set_key(-1);
    update();
    // The setters do not call this, so loading a binding does not count as a change by the user.
    if (changed)
        changed();
}

void joydef::notify_and_move_on()
{
    update();
    if (changed)
        changed();
    // After the key event is done, as a posted next-control request would.
    QTimer::singleShot(0, this, [this] { focusNextChild(); });
}

bool joydef::event(QEvent* event)
{
    // The box takes every key, Tab and Esc included; shortcuts do not see them.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    // Sent straight to the handler, because the base class would use Tab to move the focus before
    // keyPressEvent() saw it.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QFrame::event(event);
}

void joydef::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    // The mode is a set of bits, so keys are taken in modes 2 and 3 but not in 1. Repeats are
    // ignored, since a key held down would otherwise also fill the box that gets the focus next.
    if (!(mode_ & joydef_keys_only) || event->isAutoRepeat())
        return;
    // By scan code, so that every key of the table can be captured (Alt and
    // the grave key included) and left and right keys are told apart.
    int scan = dik_from_key(event->nativeScanCode(), event->key(), event->modifiers() & Qt::KeypadModifier);
    const joydef_key* row = joydef_key_of_scan(scan);
    // An excluded key leaves the binding as it is and the focus where it is.
    if (row && std::find(excluded_.begin(), excluded_.end(), row->virtual_key) != excluded_.end())
        return;
    if (row) {
        key_ = int(row->scan_code);
        key_row_ = row;
    }
    notify_and_move_on();
}

void joydef::capture_joystick()
{
    if (!hasFocus() || !(mode_ & joydef_joystick))
        return;
    joystick_poll();
    bool captured = false;
    // Buttons are tried first, then hats, then axes; once one group gives a capture, the later
    // ones are not read.
    int buttons = joystick_buttons(slot_);
    for (int b = 0; b < buttons && !captured; b++)
        if (joystick_pressed(slot_, uint32_t(b))) {
            kind_ = 0;
            input_ = b;
            captured = true;
        }
    static const uint32_t hats[4] = {joystick_hat_up, joystick_hat_down, joystick_hat_left, joystick_hat_right};
    for (int h = 0; h < 4 && !captured; h++)
        if (joystick_pressed(slot_, hats[h])) {
            kind_ = 0;
            input_ = int(hats[h]);
            captured = true;
        }
    if (!captured && joystick_is_open(slot_)) {
        int axes = joystick_axes(slot_);
        for (int j = 0; j < axes; j++) {
            float value = joystick_axis(slot_, j);
            if (j == joydef_last_axis) {
                // Held over from the last capture: taken again only after it
                // came back inside the dead zone.
                if (std::fabs(value) > 0.5f)
                    continue;
                // Say axis 1 was captured at 0.8: at 0.7 it is still skipped, at 0.2 the mark is
                // cleared, and the next deflection past 0.5 is taken again.
                joydef_last_axis = -1;
            }
            int kind = -1;
            // A deflection to -0.7 gives kind 3 for a whole axis, where the direction does not
            // matter, and kind 2 for a half. Exactly 0.5 is still inside the dead zone.
            if (whole_axis_)
                kind = std::fabs(value) > 0.5f ? 3 : -1;
            else if (value > 0.5f)
                kind = 1;
            else if (value < -0.5f)
                kind = 2;
            if (kind < 0)
                continue;
            kind_ = kind;
            input_ = j;
            joydef_last_axis = j;
            captured = true;
        }
    }
    if (captured)
        notify_and_move_on();
}

void joydef::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before QFrame::paintEvent() opens its own; Qt allows
        // only one active painter on a widget.
        QPainter painter(this);
        bool focused = hasFocus();
        painter.fillRect(contentsRect(), focused ? Qt::black : Qt::white);
        painter.setPen(focused ? Qt::white : Qt::black);
        painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    QFrame::paintEvent(event);
}

void joydef::focusInEvent(QFocusEvent* event)
{
    // The mode is switched between releasing and acquiring, as a DirectInput device accepts a new
    // cooperative level only while it is not acquired.
    joystick_unacquire();
    joystick_set_cooperative(true);
    joystick_acquire();
    update();
    QFrame::focusInEvent(event);
}

void joydef::focusOutEvent(QFocusEvent* event)
{
    // When the focus goes from one box to another, Qt sends this event first, so the
    // focusInEvent() of the new box has the last word on the mode.
    joystick_unacquire();
    joystick_set_cooperative(false);
    update();
    QFrame::focusOutEvent(event);
}

void joydef::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        QMenu menu(this);
        QAction* all = menu.addAction("Clear");
        QAction* key = menu.addAction("Clear key");
        QAction* joystick = menu.addAction("Clear joystick");
        // Blocks until the menu closes. A menu dismissed without a choice returns null, which
        // matches none of the actions, so the binding stays.
        QAction* chosen = menu.exec(event->globalPosition().toPoint());
        if (chosen == all)
            clear(joydef_clear_all);
        else if (chosen == key)
            clear(joydef_clear_key);
        else if (chosen == joystick)
            clear(joydef_clear_joystick);
        return;
    }
    setFocus(Qt::MouseFocusReason);
}
