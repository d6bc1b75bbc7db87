// "kel.ini": the profile reader and the configuration loader over any bytes.
// Every input goes through the reader's own round trip, one in 64 also
// through the configuration's (see takes_config_round_trip for why).
// links: kel_app

#include "app/config.h"
#include "fuzz/fuzz_target.h"
#include "win/ini_file.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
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

// The profile reader on its own: the lookups and the writes the program
// makes (keys read and written back, one rewritten, keys new in a section
// the input may hold and in one it lacks), the text, and the text parsed
// again, where each value written must read back. The text is parsed again
// into the same profile, as loading a file does.
void reader_round_trip(std::string_view text)
{
    ini_file ini;
    ini.parse(text);
    read_ini_hex(ini, "JoystickDevice1", "Input");
    ini.read_string("Paths", "SaveStatePath", "saves");
    int32_t key = ini.read_write_int("Input", "Key1Select", 57);
    ini.read_write_string("Input", "JoystickDevice2", "NULL", 8);
    int32_t start = ini.read_int("Input", "Key1Start", 0) / 2;
    ini.write_int("Input", "Key1Start", start);
    ini.write_string("kel fuzz", "Gamma", "1.500000");
    ini.write_int("kel fuzz", "New", 7);

    ini.parse(ini.text());
    if (ini.read_int("input", "KEY1SELECT", 0) != key || ini.read_int("Input", "Key1Start", 0) != start ||
        ini.find("KEL FUZZ", "gamma") != "1.500000" || ini.read_int("kel fuzz", "new", 0) != 7)
        std::abort();
}

// The configuration round trip the program makes: the profile loaded (every
// key read and written back), saved, its text parsed again and loaded again,
// which must give the same numbers.
void config_round_trip(std::string_view text)
{
    ini_file ini;
    ini.parse(text);
    kel_config first;
    load_config(ini, first);
    save_config(ini, first);

    ini.parse(ini.text());
    kel_config second;
    load_config(ini, second);
    if (!same_numbers(first, second))
        std::abort();
}

// The configuration round trip goes through every key of the profile, some
// thirty times the work of the reader's own round trip on a typical input,
// so it runs on one input in 64: enough for the fuzzer to reach all of it
// thousands of times a run, few enough for the reader to see many inputs.
// An input is chosen by a hash of all its bytes, so that any mutation of any
// input has the same chance, and a crash replays on its own input.
bool takes_config_round_trip(std::string_view text)
{
    return std::hash<std::string_view>{}(text) % 64 == 0;
}

} // namespace

KEL_FUZZ_TARGET(ini_reader)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    reader_round_trip(text);
    if (takes_config_round_trip(text))
        config_round_trip(text);
}

KEL_FUZZ_SEEDS(ini_reader)
{
    // The whole profile as the program writes it, in pieces of a few lines
    // each under its section's header: every key is in a seed, and each seed
    // stays small (the inputs the fuzzer makes start at its seeds' sizes).
    fuzz_seeds seeds;
    auto add = [&seeds](const std::string& text) { seeds.emplace_back(text.begin(), text.end()); };
    ini_file ini;
    kel_config config;
    load_config(ini, config);
    save_config(ini, config);
    const std::string full = ini.text();
    std::string header, piece;
    int lines = 0;
    auto flush = [&] {
        if (lines)
            add(piece);
        lines = 0;
    };
    for (size_t at = 0, end; at < full.size(); at = end + 1) {
        end = full.find('\n', at);
        std::string line = full.substr(at, end - at + 1);
        if (line.front() == '[') {
            flush();
            header = line;
            continue;
        }
        if (!lines)
            piece = header;
        piece += line;
        if (++lines == 16)
            flush();
    }
    flush();
    // A profile with the odd values a hand-edited one has, its last comment
    // numbered so that it takes the configuration round trip (the normal
    // tests replay the seeds).
    const std::string odd =
        "; notes\r\n[Input]\r\nJoystickDevice1=0123456789abcdef0123456789abcdef\r\nJoystickDevice2=NULL\r\n"
        "Key1Select = 99\r\n[Graphics]\r\nPauseWhenDefocused=7\r\nGamma=1.5\r\n[Other]\r\nx=\"quoted\"\r\n"
        "[Sound]\r\nDevice=00112233445566778899AABBCCDDEEFF\r\nFrequency=22050\r\n[Controllers]\r\n"
        "Controller1Type=1\r\n[Cards]\r\nCard1=card one.mcr\r\n; ";
    for (int n = 0;; n++) {
        std::string text = odd + std::to_string(n) + "\r\n";
        if (takes_config_round_trip(text)) {
            add(text);
            break;
        }
    }
    return seeds;
}
