// Texels: decoding, the CLUT, wrap modes, mipmap levels and filtering.
#include "ps2/gs/gs_texel.h"

#include <cmath>
#include <cstring>

using gs_texel::decode_rgba;
using gs_texel::to_int;
using gs_texel::wrap;

namespace {

// Each five-bit channel is scaled by 8, so its low three bits are zero and full intensity is 248:
// 0x7FFF gives 248, 248, 248 with alpha 0. The top bit alone chooses alpha 0x80 or 0.
void decode16(uint32_t v, gs_color& out)
{
    out.r = int32_t((v & 0x1F) * 8);
    out.g = int32_t(((v >> 5) & 0x1F) * 8);
    out.b = int32_t(((v >> 10) & 0x1F) * 8);
    out.a = (v & 0x8000) ? 0x80 : 0;
}

} // namespace

// The CSA field counts groups of 16 entries, and the mask wraps the sum within the 512-entry CLUT:
// CSA 31 with index 255 is 751, which reads entry 239.
void gs_clut_lookup(const ps2gs& gs, gs_color& out, uint32_t index)
{
    uint32_t csa = gs_bits(gs.general[gs_reg::tex0_1 + gs_context(gs)], 56, 5);
    decode_rgba(gs.clut[(csa * 16 + (index & 0xFF)) & 511], out);
}

// A format not listed here leaves `out` as the caller had it, so a caller that may pass one has to
// initialise the colour first.
void gs_fetch_texel(const ps2gs& gs, uint32_t width, uint32_t x, uint32_t y, uint32_t base, uint32_t psm,
                    gs_color& out)
{
    uint32_t v = gs_read_pixel(gs, psm, x, y, base, width);
    switch (psm) {
    case gs_psm::psmct32:
        decode_rgba(v, out);
        break;
    case gs_psm::psmct24:
        decode_rgba(v, out);
        // The format stores no alpha, so a fixed 0x80 replaces whatever the top byte decoded to.
        out.a = 0x80;
        break;
    case gs_psm::psmct16:
    case gs_psm::psmct16s:
        decode16(v, out);
        break;
    case gs_psm::psmt8:
    case gs_psm::psmt4:
    case gs_psm::psmt8h:
    case gs_psm::psmt4hl:
    case gs_psm::psmt4hh:
        gs_clut_lookup(gs, out, v);
        break;
    default:
        break;
    }
}

// Formats without a case write `raw` unchanged. The channels must already lie within 0 to 255: the
// packing does not mask red, so a larger value would spill into the neighbouring channel.
void gs_encode_pixel(ps2gs& gs, uint32_t psm, const gs_color& c, uint32_t x, uint32_t y, uint32_t base,
                     uint32_t width, uint32_t raw)
{
    uint32_t v = raw;
    switch (psm) {
    case gs_psm::psmct32:
        v = uint32_t(c.a) << 24 | uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | uint32_t(c.r);
        break;
    case gs_psm::psmct24:
        v = uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | uint32_t(c.r);
        break;
    case gs_psm::psmct16:
    case gs_psm::psmct16s:
        // Packs the reverse of `decode16`, dropping the low three bits of each colour: R 255, G 0,
        // B 248, A 0x80 becomes 0xFC1F.
        v = (uint32_t(c.a) & 0x80) << 8 | (uint32_t(c.b) & 0xF8) << 7 | (uint32_t(c.g) & 0xF8) << 2 |
            uint32_t(c.r) >> 3;
        break;
    default:
        break;
    }
    gs_write_pixel(gs, psm, x, y, base, width, v);
}

// Unpacks the current context's registers once, so that sampling many pixels needs no further bit
// extraction. The fields are a snapshot: after a write to TEX0, TEX1, CLAMP or MIPTBP a new
// sampler is needed.
gs_texture_sampler::gs_texture_sampler(const ps2gs& gs) : gs(gs)
{
    uint32_t context = gs_context(gs);
    uint64_t tex0 = gs.general[gs_reg::tex0_1 + context];
    uint64_t tex1 = gs.general[gs_reg::tex1_1 + context];
    uint64_t clamp = gs.general[gs_reg::clamp_1 + context];
    psm = gs_bits(tex0, 20, 6);
    int tw = int(gs_bits(tex0, 26, 4));
    int th = int(gs_bits(tex0, 30, 4));
    for (int level = 0; level <= 6; level++) {
        level_buffer& b = levels[level];
        if (level == 0) {
            b.base = gs_bits(tex0, 0, 14);
            b.width = gs_bits(tex0, 14, 6);
        } else {
            // Each MIPTBP register describes three levels in 20-bit groups, a 14-bit base and then
            // a 6-bit width. Level 5 is the second group of the second register: base at bit 20,
            // width at bit 34.
            uint64_t miptbp = gs.general[(level <= 3 ? gs_reg::miptbp1_1 : gs_reg::miptbp2_1) + context];
            int j = (level - 1) % 3;
            b.base = gs_bits(miptbp, 20 * j, 14);
            b.width = gs_bits(miptbp, 20 * j + 14, 6);
        }
        // A level beyond the texture's size has one texel.
        b.layout = gs_swizzle_of(psm);
        // The sizes are powers of two, which `wrap` relies on when it masks with size - 1 in mode
        // 0.
        b.texels_u = 1 << (tw > level ? tw - level : 0);
        b.texels_v = 1 << (th > level ? th - level : 0);
    }
    wms = gs_bits(clamp, 0, 2);
    wmt = gs_bits(clamp, 2, 2);
    minu = int32_t(gs_bits(clamp, 4, 10));
    maxu = int32_t(gs_bits(clamp, 14, 10));
    minv = int32_t(gs_bits(clamp, 24, 10));
    maxv = int32_t(gs_bits(clamp, 34, 10));
    lcm = gs_bits(tex1, 0, 1);
    mxl = int(gs_bits(tex1, 2, 3));
    mmag = gs_bits(tex1, 5, 1);
    mmin = gs_bits(tex1, 6, 3);
    lod_scale = 1 << gs_bits(tex1, 19, 2);
    // K is a signed 12-bit number with four fraction bits. Shifting it to the top of the word and
    // back extends the sign: 0xFF8 becomes -8, hence -0.5.
    k = float(int32_t(gs_bits(tex1, 32, 12) << 20) >> 20) / 16.0f;
    // Kept in CLUT entries, already multiplied by 16, so lookups add the texel index directly.
    csa = gs_bits(tex0, 56, 5) * 16;
}

// The texel at wrapped coordinates as bytes R, G, B, A.
inline uint32_t gs_texture_sampler_raw(const gs_texture_sampler& t, const gs_texture_sampler::level_buffer& b,
                                       uint32_t x, uint32_t y)
{
    const ps2gs& gs = t.gs;
    // PSMT8 and PSMCT32 are read straight from local memory; the other formats go through
    // `gs_fetch_texel` and are packed back into bytes.
    switch (t.psm) {
    case gs_psm::psmt8:
        return gs.clut[(t.csa + gs.local_memory[gs_layout_address(*b.layout, x, y, b.base, b.width)]) & 511];
    case gs_psm::psmct32: {
        uint32_t v;
        std::memcpy(&v, gs.local_memory + gs_layout_address(*b.layout, x, y, b.base, b.width), 4);
        return v;
    }
    default: {
        // Zeroed because `gs_fetch_texel` does not write the colour for a format it does not
        // handle; such a texel then reads as 0.
        gs_color c{};
        gs_fetch_texel(gs, b.width, x, y, b.base, t.psm, c);
        return uint32_t(c.r & 0xFF) | uint32_t(c.g & 0xFF) << 8 | uint32_t(c.b & 0xFF) << 16 |
               uint32_t(c.a & 0xFF) << 24;
    }
    }
}

// Indexes `levels` without a check, so `level` must be 0 to 6, and u and v must already be in that
// level's own texels.
void gs_texture_sampler::wrapped_texel(int32_t u, int32_t v, int level, gs_color& out) const
{
    const level_buffer& b = levels[level];
    u = wrap(u, wms, b.texels_u, minu, maxu);
    v = wrap(v, wmt, b.texels_v, minv, maxv);
    decode_rgba(gs_texture_sampler_raw(*this, b, uint32_t(u), uint32_t(v)), out);
}

void gs_texture_sampler::sample_level(int level, float u, float v, bool bilinear, gs_color& out) const
{
    if (level > 0) {
        // There are base pointers for levels 1 to 6 only.
        level = level < mxl ? level : mxl;
        // MXL has three bits and can be 7, one more than `levels` holds. If MXL is 0 the level has
        // dropped to 0 by now and the coordinates stay unscaled; at level 2 a u of 40 becomes 10.
        level = level < 6 ? level : 6;
        if (level > 0) {
            float scale = 1.0f / float(1 << level);
            u *= scale;
            v *= scale;
        }
    }
    if (!bilinear) {
        wrapped_texel(to_int(u), to_int(v), level, out);
        return;
    }
    int32_t iu, iv;
    float fu, fv;
    // Texel centres lie at half coordinates, hence the shift: u = 10.25 becomes 9.75, which is
    // texel 9 with weight 0.75 for texel 10.
    gs_texel::bilinear_position(u - 0.5f, iu, fu);
    gs_texel::bilinear_position(v - 0.5f, iv, fv);
    const level_buffer& b = levels[level];
    uint32_t u0 = uint32_t(wrap(iu, wms, b.texels_u, minu, maxu));
    // The neighbour is wrapped separately, not taken as u0 + 1: in a 64-texel row, texel 63 pairs
    // with texel 0 in mode 0 and with itself in mode 1.
    uint32_t u1 = uint32_t(wrap(gs_texel::next_texel(iu), wms, b.texels_u, minu, maxu));
    uint32_t v0 = uint32_t(wrap(iv, wmt, b.texels_v, minv, maxv));
    uint32_t v1 = uint32_t(wrap(gs_texel::next_texel(iv), wmt, b.texels_v, minv, maxv));
    uint32_t raw[4];
    if (psm == gs_psm::psmt8 || psm == gs_psm::psmct32) {
        // The address splits into a part from x and one from y, so the four
        // texels need two rows.
        gs_texel::layout_row r0(*b.layout, v0, b.base, b.width), r1(*b.layout, v1, b.base, b.width);
        uint32_t a00 = r0.at(u0), a10 = r0.at(u1), a01 = r1.at(u0), a11 = r1.at(u1);
        const uint8_t* mem = gs.local_memory;
        if (psm == gs_psm::psmt8) {
            raw[0] = gs.clut[(csa + mem[a00]) & 511];
            raw[1] = gs.clut[(csa + mem[a10]) & 511];
            raw[2] = gs.clut[(csa + mem[a01]) & 511];
            raw[3] = gs.clut[(csa + mem[a11]) & 511];
        } else {
            std::memcpy(&raw[0], mem + (a00 & ~3u), 4);
            std::memcpy(&raw[1], mem + (a10 & ~3u), 4);
            std::memcpy(&raw[2], mem + (a01 & ~3u), 4);
            std::memcpy(&raw[3], mem + (a11 & ~3u), 4);
        }
    } else {
        raw[0] = gs_texture_sampler_raw(*this, b, u0, v0);
        raw[1] = gs_texture_sampler_raw(*this, b, u1, v0);
        raw[2] = gs_texture_sampler_raw(*this, b, u0, v1);
        raw[3] = gs_texture_sampler_raw(*this, b, u1, v1);
    }
    // The store fills the whole colour at once, so it depends on `gs_color` being four 32-bit
    // integers in the order R, G, B, A. The assertion checks the size but not the order.
    static_assert(sizeof(gs_color) == 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out), gs_texel::bilinear(raw, fu, fv));
}

float gs_texture_sampler::lod(float q) const
{
    // With LCM set, K alone is the LOD and q has no effect. Otherwise a q of 0.25 with scale 2 and
    // K of -0.5 gives 2 x 2 - 0.5 = 3.5.
    if (lcm)
        return k;
    // A q of 0 makes 1 / |q| count as 0: the LOD is minus infinity.
    if (q == 0.0f || !(q == q))
        return -INFINITY;
    return std::log2(1.0f / std::fabs(q)) * float(lod_scale) + k;
}

void gs_texture_sampler::sample_at_lod(float lod, float u, float v, gs_color& out) const
{
    // Written as a negation so that a NaN takes the magnification path together with zero,
    // negative and minus infinity.
    if (!(lod > 0.0f)) {
        sample_level(0, u, v, mmag, out);
        return;
    }
    bool bilinear = (mmin & 1) != 0;
    // Picks the nearest level by adding a half and truncating: an LOD of 1.4 uses level 1, and 1.5
    // uses level 2. `sample_level` then limits the result to MXL.
    if (mmin & 2) {
        sample_level(to_int(std::fmin(lod + 0.5f, 64.0f)), u, v, bilinear, out);
    } else if (mmin >= 4) {
        // An infinite LOD (a q of almost 0) blends the last levels by a
        // weight that stays between 0 and 1.
        const float bounded = std::fmin(lod, 64.0f);
        // Blends two neighbouring levels by the fraction of the LOD: 2.25 takes level 2 and a
        // quarter of the step to level 3, so 100 and 200 give 125. Past MXL both calls are limited
        // to the same level, and the blend changes nothing.
        int i = to_int(bounded);
        gs_color a, b;
        sample_level(i, u, v, bilinear, a);
        sample_level(i + 1, u, v, bilinear, b);
        float f = bounded - float(i);
        out.r = a.r + int32_t(float(b.r - a.r) * f);
        out.g = a.g + int32_t(float(b.g - a.g) * f);
        out.b = a.b + int32_t(float(b.b - a.b) * f);
        out.a = a.a + int32_t(float(b.a - a.a) * f);
    } else {
        // LINEAR filters level 0 as the magnification filter would.
        sample_level(0, u, v, mmin == 1, out);
    }
}

// The level is limited here because `wrapped_texel` indexes with it unchecked.
void gs_wrap_texcoord(const ps2gs& gs, int32_t u, int32_t v, int level, gs_color& out)
{
    gs_texture_sampler(gs).wrapped_texel(u, v, level < 0 ? 0 : level > 6 ? 6 : level, out);
}

// The level must not be negative, since `sample_level` bounds it from above only.
void gs_sample_level(const ps2gs& gs, int level, float u, float v, bool bilinear, gs_color& out)
{
    gs_texture_sampler(gs).sample_level(level, u, v, bilinear, out);
}

// Here q serves only to choose the level; u and v are used as given, so any division by q must
// come before the call.
void gs_sample_texture(const ps2gs& gs, float u, float v, float q, gs_color& out)
{
    gs_texture_sampler sampler(gs);
    sampler.sample_at_lod(sampler.lod(q), u, v, out);
}
