// Keyboard snapshots and key repeat.
#include "win/keyboard.h"

#include <cstring>

keyboard_snapshots keyboard_state;
uint8_t keyboard_acquired = 0;
int32_t keyboard_repeat[256];

namespace {

// Key events write here at any moment; the snapshots change only in keyboard_refresh, so all
// queries within a frame agree.
uint8_t live_state[256];
bool keyboard_open = false;

bool valid(int code)
{
    return code >= 0 && code < 256;
}

} // namespace

bool keyboard_install_filter(void* window);
void keyboard_remove_filter();

bool init_keyboard(void* window)
{
    if (!keyboard_install_filter(window))
        return false;
    std::memset(keyboard_repeat, 0, sizeof keyboard_repeat);
    std::memset(live_state, 0, sizeof live_state);
    keyboard_open = true;
    return true;
}

bool keyboard_exists()
{
    return keyboard_open;
}

bool keyboard_acquire()
{
    if (!keyboard_open)
        return false;
    keyboard_acquired = 1;
    return true;
}

bool keyboard_unacquire()
{
    if (keyboard_open && keyboard_acquired) {
        keyboard_acquired = 0;
        // Keys released while the keyboard is not read would stay down for
        // ever: nothing reads as down until the keyboard is acquired again.
        std::memset(keyboard_state.snapshot, 0, sizeof keyboard_state.snapshot);
        std::memset(live_state, 0, sizeof live_state);
    }
    return true;
}

void close_keyboard()
{
    // Must come before keyboard_open is cleared, because keyboard_unacquire clears the key states
    // only while the keyboard is open.
    keyboard_unacquire();
    keyboard_remove_filter();
    keyboard_open = false;
}

void keyboard_refresh()
{
    // While unacquired only the index flips: keyboard_unacquire has zeroed both snapshots, so
    // either one reads as nothing down.
    keyboard_state.current ^= 1;
    if (keyboard_acquired)
        std::memcpy(keyboard_state.snapshot[keyboard_state.current], live_state, 256);
}

bool key_down(int code)
{
    return valid(code) && (keyboard_state.snapshot[keyboard_state.current][code] & 0x80);
}

bool key_went_down(int code)
{
    return key_down(code) && !(keyboard_state.snapshot[keyboard_state.current ^ 1][code] & 0x80);
}

bool key_pressed(int code)
{
    if (!key_down(code))
        return false;
    if (!(keyboard_state.snapshot[keyboard_state.current ^ 1][code] & 0x80)) {
        keyboard_repeat[code] = 0;
        return true;
    }
    // Counts calls, not refreshes, so ask once per frame for each key. The press resets n to 0;
    // held on, it fires at n = 8, 11, 14 and so on.
    int n = ++keyboard_repeat[code];
    return n > 5 && (n - 5) % 3 == 0;
}

void keyboard_key_event(int code, bool down)
{
    // Code 0 stands for a key without a DirectInput code, so such events are dropped.
    if (valid(code) && code != 0)
        live_state[code] = down ? 0x80 : 0;
}

void keyboard_focus_lost()
{
    // Only the live state is cleared; the next refresh while acquired carries the releases into
    // the snapshot.
    std::memset(live_state, 0, sizeof live_state);
}
