#include "ps1/analog_pad.h"

#include "win/joystick.h"

void pad_fill_analog_reply(pad& p, std::uint16_t word)
{
    p.reply[2] = std::uint8_t(word);
    p.reply[3] = std::uint8_t(word >> 8);
    for (int i = 0; i < 4; i++)
        p.reply[4 + i] = p.axes[i];
}

bool analog_pad::build_reply()
{
    if (index == 0) {
        if (received[0] != 0x42)
            return false;
        pad_fill_analog_reply(*this, buttons);
    } else if (index == 3 && rumble_enabled) {
        bool on = received[2] == 0x40 && received[3] == 0x01;
        joystick_rumble(rumble_slot(), on ? 1.0f : 0.0f);
    }
    return true;
}
