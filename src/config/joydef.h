// "JOYDEF": a box that shows one input binding and captures a new one when
// the user presses a key or moves a joystick control while it has the focus.
#pragma once

#include "ps1/pad_bindings.h"

#include <QFrame>

#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QTimer;

// One key the boxes know: its DirectInput scan code, its Windows virtual-key
// code (plus 0x1000 for keys that arrive with the extended-key flag), by
// which the pages name the keys they exclude, and its name.
struct joydef_key {
    uint32_t scan_code;
    uint32_t virtual_key;
    const char* name;
};
inline constexpr int joydef_key_count = 108;
extern const joydef_key joydef_keys[joydef_key_count];
// The first row with the scan code, none when no row has it.
const joydef_key* joydef_key_of_scan(int scan_code);

// The virtual keys of F1 to F10 and Esc: the keys the main loop keeps to itself.
extern const std::vector<uint32_t> joydef_main_loop_keys;

// The axis captured last, by any box: a still deflected axis is not taken
// twice in a row, also when the focus has moved on. -1 for none.
extern int joydef_last_axis;

enum joydef_mode : int { joydef_joystick = 1, joydef_keys_only = 2, joydef_both = 3 };
enum joydef_clear : int { joydef_clear_all = 40029, joydef_clear_key = 40030, joydef_clear_joystick = 40031 };

class joydef : public QFrame {
public:
    explicit joydef(QWidget* parent);

    void set_joystick(int kind, int input);
    // Kind and input into the record; with a Reverse box, a whole axis is
    // kind 4 while the box is checked, else 3.
    void read_binding(binding_record& record) const;
    void set_key(int scan_code);
    int key() const { return key_; }
    void set_slot(int slot);
    int slot() const { return slot_; }
    // Axes are captured whole (kinds 3 and 4) instead of as halves; the box,
    // when given, is checked for kind 4.
    void set_whole_axis(bool whole, QCheckBox* reverse);
    void set_mode(int mode);
    void set_excluded(std::vector<uint32_t> virtual_keys);

    // What the box shows.
    QString text() const;
    // The context menu's commands.
    void clear(int command);
    // One tick of the joystick capture (the box's 50 ms timer runs it).
    void capture_joystick();

    // Called whenever the user changed the binding.
    std::function<void()> changed;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void notify_and_move_on();

    int slot_ = 0;
    int input_ = -1;
    int kind_ = 0;
    int key_ = -1;
    const joydef_key* key_row_ = nullptr;
    bool whole_axis_ = false;
    int mode_ = joydef_both;
    QCheckBox* reverse_ = nullptr;
    std::vector<uint32_t> excluded_;
    QTimer* timer_;
};
