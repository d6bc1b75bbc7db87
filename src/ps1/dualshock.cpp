#include "ps1/dualshock.h"

#include "ps1/analog_pad.h"
#include "win/joystick.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes of the saved state after the common fields: the four flags, the
// rumble mapping and the exchange's length. Older chunks hold the flags only.
constexpr int flags_size = 4;
constexpr int extra_size = flags_size + 6 + 1;

void fill(std::uint8_t* reply, std::initializer_list<std::uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), reply + 2);
}

} // namespace

dualshock::dualshock(const binding_record* bindings) : pad(bindings, 8, 0x73)
{
    std::memset(rumble_map, 0xFF, sizeof rumble_map);
}

// At the command byte: the identity and the length, and the reply bytes that
// need no parameter.
void dualshock::command_start()
{
    std::uint8_t command = received[0];
    reply[0] = config_mode ? 0xF3 : analog_mode ? 0x73 : 0x41;
    bool digital = !config_mode && !analog_mode;
    length = size;
    switch (command) {
    case 0x42:
    case 0x43:
        if (command == 0x43 && config_mode) {
            fill(reply, {0, 0, 0, 0, 0, 0});
            break;
        }
        if (digital) {
            // A digital poll is five bytes; L3 and R3 exist only in analog replies.
            length = 4;
            pad_fill_analog_reply(*this, buttons | pad_stick_buttons);
        } else {
            pad_fill_analog_reply(*this, buttons);
        }
        break;
    case 0x44:
        std::memset(rumble_map, 0xFF, sizeof rumble_map);
        rumble_mapped = false;
        fill(reply, {0, 0, 0, 0, 0, 0});
        break;
    case 0x45:
        fill(reply, {1, 2, std::uint8_t(analog_mode ? 1 : 0), 2, 1, 0});
        break;
    case 0x47:
        fill(reply, {0, 0, 2, 0, 1, 0});
        break;
    case 0x4D:
        std::copy(rumble_map, rumble_map + 6, reply + 2);
        break;
    case 0x40:
    case 0x41:
    case 0x46:
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4E:
    case 0x4F:
        fill(reply, {0, 0, 0, 0, 0, 0});
        break;
    }
}

// The third byte of the exchange, which some commands take as their parameter.
void dualshock::parameter(std::uint8_t value)
{
    switch (received[0]) {
    case 0x43:
        config_mode = value != 0;
        break;
    case 0x44:
        // 0 digital, 1 analog; other values leave the mode.
        if (value <= 1)
            analog_mode = value == 1;
        break;
    case 0x46:
        if (value == 0)
            fill(reply, {0, 0, 1, 2, 0, 0x0A});
        else if (value == 1)
            fill(reply, {0, 0, 1, 1, 1, 0x14});
        break;
    case 0x48:
        reply[6] = value <= 1 ? 1 : 0;
        break;
    case 0x4C:
        reply[5] = value == 0 ? 4 : value == 1 ? 7 : 0;
        break;
    }
}

// A poll's bytes 2-7 drive the motors their mapping names: the small one is
// on or off by bit 0, the large one runs at the byte's value.
void dualshock::rumble_from_poll()
{
    if (!rumble_enabled || !rumble_mapped)
        return;
    bool small = false;
    int large = 0;
    for (int i = 0; i < 6 && 2 + i < length; i++) {
        if (rumble_map[i] == 0x00)
            small = small || (received[2 + i] & 1);
        else if (rumble_map[i] == 0x01)
            large = std::max<int>(large, received[2 + i]);
    }
    float strength = (small ? 0.3f : 0.0f) + float(large) * 0.7f / 255.0f;
    joystick_rumble(rumble_slot(), strength);
}

bool dualshock::build_reply()
{
    std::uint8_t command = received[0];
    if (index == 0) {
        bool known = command == 0x40 || command == 0x41 || (command >= 0x42 && command <= 0x4F);
        if (!known)
            return false;
        command_start();
        return true;
    }
    if (index == 2)
        parameter(received[2]);
    if (command == 0x44 && index == 3)
        analog_locked = (received[3] & 3) == 3;
    if (command == 0x4D && index >= 2) {
        rumble_map[index - 2] = received[index];
        rumble_mapped = std::any_of(rumble_map, rumble_map + 6, [](std::uint8_t b) { return b != 0xFF; });
    }
    if (command == 0x42 && index == length - 1)
        rumble_from_poll();
    return true;
}

int dualshock::save_extra(std::uint8_t* out) const
{
    out[0] = analog_mode;
    out[1] = analog_locked;
    out[2] = rumble_mapped;
    out[3] = config_mode;
    std::memcpy(out + flags_size, rumble_map, 6);
    out[flags_size + 6] = length;
    return extra_size;
}

bool dualshock::extra_valid(const std::uint8_t* in, int n) const
{
    if (n != flags_size && n != extra_size)
        return false;
    for (int i = 0; i < flags_size; i++)
        if (in[i] > 1)
            return false;
    if (n == extra_size) {
        std::uint8_t saved_length = in[flags_size + 6];
        if (saved_length != 4 && saved_length != size)
            return false;
    }
    return true;
}

void dualshock::load_extra(const std::uint8_t* in, int n)
{
    analog_mode = in[0];
    analog_locked = in[1];
    config_mode = in[3];
    if (n == extra_size) {
        std::memcpy(rumble_map, in + flags_size, 6);
        length = in[flags_size + 6];
    } else {
        // The flags alone: a mapped pad drives the small motor from byte 2
        // and the large one from byte 3, as games map it.
        const std::uint8_t mapped[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        if (in[2])
            std::memcpy(rumble_map, mapped, 6);
        else
            std::memset(rumble_map, 0xFF, 6);
        length = !config_mode && !analog_mode && (received[0] == 0x42 || received[0] == 0x43) ? 4 : size;
    }
    rumble_mapped = std::any_of(rumble_map, rumble_map + 6, [](std::uint8_t b) { return b != 0xFF; });
}
