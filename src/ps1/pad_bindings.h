#pragma once

#include <cstdint>

// One input of a controller bound to the host: a keyboard key and a joystick
// input, either of which presses it.
struct binding_record {
    int32_t key;             // DirectInput keyboard code, -1 for none
    int32_t joystick_input;  // button, POV code or axis of the joystick, -1 for none
    int32_t joystick_slot;   // the joystick slot read (the pad's number - 1)
    int32_t joystick_type;   // 0 held, 1 axis above +0.5, 2 axis below -0.5, 3 analog axis, 4 reversed
};
static_assert(sizeof(binding_record) == 16);

// The bindings of one controller port: 16 buttons, then the four stick axes.
inline constexpr int pad_binding_count = 20;
inline constexpr int pad_button_count = 16;

inline constexpr const char* pad_binding_names[pad_binding_count] = {
    "Select", "Start", "Up", "Right", "Down", "Left", "L2", "R2", "L1", "R1",
    "Triangle", "Circle", "Cross", "Square", "L3", "R3",
    "LStickX", "LStickY", "RStickX", "RStickY",
};

using binding_table = binding_record[pad_binding_count];
