// "kel.ini": the profile reader and the configuration loader over any bytes.
// links: kel_app

#include "app/config.h"
#include "fuzz/fuzz_target.h"
#include "win/ini_file.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The settings that are written as integers must read back as they were.
bool same_numbers(const kel_config& a, const kel_config& b)
{
    for (int pad = 0; pad < 2; pad++) {
        for (int i = 0; i < pad_binding_count; i++) {
            const binding_record& x = a.pads[pad].bindings[i];
            const binding_record& y = b.pads[pad].bindings[i];
            if (x.key != y.key || x.joystick_input != y.joystick_input || x.joystick_type != y.joystick_type ||
                x.joystick_slot != y.joystick_slot)
                return false;
        }
        if (a.pads[pad].has_joystick != b.pads[pad].has_joystick ||
            (a.pads[pad].has_joystick && a.pads[pad].joystick_guid != b.pads[pad].joystick_guid) ||
            a.pads[pad].rumble != b.pads[pad].rumble || a.controller_type[pad] != b.controller_type[pad])
            return false;
    }
    for (int i = 0; i < hotkey_count; i++) {
        if (a.hotkeys[i] != b.hotkeys[i])
            return false;
    }
    return a.window_x == b.window_x && a.window_y == b.window_y && a.sound_device == b.sound_device &&
           a.frequency == b.frequency && a.frequency_auto == b.frequency_auto && a.sound_sync == b.sound_sync &&
           a.reverb == b.reverb && a.interpolate == b.interpolate && a.latency == b.latency &&
           a.xa_latency == b.xa_latency && a.bilinear_interpolation == b.bilinear_interpolation &&
           a.frame_skip == b.frame_skip && a.sleep_when_idle == b.sleep_when_idle &&
           a.pause_when_defocused == b.pause_when_defocused && a.status_icons == b.status_icons &&
           a.ntsc_width == b.ntsc_width && a.ntsc_height == b.ntsc_height && a.ntsc_refresh == b.ntsc_refresh &&
           a.pal_width == b.pal_width && a.pal_height == b.pal_height && a.pal_refresh == b.pal_refresh &&
           a.fullscreen_vsync == b.fullscreen_vsync && a.windowed_sync == b.windowed_sync &&
           a.screenshot_format == b.screenshot_format && a.fullscreen_adapter == b.fullscreen_adapter &&
           a.cdrom_driver == b.cdrom_driver;
}

} // namespace

KEL_FUZZ_TARGET(ini_reader)
{
    ini_file ini;
    ini.parse(std::string_view(reinterpret_cast<const char*>(data), size));
    read_ini_hex(ini, "JoystickDevice1", "Input");

    kel_config first;
    load_config(ini, first);
    save_config(ini, first);

    ini_file again;
    again.parse(ini.text());
    kel_config second;
    load_config(again, second);
    if (!same_numbers(first, second))
        std::abort();
}

KEL_FUZZ_SEEDS(ini_reader)
{
    fuzz_seeds seeds;
    auto add = [&seeds](const std::string& text) { seeds.emplace_back(text.begin(), text.end()); };
    ini_file ini;
    kel_config config;
    load_config(ini, config);
    save_config(ini, config);
    add(ini.text());
    add("; notes\r\n[Input]\r\nJoystickDevice1=0123456789abcdef0123456789abcdef\r\nKey1Select = 99\r\n"
        "[Graphics]\r\nPauseWhenDefocused=7\r\nGamma=1.5\r\n[Other]\r\nx=\"quoted\"\r\n[Sound]\r\n"
        "Device=NULL\r\nFrequency=-1\r\n");
    return seeds;
}
