// The keyboard: two 256-byte snapshots by DirectInput key code (bit 7 set
// while the key is down), refreshed once per frame so that a press can be told
// from a key held. Key events reach a live state through an application-wide
// event filter, so that menu shortcuts never hide a key from the emulation.
#pragma once

#include <cstdint>

struct keyboard_snapshots {
    uint8_t snapshot[2][256];
    uint32_t current; // index (0 or 1) of the current snapshot
};
extern keyboard_snapshots keyboard_state;
extern uint8_t keyboard_acquired;
extern int32_t keyboard_repeat[256];

// Installs the event filter for the window's application and clears the
// repeat counters; false when there is no application to filter.
bool init_keyboard(void* window);
// Starts reading the keyboard; false when there is no keyboard.
bool keyboard_acquire();
// Stops reading the keyboard: no key reads as down until it is acquired again.
bool keyboard_unacquire();
void close_keyboard();
// True between init_keyboard and close_keyboard.
bool keyboard_exists();
// Once per frame: flip the snapshots and read the live state into the current one.
void keyboard_refresh();
// Bit 7 of the current snapshot, false for a code outside 0-255.
bool key_down(int code);
// Down now and not in the other snapshot.
bool key_went_down(int code);
// Fires on the press, again on the 8th refresh held, then every 3rd.
bool key_pressed(int code);

// The live state the refresh reads: key events and focus loss.
void keyboard_key_event(int code, bool down);
void keyboard_focus_lost();

// DirectInput code of a Linux evdev key code (the X11 keycode less 8); 0 when
// the key has none.
int dik_from_evdev(int evdev);
// DirectInput code of a Qt::Key value (when the platform gives no native scan
// code); keypad tells the keypad's keys from the main block's. 0 when none.
int dik_from_qt_key(int qt_key, bool keypad);
// DirectInput code of a key event: by its native scan code where the window
// system gives one (X11), else by its Qt::Key value. 0 when the key has none.
int dik_from_key(unsigned native_scan_code, int qt_key, bool keypad);
