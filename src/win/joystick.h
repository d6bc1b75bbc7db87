// Game controllers: up to two slots, each read once per frame into an 80-byte
// record (double-buffered, so that presses can be told from holds), with
// buttons, point-of-view hats, axes scaled to -1..1 and rumble.
#pragma once

#include <cstddef>
#include <cstdint>

class outfile;

// One controller found at start-up. The GUID identifies the model as
// "kel.ini" stores it (16 bytes, 32 hex digits in memory order).
struct joystick_device {
    uint8_t guid[16];
    char* name;
    int device_index; // SDL's device index at enumeration
    joystick_device* next;
};
extern joystick_device* joystick_devices; // newest first

// The record of one slot.
struct joystick_record {
    int32_t axes[8];
    uint32_t povs[4]; // hundredths of a degree clockwise from north, all bits set when centred
    uint8_t buttons[32]; // bit 7 set while pressed
};
static_assert(sizeof(joystick_record) == 80);
static_assert(offsetof(joystick_record, povs) == 32);
static_assert(offsetof(joystick_record, buttons) == 48);

constexpr uint32_t joystick_pov_centred = 0xFFFFFFFF;
// Input codes: 0-31 a button; these four the directions of hat 0.
constexpr uint32_t joystick_hat_up = 0x80010001;
constexpr uint32_t joystick_hat_down = 0x80010002;
constexpr uint32_t joystick_hat_left = 0x80010003;
constexpr uint32_t joystick_hat_right = 0x80010004;

extern uint8_t joystick_acquired;
extern int joystick_count;

// Only the first call does anything: enumerates the controllers and binds
// slot i to the i-th of them.
bool init_joystick(int slot_count, void* window);
// Releases every slot and the device list (at exit; init_joystick may run again).
void close_joystick();
// Binds a device (or none) to a slot and opens it.
void joystick_assign(int slot, joystick_device* device);
joystick_device* joystick_info(int slot);
bool joystick_is_open(int slot);
// The binding control reads the controllers also while another window has the focus.
void joystick_set_cooperative(bool background);
void joystick_acquire();
void joystick_unacquire();
// Once per frame: flips the records and reads every slot into the current one;
// with an output stream, the current records of all slots are written to it,
// 80 bytes each in slot order.
void joystick_poll(outfile* out = nullptr);
// The current records of all slots, 80 bytes each in slot order.
const joystick_record* joystick_current(int slot);
bool joystick_held(int slot, uint32_t code);
bool joystick_pressed(int slot, uint32_t code);
float joystick_axis(int slot, int axis);
int joystick_buttons(int slot);
int joystick_axes(int slot);
bool joystick_has_rumble(int slot);
void joystick_rumble(int slot, float strength);
void pov_to_xy(uint32_t pov, int* x, int* y, int length);
// The axis range table of a slot (minimum, maximum per axis).
void joystick_set_range(int slot, int axis, int32_t minimum, int32_t maximum);
