// DirectInput key codes from Linux key codes and from Qt key values.
#include "win/keyboard.h"

#include <Qt>

namespace {

struct code_pair {
    int from;
    int dik;
};

// Keys outside the main block, whose DirectInput codes carry the extended bit.
constexpr code_pair evdev_extended[] = {
    {96, 0x9C},  // keypad Enter
    {97, 0x9D},  // right Ctrl
    {98, 0xB5},  // keypad /
    {99, 0xB7},  // SysRq
    {100, 0xB8}, // right Alt
    {102, 0xC7}, // Home
    {103, 0xC8}, // Up
    {104, 0xC9}, // Page Up
    {105, 0xCB}, // Left
    {106, 0xCD}, // Right
    {107, 0xCF}, // End
    {108, 0xD0}, // Down
    {109, 0xD1}, // Page Down
    {110, 0xD2}, // Insert
    {111, 0xD3}, // Delete
    {113, 0xA0}, // Mute
    {114, 0xAE}, // Volume Down
    {115, 0xB0}, // Volume Up
    {117, 0x8D}, // keypad =
    {119, 0xC5}, // Pause
    {121, 0xB3}, // keypad ,
    {124, 0x7D}, // Yen
    {125, 0xDB}, // left Windows
    {126, 0xDC}, // right Windows
    {127, 0xDD}, // Menu
    {89, 0x73},  // Ro
    {183, 0x64}, // F13
    {184, 0x65}, // F14
    {185, 0x66}, // F15
};

// Qt key values of the main block and the extended keys.
constexpr code_pair qt_keys[] = {
    {Qt::Key_Escape, 0x01}, {Qt::Key_1, 0x02}, {Qt::Key_2, 0x03}, {Qt::Key_3, 0x04}, {Qt::Key_4, 0x05},
    {Qt::Key_5, 0x06}, {Qt::Key_6, 0x07}, {Qt::Key_7, 0x08}, {Qt::Key_8, 0x09}, {Qt::Key_9, 0x0A},
    {Qt::Key_0, 0x0B}, {Qt::Key_Minus, 0x0C}, {Qt::Key_Equal, 0x0D}, {Qt::Key_Backspace, 0x0E},
    {Qt::Key_Tab, 0x0F}, {Qt::Key_Backtab, 0x0F}, {Qt::Key_Q, 0x10}, {Qt::Key_W, 0x11}, {Qt::Key_E, 0x12},
    {Qt::Key_R, 0x13}, {Qt::Key_T, 0x14}, {Qt::Key_Y, 0x15}, {Qt::Key_U, 0x16}, {Qt::Key_I, 0x17},
    {Qt::Key_O, 0x18}, {Qt::Key_P, 0x19}, {Qt::Key_BracketLeft, 0x1A}, {Qt::Key_BracketRight, 0x1B},
    {Qt::Key_Return, 0x1C}, {Qt::Key_Control, 0x1D}, {Qt::Key_A, 0x1E}, {Qt::Key_S, 0x1F}, {Qt::Key_D, 0x20},
    {Qt::Key_F, 0x21}, {Qt::Key_G, 0x22}, {Qt::Key_H, 0x23}, {Qt::Key_J, 0x24}, {Qt::Key_K, 0x25},
    {Qt::Key_L, 0x26}, {Qt::Key_Semicolon, 0x27}, {Qt::Key_Apostrophe, 0x28}, {Qt::Key_QuoteLeft, 0x29},
    {Qt::Key_Shift, 0x2A}, {Qt::Key_Backslash, 0x2B}, {Qt::Key_Z, 0x2C}, {Qt::Key_X, 0x2D}, {Qt::Key_C, 0x2E},
    {Qt::Key_V, 0x2F}, {Qt::Key_B, 0x30}, {Qt::Key_N, 0x31}, {Qt::Key_M, 0x32}, {Qt::Key_Comma, 0x33},
    {Qt::Key_Period, 0x34}, {Qt::Key_Slash, 0x35}, {Qt::Key_Alt, 0x38}, {Qt::Key_Space, 0x39},
    {Qt::Key_CapsLock, 0x3A}, {Qt::Key_F1, 0x3B}, {Qt::Key_F2, 0x3C}, {Qt::Key_F3, 0x3D}, {Qt::Key_F4, 0x3E},
    {Qt::Key_F5, 0x3F}, {Qt::Key_F6, 0x40}, {Qt::Key_F7, 0x41}, {Qt::Key_F8, 0x42}, {Qt::Key_F9, 0x43},
    {Qt::Key_F10, 0x44}, {Qt::Key_NumLock, 0x45}, {Qt::Key_ScrollLock, 0x46}, {Qt::Key_F11, 0x57},
    {Qt::Key_F12, 0x58}, {Qt::Key_AltGr, 0xB8}, {Qt::Key_Print, 0xB7}, {Qt::Key_SysReq, 0xB7},
    {Qt::Key_Pause, 0xC5}, {Qt::Key_Home, 0xC7}, {Qt::Key_Up, 0xC8}, {Qt::Key_PageUp, 0xC9},
    {Qt::Key_Left, 0xCB}, {Qt::Key_Right, 0xCD}, {Qt::Key_End, 0xCF}, {Qt::Key_Down, 0xD0},
    {Qt::Key_PageDown, 0xD1}, {Qt::Key_Insert, 0xD2}, {Qt::Key_Delete, 0xD3}, {Qt::Key_Meta, 0xDB},
    {Qt::Key_Menu, 0xDD},
};

// The same keys on the keypad.
constexpr code_pair qt_keypad[] = {
    {Qt::Key_7, 0x47}, {Qt::Key_Home, 0x47}, {Qt::Key_8, 0x48}, {Qt::Key_Up, 0x48}, {Qt::Key_9, 0x49},
    {Qt::Key_PageUp, 0x49}, {Qt::Key_Minus, 0x4A}, {Qt::Key_4, 0x4B}, {Qt::Key_Left, 0x4B}, {Qt::Key_5, 0x4C},
    {Qt::Key_Clear, 0x4C}, {Qt::Key_6, 0x4D}, {Qt::Key_Right, 0x4D}, {Qt::Key_Plus, 0x4E}, {Qt::Key_1, 0x4F},
    {Qt::Key_End, 0x4F}, {Qt::Key_2, 0x50}, {Qt::Key_Down, 0x50}, {Qt::Key_3, 0x51}, {Qt::Key_PageDown, 0x51},
    {Qt::Key_0, 0x52}, {Qt::Key_Insert, 0x52}, {Qt::Key_Period, 0x53}, {Qt::Key_Delete, 0x53},
    {Qt::Key_Asterisk, 0x37}, {Qt::Key_Enter, 0x9C}, {Qt::Key_Slash, 0xB5}, {Qt::Key_Equal, 0x8D},
    {Qt::Key_Comma, 0xB3},
};

template <size_t n> int find(const code_pair (&table)[n], int from)
{
    for (const code_pair& pair : table)
        if (pair.from == from)
            return pair.dik;
    return 0;
}

} // namespace

int dik_from_evdev(int evdev)
{
    // The main block's Linux codes are the set-1 scan codes DirectInput uses.
    if (evdev >= 1 && evdev <= 88 && evdev != 84)
        return evdev;
    return find(evdev_extended, evdev);
}

int dik_from_qt_key(int qt_key, bool keypad)
{
    if (keypad) {
        if (int code = find(qt_keypad, qt_key))
            return code;
    }
    if (qt_key == Qt::Key_Enter)
        return 0x9C;
    return find(qt_keys, qt_key);
}
