// Joysticks through SDL's virtual joysticks.
#include "win/joystick.h"
#include "win/mem_stream.h"
#include "win/virtual_joystick.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The tests find the virtual device in slot 0, while slot 1 stays without one. State set on the
// virtual pad reaches the joystick functions at the next joystick_poll, so a test sets, polls and
// then checks.
class joystick : public testing::Test {
protected:
    // More axes and buttons than a record holds.
    void SetUp() override { attach_virtual_joystick(12, 40, 6, &device_index, &virtual_pad); }
    void TearDown() override { detach_virtual_joystick(device_index); }
    // One call is one poll, so two calls in a row give the pair of states from which an edge is
    // told.
    void hat(Uint8 value)
    {
        SDL_JoystickSetVirtualHat(virtual_pad, 0, value);
        joystick_poll();
    }

    int device_index = -1;
    SDL_Joystick* virtual_pad = nullptr;
};

TEST_F(joystick, button_edges)
{
    // This poll records the button as up, the state against which the later press counts as an
    // edge.
    joystick_poll();
    EXPECT_FALSE(joystick_held(0, 3));
    SDL_JoystickSetVirtualButton(virtual_pad, 3, 1);
    joystick_poll();
    EXPECT_TRUE(joystick_held(0, 3));
    EXPECT_TRUE(joystick_pressed(0, 3));
    // Nothing changed on the device, yet the poll ends the edge: pressed holds for a single poll,
    // held for as long as the button is down.
    joystick_poll();
    EXPECT_TRUE(joystick_held(0, 3));
    EXPECT_FALSE(joystick_pressed(0, 3));
    SDL_JoystickSetVirtualButton(virtual_pad, 3, 0);
    joystick_poll();
    EXPECT_FALSE(joystick_held(0, 3));
    EXPECT_FALSE(joystick_pressed(0, 3));
    // The slot without a device, and slots outside the range.
    EXPECT_FALSE(joystick_held(1, 3));
    EXPECT_FALSE(joystick_held(2, 3));
    EXPECT_FALSE(joystick_held(-1, 3));
}

TEST_F(joystick, tables_hold_what_the_device_reports_up_to_their_size)
{
    // The device has 40 buttons and 12 axes, but the counts stop at the 32 and 8 that a record
    // holds, so a loop up to these counts stays inside it.
    EXPECT_EQ(joystick_buttons(0), 32);
    EXPECT_EQ(joystick_axes(0), 8);
    EXPECT_EQ(joystick_buttons(1), 0);
    // Button 35 exists on the device but not in the record.
    SDL_JoystickSetVirtualButton(virtual_pad, 35, 1);
    SDL_JoystickSetVirtualAxis(virtual_pad, 10, 32767);
    joystick_poll();
    EXPECT_FALSE(joystick_held(0, 35));
    EXPECT_EQ(joystick_axis(0, 10), 0.0f);
    // Axis 8 is the first index past the record; axis 10, driven to its full value above, must not
    // show through either.
    EXPECT_EQ(joystick_axis(0, 8), 0.0f);
}

// The codes are hundredths of a degree clockwise from up, 4500 for each eighth of a turn. Up is 0,
// so a centred hat needs a code of its own. A diagonal holds two of the direction buttons at once.
TEST_F(joystick, hats_as_pov_codes)
{
    struct hat_case {
        Uint8 hat;
        uint32_t pov;
        bool up, down, left, right;
    } cases[] = {
        {SDL_HAT_CENTERED, joystick_pov_centred, false, false, false, false},
        {SDL_HAT_UP, 0, true, false, false, false},
        {SDL_HAT_RIGHTUP, 4500, true, false, false, true},
        {SDL_HAT_RIGHT, 9000, false, false, false, true},
        {SDL_HAT_RIGHTDOWN, 13500, false, true, false, true},
        {SDL_HAT_DOWN, 18000, false, true, false, false},
        {SDL_HAT_LEFT, 27000, false, false, true, false},
        {SDL_HAT_LEFTUP, 31500, true, false, true, false},
    };
    for (const hat_case& c : cases) {
        hat(c.hat);
        EXPECT_EQ(joystick_current(0)->povs[0], c.pov) << int(c.hat);
        EXPECT_EQ(joystick_held(0, joystick_hat_up), c.up) << int(c.hat);
        EXPECT_EQ(joystick_held(0, joystick_hat_down), c.down) << int(c.hat);
        EXPECT_EQ(joystick_held(0, joystick_hat_left), c.left) << int(c.hat);
        EXPECT_EQ(joystick_held(0, joystick_hat_right), c.right) << int(c.hat);
    }
    // Edges: up is pressed when the hat turns from right to right-up, not after.
    hat(SDL_HAT_RIGHT);
    hat(SDL_HAT_RIGHTUP);
    EXPECT_TRUE(joystick_pressed(0, joystick_hat_up));
    EXPECT_FALSE(joystick_pressed(0, joystick_hat_right));
    hat(SDL_HAT_RIGHTUP);
    EXPECT_FALSE(joystick_pressed(0, joystick_hat_up));
}

TEST(pov, vectors)
{
    // Both start at 1, so the zeros expected for a centred hat must really be written.
    int x = 1, y = 1;
    pov_to_xy(joystick_pov_centred, &x, &y, 32768);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    pov_to_xy(0, &x, &y, 32768);
    EXPECT_EQ(x, 0);
    // Up is negative y, and the last argument sets the length of the vector.
    EXPECT_EQ(y, -32768);
    pov_to_xy(9000, &x, &y, 32768);
    EXPECT_EQ(x, 32768);
    EXPECT_EQ(y, 0);
}

TEST_F(joystick, axes_scaled_to_minus_one_to_one)
{
    SDL_JoystickSetVirtualAxis(virtual_pad, 0, -32768);
    SDL_JoystickSetVirtualAxis(virtual_pad, 1, 32767);
    SDL_JoystickSetVirtualAxis(virtual_pad, 2, 0);
    joystick_poll();
    EXPECT_FLOAT_EQ(joystick_axis(0, 0), -1.0f);
    EXPECT_FLOAT_EQ(joystick_axis(0, 1), 1.0f);
    // A linear map of -32768..32767 onto -1..1 has no raw value for the exact centre: 0 lands at 2
    // * 32768 / 65535 - 1, about 0.000015, so the test allows a tolerance.
    EXPECT_NEAR(joystick_axis(0, 2), 0.0f, 0.0001f);
    // A range of 0..65535 as a driver may report it.
    joystick_set_range(0, 3, 0, 65535);
    SDL_JoystickSetVirtualAxis(virtual_pad, 3, 32767);
    joystick_poll();
    // 2 * 32767 / 65535 - 1 is -1/65535, about -0.000015. With the earlier range the same raw
    // value would read as 1.
    EXPECT_NEAR(joystick_axis(0, 3), -0.000015f, 0.000001f);
    // A range of zero width reads as centred instead of dividing by zero.
    joystick_set_range(0, 4, 100, 100);
    SDL_JoystickSetVirtualAxis(virtual_pad, 4, 100);
    joystick_poll();
    EXPECT_EQ(joystick_axis(0, 4), 0.0f);
    EXPECT_EQ(joystick_axis(1, 0), 0.0f);
}

TEST_F(joystick, rumble_reaches_the_device)
{
    ASSERT_TRUE(joystick_has_rumble(0));
    joystick_rumble(0, 1.0f);
    EXPECT_EQ(virtual_rumble::low, 0xFFFF);
    EXPECT_EQ(virtual_rumble::high, 0xFFFF);
    joystick_rumble(0, 0.5f);
    // 0.5 * 65535 is 32767.5, and the fraction is cut off, which gives 0x7FFF and not 0x8000.
    EXPECT_EQ(virtual_rumble::low, 0x7FFF);
    joystick_rumble(0, 0.0f);
    EXPECT_EQ(virtual_rumble::low, 0);
    // Strength 0 goes to the device like any other and counts as the third call; without it a
    // running motor would not be told to stop.
    EXPECT_EQ(virtual_rumble::calls, 3);
    // Unacquired joysticks do not rumble.
    joystick_unacquire();
    joystick_rumble(0, 1.0f);
    EXPECT_EQ(virtual_rumble::calls, 3);
}

TEST_F(joystick, unacquired_reads_as_nothing_pressed)
{
    SDL_JoystickSetVirtualButton(virtual_pad, 0, 1);
    SDL_JoystickSetVirtualAxis(virtual_pad, 0, 32767);
    hat(SDL_HAT_UP);
    EXPECT_TRUE(joystick_held(0, 0));
    joystick_unacquire();
    // The button, axis and hat are still set on the device. The poll has to clear the records by
    // itself, since no release arrives.
    joystick_poll();
    EXPECT_FALSE(joystick_held(0, 0));
    EXPECT_FALSE(joystick_pressed(0, 0));
    EXPECT_FALSE(joystick_held(0, joystick_hat_up));
    EXPECT_FALSE(joystick_pressed(0, joystick_hat_up));
    EXPECT_NEAR(joystick_axis(0, 0), 0.0f, 0.0001f);
    joystick_acquire();
    joystick_poll();
    // The poll before this one recorded the button as up, so a button held across the acquire
    // counts as a new press.
    EXPECT_TRUE(joystick_pressed(0, 0));
}

TEST_F(joystick, poll_writes_the_current_records_to_a_stream)
{
    SDL_JoystickSetVirtualButton(virtual_pad, 2, 1);
    SDL_JoystickSetVirtualAxis(virtual_pad, 1, -32768);
    mem_outfile out;
    joystick_poll(&out);
    joystick_poll(&out);
    // A poll writes 80 bytes for slot 0 and then 80 for slot 1, with or without a device there, so
    // two polls make 320.
    ASSERT_EQ(out.tell(), 4u * 80);
    joystick_record first, empty_slot;
    std::memcpy(&first, out.start, 80);
    std::memcpy(&empty_slot, out.start + 80, 80);
    EXPECT_EQ(first.buttons[2], 0x80);
    // The record keeps the raw axis value; scaling to -1..1 happens in joystick_axis.
    EXPECT_EQ(first.axes[1], -32768);
    EXPECT_EQ(first.povs[0], joystick_pov_centred);
    EXPECT_EQ(empty_slot.buttons[2], 0);
    // An empty slot needs the centred code, because a zeroed pov would mean up.
    EXPECT_EQ(empty_slot.povs[0], joystick_pov_centred);
}

TEST_F(joystick, device_list_and_guid)
{
    ASSERT_NE(joystick_devices, nullptr);
    joystick_device* device = joystick_info(0);
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->name, "kel virtual pad");
    SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(device_index);
    EXPECT_EQ(std::memcmp(device->guid, guid.data, 16), 0);
    // As "kel.ini" keeps it: two hex digits per byte in memory order, with
    // the vendor and product ids little-endian at bytes 4 and 8.
    char text[33];
    for (int i = 0; i < 16; i++)
        std::snprintf(text + 2 * i, 3, "%02x", device->guid[i]);
    // Two digits per byte put byte 4 at position 8 and byte 8 at position 16. "3412" is thus the
    // id 0x1234 with its low byte first, and "7856" is 0x5678.
    EXPECT_EQ(std::string(text).substr(8, 4), "3412");
    EXPECT_EQ(std::string(text).substr(16, 4), "7856");
    // Re-binding a slot: none closes it, the record closes too.
    joystick_assign(0, nullptr);
    EXPECT_FALSE(joystick_is_open(0));
    EXPECT_EQ(joystick_info(0), nullptr);
    // The device pointer was taken while slot 0 was open and is used again after that slot closed,
    // so it must not belong to the slot.
    joystick_assign(1, device);
    EXPECT_TRUE(joystick_is_open(1));
}

} // namespace
