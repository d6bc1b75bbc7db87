// Texels: decoding, the CLUT, wrap modes, mipmap levels and filtering.
#include "ps2/gs/gs.h"

#include <cmath>

namespace {

uint32_t bits(uint64_t v, int first, int count)
{
    return uint32_t((v >> first) & ((uint64_t(1) << count) - 1));
}

// Float to int truncating toward zero, saturating, NaN as 0: a q of 0 in
// ST mode makes the texture coordinates infinite.
int32_t to_int(float f)
{
    if (!(f == f))
        return 0;
    if (f >= 2147483520.0f)
        return INT32_MAX;
    if (f <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(f);
}

void decode_rgba(uint32_t v, gs_color& out)
{
    out.r = int32_t(v & 0xFF);
    out.g = int32_t((v >> 8) & 0xFF);
    out.b = int32_t((v >> 16) & 0xFF);
    out.a = int32_t(v >> 24);
}

void decode16(uint32_t v, gs_color& out)
{
    out.r = int32_t((v & 0x1F) * 8);
    out.g = int32_t(((v >> 5) & 0x1F) * 8);
    out.b = int32_t(((v >> 10) & 0x1F) * 8);
    out.a = (v & 0x8000) ? 0x80 : 0;
}

int32_t wrap(int32_t c, uint32_t mode, int32_t size, int32_t minimum, int32_t maximum)
{
    switch (mode) {
    case 0:
        return c & (size - 1);
    case 1:
        return c < 0 ? 0 : c >= size ? size - 1 : c;
    case 2:
        return c < minimum ? minimum : c > maximum ? maximum : c;
    default:
        return (c & minimum) | maximum;
    }
}

} // namespace

void gs_clut_lookup(const ps2gs& gs, gs_color& out, uint32_t index)
{
    uint32_t csa = bits(gs.general[gs_reg::tex0_1 + gs_context(gs)], 56, 5);
    decode_rgba(gs.clut[(csa * 16 + (index & 0xFF)) & 511], out);
}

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
        v = (uint32_t(c.a) & 0x80) << 8 | (uint32_t(c.b) & 0xF8) << 7 | (uint32_t(c.g) & 0xF8) << 2 |
            uint32_t(c.r) >> 3;
        break;
    default:
        break;
    }
    gs_write_pixel(gs, psm, x, y, base, width, v);
}

void gs_wrap_texcoord(const ps2gs& gs, int32_t u, int32_t v, int level, gs_color& out)
{
    uint32_t context = gs_context(gs);
    uint64_t tex0 = gs.general[gs_reg::tex0_1 + context];
    uint64_t clamp = gs.general[gs_reg::clamp_1 + context];
    uint32_t base = bits(tex0, 0, 14);
    uint32_t width = bits(tex0, 14, 6);
    uint32_t psm = bits(tex0, 20, 6);
    int tw = int(bits(tex0, 26, 4)) - level;
    int th = int(bits(tex0, 30, 4)) - level;
    int32_t w = 1 << (tw > 0 ? tw : 0);
    int32_t h = 1 << (th > 0 ? th : 0);
    u = wrap(u, bits(clamp, 0, 2), w, int32_t(bits(clamp, 4, 10)), int32_t(bits(clamp, 14, 10)));
    v = wrap(v, bits(clamp, 2, 2), h, int32_t(bits(clamp, 24, 10)), int32_t(bits(clamp, 34, 10)));
    if (level >= 1 && level <= 6) {
        uint64_t miptbp = gs.general[(level <= 3 ? gs_reg::miptbp1_1 : gs_reg::miptbp2_1) + context];
        int j = (level - 1) % 3;
        base = bits(miptbp, 20 * j, 14);
        width = bits(miptbp, 20 * j + 14, 6);
    }
    gs_fetch_texel(gs, width, uint32_t(u), uint32_t(v), base, psm, out);
}

void gs_sample_level(const ps2gs& gs, int level, float u, float v, bool bilinear, gs_color& out)
{
    if (level > 0) {
        int mxl = int(bits(gs.general[gs_reg::tex1_1 + gs_context(gs)], 2, 3));
        // There are base pointers for levels 1 to 6 only.
        level = level < mxl ? level : mxl;
        level = level < 6 ? level : 6;
        if (level > 0) {
            float scale = 1.0f / float(1 << level);
            u *= scale;
            v *= scale;
        }
    }
    if (!bilinear) {
        gs_wrap_texcoord(gs, to_int(u), to_int(v), level, out);
        return;
    }
    u -= 0.5f;
    v -= 0.5f;
    int32_t iu = to_int(u);
    int32_t iv = to_int(v);
    gs_color t00{}, t10{}, t01{}, t11{};
    gs_wrap_texcoord(gs, iu, iv, level, t00);
    gs_wrap_texcoord(gs, iu + 1, iv, level, t10);
    gs_wrap_texcoord(gs, iu, iv + 1, level, t01);
    gs_wrap_texcoord(gs, iu + 1, iv + 1, level, t11);
    float fu = std::isfinite(u) ? std::fmod(u, 1.0f) : 0.0f;
    float fv = std::isfinite(v) ? std::fmod(v, 1.0f) : 0.0f;
    auto mix = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
        int32_t top = a + int32_t(float(b - a) * fu);
        int32_t bottom = c + int32_t(float(d - c) * fu);
        return top + int32_t(float(bottom - top) * fv);
    };
    out.r = mix(t00.r, t10.r, t01.r, t11.r);
    out.g = mix(t00.g, t10.g, t01.g, t11.g);
    out.b = mix(t00.b, t10.b, t01.b, t11.b);
    out.a = mix(t00.a, t10.a, t01.a, t11.a);
}

void gs_sample_texture(const ps2gs& gs, float u, float v, float q, gs_color& out)
{
    uint64_t tex1 = gs.general[gs_reg::tex1_1 + gs_context(gs)];
    uint32_t lcm = bits(tex1, 0, 1);
    uint32_t mmag = bits(tex1, 5, 1);
    uint32_t mmin = bits(tex1, 6, 3);
    uint32_t l = bits(tex1, 19, 2);
    int32_t k = int32_t(bits(tex1, 32, 12) << 20) >> 20;
    float lod;
    if (lcm)
        lod = float(k) / 16.0f;
    else if (q == 0.0f || !(q == q))
        lod = -INFINITY;
    else
        lod = std::log2(1.0f / std::fabs(q)) * float(1 << l) + float(k) / 16.0f;
    if (!(lod > 0.0f)) {
        gs_sample_level(gs, 0, u, v, mmag != 0, out);
        return;
    }
    bool bilinear = (mmin & 1) != 0;
    if (mmin & 2) {
        gs_sample_level(gs, to_int(std::fmin(lod + 0.5f, 64.0f)), u, v, bilinear, out);
    } else if (mmin >= 4) {
        int i = to_int(std::fmin(lod, 64.0f));
        gs_color a{}, b{};
        gs_sample_level(gs, i, u, v, bilinear, a);
        gs_sample_level(gs, i + 1, u, v, bilinear, b);
        float f = lod - float(i);
        out.r = a.r + int32_t(float(b.r - a.r) * f);
        out.g = a.g + int32_t(float(b.g - a.g) * f);
        out.b = a.b + int32_t(float(b.b - a.b) * f);
        out.a = a.a + int32_t(float(b.a - a.a) * f);
    } else {
        // LINEAR filters level 0 as the magnification filter would.
        gs_sample_level(gs, 0, u, v, mmin == 1, out);
    }
}
