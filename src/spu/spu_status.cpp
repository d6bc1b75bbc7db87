/*
 * Runs the SPU's status page and volume hotkeys, one pass per call. The numbers drawn come from
 * the caller's view; the overlay keeps the page and volume state between calls, and the selected
 * and flagged voices are process-wide. The page's own keys count only while it is shown, but the
 * XA volume keys and their message work either way. Drawing comes before the page's keys, so a
 * changed selection shows on the next call.
 */
#include "spu/spu_status.h"

#include "spu/spu.h"

#include "win/filesystem.h"
#include "win/osd.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

spu_status_keys spu_hotkeys;
int spu_selected_voice = 0;
std::uint32_t spu_flagged_voices = 0;

namespace {

constexpr std::uint32_t sound_ram_bytes = 0x80000;
constexpr const char* sound_ram_file = "sound.ram";

// DirectInput codes of the page's keys.
constexpr int key_o = 0x18, key_p = 0x19, key_u = 0x16, key_k = 0x25, key_l = 0x26;

// Takes a byte offset, wraps it to 512 bytes and halves it, so the index stays within the 256
// values: offset 0x202 reads regs[1].
std::uint16_t reg(const std::uint16_t* regs, std::uint32_t offset)
{
    return regs[(offset & 0x1FF) >> 1];
}

// Joins two neighbouring registers, low half first, so that bit n is voice n: voice 16 is bit 0 of
// the second register.
std::uint32_t voice_bits(const std::uint16_t* regs, std::uint32_t offset)
{
    return reg(regs, offset) | std::uint32_t(reg(regs, offset + 2)) << 16;
}

void draw_page(const spu_status_view& view)
{
    const std::uint16_t* r = view.regs;
    osd_printf(10, 42,
               "Reverb: %s  rvol=%04x:%04x  cache=%dk  queue=%d  xa_queue=%d\nccda_queue=%d  mvol=%04x:%04x  "
               "cdvol=%04x:%04x\n",
               view.reverb_name, reg(r, spu_rvoll), reg(r, spu_rvolr), int(view.cache_bytes >> 10), int(view.queue_fill),
               int(view.xa_fill), int(view.cdda_fill), reg(r, spu_mvoll), reg(r, spu_mvolr), reg(r, spu_cdvoll),
               reg(r, spu_cdvolr));
    std::uint32_t reverb = voice_bits(r, spu_reverb), fm = voice_bits(r, spu_fm), noise = voice_bits(r, spu_noise);
    for (int i = 0; i < 24; ++i) {
        std::uint32_t bit = 1u << i;
        std::uint16_t curvol = reg(r, std::uint32_t(i) * 16 + spu_curvol);
        // Rounds down: 0x8000 gives 25 marks and 0xFFFF gives 50, which leaves the last of the 51
        // bytes for the terminator.
        int bar = std::min(int(curvol * 50u / 65535u), 50);
        char hashes[51];
        std::fill(hashes, hashes + bar, '#');
        hashes[bar] = 0;
        osd_printf(10, 58 + 8 * i, "%02d: %c%c%c%c%c%c%c%d %s\n", i, i == spu_selected_voice ? '>' : ' ',
                   reverb & bit ? 'R' : ' ', spu_flagged_voices & bit ? 'x' : ' ', view.sounding & bit ? '*' : ' ',
                   curvol ? '$' : ' ', fm & bit ? 'F' : ' ', noise & bit ? 'N' : ' ', int(view.phase[i]), hashes);
    }
}

filesystem* files()
{
    return shared_filesystem ? shared_filesystem : create_filesystem();
}

} // namespace

bool spu_dump_sound_ram(const std::uint8_t* sound_ram)
{
    std::unique_ptr<outfile> out(files()->open_write(sound_ram_file, true, 0));
    if (!out || !out->write(sound_ram, sound_ram_bytes)) {
        std::printf("spu: cannot write %s\n", sound_ram_file);
        return false;
    }
    return true;
}

bool spu_load_sound_ram(std::uint8_t* sound_ram)
{
    std::unique_ptr<infile> in(open_on_search_path(files(), sound_ram_file, 0));
    // A short or failed read leaves sound RAM as it was.
    std::vector<std::uint8_t> bytes(sound_ram_bytes);
    if (!in || !in->read(bytes.data(), sound_ram_bytes)) {
        std::printf("spu: cannot read %s\n", sound_ram_file);
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), sound_ram);
    return true;
}

void spu_status(spu_overlay& overlay, const spu_status_view& view, const spu_status_input& input)
{
    if (input.pressed(spu_hotkeys.sound_status))
        overlay.shown = !overlay.shown;
    if (overlay.shown) {
        draw_page(view);
        if (input.pressed(key_o))
            spu_selected_voice = std::max(spu_selected_voice - 1, 0);
        if (input.pressed(key_p))
            spu_selected_voice = std::min(spu_selected_voice + 1, 23);
        if (input.pressed(key_u))
            spu_flagged_voices ^= 1u << spu_selected_voice;
        if (input.pressed(key_k)) {
            std::printf("saving...\n");
            spu_dump_sound_ram(view.sound_ram);
        }
        if (input.pressed(key_l)) {
            std::printf("loading...\n");
            // The callback waits for a complete load: only then do runs decoded from the old
            // contents no longer match sound RAM.
            if (spu_load_sound_ram(view.sound_ram) && view.sound_ram_loaded)
                view.sound_ram_loaded();
        }
    }
    if (input.held(spu_hotkeys.inc_xa_volume)) {
        // The sum is an int, so it cannot wrap at 16 bits before the cap. A held key takes 128
        // calls from silence to unity; with both held, up wins.
        for (std::uint16_t& v : overlay.xa_volume)
            v = std::uint16_t(std::min(v + 256, 0x8000));
        overlay.xa_message_frames = 100;
    } else if (input.held(spu_hotkeys.dec_xa_volume)) {
        for (std::uint16_t& v : overlay.xa_volume)
            v = std::uint16_t(std::max(v - 256, 0));
        overlay.xa_message_frames = 100;
    }
    if (overlay.xa_message_frames != 0) {
        // Shows the left volume alone, as a percentage of unity: 0x4000 prints 50.
        osd_printf(520, 470, "XA:%d", int(float(overlay.xa_volume[0]) / 32768.0f * 100.0f));
        --overlay.xa_message_frames;
    }
}
