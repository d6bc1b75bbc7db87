// The texel arithmetic that the sampler and the rasteriser's specialised
// spans share, inline so that both give the same results bit for bit.
#pragma once

#include "ps2/gs/gs.h"

#include <climits>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace gs_texel {

// Float to int truncating toward zero, saturating, NaN as 0: a q of 0 in
// ST mode makes the texture coordinates infinite.
inline int32_t to_int(float f)
{
    if (!(f == f))
        return 0;
    if (f >= 2147483520.0f)
        return INT32_MAX;
    if (f <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(f);
}

inline void decode_rgba(uint32_t v, gs_color& out)
{
    out.r = int32_t(v & 0xFF);
    out.g = int32_t((v >> 8) & 0xFF);
    out.b = int32_t((v >> 16) & 0xFF);
    out.a = int32_t(v >> 24);
}

inline int32_t wrap(int32_t c, uint32_t mode, int32_t size, int32_t minimum, int32_t maximum)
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

// The first texel of a bilinear pair and the weight of the second, for a
// coordinate already moved back by half a texel. The fraction keeps the
// coordinate's sign, as the truncation does.
inline void bilinear_position(float u, int32_t& texel, float& fraction)
{
    texel = to_int(u);
    fraction = std::isfinite(u) ? u - float(texel) : 0.0f;
    if (!(std::fabs(fraction) < 1.0f))
        fraction = std::isfinite(u) ? std::fmod(u, 1.0f) : 0.0f;
}

// The texel after `texel`, wrapping round at the integer range.
inline int32_t next_texel(int32_t texel)
{
    return int32_t(uint32_t(texel) + 1);
}

// Four texels (bytes R, G, B, A: top left, top right, bottom left, bottom
// right) filtered with the four channels side by side:
// top = T00 + (int)((T10 - T00) x fu), bottom likewise,
// result = top + (int)((bottom - top) x fv).
inline __m128i bilinear(const uint32_t raw[4], float fu, float fv)
{
    const __m128i zero = _mm_setzero_si128();
    auto channels = [&](uint32_t c) {
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(c)), zero), zero);
    };
    __m128i t00 = channels(raw[0]), t10 = channels(raw[1]), t01 = channels(raw[2]), t11 = channels(raw[3]);
    __m128 wu = _mm_set1_ps(fu), wv = _mm_set1_ps(fv);
    auto lerp = [](__m128i a, __m128i c, __m128 w) {
        return _mm_add_epi32(a, _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(c, a)), w)));
    };
    return lerp(lerp(t00, t10, wu), lerp(t01, t11, wu), wv);
}

// The part of a pixel's address that its row gives, in one buffer: the
// address of (x, y) is then `at(x)`, as `gs_layout_address` gives it.
struct layout_row {
    const gs_swizzle* layout;
    uint32_t row, y_bits;

    layout_row(const gs_swizzle& l, uint32_t y, uint32_t base, uint32_t width)
        : layout(&l), row(((width >> l.psm.width_shift) * (y >> l.psm.page_height_log2) * 32 + base) * 256),
          y_bits(l.y_table[y & 127])
    {
    }
    uint32_t at(uint32_t x) const
    {
        return (row + (x >> layout->psm.page_width_log2) * 32 * 256 + (y_bits ^ layout->x_table[x & 127])) &
               gs_local_memory_mask;
    }
};

} // namespace gs_texel
