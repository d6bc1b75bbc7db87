#pragma once

struct sound_device_entry;

// The shell's side of the sound: the "Sound" settings handed to the SPU, the
// output device chosen at start-up, the stream's controls for the hotkeys and
// the pause, and a change of device, frequency or latency.

// Gives the SPU the Sound settings, its hotkeys and the stream it writes
// into; before the machine is built.
void apply_sound_settings();
// The device the "Device" setting names, else the first one enumerated;
// starts the sound output on it. False when the output cannot start (the
// program then runs without sound).
bool open_sound_output();
// Stops the sound output; after the machine is gone.
void close_sound_output();
// Connects the mute, volume, play and stop controls of the SPU's stream.
void connect_sound_hooks();
// After the Sound page changed the device (null: the first one), the
// frequency or the latency (ms): the output and the SPU's stream follow.
void reconfigure_sound(sound_device_entry* device, int frequency, int latency);
