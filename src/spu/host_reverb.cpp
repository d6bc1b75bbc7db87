/*
 * Stands in for the console's reverb with an effect run on the host: a register set is matched
 * against a table of known presets, and the match picks the float parameters the effect then runs
 * with. A run filters the reverb send into a delay line, feeds four combs per channel from it,
 * averages them, passes the result through an echo where one is set, and adds it to the output.
 * The delay lines share one index and one mask and carry the tail from one run into the next, so
 * runs must follow each other in playing order.
 */
#include "spu/host_reverb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

// An entry with empty parameters has p1 = 0, so host_reverb_run adds no effect for it. Echo and
// Delay differ just in their eighth register value (0x8100 and 0x0000), so a match on part of the
// set could confuse them.
const reverb_preset reverb_presets[11] = {
    {"Reverb off", {}, {}},
    {"Room",
     {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
      0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
      0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000},
     {-0.3112f, 0.7832f, 20.7f, 31.3f, 40.1711f, 51.6803f, 21.7025f, 30.2f, 42.6655f, 48.6691f, 0.8f, 0, 0}},
    {"Studio Small",
     {0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00, 0x5280, 0x4EC0, 0x03E4,
      0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266, 0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135,
      0x01D2, 0x00B7, 0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000},
     {-0.3112f, 0.7832f, 24.7f, 44.3f, 49.1711f, 59.6803f, 27.7025f, 38.2f, 51.6655f, 59.6691f, 0.6462f, 0, 0}},
    {"Studio Medium",
     {0x00B1, 0x007F, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
      0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305,
      0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000},
     {-0.3112f, 0.7832f, 37.7f, 62.3f, 82.1711f, 71.6803f, 43.7025f, 62.2f, 85.6655f, 78.6691f, 0.6462f, 0, 0}},
    {"Studio Large",
     {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xA680, 0x5680, 0x52C0, 0x0DFB,
      0x0B58, 0x0D09, 0x0A3C, 0x0BD9, 0x0973, 0x0B59, 0x08DA, 0x08D9, 0x05E9, 0x07EC, 0x04B0,
      0x06EF, 0x03D2, 0x05EA, 0x031D, 0x031C, 0x0238, 0x0154, 0x00AA, 0x8000, 0x8000},
     {-0.3112f, 0.7832f, 37.7f, 62.3f, 82.1711f, 71.6803f, 43.7025f, 62.2f, 85.6655f, 78.6691f, 0.8462f, 0, 0}},
    {"Hall",
     {0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000, 0x6000, 0x5C00, 0x15BA,
      0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1, 0x11C0, 0x0DC3, 0x0DC0, 0x09C1, 0x0BC4, 0x07C1,
      0x0A00, 0x06CD, 0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A, 0x8000, 0x8000},
     {-0.4222f, 0.8889f, 20.37f, 79.63f, 107.4f, 94.44f, 31.47f, 72.22f, 116.66f, 105.55f, 0.8889f, 0, 0}},
    {"Space Echo",
     {0x033D, 0x0231, 0x7E00, 0x5000, 0xB400, 0xB000, 0x4C00, 0xB000, 0x6000, 0x5400, 0x1ED6,
      0x1A31, 0x1D14, 0x183B, 0x1BC2, 0x16B2, 0x1A32, 0x15EF, 0x15EE, 0x1055, 0x1334, 0x0F2D,
      0x11F6, 0x0C5D, 0x1056, 0x0AE1, 0x0AE0, 0x07A2, 0x0464, 0x0232, 0x8000, 0x8000},
     {0.3951f, 0.7552f, 36.7138f, 134.6171f, 24.4758f, 194.0596f, 54.1932f, 90.907f, 29.7174f, 200.0f, 0.9301f,
      109.2563f, 0.4222f}},
    {"Echo",
     {0x0001, 0x0001, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x8100, 0x0000, 0x0000, 0x1FFF,
      0x0FFF, 0x1005, 0x0005, 0x0000, 0x0000, 0x1005, 0x0005, 0x0000, 0x0000, 0x0000, 0x0000,
      0x0000, 0x0000, 0x0000, 0x0000, 0x1004, 0x1002, 0x0004, 0x0002, 0x8000, 0x8000},
     {}},
    {"Delay",
     {0x0001, 0x0001, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x1FFF,
      0x0FFF, 0x1005, 0x0005, 0x0000, 0x0000, 0x1005, 0x0005, 0x0000, 0x0000, 0x0000, 0x0000,
      0x0000, 0x0000, 0x0000, 0x0000, 0x1004, 0x1002, 0x0004, 0x0002, 0x8000, 0x8000},
     {}},
    {"Half Echo",
     {0x0017, 0x0013, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0x8500, 0x5F80, 0x54C0, 0x0371,
      0x02AF, 0x02E5, 0x01DF, 0x02B0, 0x01D7, 0x0358, 0x026A, 0x01D6, 0x011E, 0x012D, 0x00B1,
      0x011F, 0x0059, 0x01A0, 0x00E3, 0x0058, 0x0040, 0x0028, 0x0014, 0x8000, 0x8000},
     {0.3951f, 0.7552f, 36.7138f, 134.6171f, 24.4758f, 194.0596f, 54.1932f, 90.907f, 29.7174f, 200.0f, 0.7301f,
      109.2563f, 0.7222f}},
    {nullptr, {}, {}},
};

const reverb_preset* find_reverb_preset(const std::uint16_t registers[reverb_registers])
{
    // The search stops at the null name before comparing that entry's registers, so an all-zero
    // register set finds the first entry and not the closing one.
    for (const reverb_preset* p = reverb_presets; p->name; ++p)
        if (std::equal(p->registers, p->registers + reverb_registers, registers))
            return p;
    return nullptr;
}

void recognise_reverb(const std::uint16_t registers[reverb_registers], reverb_choice* choice)
{
    const reverb_preset* preset = find_reverb_preset(registers);
    choice->preset = preset;
    if (!preset) {
        std::printf("spu: unknown reverb\n");
        return;
    }
    choice->parameters = preset->parameters;
    // Reverb off is expected to have no input gain and stays out of the report; Echo and Delay,
    // whose parameters are zero as well, are reported.
    if (strcasecmp(preset->name, "reverb off") != 0 && preset->parameters[1] <= 0)
        std::printf("spu: no reverb config for %s\n", preset->name);
}

host_reverb* host_reverb_init(std::uint32_t length, int rate)
{
    auto* r = new host_reverb;
    r->length = length;
    // With a power-of-two length, & mask wraps an index that runs past either end: at length
    // 16384, (2 - 912) & 16383 is 15474. With another length the mask would skip parts of the
    // lines.
    r->mask = length - 1;
    r->rate = rate;
    for (int c = 0; c < 2; ++c) {
        for (auto& line : r->comb[c])
            line.assign(length, 0);
        r->filter[c].assign(length, 0);
        r->echo[c].assign(length, 0);
        r->echo_out[c].assign(length, 0);
    }
    return r;
}

void host_reverb_free(host_reverb* reverb)
{
    delete reverb;
}

std::uint32_t host_reverb_delay(const host_reverb& reverb, float milliseconds)
{
    // The product is cut to an integer and then rounded down to a multiple of 4: at 44100 Hz,
    // 40.1711 ms is 1771.5 samples, which becomes 1771 and then 1768. A delay shorter than 4
    // samples becomes 0.
    return std::uint32_t(float(reverb.rate) * milliseconds * 0.001f) & ~3u;
}

namespace {

std::int32_t saturate(std::int32_t v)
{
    return std::clamp(v, -32768, 32767);
}

} // namespace

void host_reverb_run(host_reverb* r, const std::int16_t* send, std::int16_t* out, const float* p,
                     std::int16_t rvoll, std::int16_t rvolr, std::uint32_t frames, host_reverb_mode mode)
{
    const bool with_send = mode == host_reverb_with_send;
    // Without input gain the state stands still: the lines, the index and the last inputs keep
    // their values, and the output gets the dry send or, in wet-only mode, nothing.
    if (p[1] <= 0) {
        if (!with_send)
            return;
        for (std::uint32_t i = 0; i < 2 * frames; ++i)
            out[i] = std::int16_t(saturate(out[i] + send[i]));
        return;
    }
    // Gains become fixed point with 15 fraction bits: p1 = 0.7832 gives 25663. The products below
    // are shifted back by 15.
    const std::int32_t a = std::int32_t(p[0] * 32767), b = std::int32_t(p[1] * 32767);
    const std::int32_t g = std::int32_t(p[10] * 32767), h = std::int32_t(p[12] * 32767);
    std::uint32_t delay[2][4];
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            delay[c][k] = host_reverb_delay(*r, p[2 + 4 * c + k]);
    const std::uint32_t e = host_reverb_delay(*r, p[11]);
    const std::uint32_t mask = r->mask;
    const std::int32_t rvol[2] = {rvoll, rvolr};

    // The input filter is recursive, frame after frame.
    for (std::uint32_t n = 0; n < frames; ++n) {
        // This pass runs ahead of r->index without moving it; the second pass starts from the same
        // place and advances it. The longest delay plus frames must therefore fit in the length,
        // or this pass overwrites samples the combs have yet to read.
        std::uint32_t i = (r->index + n) & mask;
        for (int c = 0; c < 2; ++c) {
            std::vector<std::int16_t>& f = r->filter[c];
            std::int32_t x = send[2 * n + c];
            // The input from two frames back has to be read before the history shifts below. The
            // gain b applies to the whole sum, feedback included.
            std::int32_t x2 = r->last_input[c][1];
            f[i] = std::int16_t(saturate((((f[(i - 1) & mask] * a) >> 15) + x + x2) * b >> 15));
            r->last_input[c][1] = r->last_input[c][0];
            r->last_input[c][0] = std::int16_t(x);
        }
    }
    for (std::uint32_t n = 0; n < frames; ++n) {
        std::uint32_t i = r->index;
        for (int c = 0; c < 2; ++c) {
            const std::vector<std::int16_t>& f = r->filter[c];
            std::int32_t sum = 0;
            for (int k = 0; k < 4; ++k) {
                std::vector<std::int16_t>& comb = r->comb[c][k];
                // The filtered input is read at the delayed place too, so a new sound first leaves
                // a comb one whole delay after it arrived.
                std::uint32_t back = (i - delay[c][k]) & mask;
                comb[i] = std::int16_t(saturate(((comb[back] * g) >> 15) + f[back]));
                sum += comb[i];
            }
            // A quarter of the sum keeps four combs at full scale within 16 bits.
            std::int32_t w = sum >> 2;
            if (e != 0) {
                std::uint32_t back = (i - e) & mask;
                // The comb mix is stored before w is replaced by the echo's output, which is the
                // mix from e samples ago plus the fed-back difference scaled by h. While e is 0
                // both echo lines keep their old contents.
                r->echo[c][i] = std::int16_t(w);
                w = saturate((((r->echo_out[c][back] - f[i]) * h) >> 15) + r->echo[c][back]);
                r->echo_out[c][i] = std::int16_t(w);
            }
            std::int32_t x = with_send ? send[2 * n + c] : 0;
            // The dry sum is clamped before the effect is added, and the total is clamped again.
            // With a volume of 0x4000, w = 1000 adds 16384000 >> 15 = 500; a negative volume
            // inverts the effect.
            std::int32_t mixed = saturate(out[2 * n + c] + x);
            out[2 * n + c] = std::int16_t(saturate(mixed + ((w * rvol[c]) >> 15)));
        }
        r->index = (r->index + 1) & mask;
    }
}
