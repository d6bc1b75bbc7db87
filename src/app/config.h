#pragma once

#include "ps1/pad_bindings.h"

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

class ini_file;

inline constexpr int hotkey_count = 16;

// The hotkeys in the order of their records, each named "Key%s" in "kel.ini".
enum hotkey : int {
    hotkey_status_display,
    hotkey_mute,
    hotkey_inc_volume,
    hotkey_dec_volume,
    hotkey_inc_xa_volume,
    hotkey_dec_xa_volume,
    hotkey_sound_status,
    hotkey_fast_forward,
    hotkey_show_vram,
    hotkey_inc_gamma,
    hotkey_dec_gamma,
    hotkey_inc_brightness,
    hotkey_dec_brightness,
    hotkey_inc_contrast,
    hotkey_dec_contrast,
    hotkey_screenshot,
};

inline constexpr const char* hotkey_names[hotkey_count] = {
    "StatusDisplay", "Mute", "IncVolume", "DecVolume", "IncXAVolume", "DecXAVolume",
    "SoundStatus", "FastForward", "ShowVram", "IncGamma", "DecGamma", "IncBrightness",
    "DecBrightness", "IncContrast", "DecContrast", "ScreenShot",
};

using guid_bytes = std::array<uint8_t, 16>;

// The settings of one controller port.
struct pad_config {
    binding_table bindings;
    guid_bytes joystick_guid{};
    bool has_joystick = true;
    bool rumble = true;
};

// Every setting of "kel.ini". The values are process-wide: the subsystems read
// them directly and the configuration pages copy them into their controls and
// back. Scan codes and counts are kept as read, also when out of range; their
// users check them where they use them.
struct kel_config {
    kel_config();

    // Paths
    std::string save_state_path = "saves";
    std::string memory_card_path = "cards";
    std::string cd_image_path = "cdimages";
    std::string screenshots_path = "screenshots";
    // BIOS images of the PS1 and the PS2 machine
    std::string bios_path[2] = {"bios/scph1001.bin", "bios/scph39001.bin"};

    // Input
    pad_config pads[2];
    int32_t hotkeys[hotkey_count];

    // Controllers: the pad-kind number of each port's controller, -1 for none.
    int32_t controller_type[2] = {-1, -1};
    // Cards: the memory-card file of each slot, empty for none.
    std::string card_file[2];

    // MainWindow
    int32_t window_x = INT_MIN;  // INT_MIN: the system places the window
    int32_t window_y = INT_MIN;

    // Sound
    std::optional<guid_bytes> sound_device;  // the device to choose, none for the first
    int32_t frequency = 44100;
    bool frequency_auto = true;
    bool sound_sync = true;
    bool reverb = true;
    bool interpolate = true;
    int32_t latency = 20;     // ms
    int32_t xa_latency = 20;  // ms

    // Graphics
    bool bilinear_interpolation = true;
    bool frame_skip = true;
    bool sleep_when_idle = true;
    bool pause_when_defocused = true;
    bool status_icons = false;
    int32_t ntsc_width = -1, ntsc_height = -1, ntsc_refresh = -1;  // -1: automatic
    int32_t pal_width = -1, pal_height = -1, pal_refresh = -1;
    bool fullscreen_vsync = true;
    bool windowed_sync = true;
    float gamma = 1.0f;
    float brightness = 0.0f;
    float contrast = 0.0f;
    int32_t screenshot_format = 0;    // 0 png, 1 jpg, 2 bmp
    int32_t fullscreen_adapter = -1;  // -1: the window's monitor

    // CDROM
    int32_t cdrom_driver = -1;  // -1 automatic, 0 DeviceIoControl, 1 ASPI
};

// The settings of this process.
extern kel_config settings;

// Where "kel.ini" lives: beside the program file, or in the current folder when
// only there a file of that name exists.
std::string config_path(const std::string& program_folder);
// The folder of the running program file.
std::string program_folder();

// Reads every setting from the profile into the settings and writes each key
// that has a default back into the profile, with the value read or the default.
void load_config(ini_file& ini, kel_config& config);
// Writes every setting into the profile.
void save_config(ini_file& ini, const kel_config& config);

// Reads the file into the settings and writes the file back; false when the
// file could not be written. The console tells of the first failed write.
bool load_config(const std::string& path, kel_config& config);
bool save_config(const std::string& path, const kel_config& config);
