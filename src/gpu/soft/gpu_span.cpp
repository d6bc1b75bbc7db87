#include "gpu/soft/gpu_span.h"

#include <algorithm>
#include <array>
#include <bit>
#include <emmintrin.h>
#include <utility>

const uint32_t dither_table[4] = {0x99999999, 0x33333333, 0x99999999, 0x33333333};

uint32_t span_dither_word(int x, int y)
{
    return std::rotl(dither_table[y & 3], (x & 3) * 2 + 1);
}

namespace {

enum : int { depth_none = 0, depth_4 = 1, depth_8 = 2, depth_15 = 3 };
enum : int { blend_none = 0, blend_average = 1, blend_add = 2, blend_subtract = 3, blend_quarter = 4 };

inline int clamp255(int value)
{
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

inline int16_t add_saturate(int16_t a, int16_t b)
{
    int sum = int(a) + int(b);
    return int16_t(sum < -32768 ? -32768 : (sum > 32767 ? 32767 : sum));
}

// One channel of the result on the 8-bit scale before packing; `f` is the
// source, `q` the quarter source of mode 3, `dest8` the destination channel x 8,
// `dither` the pixel's dither amount. Mode 0 is finished in 5-bit units by the
// caller, so it returns the dithered source.
template <int blend>
inline int blend_channel(int f, int q, int dest8, int dither)
{
    switch (blend) {
    case blend_add:
        return std::min(255, std::min(255, dest8 + f) + dither);
    case blend_subtract:
        return std::min(255, std::max(0, dest8 - f) + dither);
    case blend_quarter:
        return std::min(255, std::min(255, dest8 + q) + dither);
    default:
        return std::min(255, f + dither);
    }
}

// The state of a span at pixel k: the accumulators, coordinates and dither
// word after k steps. The saturating steps of the gouraud accumulators never
// turn back, so the k-th value is the start plus k steps, clamped.
inline int16_t accumulator_at(int colour, int step, int k)
{
    return int16_t(std::clamp(colour * 128 + step * k, -32768, 32767));
}

inline uint32_t coordinate_at(uint32_t start, uint32_t step, uint32_t mask, int k)
{
    return ((start & mask) + step * uint32_t(k)) & mask;
}

// The VRAM index of the texel word `column` words right of and `row` rows
// below the page's top left pixel: the column wraps within the VRAM row and
// the row within VRAM, each on its own, so a fetch never runs on into the
// next row.
inline uint32_t texel_index(uint32_t page, uint32_t row, uint32_t column)
{
    return (((page >> 10) + row) & 511) * 1024 + (((page & 1023) + column) & 1023);
}

// Pixels [begin, end) of a span, one at a time.
template <int depth, int blend, bool gouraud, bool check, bool set, bool window>
void plain_pixels(uint16_t* pixels, const span_record* span, int begin, int end)
{
    const int width = end;
    const int flat_r = span->colour[0], flat_g = span->colour[1], flat_b = span->colour[2];
    const int16_t step_r = span->colour_step[0], step_g = span->colour_step[1],
                  step_b = span->colour_step[2];
    int16_t acc_r = accumulator_at(flat_r, step_r, begin), acc_g = accumulator_at(flat_g, step_g, begin),
            acc_b = accumulator_at(flat_b, step_b, begin);

    const uint32_t v_mask = window ? span->v_mask : ~0u, u_mask = window ? span->u_mask : ~0u;
    const uint32_t v_offset = window ? span->v_offset : 0, u_offset = window ? span->u_offset : 0;
    const uint32_t dv = span->dv, du = span->du;
    uint32_t v = coordinate_at(span->v, dv, v_mask, begin), u = coordinate_at(span->u, du, u_mask, begin);
    const uint16_t* vram = span->vram;
    const uint32_t page = depth != depth_none ? uint32_t(span->texture_page - vram) : 0;
    const uint32_t* clut = span->clut;

    uint32_t dither_word = std::rotl(span->dither, 2 * (begin & 15));

    for (int k = begin; k < width; ++k) {
        const int dither = int(dither_word & 6);
        const uint16_t dest = pixels[k];
        do {
            if (check && (dest & 0x8000))
                break;

            int tr = 0, tg = 0, tb = 0;
            bool stp = false;
            if constexpr (depth != depth_none) {
                const uint32_t tv = (v | v_offset) >> 24;
                const uint32_t tu = (u | u_offset) >> 24;
                uint32_t entry;
                if constexpr (depth == depth_4) {
                    const uint16_t word = vram[texel_index(page, tv, tu / 4)];
                    entry = clut[(word >> ((tu & 3) * 4)) & 15];
                } else if constexpr (depth == depth_8) {
                    const uint16_t word = vram[texel_index(page, tv, tu / 2)];
                    entry = clut[(word >> ((tu & 1) * 8)) & 255];
                } else {
                    const uint16_t texel = vram[texel_index(page, tv, tu)];
                    entry = span_unpack_rgb15(texel) | (texel & 0x8000 ? 0xFF000000u : 0u);
                    if (texel == 0)
                        entry = 0;
                }
                if (entry == 0)
                    break;
                tr = entry & 0xFF;
                tg = (entry >> 8) & 0xFF;
                tb = (entry >> 16) & 0xFF;
                stp = (entry >> 24) != 0;
            }

            // Source colour F and, for mode 3, the quarter source Q.
            int fr, fg, fb, qr = 0, qg = 0, qb = 0;
            if constexpr (depth == depth_none) {
                if constexpr (gouraud) {
                    fr = clamp255(acc_r >> 7);
                    fg = clamp255(acc_g >> 7);
                    fb = clamp255(acc_b >> 7);
                } else {
                    fr = flat_r;
                    fg = flat_g;
                    fb = flat_b;
                }
                qr = fr >> 2;
                qg = fg >> 2;
                qb = fb >> 2;
            } else if constexpr (gouraud) {
                // A signed high multiply of T x 4 by the accumulator.
                fr = clamp255((tr * 4 * acc_r) >> 16);
                fg = clamp255((tg * 4 * acc_g) >> 16);
                fb = clamp255((tb * 4 * acc_b) >> 16);
                qr = clamp255((tr * acc_r) >> 16);
                qg = clamp255((tg * acc_g) >> 16);
                qb = clamp255((tb * acc_b) >> 16);
            } else {
                fr = std::min(255, (tr * flat_r) >> 7);
                fg = std::min(255, (tg * flat_g) >> 7);
                fb = std::min(255, (tb * flat_b) >> 7);
                qr = std::min(255, (tr * flat_r) >> 9);
                qg = std::min(255, (tg * flat_g) >> 9);
                qb = std::min(255, (tb * flat_b) >> 9);
            }

            const bool blended = blend != blend_none && (depth == depth_none || stp);
            uint32_t out;
            if (!blended) {
                out = uint32_t(std::min(255, fr + dither) >> 3) | uint32_t(std::min(255, fg + dither) >> 3) << 5 |
                      uint32_t(std::min(255, fb + dither) >> 3) << 10;
            } else if constexpr (blend == blend_average) {
                // Per 5-bit channel the rounded-down average of source and destination.
                const uint32_t p = uint32_t(std::min(255, fr + dither) >> 3) |
                                   uint32_t(std::min(255, fg + dither) >> 3) << 5 |
                                   uint32_t(std::min(255, fb + dither) >> 3) << 10;
                const uint32_t b = dest & 0x7FFF;
                out = ((p >> 1) & 0x3DEF) + ((b >> 1) & 0x3DEF) + (p & b & 0x0421);
            } else {
                const int dr = (dest & 0x1F) << 3, dg = (dest >> 2) & 0xF8, db = (dest >> 7) & 0xF8;
                out = uint32_t(blend_channel<blend>(fr, qr, dr, dither) >> 3) |
                      uint32_t(blend_channel<blend>(fg, qg, dg, dither) >> 3) << 5 |
                      uint32_t(blend_channel<blend>(fb, qb, db, dither) >> 3) << 10;
            }
            if (set || stp)
                out |= 0x8000;
            pixels[k] = uint16_t(out);
        } while (false);

        // Every pixel advances the state, drawn or skipped.
        dither_word = std::rotl(dither_word, 2);
        if constexpr (depth != depth_none) {
            v = (v + dv) & v_mask;
            u = (u + du) & u_mask;
        }
        if constexpr (gouraud) {
            acc_r = add_saturate(acc_r, step_r);
            acc_g = add_saturate(acc_g, step_g);
            acc_b = add_saturate(acc_b, step_b);
        }
    }
}

template <int depth, int blend, bool gouraud, bool check, bool set, bool window>
void fill_span_plain(uint16_t* pixels, const span_record* span)
{
    if (span->width > 0)
        plain_pixels<depth, blend, gouraud, check, set, window>(pixels, span, 0, span->width);
}

template <int depth, int blend, bool gouraud, bool check, bool set, bool window>
[[gnu::noinline]] void short_span(uint16_t* pixels, const span_record* span)
{
    plain_pixels<depth, blend, gouraud, check, set, window>(pixels, span, 0, span->width);
}

// The same rules eight pixels at a time: each channel in its own register of
// eight 16-bit lanes, with the saturating adds, high multiplies and
// minimum/maximum that the plain code spells out per pixel. Texels are
// fetched one by one. A batch whose texels would come from the pixels it is
// about to draw goes through the plain code, so that it sees them drawn in
// order.
template <int depth, int blend, bool gouraud, bool check, bool set, bool window>
void fill_span_sse2(uint16_t* pixels, const span_record* span)
{
    const int width = span->width;
    if (width <= 0)
        return;
    // A textured span of a few pixels costs less one pixel at a time than
    // the set-up of the eight-pixel batches. The call stays out of line so
    // that it leaves the code of the batches as it is.
    // The batches also take the texture page to be one the GPU can select:
    // in the top or bottom half of VRAM, and for 4-bit texels never so far
    // right that a row of the page wraps; others go pixel by pixel too.
    if constexpr (depth != depth_none) {
        const uint32_t page = uint32_t(span->texture_page - span->vram);
        if (width < 3 || page / 1024 > 256 || (depth == depth_4 && page % 1024 > 960)) {
            short_span<depth, blend, gouraud, check, set, window>(pixels, span);
            return;
        }
    }

    const __m128i zero = _mm_setzero_si128();
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i mask_f8 = _mm_set1_epi16(0xF8);
    const __m128i mask_1f = _mm_set1_epi16(0x1F);
    const __m128i bit15 = _mm_set1_epi16(int16_t(0x8000));

    // The dither amount of pixel k is lane k mod 16 of this table.
    alignas(16) int16_t dither_lanes[24];
    const uint32_t word = span->dither;
    if (word == std::rotl(word, 4)) {
        // The dither words of the drawing code repeat after two pixels.
        const __m128i pair = _mm_set1_epi32(int(word & 6) | int(std::rotl(word, 2) & 6) << 16);
        _mm_store_si128(reinterpret_cast<__m128i*>(dither_lanes), pair);
        _mm_store_si128(reinterpret_cast<__m128i*>(dither_lanes + 8), pair);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dither_lanes + 16), pair);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dither_lanes + 20), pair);
    } else {
        for (int i = 0; i < 24; ++i)
            dither_lanes[i] = int16_t(std::rotl(word, 2 * (i & 15)) & 6);
    }

    // Gouraud accumulators of the batch's eight pixels as 32-bit values, one
    // register per four pixels, stepped by eight pixels per batch; packing
    // them with signed saturation gives the clamped 16-bit accumulators.
    __m128i flat[3], acc_lo[3], acc_hi[3], acc_step[3];
    for (int c = 0; c < 3; ++c) {
        const int colour = span->colour[c], step = span->colour_step[c];
        flat[c] = _mm_set1_epi16(int16_t(colour));
        const int base = colour * 128;
        acc_lo[c] = _mm_setr_epi32(base, base + step, base + 2 * step, base + 3 * step);
        acc_hi[c] = _mm_add_epi32(acc_lo[c], _mm_set1_epi32(4 * step));
        acc_step[c] = _mm_set1_epi32(8 * step);
    }

    // Texture coordinates in 32-bit lanes, four pixels a register.
    const uint32_t v_mask = window ? span->v_mask : ~0u, u_mask = window ? span->u_mask : ~0u;
    const __m128i v_mask_lanes = _mm_set1_epi32(int(v_mask)), u_mask_lanes = _mm_set1_epi32(int(u_mask));
    const __m128i v_offset_lanes = _mm_set1_epi32(int(window ? span->v_offset : 0));
    const __m128i u_offset_lanes = _mm_set1_epi32(int(window ? span->u_offset : 0));
    auto first_four = [](uint32_t start, uint32_t step) {
        return _mm_setr_epi32(int(start), int(start + step), int(start + 2 * step), int(start + 3 * step));
    };
    __m128i u_lanes[2];
    u_lanes[0] = first_four(span->u & u_mask, span->du);
    u_lanes[1] = _mm_add_epi32(u_lanes[0], _mm_set1_epi32(int(span->du * 4)));
    const __m128i u_step = _mm_set1_epi32(int(span->du * 8));
    // Along a span with no step in v, as across axis-aligned quads, every
    // pixel reads the same texel row.
    const bool v_fixed = span->dv == 0;
    __m128i v_lanes[2] = {}, v_step = _mm_setzero_si128();
    if (!v_fixed) {
        v_lanes[0] = first_four(span->v & v_mask, span->dv);
        v_lanes[1] = _mm_add_epi32(v_lanes[0], _mm_set1_epi32(int(span->dv * 4)));
        v_step = _mm_set1_epi32(int(span->dv * 8));
    }
    const uint16_t* vram = span->vram;
    const uint32_t page = depth != depth_none ? uint32_t(span->texture_page - vram) : 0;
    // The page's first row, and its column, apart: 8- and 15-bit texels wrap
    // within their VRAM row.
    const __m128i page_row = _mm_set1_epi32(int(page & ~1023u)), page_column = _mm_set1_epi32(int(page & 1023));
    const __m128i page_lanes = _mm_set1_epi32(int(page)), column_mask = _mm_set1_epi32(1023);
    // The VRAM index of the first word of each lane's texel row: the page's
    // (for 4-bit texels, with its column) plus the row of v.
    auto row_start_of = [&](__m128i v) {
        return _mm_add_epi32(depth == depth_4 ? page_lanes : page_row, _mm_slli_epi32(_mm_srli_epi32(v, 24), 10));
    };
    const __m128i fixed_row_start =
        row_start_of(_mm_set1_epi32(int(window ? (span->v & v_mask) | span->v_offset : span->v)));
    const uintptr_t first_index = (uintptr_t(pixels) - uintptr_t(vram)) / 2;
    // Texels come from the 256 rows of the page; only a span in those rows
    // can draw over texels it reads.
    const bool may_overlap = depth != depth_none && first_index < vram_pixels &&
                             ((uint32_t(first_index / 1024) - page / 1024) & 511) < 256;
    const uint32_t* clut = span->clut;

    for (int k = 0; k < width; k += 8) {
        // The last pixels of a span are drawn in a copy, so nothing past the
        // span is read or written.
        const int n = std::min(8, width - k);
        alignas(16) uint16_t partial[8] = {};
        uint16_t* out = pixels + k;
        __m128i dest;
        if (n == 8) {
            dest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
        } else {
            // Inside VRAM the eight pixels can be read as they are (the ones
            // past the span are only read); elsewhere they are gathered.
            if (first_index + uintptr_t(k) + 8 <= vram_pixels) {
                dest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
            } else {
                std::copy(out, out + n, partial);
                dest = _mm_load_si128(reinterpret_cast<const __m128i*>(partial));
            }
            out = partial;
        }
        const __m128i dither = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dither_lanes + (k & 15)));

        __m128i keep = check ? _mm_cmpeq_epi16(_mm_and_si128(dest, bit15), bit15) : zero;
        __m128i t[3] = {zero, zero, zero};
        __m128i stp = zero;
        if constexpr (depth != depth_none) {
            // Word index and shift of each texel.
            constexpr int column_shift = depth == depth_4 ? 2 : (depth == depth_8 ? 1 : 0);
            alignas(16) uint32_t index[8];
            alignas(16) uint32_t shift[8];
            // Four pixels' coordinate inside the window; the lanes step on
            // to the next batch.
            auto take = [](__m128i& lanes, __m128i mask, __m128i offset, __m128i step) {
                __m128i c = lanes;
                if constexpr (window)
                    c = _mm_and_si128(c, mask);
                lanes = _mm_add_epi32(c, step);
                if constexpr (window)
                    c = _mm_or_si128(c, offset);
                return c;
            };
            for (int half = 0; half < 2; ++half) {
                const __m128i u = take(u_lanes[half], u_mask_lanes, u_offset_lanes, u_step);
                // The texel's row and word column come straight from the top
                // bits of v and u, and so does the bit offset of a texel
                // inside its word.
                const __m128i row_start =
                    v_fixed ? fixed_row_start : row_start_of(take(v_lanes[half], v_mask_lanes, v_offset_lanes, v_step));
                const __m128i word = _mm_srli_epi32(u, 24 + column_shift);
                __m128i at;
                if constexpr (depth == depth_4)
                    at = _mm_add_epi32(row_start, word);
                else
                    at = _mm_add_epi32(row_start, _mm_and_si128(_mm_add_epi32(page_column, word), column_mask));
                _mm_store_si128(reinterpret_cast<__m128i*>(index + 4 * half), at);
                if constexpr (depth == depth_4)
                    _mm_store_si128(reinterpret_cast<__m128i*>(shift + 4 * half),
                                    _mm_and_si128(_mm_srli_epi32(u, 22), _mm_set1_epi32(12)));
                else if constexpr (depth == depth_8)
                    _mm_store_si128(reinterpret_cast<__m128i*>(shift + 4 * half),
                                    _mm_and_si128(_mm_srli_epi32(u, 21), _mm_set1_epi32(8)));
            }
            // The fetches below read the lanes back from memory, one load
            // each, rather than have the compiler take each lane out of its
            // register with two shuffles.
            asm("" : "+m"(index), "+m"(shift));
            auto fetch = [&](int i) -> int {
                const uint16_t texel = vram[index[i]];
                if constexpr (depth == depth_4)
                    return int(clut[(texel >> shift[i]) & 15]);
                else if constexpr (depth == depth_8)
                    return int(clut[(texel >> shift[i]) & 255]);
                else
                    return texel;
            };
            // Built in registers: a vector load of eight scalar stores would stall.
            const __m128i e0 = _mm_setr_epi32(fetch(0), fetch(1), fetch(2), fetch(3));
            const __m128i e1 = _mm_setr_epi32(fetch(4), fetch(5), fetch(6), fetch(7));
            if (may_overlap) {
                bool overlaps = false;
                for (int i = 0; i < n; ++i)
                    overlaps |= uintptr_t(index[i]) - (first_index + uintptr_t(k)) < uintptr_t(n);
                if (overlaps) {
                    plain_pixels<depth, blend, gouraud, check, set, window>(pixels, span, k, k + n);
                    for (int c = 0; c < 3; ++c) {
                        acc_lo[c] = _mm_add_epi32(acc_lo[c], acc_step[c]);
                        acc_hi[c] = _mm_add_epi32(acc_hi[c], acc_step[c]);
                    }
                    continue;
                }
            }
            if constexpr (depth == depth_15) {
                // Texels as they are: channels x 8, bit 15 the STP bit, 0 transparent.
                const __m128i texels = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(e0, 16), 16),
                                                       _mm_srai_epi32(_mm_slli_epi32(e1, 16), 16));
                t[0] = _mm_slli_epi16(_mm_and_si128(texels, mask_1f), 3);
                t[1] = _mm_and_si128(_mm_srli_epi16(texels, 2), mask_f8);
                t[2] = _mm_and_si128(_mm_srli_epi16(texels, 7), mask_f8);
                stp = _mm_srai_epi16(texels, 15);
                keep = _mm_or_si128(keep, _mm_cmpeq_epi16(texels, zero));
            } else {
                // Entries {red, green, blue, STP} to one register per byte.
                const __m128i a = _mm_unpacklo_epi8(e0, zero), b = _mm_unpackhi_epi8(e0, zero);
                const __m128i c = _mm_unpacklo_epi8(e1, zero), d = _mm_unpackhi_epi8(e1, zero);
                // a = r0 g0 b0 s0 r1 g1 b1 s1 ... : transpose four pixels by four channels, twice.
                const __m128i ab_lo = _mm_unpacklo_epi16(a, b), ab_hi = _mm_unpackhi_epi16(a, b);
                const __m128i cd_lo = _mm_unpacklo_epi16(c, d), cd_hi = _mm_unpackhi_epi16(c, d);
                // ab_lo = r0 r2 g0 g2 b0 b2 s0 s2, ab_hi = r1 r3 g1 g3 b1 b3 s1 s3
                const __m128i x0 = _mm_unpacklo_epi16(ab_lo, ab_hi), x1 = _mm_unpackhi_epi16(ab_lo, ab_hi);
                const __m128i y0 = _mm_unpacklo_epi16(cd_lo, cd_hi), y1 = _mm_unpackhi_epi16(cd_lo, cd_hi);
                // x0 = r0 r1 r2 r3 g0 g1 g2 g3, x1 = b0..b3 s0..s3
                t[0] = _mm_unpacklo_epi64(x0, y0);
                t[1] = _mm_unpackhi_epi64(x0, y0);
                t[2] = _mm_unpacklo_epi64(x1, y1);
                stp = _mm_xor_si128(_mm_cmpeq_epi16(_mm_unpackhi_epi64(x1, y1), zero), _mm_set1_epi16(-1));
                const __m128i zero32 = _mm_setzero_si128();
                keep = _mm_or_si128(keep, _mm_packs_epi32(_mm_cmpeq_epi32(e0, zero32), _mm_cmpeq_epi32(e1, zero32)));
            }
        }

        const __m128i dest_channel[3] = {
            _mm_slli_epi16(_mm_and_si128(dest, mask_1f), 3),
            _mm_and_si128(_mm_srli_epi16(dest, 2), mask_f8),
            _mm_and_si128(_mm_srli_epi16(dest, 7), mask_f8),
        };
        __m128i result[3];
        for (int c = 0; c < 3; ++c) {
            __m128i f, q;
            __m128i acc = zero;
            if constexpr (gouraud) {
                acc = _mm_packs_epi32(acc_lo[c], acc_hi[c]);
                acc_lo[c] = _mm_add_epi32(acc_lo[c], acc_step[c]);
                acc_hi[c] = _mm_add_epi32(acc_hi[c], acc_step[c]);
            }
            if constexpr (depth == depth_none) {
                f = gouraud ? _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(acc, 7), zero), c255) : flat[c];
                q = _mm_srli_epi16(f, 2);
            } else if constexpr (gouraud) {
                f = _mm_min_epi16(_mm_max_epi16(_mm_mulhi_epi16(_mm_slli_epi16(t[c], 2), acc), zero), c255);
                q = _mm_min_epi16(_mm_max_epi16(_mm_mulhi_epi16(t[c], acc), zero), c255);
            } else {
                const __m128i product = _mm_mullo_epi16(t[c], flat[c]);
                f = _mm_min_epi16(_mm_srli_epi16(product, 7), c255);
                q = _mm_min_epi16(_mm_srli_epi16(product, 9), c255);
            }
            const __m128i opaque = _mm_srli_epi16(_mm_min_epi16(_mm_add_epi16(f, dither), c255), 3);
            __m128i blended = opaque;
            const __m128i d8 = dest_channel[c];
            if constexpr (blend == blend_average)
                blended = _mm_srli_epi16(_mm_add_epi16(opaque, _mm_srli_epi16(d8, 3)), 1);
            else if constexpr (blend == blend_add)
                blended = _mm_srli_epi16(_mm_min_epi16(_mm_add_epi16(_mm_min_epi16(_mm_add_epi16(d8, f), c255), dither), c255), 3);
            else if constexpr (blend == blend_subtract)
                blended = _mm_srli_epi16(_mm_min_epi16(_mm_add_epi16(_mm_max_epi16(_mm_sub_epi16(d8, f), zero), dither), c255), 3);
            else if constexpr (blend == blend_quarter)
                blended = _mm_srli_epi16(_mm_min_epi16(_mm_add_epi16(_mm_min_epi16(_mm_add_epi16(d8, q), c255), dither), c255), 3);
            if constexpr (blend == blend_none)
                result[c] = opaque;
            else if constexpr (depth == depth_none)
                result[c] = blended;
            else
                result[c] = _mm_or_si128(_mm_and_si128(stp, blended), _mm_andnot_si128(stp, opaque));
        }
        __m128i packed = _mm_or_si128(result[0], _mm_or_si128(_mm_slli_epi16(result[1], 5), _mm_slli_epi16(result[2], 10)));
        if constexpr (set)
            packed = _mm_or_si128(packed, bit15);
        else if constexpr (depth != depth_none)
            packed = _mm_or_si128(packed, _mm_and_si128(stp, bit15));
        packed = _mm_or_si128(_mm_and_si128(keep, dest), _mm_andnot_si128(keep, packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
        if (n < 8)
            std::copy(partial, partial + n, pixels + k);
    }
}

// Table t, slot s: the variant dimensions as compile-time parameters.
template <bool simd, int t, int s>
constexpr span_filler filler_for()
{
    constexpr int depth = s & 3, blend = s >> 2;
    if constexpr (blend > 4) {
        return nullptr;
    } else {
        // A texture window means nothing without a texture: the untextured
        // entries of tables 8-15 are those of tables 0-7.
        constexpr bool window = (t & 8) && depth != depth_none;
        constexpr bool gouraud = (t & 1) != 0, check = (t & 2) != 0, set = (t & 4) != 0;
        if constexpr (simd)
            return &fill_span_sse2<depth, blend, gouraud, check, set, window>;
        else
            return &fill_span_plain<depth, blend, gouraud, check, set, window>;
    }
}

template <bool simd, int t, int... s>
constexpr std::array<span_filler, 32> table_row(std::integer_sequence<int, s...>)
{
    return {filler_for<simd, t, s>()...};
}

template <bool simd, int... t>
constexpr std::array<std::array<span_filler, 32>, 16> all_tables(std::integer_sequence<int, t...>)
{
    return {table_row<simd, t>(std::make_integer_sequence<int, 32>{})...};
}

}  // namespace

constinit const std::array<std::array<span_filler, 32>, 16> span_table =
    all_tables<true>(std::make_integer_sequence<int, 16>{});
constinit const std::array<std::array<span_filler, 32>, 16> span_table_plain =
    all_tables<false>(std::make_integer_sequence<int, 16>{});
