#pragma once

#include <cstdint>
#include <functional>

// The SPU's hotkeys and its page of on-screen text, handled at the end of
// every frame's sound output: "SoundStatus" toggles the page, "IncXAVolume"
// and "DecXAVolume" move the XA volume (shown as "XA:%d" for a while). While
// the page shows, O and P choose a voice, U flags it, K dumps sound RAM into
// "sound.ram" and L loads it back.

// The key codes of the three hotkeys (DirectInput codes, as "kel.ini" keeps
// them); the shell sets them from the settings.
struct spu_status_keys {
    std::int32_t sound_status = 0;
    std::int32_t inc_xa_volume = 0;
    std::int32_t dec_xa_volume = 0;
};
extern spu_status_keys spu_hotkeys;

// The overlay's state in the SPU.
struct spu_overlay {
    bool shown = false;
    // Left and right, 0x8000 = unity.
    std::uint16_t xa_volume[2] = {0x8000, 0x8000};
    int xa_message_frames = 0;
};

// The voice the page points at and the voices flagged with 'x' (no effect on
// the sound); one for the process.
extern int spu_selected_voice;
extern std::uint32_t spu_flagged_voices;

// What the page shows of the SPU.
struct spu_status_view {
    const char* reverb_name;     // the recognised preset, or "unknown"
    const std::uint16_t* regs;   // the register image, 256 values
    std::uint32_t cache_bytes;   // decoded-sample cache
    std::uint32_t queue_fill;    // mix ring fill left after the frame's output
    std::uint32_t xa_fill;
    std::uint32_t cdda_fill;
    std::uint32_t sounding;      // voices that are sounding
    std::uint32_t phase[24];     // envelope phases 0-5
    std::uint8_t* sound_ram;     // 512 KB, for K and L
    std::function<void()> sound_ram_loaded; // every decoded run must go
};

// The key state the overlay reads: a press edge and a key held.
struct spu_status_input {
    std::function<bool(int code)> pressed;
    std::function<bool(int code)> held;
};

void spu_status(spu_overlay& overlay, const spu_status_view& view, const spu_status_input& input);

// Sound RAM to and from "sound.ram"; false, with a line on the console, when
// the file cannot be written, or opened and read whole (sound RAM then stays
// as it was).
bool spu_dump_sound_ram(const std::uint8_t* sound_ram);
bool spu_load_sound_ram(std::uint8_t* sound_ram);
