/*
 * Moves the settings between a kel_config and the profile "kel.ini". Loading goes through a loader
 * that gives each missing key its default and writes the value back into the ini_file in memory,
 * and the path version then saves that file, so a first run leaves a profile filled with defaults.
 * Saving reads the file again, replaces the known keys and writes it out. Both directions take
 * their numbered key names from one table and must agree on sections, keys and special values such
 * as -1.
 */
#include "app/config.h"

#include "ps1/pad_kinds.h"
#include "win/ini_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

// The program-wide settings. Its constructor runs during static initialisation and reads the
// default key tables below; they are constexpr, so they already hold their values by then.
kel_config settings;

namespace {

// Default keyboard codes of pad 1's bindings; pad 2 starts unbound.
constexpr int32_t pad1_default_keys[pad_binding_count] = {
    57, 28, 200, 205, 208, 203, 29, 157, 42, 54, 30, 31, 44, 45, -1, -1, -1, -1, -1, -1,
};

// Indexed like hotkey_names: entry i is the default for the key named after hotkey i, so the two
// tables must keep the same order.
constexpr int32_t hotkey_default_keys[hotkey_count] = {
    0x0F, 0x9C, 0x4E, 0x4A, 0xD1, 0xC9, 0xB5, 0x0E, 0x57, 0x49, 0x51, 0x48, 0x50, 0x47, 0x4F, 0x58,
};

// Text values are read as into a buffer of 1,024 bytes.
constexpr size_t text_limit = 1023;

// Entry i here, in path_defaults and in path_setting must mean the same folder; a new path has to
// be added to all three at the same place, and to the loops that count to 4.
const char* const path_keys[4] = {"SaveStatePath", "MemoryCardPath", "CDImagePath", "ScreenShotsPath"};
const char* const path_defaults[4] = {"saves", "cards", "cdimages", "screenshots"};
// Index 0 belongs to the key "PS1" and index 1 to "PS2".
const char* const bios_defaults[2] = {"bios/scph1001.bin", "bios/scph39001.bin"};

// The setting of path_keys[i], of a configuration to fill or to write.
template <typename config_type>
auto* path_setting(config_type& config, int i)
{
    // The decltype makes these pointers to const when the configuration is const, so one function
    // serves both load_config, which assigns through the result, and save_config, which only
    // reads. The index must be 0 to 3.
    decltype(&config.save_state_path) paths[4] = {&config.save_state_path, &config.memory_card_path,
                                                  &config.cd_image_path, &config.screenshots_path};
    return paths[i];
}

// The format takes the number first and the name second. One with only %d ignores the name:
// "Card%d" with 2 gives "Card2". A result over 63 characters is cut.
std::string key_name(const char* format, int n, const char* name = "")
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, n, name);
    return buffer;
}

// The names of the keys that are numbered by pad, port or slot, made once:
// every load and save of the profile goes through all of them.
struct numbered_keys {
    struct pad {
        std::string joystick_device, rumble;
        std::string key[pad_binding_count], joy_type[pad_binding_count], joy_def[pad_binding_count];
    } pads[2];
    std::string hotkeys[hotkey_count];
    std::string controller_type[2], card[2], bios[2];
};

const numbered_keys& key_names()
{
    // Filled by the lambda on the first call and kept until the program ends, so callers may hold
    // references into it.
    static const numbered_keys names = [] {
        numbered_keys k;
        for (int i = 0; i < 2; i++) {
            numbered_keys::pad& p = k.pads[i];
            // Indices count from 0 but key names from 1: pads[0] holds "JoystickDevice1". Changing
            // this would lose the settings in existing profiles.
            p.joystick_device = key_name("JoystickDevice%d", i + 1);
            p.rumble = key_name("Joy%dRumble", i + 1);
            for (int b = 0; b < pad_binding_count; b++) {
                p.key[b] = key_name("Key%d%s", i + 1, pad_binding_names[b]);
                p.joy_type[b] = key_name("Joy%d%sType", i + 1, pad_binding_names[b]);
                p.joy_def[b] = key_name("Joy%d%sDef", i + 1, pad_binding_names[b]);
            }
            k.controller_type[i] = key_name("Controller%dType", i + 1);
            k.card[i] = key_name("Card%d", i + 1);
            k.bios[i] = key_name("PS%d", i + 1);
        }
        for (int i = 0; i < hotkey_count; i++)
            k.hotkeys[i] = std::string("Key") + hotkey_names[i];
        return k;
    }();
    return names;
}

std::string float_text(float value)
{
    // Fixed six decimals, whatever the locale the window system chose.
    char buffer[64];
    // 1.0 becomes "1.000000". The largest float needs 39 digits, a point, six decimals and perhaps
    // a sign, 47 characters, so 64 are enough.
    std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        return "0.000000";
    // to_chars writes no terminator; the length comes from its end pointer.
    return std::string(buffer, r.ptr);
}

// The float at the start of the text; none when there is no finite number.
std::optional<float> parse_float(std::string_view text)
{
    // from_chars accepts a leading minus but not a plus, so the plus is dropped first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    float value = 0;
    std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", which isfinite turns away. Text after the number is
    // ignored: "1.5x" gives 1.5.
    if (r.ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string hex_text(const guid_bytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        // High half first, so 0x3f becomes "3f" and a 16-byte GUID 32 characters.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Returns a GUID only for a value of exactly 16 bytes. `present` tells the two failures apart:
// false when read_ini_hex finds no value, true when it finds one of another length. Callers that
// do not care pass null.
std::optional<guid_bytes> read_guid(const ini_file& ini, const char* section, const std::string& key,
                                    bool* present)
{
    std::optional<std::vector<uint8_t>> bytes = read_ini_hex(ini, key, section);
    if (present)
        *present = bytes.has_value();
    if (!bytes || bytes->size() != 16)
        return std::nullopt;
    guid_bytes guid;
    std::copy(bytes->begin(), bytes->end(), guid.begin());
    return guid;
}

// Reading and writing back one key at load time.
class loader {
public:
    explicit loader(ini_file& ini) : ini_(ini) {}

    std::string text(const char* section, std::string_view key, const char* fallback)
    {
        return ini_.read_write_string(section, key, fallback, text_limit);
    }

    int32_t integer(const char* section, std::string_view key, int32_t fallback)
    {
        return ini_.read_write_int(section, key, fallback);
    }

    bool flag(const char* section, std::string_view key, bool fallback)
    {
        // Any number but 0 counts as true, so a 2 in the file reads as on.
        return integer(section, key, fallback ? 1 : 0) != 0;
    }

    // A float kept as text: written back as read, parsed when not empty.
    float number(const char* section, const char* key, float fallback)
    {
        // The default goes in as text, so that a missing key is stored in the same six-decimal
        // form save_config writes. Empty or unreadable text gives the default as a number.
        std::string value = text(section, key, float_text(fallback).c_str());
        if (value.empty())
            return fallback;
        return parse_float(value).value_or(fallback);
    }

private:
    // A reference, so that what is written back lands in the caller's ini_file, which has to
    // outlive the loader.
    ini_file& ini_;
};

} // namespace

// Gives the settings their key defaults before any profile is read. The -1, the pad's own number
// and the 0 match what load_config gives a binding whose joystick keys are missing: no input, its
// own slot and type 0.
kel_config::kel_config()
{
    for (int pad = 0; pad < 2; pad++) {
        for (int b = 0; b < pad_binding_count; b++)
            pads[pad].bindings[b] = {pad == 0 ? pad1_default_keys[b] : -1, -1, pad, 0};
    }
    for (int i = 0; i < hotkey_count; i++)
        hotkeys[i] = hotkey_default_keys[i];
}

std::string program_folder()
{
    char buffer[4096];
    // readlink adds no terminator, so the string is built from the returned length. A failure
    // falls back to the current folder.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    std::string path(buffer, size_t(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/opt/kel/bin" gives "/opt/kel". For a program right under the root the slash itself is
    // kept, as cutting there would leave an empty path.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string config_path(const std::string& folder)
{
    // A folder that already ends in a slash, such as the root, gets no second one.
    std::string beside = folder + (folder.ends_with('/') ? "" : "/") + "kel.ini";
    struct stat st;
    // The current folder's file is used only when there is none beside the program. When neither
    // exists the path beside the program is returned, so that is where a new profile is written.
    if (::stat(beside.c_str(), &st) != 0 && ::stat("kel.ini", &st) == 0)
        return "kel.ini";
    return beside;
}

// Fills every setting from the ini_file and stores the defaults of missing keys in it. The card
// files and the two device GUIDs are only read, so loading adds no entries for them.
void load_config(ini_file& ini, kel_config& config)
{
    loader load(ini);
    const numbered_keys& names = key_names();

    for (int i = 0; i < 4; i++) {
        std::string* setting = path_setting(config, i);
        *setting = load.text("Paths", path_keys[i], path_defaults[i]);
    }
    for (int i = 0; i < 2; i++)
        config.bios_path[i] = load.text("BIOS", names.bios[i], bios_defaults[i]);

    for (int pad = 0; pad < 2; pad++) {
        pad_config& p = config.pads[pad];
        const numbered_keys::pad& keys = names.pads[pad];
        bool present = false;
        // Three outcomes: a full GUID selects that joystick, a value of another length means no
        // joystick, and a missing key is treated as a joystick still to be found.
        std::optional<guid_bytes> guid = read_guid(ini, "Input", keys.joystick_device, &present);
        if (guid) {
            p.joystick_guid = *guid;
            p.has_joystick = true;
        } else if (present) {
            p.joystick_guid = {};
            p.has_joystick = false;
        } else {
            // No key: the slot keeps asking for a joystick, with a GUID no device has.
            p.joystick_guid = {};
            p.has_joystick = true;
        }
        for (int b = 0; b < pad_binding_count; b++)
            p.bindings[b].key = load.integer("Input", keys.key[b], pad == 0 ? pad1_default_keys[b] : -1);
        for (int b = 0; b < pad_binding_count; b++) {
            binding_record& r = p.bindings[b];
            r.joystick_type = load.integer("Input", keys.joy_type[b], 0);
            r.joystick_input = load.integer("Input", keys.joy_def[b], -1);
            // The slot is not kept in the profile; a binding always refers to its own pad's
            // joystick.
            r.joystick_slot = pad;
        }
        p.rumble = load.flag("Input", keys.rumble, true);
    }
    for (int i = 0; i < hotkey_count; i++)
        config.hotkeys[i] = load.integer("Input", names.hotkeys[i], hotkey_default_keys[i]);

    for (int port = 0; port < 2; port++) {
        int32_t type = load.integer("Controllers", names.controller_type[port], -1);
        // A number that names no pad kind gives the port no controller.
        config.controller_type[port] = type >= 0 && type < pad_kind_count ? type : -1;
    }

    for (int slot = 0; slot < 2; slot++) {
        // read_string takes no length, so the limit the loader applies to other texts is applied
        // by hand here.
        std::string file = ini.read_string("Cards", names.card[slot], "");
        if (file.size() > text_limit)
            file.resize(text_limit);
        config.card_file[slot] = file;
    }

    // INT_MIN is the default when no position is stored, as -1 could be a real coordinate.
    config.window_x = load.integer("MainWindow", "XPosition", INT_MIN);
    config.window_y = load.integer("MainWindow", "YPosition", INT_MIN);

    int32_t frequency = load.integer("Sound", "Frequency", -1);
    // -1 in the file means automatic. The setting then holds 44100 with the flag set, and
    // save_config writes -1 again, so the choice does not turn into a fixed 44100.
    config.frequency_auto = frequency == -1;
    config.frequency = config.frequency_auto ? 44100 : frequency;
    config.sound_sync = load.flag("Sound", "Sync", true);
    config.reverb = load.flag("Sound", "Reverb", true);
    config.interpolate = load.flag("Sound", "Interpolate", true);
    config.latency = load.integer("Sound", "Latency", 20);
    config.xa_latency = load.integer("Sound", "XALatency", 20);
    config.sound_device = read_guid(ini, "Sound", "Device", nullptr);

    config.bilinear_interpolation = load.flag("Graphics", "BilinearInterpolation", true);
    config.frame_skip = load.flag("Graphics", "FrameSkip", true);
    config.sleep_when_idle = load.flag("Graphics", "SleepWhenIdle", true);
    config.pause_when_defocused = load.flag("Graphics", "PauseWhenDefocused", true);
    config.status_icons = load.flag("Graphics", "StatusIcons", false);
    config.ntsc_width = load.integer("Graphics", "NTSCWidth", -1);
    config.ntsc_height = load.integer("Graphics", "NTSCHeight", -1);
    config.ntsc_refresh = load.integer("Graphics", "NTSCRefresh", -1);
    config.pal_width = load.integer("Graphics", "PALWidth", -1);
    config.pal_height = load.integer("Graphics", "PALHeight", -1);
    config.pal_refresh = load.integer("Graphics", "PALRefresh", -1);
    config.fullscreen_vsync = load.flag("Graphics", "FullscreenVSync", true);
    config.windowed_sync = load.flag("Graphics", "WindowedSync", true);
    config.gamma = load.number("Graphics", "Gamma", 1.0f);
    config.brightness = load.number("Graphics", "Brightness", 0.0f);
    config.contrast = load.number("Graphics", "Contrast", 0.0f);
    config.screenshot_format = load.integer("Graphics", "ScreenshotFormat", 0);
    config.fullscreen_adapter = load.integer("Graphics", "FullscreenAdapter", -1);

    config.cdrom_driver = load.integer("CDROM", "Driver", -1);
}

void save_config(ini_file& ini, const kel_config& config)
{
    // The counterpart of loader::flag: 1 for true, 0 for false.
    auto flag = [&](const char* section, std::string_view key, bool value) {
        ini.write_int(section, key, value ? 1 : 0);
    };
    const numbered_keys& names = key_names();

    for (int pad = 0; pad < 2; pad++) {
        const pad_config& p = config.pads[pad];
        const numbered_keys::pad& keys = names.pads[pad];
        // A pad without a joystick is written as a word instead of being left out, because
        // load_config takes a missing key for a slot that still asks for one.
        ini.write_string("Input", keys.joystick_device, p.has_joystick ? hex_text(p.joystick_guid) : "NULL");
        for (int b = 0; b < pad_binding_count; b++)
            ini.write_int("Input", keys.key[b], p.bindings[b].key);
        for (int b = 0; b < pad_binding_count; b++) {
            ini.write_int("Input", keys.joy_type[b], p.bindings[b].joystick_type);
            ini.write_int("Input", keys.joy_def[b], p.bindings[b].joystick_input);
        }
        flag("Input", keys.rumble, p.rumble);
    }
    for (int i = 0; i < hotkey_count; i++)
        ini.write_int("Input", names.hotkeys[i], config.hotkeys[i]);

    for (int port = 0; port < 2; port++) {
        int32_t type = config.controller_type[port];
        // Checked again on the way out, as the field may have been changed since loading; a number
        // outside the pad kinds is stored as -1, no controller.
        ini.write_int("Controllers", names.controller_type[port], type >= 0 && type < pad_kind_count ? type : -1);
    }

    for (int i = 0; i < 4; i++)
        ini.write_string("Paths", path_keys[i], *path_setting(config, i));
    // The same keys load_config builds from "PS%d"; the two spellings have to stay alike.
    ini.write_string("BIOS", "PS1", config.bios_path[0]);
    ini.write_string("BIOS", "PS2", config.bios_path[1]);

    for (int slot = 0; slot < 2; slot++)
        ini.write_string("Cards", names.card[slot], config.card_file[slot]);

    ini.write_int("MainWindow", "XPosition", config.window_x);
    ini.write_int("MainWindow", "YPosition", config.window_y);

    if (config.sound_device)
        ini.write_string("Sound", "Device", hex_text(*config.sound_device));
    ini.write_int("Sound", "Frequency", config.frequency_auto ? -1 : config.frequency);
    flag("Sound", "Sync", config.sound_sync);
    flag("Sound", "Reverb", config.reverb);
    flag("Sound", "Interpolate", config.interpolate);
    ini.write_int("Sound", "Latency", config.latency);
    ini.write_int("Sound", "XALatency", config.xa_latency);

    flag("Graphics", "BilinearInterpolation", config.bilinear_interpolation);
    flag("Graphics", "FrameSkip", config.frame_skip);
    flag("Graphics", "SleepWhenIdle", config.sleep_when_idle);
    flag("Graphics", "PauseWhenDefocused", config.pause_when_defocused);
    flag("Graphics", "StatusIcons", config.status_icons);
    ini.write_int("Graphics", "NTSCWidth", config.ntsc_width);
    ini.write_int("Graphics", "NTSCHeight", config.ntsc_height);
    ini.write_int("Graphics", "NTSCRefresh", config.ntsc_refresh);
    ini.write_int("Graphics", "PALWidth", config.pal_width);
    ini.write_int("Graphics", "PALHeight", config.pal_height);
    ini.write_int("Graphics", "PALRefresh", config.pal_refresh);
    flag("Graphics", "FullscreenVSync", config.fullscreen_vsync);
    flag("Graphics", "WindowedSync", config.windowed_sync);
    // Written through float_text so that the decimal sign is a point in any locale, which is what
    // parse_float expects.
    ini.write_string("Graphics", "Gamma", float_text(config.gamma));
    ini.write_string("Graphics", "Brightness", float_text(config.brightness));
    ini.write_string("Graphics", "Contrast", float_text(config.contrast));
    ini.write_int("Graphics", "ScreenshotFormat", config.screenshot_format);
    ini.write_int("Graphics", "FullscreenAdapter", config.fullscreen_adapter);

    ini.write_int("CDROM", "Driver", config.cdrom_driver);
}

namespace {

bool write_profile(const ini_file& ini, const std::string& path)
{
    if (ini.save(path))
        return true;
    // Shared by loading and saving: a profile that cannot be written is reported once per run,
    // though each call still returns false.
    static bool told = false;
    if (!told) {
        told = true;
        std::printf("config: cannot write %s\n", path.c_str());
    }
    return false;
}

} // namespace

bool load_config(const std::string& path, kel_config& config)
{
    ini_file ini;
    // The result is not tested: keys that could not be read take their defaults below.
    ini.load(path);
    load_config(ini, config);
    // The answer tells whether the profile could be written back, not whether it was read; the
    // configuration is filled in either case.
    return write_profile(ini, path);
}

bool save_config(const std::string& path, const kel_config& config)
{
    // Read the file again: lines other code wrote since start-up stay.
    ini_file ini;
    ini.load(path);
    // Runs after the load, so that the current settings replace the values just read from the
    // file.
    save_config(ini, config);
    return write_profile(ini, path);
}
