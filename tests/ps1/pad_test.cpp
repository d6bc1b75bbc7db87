// The controllers byte by byte, read from the keyboard state and from SDL
// virtual joysticks.
#include "ps1/dualshock.h"
#include "ps1/guncon.h"
#include "ps1/pad.h"
#include "ps1/pad_kinds.h"
#include "serial_transfer.h"
#include "win/joystick.h"
#include "win/keyboard.h"
#include "win/virtual_joystick.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Key codes in the order of the bindings; -1 means no key, as for the last five.
constexpr int32_t default_keys[pad_binding_count] = {
    57, 28, 200, 205, 208, 203, 29, 157, 42, 54, 30, 31, 44, 45, 38, -1, -1, -1, -1, -1,
};
// These repeat entries 1, 12 and 14 of default_keys and have to change together with them.
constexpr int key_start = 28, key_cross = 44, key_l3 = 38;

// Zeroing the whole structure also sets the index of the current snapshot back to 0.
void clear_keys()
{
    std::memset(&keyboard_state, 0, sizeof keyboard_state);
}

// Marks the key as held in the snapshot that is current now, so it has to follow clear_keys, which
// would wipe it.
void press(int code)
{
    keyboard_state.snapshot[keyboard_state.current][code] = 0x80;
}

// Keyboard only: each binding gets its default key, and -1 as its joystick control. The keyboard
// state is global, so it is cleared on both sides of a test to keep held keys from reaching the
// next one.
struct pad_fixture : testing::Test {
    void SetUp() override
    {
        for (int i = 0; i < pad_binding_count; i++)
            bindings[i] = {default_keys[i], -1, 0, 0};
        clear_keys();
    }
    void TearDown() override { clear_keys(); }
    binding_table bindings;
};

// One conversation with a fresh pad: the before transfers bring it into a mode, their replies
// ignored, and then send is compared with reply.
struct sequence_case {
    const char* what;
    int model;
    std::vector<const char*> before; // transfers sent first
    std::vector<int> keys;           // held during the last transfer
    const char* send;
    const char* reply;
};

// The address byte is left out of send. The first reply byte tells the mode: 41 digital, 73
// analog, F3 config, 63 for the gun. In the two button bytes a held button is a cleared bit: start
// turns FF into F7, cross gives BF and L3 FD. The gun sends its coordinates low byte first, so 40
// 00 10 00 is x 64, y 16.
const sequence_case sequences[] = {
    {"normal poll", 0, {}, {}, "42 00 00 00", "41+ 5A+ FF+ FF"},
    {"normal start", 0, {}, {key_start}, "42 00 00 00", "41+ 5A+ F7+ FF"},
    {"normal cross", 0, {}, {key_cross}, "42 00 00 00", "41+ 5A+ FF+ BF"},
    {"normal has no L3", 0, {}, {key_l3}, "42 00 00 00", "41+ 5A+ FF+ FF"},
    {"normal ends other commands", 0, {}, {}, "43 00 00 00", "00"},
    {"analog poll", 1, {}, {}, "42 00 00 00 00 00 00 00", "73+ 5A+ FF+ FF+ 80+ 80+ 80+ 80"},
    {"analog L3", 1, {}, {key_l3}, "42 00 00 00 00 00 00 00", "73+ 5A+ FD+ FF+ 80+ 80+ 80+ 80"},
    {"analog ends other commands", 1, {}, {}, "45 00", "00"},
    {"dualshock starts analog", 2, {}, {key_l3}, "42 00 00 00 00 00 00 00", "73+ 5A+ FD+ FF+ 80+ 80+ 80+ 80"},
    {"dualshock digital poll is five bytes", 2, {"44 00 00 00 00 00 00 00"}, {key_l3}, "42 00 00 00 00",
     "41+ 5A+ FF+ FF"},
    {"digital enter config takes effect in five bytes", 2, {"44 00 00 00 00 00 00 00", "43 00 01 00"}, {},
     "45 00 00 00 00 00 00 00", "F3+ 5A+ 01+ 02+ 00+ 02+ 01+ 00"},
    {"config status in analog mode", 2, {"43 00 01 00 00 00 00 00"}, {}, "45 00 00 00 00 00 00 00",
     "F3+ 5A+ 01+ 02+ 01+ 02+ 01+ 00"},
    {"config poll keeps config mode", 2, {"43 00 01 00 00 00 00 00", "42 00 00 00 00 00 00 00"}, {},
     "42 00 00 00 00 00 00 00", "F3+ 5A+ FF+ FF+ 80+ 80+ 80+ 80"},
    {"config 43 answers zeros", 2, {"43 00 01 00 00 00 00 00"}, {}, "43 00 00 00 00 00 00 00",
     "F3+ 5A+ 00+ 00+ 00+ 00+ 00+ 00"},
    {"leaving config", 2, {"43 00 01 00 00 00 00 00", "43 00 00 00 00 00 00 00"}, {}, "42 00 00 00 00 00 00 00",
     "73+ 5A+ FF+ FF+ 80+ 80+ 80+ 80"},
    {"46 parameter 0", 2, {"43 00 01"}, {}, "46 00 00 00 00 00 00 00", "F3+ 5A+ 00+ 00+ 01+ 02+ 00+ 0A"},
    {"46 parameter 1", 2, {"43 00 01"}, {}, "46 00 01 00 00 00 00 00", "F3+ 5A+ 00+ 00+ 01+ 01+ 01+ 14"},
    {"46 parameter 2", 2, {"43 00 01"}, {}, "46 00 02 00 00 00 00 00", "F3+ 5A+ 00+ 00+ 00+ 00+ 00+ 00"},
    {"47", 2, {"43 00 01"}, {}, "47 00 00 00 00 00 00 00", "F3+ 5A+ 00+ 00+ 02+ 00+ 01+ 00"},
    {"48 parameter 1", 2, {"43 00 01"}, {}, "48 00 01 00 00 00 00 00", "F3+ 5A+ 00+ 00+ 00+ 00+ 01+ 00"},
    {"48 parameter 2", 2, {"43 00 01"}, {}, "48 00 02 00 00 00 00 00", "F3+ 5A+ 00+ 00+ 00+ 00+ 00+ 00"},
    {"4C parameter 0", 2, {"43 00 01"}, {}, "4C 00 00 00 00 00 00 00", "F3+ 5A+ 00+ 00+ 00+ 04+ 00+ 00"},
    {"4C parameter 1", 2, {"43 00 01"}, {}, "4C 00 01 00 00 00 00 00", "F3+ 5A+ 00+ 00+ 00+ 07+ 00+ 00"},
    {"4C parameter 2", 2, {"43 00 01"}, {}, "4C 00 02 00 00 00 00 00", "F3+ 5A+ 00+ 00+ 00+ 00+ 00+ 00"},
    {"4D answers FF before a mapping", 2, {"43 00 01"}, {}, "4D 00 00 01 FF FF FF FF",
     "F3+ 5A+ FF+ FF+ FF+ FF+ FF+ FF"},
    {"4D answers the mapping stored last", 2, {"43 00 01", "4D 00 00 01 FF FF FF FF"}, {}, "4D 00 FF FF FF FF FF FF",
     "F3+ 5A+ 00+ 01+ FF+ FF+ FF+ FF"},
    {"44 resets the mapping", 2, {"43 00 01", "4D 00 00 01 FF FF FF FF", "44 00 01 00 00 00 00 00"}, {},
     "4D 00 FF FF FF FF FF FF", "F3+ 5A+ FF+ FF+ FF+ FF+ FF+ FF"},
    {"40 is a full transfer of zeros", 2, {"43 00 01"}, {}, "40 00 00 00 00 00 00 00",
     "F3+ 5A+ 00+ 00+ 00+ 00+ 00+ 00"},
    {"unknown command ends", 2, {}, {}, "50 00", "00"},
    {"LED byte 2 keeps the mode", 2, {"43 00 01", "44 00 02 00 00 00 00 00", "43 00 00 00 00 00 00 00"}, {},
     "42 00 00 00 00 00 00 00", "73+ 5A+ FF+ FF+ 80+ 80+ 80+ 80"},
    {"digital outside config answers 41 also when mapped", 2,
     {"43 00 01", "4D 00 00 01 FF FF FF FF", "44 00 00 00 00 00 00 00", "43 00 00 00 00 00 00 00"}, {},
     "42 00 00 00 00", "41+ 5A+ FF+ FF"},
    {"guncon without a window aims at the corner", 3, {}, {}, "42 00 00 00 00 00 00 00",
     "63+ 5A+ FF+ FF+ 40+ 00+ 10+ 00"},
};

TEST_F(pad_fixture, byte_sequences_of_every_model)
{
    for (const sequence_case& c : sequences) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<pad> p(pad_kind_create(c.model, bindings));
        ASSERT_NE(p, nullptr);
        // Lets go of the keys the previous row held.
        clear_keys();
        p->poll();
        for (const char* before : c.before)
            serial_transfer(*p, 0x01, hex_bytes(before));
        for (int key : c.keys)
            press(key);
        // A second poll is needed, because the keys went down after the first one and a pad takes
        // in the keyboard when it is polled.
        p->poll();
        EXPECT_EQ(serial_transfer(*p, 0x01, hex_bytes(c.send)), c.reply);
    }
}

// 0x81 is the address of the memory cards, so a pad must not respond to it.
TEST_F(pad_fixture, only_the_address_byte_0x01_selects_a_pad)
{
    std::unique_ptr<pad> p(pad_kind_create(0, bindings));
    EXPECT_FALSE(p->select(0x81));
    EXPECT_FALSE(p->select(0x00));
    EXPECT_TRUE(p->select(0x01));
}

// Indexes 0 to 3 exist. Those just outside give null and an unknown tag gives -1, so callers can
// tell a bad setting from a real kind. The loop ties each created pad to the tag in its own table
// row.
TEST_F(pad_fixture, kinds_in_list_order)
{
    EXPECT_EQ(pad_kind_create(4, bindings), nullptr);
    EXPECT_EQ(pad_kind_create(-1, bindings), nullptr);
    EXPECT_EQ(pad_kind_index(0x5044C801), 2);
    EXPECT_EQ(pad_kind_index(0x12345678), -1);
    for (int i = 0; i < pad_kind_count; i++) {
        std::unique_ptr<pad> p(pad_kind_create(i, bindings));
        EXPECT_EQ(p->tag(), pad_kind_table[i].tag);
    }
}

// Command 44 follows the change to config mode. Its fourth byte locks only at 3: with 2 the mode
// is set but stays unlocked. The same pad is used throughout, so the order of the transfers
// counts.
TEST_F(pad_fixture, dualshock_lock_byte)
{
    dualshock p(bindings);
    serial_transfer(p, 0x01, hex_bytes("43 00 01 00 00 00 00 00"));
    serial_transfer(p, 0x01, hex_bytes("44 00 01 02 00 00 00 00"));
    EXPECT_FALSE(p.analog_locked);
    serial_transfer(p, 0x01, hex_bytes("44 00 01 03 00 00 00 00"));
    EXPECT_TRUE(p.analog_locked);
    EXPECT_TRUE(p.analog_mode);
}

// Vertically a point is halved and moved by 16: 300 gives 150 + 16 = 166, and 479 gives 239 + 16 =
// 255 with the half dropped. Horizontally 400 gives 400 * 3 / 5 + 64 = 304, but the last column
// gives 446, not the 447 that rule would lead to.
TEST(guncon, coordinates_of_a_frame_point)
{
    struct {
        int x, y;
        std::uint16_t gun_x, gun_y;
    } cases[] = {{400, 300, 304, 166}, {0, 0, 64, 16}, {639, 479, 446, 255}, {320, 240, 256, 136}};
    for (const auto& c : cases) {
        std::uint16_t x = 0, y = 0;
        guncon_coordinates(c.x, c.y, &x, &y);
        EXPECT_EQ(x, c.gun_x) << c.x;
        EXPECT_EQ(y, c.gun_y) << c.y;
    }
}

// A virtual joystick in slot 0, its rumble captured.
class pad_joystick : public pad_fixture {
protected:
    void SetUp() override
    {
        pad_fixture::SetUp();
        attach_virtual_joystick(4, 8, 0, &device_index, &virtual_pad);
    }
    void TearDown() override
    {
        detach_virtual_joystick(device_index);
        pad_fixture::TearDown();
    }

    int device_index = -1;
    SDL_Joystick* virtual_pad = nullptr;
};

// The entries set here give up their keys; the rest keep the keyboard defaults, with nothing held.
// Axis 3 at 30000 is about 0.92, well past the half that counts as pressed.
TEST_F(pad_joystick, buttons_and_sticks_from_the_joystick)
{
    bindings[11] = {-1, 2, 0, 0};  // Circle: button 2
    bindings[2] = {-1, 3, 0, 1};   // Up: axis 3 above +0.5
    bindings[16] = {-1, 0, 0, 3};  // LStickX: axis 0
    bindings[17] = {-1, 1, 0, 4};  // LStickY: axis 1 reversed
    bindings[18] = {-1, 2, 0, 3};  // RStickX: axis 2
    std::unique_ptr<pad> p(pad_kind_create(1, bindings));
    SDL_JoystickSetVirtualButton(virtual_pad, 2, 1);
    SDL_JoystickSetVirtualAxis(virtual_pad, 0, 32767);
    SDL_JoystickSetVirtualAxis(virtual_pad, 1, 32767);
    SDL_JoystickSetVirtualAxis(virtual_pad, 2, -32768);
    SDL_JoystickSetVirtualAxis(virtual_pad, 3, 30000);
    // Has to come before the pad's poll, which would otherwise see the joystick as it was before
    // these changes.
    joystick_poll();
    p->poll();
    // Right x from axis 2 at full negative, right y unbound, left x full
    // positive, left y reversed.
    EXPECT_EQ(serial_transfer(*p, 0x01, hex_bytes("42 00 00 00 00 00 00 00")), "73+ 5A+ EF+ DF+ 01+ 80+ FF+ 01");
}

// The motors are driven by the transfer itself, without any poll of the pad.
TEST_F(pad_joystick, rumble_reaches_the_joystick)
{
    // The mapping 00 01 assigns the third byte of a poll to the small motor and the fourth to the
    // large one. In 42 00 01 FF the small motor is therefore on and the large one at 255.
    struct {
        const char* what;
        int model;
        std::vector<const char*> before;
        const char* poll;
        int calls;        // rumble calls the poll makes
        // For the small motor alone, 0.3 becomes 3000 of 10000, and 3000 * 65535 / 10000 is 19660
        // after integer division.
        Uint16 strength;  // both motors
    } cases[] = {
        {"analog pad 40 01 starts the motor", 1, {}, "42 00 40 01 00 00 00 00", 1, 0xFFFF},
        {"analog pad other bytes stop it", 1, {}, "42 00 40 00 00 00 00 00", 1, 0},
        {"dualshock without a mapping stays still", 2, {}, "42 00 01 FF 00 00 00 00", 0, 0},
        {"mapped: small motor and large at 255", 2, {"43 00 01", "4D 00 00 01 FF FF FF FF", "43 00 00"},
         "42 00 01 FF 00 00 00 00", 1, 0xFFFF},
        {"mapped: both off", 2, {"43 00 01", "4D 00 00 01 FF FF FF FF", "43 00 00"}, "42 00 00 00 00 00 00 00", 1, 0},
        {"mapped: small motor alone", 2, {"43 00 01", "4D 00 00 01 FF FF FF FF", "43 00 00"},
         "42 00 01 00 00 00 00 00", 1, Uint16(0.3f * 10000) * 0xFFFFu / 10000},
        {"FF x 6 turns rumble off", 2,
         {"43 00 01", "4D 00 00 01 FF FF FF FF", "4D 00 FF FF FF FF FF FF", "43 00 00"}, "42 00 01 FF 00 00 00 00", 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<pad> p(pad_kind_create(c.model, bindings));
        for (const char* before : c.before)
            serial_transfer(*p, 0x01, hex_bytes(before));
        // Reset after the setup transfers, so that only calls made by the poll are counted.
        virtual_rumble::calls = 0;
        // A value that no row expects, so a motor left unset cannot pass as a correct strength.
        virtual_rumble::low = virtual_rumble::high = 0x1234;
        serial_transfer(*p, 0x01, hex_bytes(c.poll));
        SDL_JoystickUpdate();
        EXPECT_EQ(virtual_rumble::calls, c.calls);
        if (c.calls) {
            EXPECT_EQ(virtual_rumble::low, c.strength);
            EXPECT_EQ(virtual_rumble::high, c.strength);
        }
    }
    // The rumble setting off: nothing reaches the joystick.
    std::unique_ptr<pad> p(pad_kind_create(1, bindings));
    // The same poll that runs the motors at full strength in the first row, so the silence can
    // only come from the setting.
    p->rumble_enabled = false;
    virtual_rumble::calls = 0;
    serial_transfer(*p, 0x01, hex_bytes("42 00 40 01 00 00 00 00"));
    EXPECT_EQ(virtual_rumble::calls, 0);
}

} // namespace
