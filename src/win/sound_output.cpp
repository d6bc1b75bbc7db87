/*
 * Keeps the linked list of playback devices, holds SDL's audio subsystem open between sound_init
 * and sound_shutdown, and does the number work for streams. The list is built by the first
 * find_sound_device call and lasts until sound_device_list_free. The volume, pan and lock
 * functions depend on their arguments alone.
 */
#include "win/sound_output.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

sound_device_entry* sound_device_list = nullptr;
sound_device_entry* sound_device = nullptr;

namespace {

bool audio_started = false;

void enumerate_devices()
{
    // The default entry goes in before SDL is asked, so the list is not empty even when SDL fails,
    // and later searches do not enumerate again.
    auto* primary = new sound_device_entry;
    primary->description = "Primary Sound Driver";
    sound_device_list = primary;
    // Audio started just for the listing is stopped again afterwards; audio that was already
    // running is left alone.
    bool started_here = !SDL_WasInit(SDL_INIT_AUDIO);
    if (started_here && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::printf("sound: %s\n", SDL_GetError());
        return;
    }
    sound_device_entry* last = primary;
    int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (!name)
            continue;
        auto* entry = new sound_device_entry;
        entry->sdl_name = name;
        entry->description = name;
        entry->guid = sound_device_guid(name);
        last->next = entry;
        last = entry;
    }
    if (started_here)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace

sound_guid sound_device_guid(const std::string& sdl_name)
{
    // Two 64-bit FNV-1a hashes from different offset bases.
    std::uint64_t a = 0xCBF29CE484222325ull, b = 0x6C62272E07BB0142ull;
    for (unsigned char c : sdl_name) {
        a = (a ^ c) * 0x100000001B3ull;
        b = (b ^ c) * 0x100000001B3ull;
    }
    sound_guid guid;
    // Shifting the bytes out, lowest first, gives the same GUID on hosts of either byte order.
    for (int i = 0; i < 8; ++i) {
        guid[i] = std::uint8_t(a >> (8 * i));
        guid[8 + i] = std::uint8_t(b >> (8 * i));
    }
    return guid;
}

sound_device_entry* find_sound_device(const sound_guid& guid)
{
    if (!sound_device_list)
        enumerate_devices();
    for (sound_device_entry* e = sound_device_list; e; e = e->next)
        if (e->guid && *e->guid == guid)
            return e;
    return nullptr;
}

void sound_device_list_free()
{
    while (sound_device_entry* e = sound_device_list) {
        sound_device_list = e->next;
        // sound_device may point into this list, so it is cleared before its entry is deleted.
        if (sound_device == e)
            sound_device = nullptr;
        delete e;
    }
}

int sound_init()
{
    // SDL counts subsystem starts, so the flag keeps one start matched by one quit.
    if (audio_started)
        return 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::printf("sound: %s\n", SDL_GetError());
        return -1;
    }
    audio_started = true;
    return 0;
}

void sound_shutdown()
{
    if (!audio_started)
        return;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_started = false;
}

bool sound_initialised()
{
    return audio_started;
}

std::int32_t sound_volume_attenuation(float volume)
{
    double db = volume > 0 ? 20.0 * std::log10(double(volume)) : -100.0;
    return std::int32_t(std::max(db, -100.0) * 100.0);
}

std::int32_t sound_pan_value(float pan)
{
    if (pan == 0)
        return 0;
    // The two ends are handled apart because the logarithm of 0 is minus infinity, which has no
    // integer value.
    if (pan <= -1)
        return -10000;
    if (pan >= 1)
        return 10000;
    if (pan < 0)
        return std::int32_t(100.0 * 20.0 * std::log10(1.0 + double(pan)));
    return std::int32_t(-100.0 * 20.0 * std::log10(1.0 - double(pan)));
}

sound_lock_span sound_lock_range(std::uint32_t write_position, std::uint32_t ring_size, std::uint32_t lead,
                                 std::uint32_t cursor, std::uint32_t minimum)
{
    std::int64_t ring = ring_size;
    std::int64_t target = (std::int64_t(cursor) + lead) % ring;
    std::int64_t d = target - write_position;
    if (d < 0)
        d += ring;
    // More than half a ring forward is taken as being ahead of the target. In a ring of 4096,
    // position 4000 and target 300 give 396 bytes to write; position 500 gives 3896, read as -200.
    if (d > ring / 2)
        d -= ring;
    std::int64_t m = minimum;
    if (m != 0 && d < m) {
        // Up to m bytes ahead still locks m, then the amount shrinks to nothing at 2m. With m =
        // 100, d = -50 gives 100, -140 gives 60 and -300 gives none, leaving the target as it was.
        d = d > -m ? m : d + 2 * m;
        // Rounding down to a multiple of 4 keeps 16-bit stereo frames whole.
        d &= ~std::int64_t(3);
        if (d > 0)
            target = (write_position + d) % ring;
    }
    if (d < 0)
        d = 0;
    return {std::uint32_t(d), std::uint32_t(target)};
}
