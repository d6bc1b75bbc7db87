// The hotkeys of the main loop.
#include "app/hotkeys.h"

#include "app/config.h"
#include "app/main_loop.h"
#include "app/main_loop_pacing.h"
#include "core/machine/quicksave.h"
#include "win/keyboard.h"
#include "win/osd.h"
#include "win/video.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// Selects which value the status line shows. The text itself is built when it is drawn, so it
// follows the current setting.
enum hotkey_status_kind { status_volume, status_gamma, status_brightness, status_contrast, status_screenshot };

int status_kind = status_volume;
// Counts the calls of handle_hotkeys() that still draw the line. A key sets it to 100 ahead of the
// drawing code, so the line appears in that call and the next 99, unless another key restarts it.
int status_countdown = 0;
// Kept between calls because the line is still drawn long after take_screenshot() has returned.
std::string screenshot_path;
bool screenshot_saved = false;

int hotkey_code(int hotkey)
{
    return settings.hotkeys[hotkey];
}

bool pressed(int code)
{
    return key_went_down(code);
}

// One step of a picture setting: clamped to its range, and snapped to its
// neutral value when within 0.01 of it (with room for the rounding of the
// steps, so that 0.99 + 0.02 lands on 1).
float step_setting(float value, float step, float low, float high, float neutral)
{
    double v = static_cast<double>(value) + step;
    if (v < low)
        v = low;
    if (v > high)
        v = high;
    // The step must be larger than the snap distance, or a value could not leave neutral: from 1 a
    // step of 0.02 gives 1.02, which lies outside 0.01 and stays.
    if (std::fabs(v - neutral) <= 0.01 + 1e-6)
        v = neutral;
    return static_cast<float>(v);
}

void set_volume(float volume)
{
    if (machine.sound_set_volume)
        machine.sound_set_volume(volume, 0.0f);
}

float current_volume()
{
    return machine.sound_get_volume ? machine.sound_get_volume() : 0.0f;
}

bool spu_exists()
{
    return machine.sound_exists && machine.sound_exists();
}

int frame_height()
{
    uint32_t w = 0, h = 0;
    video_backbuffer_size(&w, &h);
    return static_cast<int>(h);
}

} // namespace

std::string screenshot_file_name(const char* game_name, const std::tm& local, int millisecond, int format)
{
    static const char* const extensions[] = {"png", "jpg", "bmp"};
    // A format outside the list saves a png.
    const char* extension = format >= 0 && format <= 2 ? extensions[format] : "png";
    char name[512];
    // A struct tm counts months from 0 and years from 1900, so tm_mon 2 and tm_year 100 print as
    // 03 and 2000. The temporary from safe_file_name() lives until the call ends, long enough for
    // its c_str().
    std::snprintf(name, sizeof name, "%s_%02d%02d%04d_%02d%02d%02d_%04d.%s", safe_file_name(game_name).c_str(),
                  local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  millisecond, extension);
    return name;
}

// The path is filled in before the save is tried, so the caller can name the file in a failure
// message too.
bool take_screenshot(std::string* path)
{
    // One clock reading supplies both the seconds and the milliseconds, so the two parts of the
    // name belong to the same moment.
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    int millisecond =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    const char* game = machine.game_name ? machine.game_name() : "none";
    // Folders brought over from "kel.ini" may use either separator.
    std::string folder = settings.screenshots_path;
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    *path = folder.empty() ? "" : folder + "/";
    *path += screenshot_file_name(game, local, millisecond, settings.screenshot_format);
    // The folder of a first run ("screenshots" by default) is made on the
    // first screenshot, so that the hotkey works before anyone created it.
    if (!folder.empty()) {
        // The error is dropped because the save below decides the result.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    bool saved = video_save_screenshot(path->c_str());
    if (!saved)
        std::printf("Failed to save screenshot to %s\n", path->c_str());
    return saved;
}

void handle_hotkeys()
{
    if (pressed(hotkey_code(hotkey_status_display)))
        status_display = !status_display;
    // Toggling reads the present state and writes its opposite, so both mute hooks have to be set.
    if (pressed(hotkey_code(hotkey_mute)) && spu_exists() && machine.sound_is_muted && machine.sound_set_mute)
        machine.sound_set_mute(!machine.sound_is_muted());
    // Each call with the key down moves the volume by 0.01, held between 0 and 1. With both keys
    // down the raise wins, since lowering is the else branch.
    if (key_down(hotkey_code(hotkey_inc_volume))) {
        set_volume(std::min(current_volume() + 0.01f, 1.0f));
        status_kind = status_volume;
        status_countdown = 100;
    } else if (key_down(hotkey_code(hotkey_dec_volume))) {
        set_volume(std::max(current_volume() - 0.01f, 0.0f));
        status_kind = status_volume;
        status_countdown = 100;
    }
    // A row pairs the saved setting with the video layer's own copy. Both receive the same stepped
    // value, so what is drawn and what goes back into "kel.ini" agree.
    struct picture_key {
        int up, down;
        float* setting;
        float* video;
        float low, high, neutral;
        int kind;
    } picture_keys[] = {
        {hotkey_inc_gamma, hotkey_dec_gamma, &settings.gamma, &video_gamma, 0, 5, 1, status_gamma},
        {hotkey_inc_brightness, hotkey_dec_brightness, &settings.brightness, &video_brightness, -1, 1, 0,
         status_brightness},
        {hotkey_inc_contrast, hotkey_dec_contrast, &settings.contrast, &video_contrast, -1, 1, 0, status_contrast},
    };
    for (const picture_key& k : picture_keys) {
        float step = 0;
        if (key_pressed(hotkey_code(k.up)))
            step = 0.02f;
        else if (key_pressed(hotkey_code(k.down)))
            step = -0.02f;
        if (step == 0)
            continue;
        *k.setting = step_setting(*k.setting, step, k.low, k.high, k.neutral);
        *k.video = *k.setting;
        // Takes no arguments, so the new value has to be stored before this call.
        video_set_gamma();
        status_kind = k.kind;
        status_countdown = 100;
    }
    if (pressed(hotkey_code(hotkey_screenshot))) {
        screenshot_saved = take_screenshot(&screenshot_path);
        status_kind = status_screenshot;
        status_countdown = 100;
    }
    for (int slot = 1; slot <= 5; slot++) {
        // These codes are fixed and do not come from the settings: slots 1 to 5 load with 0x3B to
        // 0x3F and save with 0x40 to 0x44, so slot 3 uses 0x3D and 0x42.
        int load_key = 0x3B + slot - 1, save_key = 0x40 + slot - 1;
        if (pressed(load_key)) {
            if (machine.quickload)
                machine.quickload(slot);
        } else if (pressed(save_key)) {
            if (machine.quicksave)
                machine.quicksave(slot);
        }
    }
    // The quit is only posted; the rest of this call still draws.
    if (pressed(0x01))
        post_quit(0);

    int row = frame_height() - 10;
    // Shown for as long as the sound is muted, independent of the countdown.
    if (spu_exists() && machine.sound_is_muted && machine.sound_is_muted())
        osd_printf(600, row, "MUTE");
    if (status_countdown > 0) {
        switch (status_kind) {
        case status_volume:
            osd_printf(520, row, "VOL:%d", static_cast<int>(current_volume() * 100));
            break;
        case status_gamma:
            osd_printf(520, row, "Gamma:%0.2f", settings.gamma);
            break;
        case status_brightness:
            osd_printf(500, row, "Brightness:%0.2f", settings.brightness);
            break;
        case status_contrast:
            osd_printf(500, row, "Contrast:%0.2f", settings.contrast);
            break;
        case status_screenshot:
            // Only a written file is reported as saved.
            if (screenshot_saved)
                osd_printf(0, row, "Saved screenshot to %s", screenshot_path.c_str());
            else
                osd_printf(0, row, "Failed to save screenshot to %s", screenshot_path.c_str());
            break;
        }
        status_countdown--;
    }
}
