/*
 * Answers a pad exchange as a light gun, building the whole reply from one mouse sample at the
 * first byte.
 */
#include "ps1/guncon.h"

#include "win/mouse.h"

guncon::guncon(const binding_record* bindings) : pad(bindings, 8, 0x63)
{
    mouse_set_light_gun_cursor(true);
}

guncon::~guncon()
{
    mouse_set_light_gun_cursor(false);
}

// Halves the frame point, then stretches x by 1.2: frame x 0 gives 64, 320 gives 256; frame y 0
// gives 16.
void guncon_coordinates(int frame_x, int frame_y, std::uint16_t* x, std::uint16_t* y)
{
    *x = std::uint16_t(int(((frame_x >> 1) - 80) * 1.2 + 160));
    *y = std::uint16_t((frame_y >> 1) + 16);
}

bool guncon::build_reply()
{
    if (index != 0)
        return true;
    mouse_reading mouse;
    mouse_read(mouse);
    std::uint16_t x = 0, y = 0;
    guncon_coordinates(mouse.x, mouse.y, &x, &y);
    std::uint16_t word = buttons;
    // Pressed means a cleared bit, so the mouse only adds presses to those already in buttons.
    if (mouse.left)
        word &= ~guncon_trigger;
    if (mouse.right)
        word &= ~guncon_right_button;
    if (mouse.middle)
        word &= ~guncon_middle_button;
    reply[2] = std::uint8_t(word);
    reply[3] = std::uint8_t(word >> 8);
    reply[4] = std::uint8_t(x);
    reply[5] = std::uint8_t(x >> 8);
    reply[6] = std::uint8_t(y);
    reply[7] = std::uint8_t(y >> 8);
    return true;
}
