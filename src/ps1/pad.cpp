/*
 * Turns host keys and joystick inputs into a controller's serial replies. A poll stores the
 * bindings' state in buttons and axes; an exchange starts with select and runs byte by byte, each
 * received byte being stored before build_reply, which the model supplies, decides whether to go
 * on. Checking and loading a saved state share one reader, which fills a separate structure, so a
 * refused chunk leaves the pad unchanged. Two lookups tie a model's list position to its class and
 * its state tag.
 */
#include "ps1/pad.h"

#include "log/log.h"
#include "ps1/analog_pad.h"
#include "ps1/dualshock.h"
#include "ps1/guncon.h"
#include "ps1/normal_pad.h"
#include "ps1/pad_kinds.h"
#include "win/chunk_stream.h"
#include "win/joystick.h"
#include "win/keyboard.h"

#include <cstring>

namespace {

// An override of save_extra must stay within this many bytes, as save_state hands it a buffer of
// this size.
constexpr int extra_limit = 32;

// The stick axes in the order of axes[]: right x, right y, left x, left y.
constexpr int axis_bindings[4] = {18, 19, 16, 17};

bool joystick_pressed_by(const binding_record& r)
{
    if (r.joystick_input == -1)
        return false;
    switch (r.joystick_type) {
    case 0:
        return joystick_held(r.joystick_slot, std::uint32_t(r.joystick_input));
    case 1:
        return joystick_axis(r.joystick_slot, r.joystick_input) > 0.5f;
    case 2:
        return joystick_axis(r.joystick_slot, r.joystick_input) < -0.5f;
    default:
        return false;
    }
}

} // namespace

struct pad::saved {
    std::uint16_t buttons;
    std::uint8_t axes[4];
    std::uint8_t reply[max_size];
    std::uint8_t received[max_size];
    std::uint8_t index;
    std::uint8_t extra[extra_limit];
    int extra_size;
};

pad::pad(const binding_record* bindings, std::uint8_t size, std::uint8_t identity)
    : bindings(bindings), size(size), length(size)
{
    std::memset(reply, 0xFF, sizeof reply);
    std::memset(received, 0xFF, sizeof received);
    reply[0] = identity;
    reply[1] = 0x5A;
}

bool pad::select(std::uint8_t byte)
{
    if (byte != 0x01)
        return false;
    index = 0;
    // A model may change length during an exchange, so each selection starts from size again.
    length = size;
    return true;
}

// The byte that completes the exchange returns false along with a valid reply: with length 4,
// indexes 0 to 2 return true and index 3 returns false. Calls after that get 0xFF until select
// resets index.
bool pad::exchange(std::uint8_t byte, std::uint8_t& out)
{
    KEL_LOG(log_pad, "pad: byte %d in %02x", index, byte);
    if (index >= length || index >= size) {
        out = 0xFF;
        return false;
    }
    received[index] = byte;
    if (!build_reply()) {
        out = 0;
        return false;
    }
    out = reply[index];
    index++;
    return index < length;
}

void pad::pad_poll_input()
{
    if (!bindings)
        return;
    std::uint16_t word = 0xFFFF;
    for (int i = 0; i < pad_button_count; i++) {
        const binding_record& r = bindings[i];
        // Key and joystick both lead to the same bit: Start, binding 1, clears bit 3, which alone
        // gives 0xFFF7.
        if (key_down(r.key) || joystick_pressed_by(r))
            word &= std::uint16_t(~(1u << pad_button_bits[i]));
    }
    buttons = word;
    for (int j = 0; j < 4; j++) {
        const binding_record& r = bindings[axis_bindings[j]];
        float v = 0;
        if (r.joystick_input != -1 && (r.joystick_type == 3 || r.joystick_type == 4)) {
            v = joystick_axis(r.joystick_slot, r.joystick_input);
            if (r.joystick_type == 4)
                v = -v;
        }
        // Maps -1, 0 and 1 to 1, 128 and 255; an unbound axis stays at 0 and so reads centred.
        axes[j] = std::uint8_t(int(v * 127 + 128));
    }
}

void pad::save_state(chunk_outfile& out)
{
    out.open_chunk(tag());
    out.write8(buttons & 0xFF);
    out.write8(buttons >> 8);
    out.write(axes, 4);
    out.write(reply, size);
    out.write(received, size);
    out.write8(index);
    std::uint8_t extra[extra_limit];
    int n = save_extra(extra);
    out.write(extra, std::uint64_t(n));
    out.close_chunk();
}

bool pad::read_saved(state_tag t, chunk_infile& in, saved& s) const
{
    if (t != tag())
        return false;
    std::uint8_t lo = 0, hi = 0;
    if (!in.read8(&lo) || !in.read8(&hi) || !in.read(s.axes, 4) || !in.read(s.reply, size) ||
        !in.read(s.received, size) || !in.read8(&s.index))
        return false;
    s.buttons = std::uint16_t(lo | hi << 8);
    // The position in the exchange indexes the two buffers.
    if (s.index > size)
        return false;
    // What remains in the chunk is the model's own state; its length is not stored but found by
    // reading to the end.
    s.extra_size = 0;
    while (s.extra_size < extra_limit && in.read8(&s.extra[s.extra_size]))
        s.extra_size++;
    return extra_valid(s.extra, s.extra_size);
}

bool pad::check_state(state_tag t, chunk_infile& in, bool& takes)
{
    saved s;
    takes = read_saved(t, in, s);
    // A chunk of another model is skipped; one of this model must hold.
    return takes || t != tag();
}

bool pad::load_state(state_tag t, chunk_infile& in)
{
    saved s;
    if (!read_saved(t, in, s))
        return false;
    buttons = s.buttons;
    std::memcpy(axes, s.axes, 4);
    std::memcpy(reply, s.reply, size);
    std::memcpy(received, s.received, size);
    index = s.index;
    // length is not among the common fields; it is set before load_extra, which can then replace
    // it.
    length = size;
    load_extra(s.extra, s.extra_size);
    return true;
}

pad* pad_kind_create(int index, const binding_record* bindings)
{
    switch (index) {
    case 0:
        return new normal_pad(bindings);
    case 1:
        return new analog_pad(bindings);
    case 2:
        return new dualshock(bindings);
    case 3:
        return new guncon(bindings);
    default:
        return nullptr;
    }
}

int pad_kind_index(state_tag tag)
{
    for (int i = 0; i < pad_kind_count; i++)
        if (pad_kind_table[i].tag == tag)
            return i;
    return -1;
}
