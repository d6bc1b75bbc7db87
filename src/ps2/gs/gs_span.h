// The spans of common states that take several pixels at once: what one
// primitive's spans share, decoded once, and the loops that take four
// bilinear pixels (SSE2) or eight pixels, bilinear or untextured (AVX2,
// where the processor has it), at a time. All give the pixels of the
// general pipeline.
#pragma once

#include "ps2/gs/gs_texel.h"

enum class gs_span_texture { none, psmt8, psmct32 };

// A texel of the first level as bytes R, G, B, A.
template <gs_span_texture tex>
inline uint32_t gs_span_texel(const ps2gs& gs, uint32_t csa, uint32_t address)
{
    if constexpr (tex == gs_span_texture::psmt8) {
        return gs.clut[(csa + gs.local_memory[address]) & 511];
    } else {
        uint32_t v;
        std::memcpy(&v, gs.local_memory + (address & ~3u), 4);
        return v;
    }
}

// A texel of the first level as bytes R, G, B, A, from a palette that
// starts at the CLUT's offset and does not wrap.
template <gs_span_texture tex>
inline uint32_t gs_span_texel(const uint8_t* mem, const uint32_t* palette, uint32_t address)
{
    if constexpr (tex == gs_span_texture::psmt8) {
        return palette[mem[address]];
    } else {
        uint32_t v;
        std::memcpy(&v, mem + (address & ~3u), 4);
        return v;
    }
}

// A bilinear texel of the first level, as the sampler filters it.
template <gs_span_texture tex>
inline void gs_span_bilinear_texel(const ps2gs& gs, const gs_texture_sampler& sampler, float u, float w,
                                   gs_color& t)
{
    using namespace gs_texel;
    const gs_texture_sampler::level_buffer& b = sampler.levels[0];
    int32_t iu, iv;
    float fu, fv;
    bilinear_position(u - 0.5f, iu, fu);
    bilinear_position(w - 0.5f, iv, fv);
    uint32_t u0 = uint32_t(wrap(iu, sampler.wms, b.texels_u, sampler.minu, sampler.maxu));
    uint32_t u1 = uint32_t(wrap(next_texel(iu), sampler.wms, b.texels_u, sampler.minu, sampler.maxu));
    uint32_t v0 = uint32_t(wrap(iv, sampler.wmt, b.texels_v, sampler.minv, sampler.maxv));
    uint32_t v1 = uint32_t(wrap(next_texel(iv), sampler.wmt, b.texels_v, sampler.minv, sampler.maxv));
    const layout_row r0(*b.layout, v0, b.base, b.width), r1(*b.layout, v1, b.base, b.width);
    uint32_t raw[4] = {gs_span_texel<tex>(gs, sampler.csa, r0.at(u0)), gs_span_texel<tex>(gs, sampler.csa, r0.at(u1)),
                       gs_span_texel<tex>(gs, sampler.csa, r1.at(u0)), gs_span_texel<tex>(gs, sampler.csa, r1.at(u1))};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&t), gs_texel::bilinear(raw, fu, fv));
}

// The bilinear texels of a group's pixels one by one, channel by channel:
// for groups whose coordinates lie beyond what the lanes convert exactly.
template <gs_span_texture tex, int lanes>
inline void gs_span_bilinear_texels(const ps2gs& gs, const gs_texture_sampler& sampler, const float (&u)[lanes],
                                    const float (&w)[lanes], int32_t (&channels)[4][lanes])
{
    for (int k = 0; k < lanes; k++) {
        gs_color t;
        gs_span_bilinear_texel<tex>(gs, sampler, u[k], w[k], t);
        channels[0][k] = t.r, channels[1][k] = t.g, channels[2][k] = t.b, channels[3][k] = t.a;
    }
}

// A wrap mode as (c AND keep) OR set, then below `low` gives `low` and
// above `high` gives `high`, as `gs_texel::wrap` does.
struct gs_wrap_bounds {
    int32_t keep, set, low, high;
};

// What the spans of one primitive share. For a texture, the CLUT must not
// wrap round the buffer from its start, and the texture must lie apart from
// the frame and from a Z buffer that is written: a group's texels are all
// read before its pixels are written. Untextured, the texture's fields are
// unset.
struct gs_span_setup {
    ps2gs* gs;
    const gs_texture_sampler* sampler;
    uint8_t* mem;
    const uint32_t* palette;
    const gs_swizzle* frame_layout;
    const gs_swizzle* depth_layout;
    const gs_swizzle* texture;
    uint32_t ztst, tfx, fbp, fbw, zbp;
    bool fst, iip, zmsk, tcc, colclamp, depth_used;
    uint32_t alpha_bit;
    uint32_t texture_base;  // bytes
    uint32_t texture_pages; // pages across the texture's buffer
    gs_wrap_bounds wrap_u, wrap_v;
    float scale_u, scale_v;
    // The columns and rows of the first level that the wrap modes reach.
    uint32_t reach_u, reach_v;
    // The texture decoded into rows of texels (bytes R, G, B, A), or null
    // where it is read from local memory: row v starts at
    // texels + v * (reach_u + 1), and the column after the last repeats
    // column 0.
    const uint32_t* texels;
};

// The highest byte a buffer's pixels up to (x_max, y_max) can reach past its
// base, plus one.
inline uint32_t gs_buffer_extent(const gs_swizzle& l, uint32_t width, uint32_t x_max, uint32_t y_max)
{
    return ((width >> l.psm.width_shift) * (y_max >> l.psm.page_height_log2) + (x_max >> l.psm.page_width_log2) + 1) *
           8192;
}

void gs_bilinear_span_by_four(const gs_span_setup& f, gs_span_texture tex, bool repeat, const gs_span& v);
// Bilinear spans of a texture, or untextured spans (`none`), in the order
// given: what they share is set up once for all of them.
void gs_spans_by_eight(const gs_span_setup& f, gs_span_texture tex, bool repeat, const gs_span* spans,
                       int32_t count);
// Whether this processor can run the eight-pixel spans.
bool gs_span_by_eight_supported();
