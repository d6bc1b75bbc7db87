#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The system's sound output devices and the conversions of the stream's
// controls. Devices come from SDL's enumeration; a device is known in
// "kel.ini" by a GUID, a 128-bit hash of its SDL name. The first entry is the
// system's default device, which has no GUID.

using sound_guid = std::array<std::uint8_t, 16>;

struct sound_device_entry {
    std::optional<sound_guid> guid; // none for the default device
    std::string description;
    std::string sdl_name;           // empty for the default device
    sound_device_entry* next = nullptr;
};

// The devices in enumeration order, filled on first need and kept until the
// program ends.
extern sound_device_entry* sound_device_list;
// The device the stream opens; the shell sets it before sound_init.
extern sound_device_entry* sound_device;

// The GUID of an SDL device name.
sound_guid sound_device_guid(const std::string& sdl_name);
// Fills the list when it is empty; the first entry whose GUID equals the
// given one, or none. The default device's entry never matches.
sound_device_entry* find_sound_device(const sound_guid& guid);
// Empties the list so that the next use enumerates again.
void sound_device_list_free();

// Starts SDL's audio for the chosen device; 0 on success, else non-zero after
// printing "sound: <reason>\n" (the program then runs without sound).
int sound_init();
// Stops SDL's audio; every stream must be deleted first.
void sound_shutdown();
bool sound_initialised();

// A linear volume as an attenuation in hundredths of a decibel (1.0: 0,
// 0.5: -602, 0 or less: -10000).
std::int32_t sound_volume_attenuation(float volume);
// A pan from -1 (left) to 1 (right) in hundredths of a decibel, negative
// attenuating the right channel (-0.5: -602, 0.5: 602).
std::int32_t sound_pan_value(float pan);

// What one lock of the ring covers: bytes from the write position, and the
// write position after it.
struct sound_lock_span {
    std::uint32_t bytes;
    std::uint32_t new_position;
};
// The lock's arithmetic: write up to lead bytes ahead of the device's write
// cursor, at least minimum bytes unless that far ahead already; a stream that
// ran ahead locks nothing and steps back to the target.
sound_lock_span sound_lock_range(std::uint32_t write_position, std::uint32_t ring_size, std::uint32_t lead,
                                 std::uint32_t cursor, std::uint32_t minimum);
