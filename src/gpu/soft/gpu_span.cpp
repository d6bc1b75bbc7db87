#include "gpu/soft/gpu_span.h"

#include <algorithm>
#include <array>
#include <bit>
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

template <int depth, int blend, bool gouraud, bool check, bool set, bool window>
void fill_span(uint16_t* pixels, const span_record* span)
{
    const int width = span->width;
    if (width <= 0)
        return;

    const int flat_r = span->colour[0], flat_g = span->colour[1], flat_b = span->colour[2];
    int16_t acc_r = int16_t(flat_r * 128), acc_g = int16_t(flat_g * 128), acc_b = int16_t(flat_b * 128);
    const int16_t step_r = span->colour_step[0], step_g = span->colour_step[1],
                  step_b = span->colour_step[2];

    uint32_t v = span->v, u = span->u;
    const uint32_t v_mask = window ? span->v_mask : 0xFFFF, u_mask = window ? span->u_mask : 0xFFFF;
    const uint32_t v_offset = window ? span->v_offset : 0, u_offset = window ? span->u_offset : 0;
    v &= v_mask;
    u &= u_mask;
    const int32_t dv = span->dv, du = span->du;
    const uint16_t* vram = span->vram;
    const uint32_t page = depth != depth_none ? uint32_t(span->texture_page - vram) : 0;
    const uint32_t* clut = span->clut;

    uint32_t dither_word = span->dither;

    for (int k = 0; k < width; ++k) {
        const int dither = int(dither_word & 6);
        const uint16_t dest = pixels[k];
        do {
            if (check && (dest & 0x8000))
                break;

            int tr = 0, tg = 0, tb = 0;
            bool stp = false;
            if constexpr (depth != depth_none) {
                const uint32_t tv = ((v | v_offset) >> 8) & 0xFF;
                const uint32_t tu = ((u | u_offset) >> 8) & 0xFF;
                uint32_t entry;
                if constexpr (depth == depth_4) {
                    const uint16_t word = vram[(page + tv * 1024 + tu / 4) & (vram_pixels - 1)];
                    entry = clut[(word >> ((tu & 3) * 4)) & 15];
                } else if constexpr (depth == depth_8) {
                    const uint16_t word = vram[(page + tv * 1024 + tu / 2) & (vram_pixels - 1)];
                    entry = clut[(word >> ((tu & 1) * 8)) & 255];
                } else {
                    const uint16_t texel = vram[(page + tv * 1024 + tu) & (vram_pixels - 1)];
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
            v = ((v + uint32_t(dv)) & 0xFFFF) & v_mask;
            u = ((u + uint32_t(du)) & 0xFFFF) & u_mask;
        }
        if constexpr (gouraud) {
            acc_r = add_saturate(acc_r, step_r);
            acc_g = add_saturate(acc_g, step_g);
            acc_b = add_saturate(acc_b, step_b);
        }
    }
}

// Table t, slot s: the variant dimensions as compile-time parameters.
template <int t, int s>
constexpr span_filler filler_for()
{
    constexpr int depth = s & 3, blend = s >> 2;
    if constexpr (blend > 4) {
        return nullptr;
    } else {
        // A texture window means nothing without a texture: the untextured
        // entries of tables 8-15 are those of tables 0-7.
        constexpr bool window = (t & 8) && depth != depth_none;
        return &fill_span<depth, blend, (t & 1) != 0, (t & 2) != 0, (t & 4) != 0, window>;
    }
}

template <int t, int... s>
constexpr std::array<span_filler, 32> table_row(std::integer_sequence<int, s...>)
{
    return {filler_for<t, s>()...};
}

template <int... t>
constexpr std::array<std::array<span_filler, 32>, 16> all_tables(std::integer_sequence<int, t...>)
{
    return {table_row<t>(std::make_integer_sequence<int, 32>{})...};
}

}  // namespace

constinit const std::array<std::array<span_filler, 32>, 16> span_table =
    all_tables(std::make_integer_sequence<int, 16>{});
