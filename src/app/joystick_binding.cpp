/*
 * Carries the pads' joystick choice between the settings and the joystick layer: binding walks the
 * device list for the saved GUIDs, saving reads back which devices are open. Saving therefore has
 * to happen before the joystick layer is closed.
 */
#include "app/joystick_binding.h"

#include "app/config.h"
#include "win/joystick.h"

#include <cstring>

void bind_joysticks(void* window)
{
    init_joystick(2, window);
    joystick_device* given[2] = {nullptr, nullptr};
    for (int slot = 0; slot < 2; slot++) {
        const pad_config& pad = settings.pads[slot];
        joystick_device* chosen = nullptr;
        if (pad.has_joystick) {
            for (joystick_device* d = joystick_devices; d && !chosen; d = d->next) {
                // Slot 0 is settled first, so of two devices with one GUID slot 1 skips the first
                // and takes the second.
                bool taken = slot == 1 && given[0] == d;
                if (!taken && std::memcmp(d->guid, pad.joystick_guid.data(), 16) == 0)
                    chosen = d;
            }
        }
        given[slot] = chosen;
        joystick_assign(slot, chosen);
    }
}

void save_joystick_guids()
{
    for (int slot = 0; slot < 2; slot++) {
        pad_config& pad = settings.pads[slot];
        joystick_device* device = joystick_is_open(slot) ? joystick_info(slot) : nullptr;
        pad.has_joystick = device != nullptr;
        pad.joystick_guid = {};
        if (device)
            std::memcpy(pad.joystick_guid.data(), device->guid, 16);
    }
}
