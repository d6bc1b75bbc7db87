/*
 * Latches both button bytes on the command byte, so they come from one poll.
 */
#include "ps1/normal_pad.h"

bool normal_pad::build_reply()
{
    if (index != 0)
        return true;
    if (received[0] != 0x42)
        return false;
    std::uint16_t word = buttons | pad_stick_buttons;
    reply[2] = std::uint8_t(word);
    reply[3] = std::uint8_t(word >> 8);
    return true;
}
