// Game controllers through SDL's joystick API. Each slot reads at most 8 axes,
// 4 hats and 32 buttons, as many of each as the device reports.
#include "win/joystick.h"

#include "win/stream.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

joystick_device* joystick_devices = nullptr;
uint8_t joystick_acquired = 0;
int joystick_count = 0;

namespace {

constexpr int max_axes = 8;
constexpr int max_hats = 4;
constexpr int max_buttons = 32;

// A slot may have a device and no open joystick, when opening failed. The three counts stay 0
// until open_slot succeeds, and they bound the loops in read_slot. The device is only pointed to,
// never freed through the slot.
struct slot_state {
    joystick_device* device = nullptr;
    SDL_Joystick* joystick = nullptr;
    int axes = 0, hats = 0, buttons = 0;
    bool rumble = false;
    int32_t ranges[max_axes][2];
};

bool initialised = false;
std::vector<slot_state> slots;
// Two buffers with one record per slot: records[current] holds the latest poll and records[current
// ^ 1] the one before, which is how joystick_pressed finds a change.
std::vector<joystick_record> records[2];
int current = 0;

// The line is the caller's __LINE__. Call this straight after the SDL call that failed, since
// SDL_GetError gives the text of the latest error.
void report(int line, const char* expression)
{
    std::printf("%s.%d: '%s' returned %s\n", "src/win/joystick", line, expression, SDL_GetError());
}

// Outside the span from init_joystick to close_joystick the count is 0, so every slot is refused
// and the empty vectors are never indexed.
bool valid(int slot)
{
    return slot >= 0 && slot < joystick_count;
}

// Leaves the device pointer and the ranges as they are; zeroing the counts and the rumble flag
// makes the slot read as having no inputs. Closing a closed slot does nothing.
void close_slot(slot_state& s)
{
    if (s.joystick)
        SDL_JoystickClose(s.joystick);
    s.joystick = nullptr;
    s.axes = s.hats = s.buttons = 0;
    s.rumble = false;
}

// Pass 0 tries only the remembered index, pass 1 tries them all. With two controllers of the same
// model, GUID and name match both, so the first pass is what tells them apart as long as the
// indexes have not moved. Returns -1 when neither pass finds the device.
int device_index_of(const joystick_device* device)
{
    // Device indexes move as controllers come and go: find the device by its
    // index first, by its GUID and name otherwise.
    int count = SDL_NumJoysticks();
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < count; i++) {
            if (pass == 0 && i != device->device_index)
                continue;
            SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(i);
            const char* name = SDL_JoystickNameForIndex(i);
            if (std::memcmp(guid.data, device->guid, 16) == 0 && name && std::strcmp(name, device->name) == 0)
                return i;
        }
    return -1;
}

// Needs a closed slot with a device set. On failure it prints a message and leaves the joystick
// null, which the readers check for.
void open_slot(int slot)
{
    slot_state& s = slots[slot];
    int index = device_index_of(s.device);
    if (index < 0) {
        // The search above failed, not an SDL call, so SDL_GetError would have nothing fitting to
        // say and the text is given here.
        std::printf("src/win/joystick.%d: '%s' returned %s\n", __LINE__, "SDL_JoystickOpen", "device not found");
        return;
    }
    s.joystick = SDL_JoystickOpen(index);
    if (!s.joystick) {
        report(__LINE__, "SDL_JoystickOpen(index)");
        return;
    }
    // Only as many inputs as the device has and the record holds.
    s.axes = std::min(std::max(SDL_JoystickNumAxes(s.joystick), 0), max_axes);
    // SDL reports a failed count as a negative number, which the inner max turns into 0; the outer
    // min keeps read_slot within the record's arrays.
    s.hats = std::min(std::max(SDL_JoystickNumHats(s.joystick), 0), max_hats);
    s.buttons = std::min(std::max(SDL_JoystickNumButtons(s.joystick), 0), max_buttons);
    // Every opening resets the ranges to the full span of SDL's 16-bit axis values, so a range of
    // one's own must be set after the slot is opened.
    for (int a = 0; a < s.axes; a++) {
        s.ranges[a][0] = -32768;
        s.ranges[a][1] = 32767;
    }
    s.rumble = SDL_JoystickHasRumble(s.joystick) == SDL_TRUE;
}

// SDL gives a hat as direction bits, the record wants hundredths of a degree clockwise from north.
// The default covers the centred hat and any combination that is not one of the eight directions.
uint32_t hat_to_pov(Uint8 hat)
{
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return joystick_pov_centred;
    }
}

// A record with nothing pressed: a hat of 0 would point north, so the hats
// are centred.
void clear_record(joystick_record& record)
{
    std::memset(&record, 0, sizeof record);
    for (uint32_t& pov : record.povs)
        pov = joystick_pov_centred;
}

void clear_all()
{
    for (auto& buffer : records)
        for (joystick_record& record : buffer)
            clear_record(record);
}

// Clearing first matters: inputs beyond the device's counts are not written below, and must read
// as released, centred or 0.
void read_slot(const slot_state& s, joystick_record& record)
{
    clear_record(record);
    for (int a = 0; a < s.axes; a++)
        record.axes[a] = SDL_JoystickGetAxis(s.joystick, a);
    for (int h = 0; h < s.hats; h++)
        record.povs[h] = hat_to_pov(SDL_JoystickGetHat(s.joystick, h));
    for (int b = 0; b < s.buttons; b++)
        record.buttons[b] = SDL_JoystickGetButton(s.joystick, b) ? 0x80 : 0;
}

// Whether a record shows a code: a button's bit 7, or hat 0 beyond 500 of
// 32,768 in the code's direction.
bool shows(const joystick_record& record, const slot_state& s, uint32_t code)
{
    if (code < max_buttons)
        return static_cast<int>(code) < s.buttons && (record.buttons[code] & 0x80);
    // Going through x and y lets a diagonal show two directions: a hat at 4500 gives about x =
    // 23170 and y = -23170, so both right and up are held. A centred hat gives 0 and 0, which
    // shows none.
    int x = 0, y = 0;
    pov_to_xy(record.povs[0], &x, &y, 32768);
    switch (code) {
    case joystick_hat_up: return y < -500;
    case joystick_hat_down: return y > 500;
    case joystick_hat_left: return x < -500;
    case joystick_hat_right: return x > 500;
    default: return false;
    }
}

} // namespace

bool init_joystick(int slot_count, void*)
{
    if (initialised)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        report(__LINE__, "SDL_InitSubSystem(SDL_INIT_JOYSTICK)");
        return false;
    }
    // Set before the slots are filled: from here on a repeated call returns true at once, whatever
    // slot count it asks for.
    initialised = true;
    joystick_count = slot_count;
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) {
        auto* device = new joystick_device();
        SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(i);
        std::memcpy(device->guid, guid.data, 16);
        const char* name = SDL_JoystickNameForIndex(i);
        device->name = strdup(name ? name : "");
        device->device_index = i;
        // Each device goes in at the head, so the list runs from the highest SDL index down. With
        // two controllers, slot 0 gets index 1 and slot 1 gets index 0.
        device->next = joystick_devices;
        joystick_devices = device;
    }
    slots.assign(slot_count, slot_state());
    records[0].assign(slot_count, joystick_record());
    records[1].assign(slot_count, joystick_record());
    joystick_device* device = joystick_devices;
    for (int i = 0; i < slot_count && device; i++, device = device->next) {
        slots[i].device = device;
        open_slot(i);
    }
    // The fresh records are all zero, which would read as hats pointing north until the first
    // poll.
    clear_all();
    return true;
}

// Joysticks are closed while SDL's subsystem is still up, and the slots are dropped before the
// devices they point to are freed.
void close_joystick()
{
    if (!initialised)
        return;
    for (slot_state& s : slots)
        close_slot(s);
    slots.clear();
    records[0].clear();
    records[1].clear();
    while (joystick_devices) {
        joystick_device* next = joystick_devices->next;
        std::free(joystick_devices->name);
        delete joystick_devices;
        joystick_devices = next;
    }
    joystick_count = 0;
    joystick_acquired = 0;
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    initialised = false;
}

// The slot is closed first so that the old joystick is not leaked. A null device leaves the slot
// empty.
void joystick_assign(int slot, joystick_device* device)
{
    if (!valid(slot))
        return;
    close_slot(slots[slot]);
    slots[slot].device = device;
    if (device)
        open_slot(slot);
}

joystick_device* joystick_info(int slot)
{
    return valid(slot) ? slots[slot].device : nullptr;
}

bool joystick_is_open(int slot)
{
    return valid(slot) && slots[slot].joystick;
}

void joystick_set_cooperative(bool background)
{
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, background ? "1" : "0");
}

void joystick_acquire()
{
    joystick_acquired = 1;
}

// The records keep their last contents until the next joystick_poll clears them, but
// joystick_rumble is refused at once.
void joystick_unacquire()
{
    joystick_acquired = 0;
}

void joystick_poll(outfile* out)
{
    if (!initialised)
        return;
    // The buffers flip even while unacquired. Since both are cleared then, a button already down
    // at the first poll after joystick_acquire counts as newly pressed.
    current ^= 1;
    std::vector<joystick_record>& now = records[current];
    if (!joystick_acquired) {
        // Unacquired: nothing reads as pressed, now or before.
        clear_all();
    } else {
        SDL_JoystickUpdate();
        for (int i = 0; i < joystick_count; i++) {
            if (slots[i].joystick)
                read_slot(slots[i], now[i]);
            else
                clear_record(now[i]);
        }
    }
    if (out)
        out->write(now.data(), now.size() * sizeof(joystick_record));
}

const joystick_record* joystick_current(int slot)
{
    return valid(slot) ? &records[current][slot] : nullptr;
}

bool joystick_held(int slot, uint32_t code)
{
    if (!valid(slot) || !slots[slot].joystick)
        return false;
    return shows(records[current][slot], slots[slot], code);
}

// Down in the current record and not in the one before, so it stays true until the next poll,
// however often it is asked.
bool joystick_pressed(int slot, uint32_t code)
{
    if (!valid(slot) || !slots[slot].joystick)
        return false;
    return shows(records[current][slot], slots[slot], code) && !shows(records[current ^ 1][slot], slots[slot], code);
}

float joystick_axis(int slot, int axis)
{
    if (!valid(slot) || !slots[slot].joystick || axis < 0 || axis >= slots[slot].axes)
        return 0.0f;
    // Widened to 64 bits because joystick_set_range takes any 32-bit limits, whose difference may
    // not fit in 32 bits. With the default range, -32768 gives -1, 32767 gives 1, and 0 gives
    // about 0.000015 rather than exactly 0.
    int64_t minimum = slots[slot].ranges[axis][0], maximum = slots[slot].ranges[axis][1];
    // An axis without a range cannot be scaled: it reads as centred.
    if (maximum == minimum)
        return 0.0f;
    int64_t value = records[current][slot].axes[axis];
    return static_cast<float>((static_cast<double>(value - minimum) / static_cast<double>(maximum - minimum) - 0.5) * 2);
}

void joystick_set_range(int slot, int axis, int32_t minimum, int32_t maximum)
{
    if (valid(slot) && axis >= 0 && axis < max_axes) {
        slots[slot].ranges[axis][0] = minimum;
        slots[slot].ranges[axis][1] = maximum;
    }
}

int joystick_buttons(int slot)
{
    return valid(slot) && slots[slot].joystick ? slots[slot].buttons : 0;
}

int joystick_axes(int slot)
{
    return valid(slot) && slots[slot].joystick ? slots[slot].axes : 0;
}

bool joystick_has_rumble(int slot)
{
    return valid(slot) && slots[slot].rumble;
}

void joystick_rumble(int slot, float strength)
{
    if (!joystick_acquired || !valid(slot) || !slots[slot].joystick || !slots[slot].rumble)
        return;
    // A constant force for as long as the device allows; every call renews it.
    uint32_t gain = static_cast<uint32_t>(std::clamp(strength, 0.0f, 1.0f) * 10000);
    // Scales 0-10000 to the motor's 0-65535: a strength of 0.5 gives 5000 and then 32767. The
    // largest product, 10000 x 65535, still fits in 32 bits.
    auto motor = static_cast<Uint16>(gain * 0xFFFFu / 10000);
    if (SDL_JoystickRumble(slots[slot].joystick, motor, motor, 0xFFFF) != 0)
        report(__LINE__, "SDL_JoystickRumble(joystick, motor, motor, 0xFFFF)");
}

void pov_to_xy(uint32_t pov, int* x, int* y, int length)
{
    if (pov == joystick_pov_centred) {
        *x = 0;
        *y = 0;
        return;
    }
    // Hundredths of a degree to radians. North is negative y, as on a screen: 9000 with a length
    // of 100 gives x = 100 and y = 0, the tiny cosine left by rounding being truncated away.
    double angle = pov * 0.01 * M_PI / 180.0;
    *x = static_cast<int>(length * std::sin(angle));
    *y = static_cast<int>(-(length * std::cos(angle)));
}
