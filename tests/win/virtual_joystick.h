#pragma once

// An SDL virtual joystick that the joystick layer opens in slot 0, with the
// rumble the layer sends it captured.

#include "win/joystick.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstring>

struct virtual_rumble {
    static inline Uint16 low = 0, high = 0;
    static inline int calls = 0;
    static int on_rumble(void*, Uint16 l, Uint16 h)
    {
        low = l;
        high = h;
        calls++;
        return 0;
    }
};

// Attaches the joystick, opens the layer for two slots and acquires it;
// detach undoes it all. Failures are the test's (ASSERT inside).
inline void attach_virtual_joystick(int axes, int buttons, int hats, int* device_index, SDL_Joystick** pad)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = Uint16(axes);
    desc.nbuttons = Uint16(buttons);
    desc.nhats = Uint16(hats);
    desc.vendor_id = 0x1234;
    desc.product_id = 0x5678;
    desc.name = "kel virtual pad";
    desc.Rumble = virtual_rumble::on_rumble;
    *device_index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(*device_index, 0) << SDL_GetError();
    ASSERT_TRUE(init_joystick(2, nullptr));
    ASSERT_TRUE(joystick_is_open(0));
    // The device was opened by the slot: the virtual one is reached through it.
    *pad = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(*device_index));
    ASSERT_NE(*pad, nullptr);
    joystick_acquire();
    virtual_rumble::calls = 0;
}

inline void detach_virtual_joystick(int device_index)
{
    close_joystick();
    SDL_JoystickDetachVirtual(device_index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}
