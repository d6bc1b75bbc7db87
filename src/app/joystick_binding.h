#pragma once

// The joysticks of the two pads, kept in "kel.ini" by their GUIDs.

// Opens the joystick layer for the two pads and the window, and gives each pad
// that asks for a joystick the device with its GUID, or none when no device
// matches; a pad that asks for none gets none. A GUID names a model, so two
// identical controllers share it: a device already given to pad 1 is not
// given to pad 2 as well.
void bind_joysticks(void* window);

// Keeps the GUID of each pad's open device for "kel.ini" (and that the pad has
// one); a pad without an open device keeps none.
void save_joystick_guids();
