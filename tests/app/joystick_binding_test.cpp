// Binding the pads' joysticks by GUID, with SDL's virtual joysticks.
#include "app/config.h"
#include "app/joystick_binding.h"
#include "win/joystick.h"

#include <SDL.h>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

class joystick_binding : public testing::Test {
protected:
    void SetUp() override
    {
        settings = kel_config{};
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    }
    void TearDown() override
    {
        // The order matters: the pads' devices are closed while SDL still knows them, then the
        // virtual ones are detached, and the subsystem goes last.
        close_joystick();
        for (int index : attached_)
            SDL_JoystickDetachVirtual(index);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }

    // Attaches a virtual controller; answers its GUID.
    guid_bytes attach(const char* name, Uint16 product)
    {
        SDL_VirtualJoystickDesc desc;
        // Zeroing leaves the optional callbacks null, and the version field tells SDL which layout
        // of the structure it is given.
        std::memset(&desc, 0, sizeof desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 2;
        desc.nbuttons = 4;
        desc.vendor_id = 0x1234;
        // Vendor and product go into SDL's GUID. Different products therefore give different
        // GUIDs, while the same name and product give equal ones, as the twin test needs.
        desc.product_id = product;
        desc.name = name;
        int index = SDL_JoystickAttachVirtualEx(&desc);
        // An ASSERT would need a function that returns void, so a failure here is recorded and the
        // helper goes on.
        EXPECT_GE(index, 0) << SDL_GetError();
        attached_.push_back(index);
        SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(index);
        guid_bytes out;
        std::memcpy(out.data(), guid.data, 16);
        return out;
    }

    static guid_bytes slot_guid(int slot)
    {
        // A closed slot gives all zeros, so comparing it with an attached device's GUID fails
        // cleanly and no missing device is read.
        guid_bytes out{};
        if (joystick_device* d = joystick_is_open(slot) ? joystick_info(slot) : nullptr)
            std::memcpy(out.data(), d->guid, 16);
        return out;
    }

    // SDL's device indices in the order of attaching, kept for TearDown.
    std::vector<int> attached_;
};

TEST_F(joystick_binding, each_pad_gets_the_device_of_its_guid)
{
    guid_bytes a = attach("kel pad a", 1);
    guid_bytes b = attach("kel pad b", 2);
    ASSERT_NE(a, b);
    // Both orders, so that neither can come from the order of enumeration.
    for (int swap = 0; swap < 2; swap++) {
        guid_bytes first = swap ? b : a, second = swap ? a : b;
        settings.pads[0].joystick_guid = first;
        settings.pads[1].joystick_guid = second;
        // The second round binds while the first round's devices are still open, so binding must
        // also replace what a pad already holds.
        bind_joysticks(nullptr);
        EXPECT_EQ(slot_guid(0), first);
        EXPECT_EQ(slot_guid(1), second);

        // Wipes the pads' settings, so the values checked next can only come from the open
        // devices.
        settings.pads[0] = settings.pads[1] = pad_config{};
        save_joystick_guids();
        EXPECT_TRUE(settings.pads[0].has_joystick);
        EXPECT_EQ(settings.pads[0].joystick_guid, first);
        EXPECT_EQ(settings.pads[1].joystick_guid, second);
    }
}

TEST_F(joystick_binding, a_pad_without_a_matching_device_gets_none)
{
    guid_bytes a = attach("kel pad a", 1);
    settings.pads[0].has_joystick = false;  // "NULL" in kel.ini
    // The GUID matches the attached device on purpose: the cleared flag alone must keep the pad
    // without a joystick.
    settings.pads[0].joystick_guid = a;
    settings.pads[1].joystick_guid = {};    // no key: a GUID no device has
    bind_joysticks(nullptr);
    EXPECT_FALSE(joystick_is_open(0));
    EXPECT_FALSE(joystick_is_open(1));

    // Saving records what is open, not what was asked for, so pad 0 loses the GUID it was given
    // above.
    save_joystick_guids();
    for (const pad_config& pad : settings.pads) {
        EXPECT_FALSE(pad.has_joystick);
        EXPECT_EQ(pad.joystick_guid, guid_bytes{});
    }
}

// Two controllers of one model share their GUID; each pad still gets its own.
TEST_F(joystick_binding, identical_controllers_go_to_both_pads)
{
    guid_bytes a = attach("kel twin", 7);
    guid_bytes a2 = attach("kel twin", 7);
    // The test means nothing unless SDL really gives both controllers the same GUID.
    ASSERT_EQ(a, a2);
    settings.pads[0].joystick_guid = a;
    settings.pads[1].joystick_guid = a;
    bind_joysticks(nullptr);
    ASSERT_TRUE(joystick_is_open(0));
    ASSERT_TRUE(joystick_is_open(1));
    // The GUIDs cannot tell the twins apart, so the device pointers are compared to show that one
    // controller was not opened for both pads.
    EXPECT_NE(joystick_info(0), joystick_info(1));
}

} // namespace
