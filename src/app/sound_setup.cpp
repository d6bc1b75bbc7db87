/*
 * Carries the user's sound settings into the SPU, picks the output device and starts or stops the
 * output on it, and gives the machine hooks onto the SPU's stream. The state lives in shared
 * globals: settings is what gets saved, spu_settings is what the SPU is given, and sound_device is
 * the entry in use. reconfigure_sound finds out what changed by comparing against the last two, so
 * both must be filled before it runs.
 */
#include "app/sound_setup.h"

#include "app/config.h"
#include "app/main_loop.h"
#include "core/machine/machine.h"
#include "spu/spu.h"
#include "win/sound_output.h"
#include "win/sound_stream.h"

#include <cstdio>

namespace {

// Looked up afresh on each hook call, so the hooks follow a stream that reconfigure_sound has
// replaced; null without an SPU or a stream.
sound_stream* spu_stream()
{
    return the_spu ? the_spu->stream : nullptr;
}

// The first entry when none is given: the system's default device.
sound_device_entry* device_or_first(sound_device_entry* device)
{
    if (device)
        return device;
    // This lookup is made for the list it fills, not for its result; if the list stays empty, the
    // answer is null.
    if (!sound_device_list)
        find_sound_device(sound_guid{});
    return sound_device_list;
}

} // namespace

void apply_sound_settings()
{
    spu_settings.frequency = settings.frequency_auto || settings.frequency <= 0 ? 44100 : settings.frequency;
    spu_settings.latency = settings.latency;
    spu_settings.sync = settings.sound_sync;
    spu_settings.reverb = settings.reverb;
    spu_settings.interpolate = settings.interpolate;
    spu_hotkeys.sound_status = settings.hotkeys[hotkey_sound_status];
    spu_hotkeys.inc_xa_volume = settings.hotkeys[hotkey_inc_xa_volume];
    spu_hotkeys.dec_xa_volume = settings.hotkeys[hotkey_dec_xa_volume];
    spu_stream_factory = create_sound_stream;
}

bool open_sound_output()
{
    sound_device_entry* chosen = settings.sound_device ? find_sound_device(*settings.sound_device) : nullptr;
    sound_device = device_or_first(chosen);
    return sound_init() == 0;
}

void close_sound_output()
{
    // The output stops before the list goes, because sound_device may point at one of its entries.
    sound_shutdown();
    sound_device_list_free();
}

void connect_sound_hooks()
{
    machine.sound_exists = [] { return spu_stream() != nullptr; };
    machine.sound_is_muted = [] { return spu_stream() && spu_stream()->is_muted(); };
    machine.sound_set_mute = [](bool mute) {
        if (sound_stream* s = spu_stream())
            s->set_mute(mute);
    };
    machine.sound_get_volume = [] { return spu_stream() ? spu_stream()->get_volume(nullptr) : 0.0f; };
    machine.sound_set_volume = [](float volume, float pan) {
        if (sound_stream* s = spu_stream())
            s->set_volume(volume, pan);
    };
    machine.sound_play = [](float volume) {
        if (sound_stream* s = spu_stream())
            s->play(volume, 0.0f);
    };
    machine.sound_stop = [] {
        if (sound_stream* s = spu_stream())
            s->stop();
    };
}

void reconfigure_sound(sound_device_entry* device, int frequency, int latency)
{
    // Automatic mode overrides the caller's value with the same 44100 that apply_sound_settings
    // uses, so it does not count as a change, and the saved frequency is left alone below.
    if (settings.frequency_auto)
        frequency = 44100;
    bool changed = false;
    device = device_or_first(device);
    if (device != sound_device) {
        // The stream plays on the old device: it goes before the output
        // stops, and the SPU makes a new one below.
        if (the_spu) {
            delete the_spu->stream;
            the_spu->stream = nullptr;
            host_reverb_free(the_spu->reverb);
            the_spu->reverb = nullptr;
        }
        sound_shutdown();
        sound_device = device;
        settings.sound_device = device->guid;
        sound_init();
        changed = true;
    }
    if (frequency != spu_settings.frequency || latency != spu_settings.latency) {
        if (!settings.frequency_auto)
            settings.frequency = frequency;
        settings.latency = latency;
        spu_settings.frequency = frequency;
        spu_settings.latency = latency;
        changed = true;
    }
    // One reopening covers both kinds of change; without an SPU the new values simply wait in
    // spu_settings.
    if (changed && the_spu)
        the_spu->spu_reopen_output();
}
