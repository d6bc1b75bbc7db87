// Bilinear spans four pixels at a time in SSE2 lanes of 32-bit integers.
#include "ps2/gs/gs_span.h"

#include <algorithm>

namespace {

// SSE2 multiplies only lanes 0 and 2, into 64 bits, so lanes 1 and 3 are shifted down for a second
// multiply. The shuffles gather the low halves and the unpack restores the order 0, 1, 2, 3.
inline __m128i low_products(__m128i a, __m128i b)
{
    __m128i even = _mm_mul_epu32(a, b);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// A bitwise choice, so each mask lane must be all ones or all zeros, as the integer comparisons
// produce.
inline __m128i select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// A wrap mode over four coordinates.
struct wrap_lanes {
    __m128i keep, set, low, high;

    explicit wrap_lanes(const gs_wrap_bounds& b)
        : keep(_mm_set1_epi32(b.keep)), set(_mm_set1_epi32(b.set)), low(_mm_set1_epi32(b.low)),
          high(_mm_set1_epi32(b.high))
    {
    }
    __m128i operator()(__m128i c) const
    {
        // Masking comes before the clamp, and both comparisons are signed and look at the masked
        // value. The low bound is applied last and wins if both hold.
        c = _mm_or_si128(_mm_and_si128(c, keep), set);
        __m128i r = select(_mm_cmpgt_epi32(c, high), high, c);
        return select(_mm_cmpgt_epi32(low, c), low, r);
    }
};

// The product is truncated towards zero, not rounded: from 10 to 5 at weight 0.5 the step is -2.5,
// taken as -2, which gives 8.
inline __m128i lerp_lanes(__m128i a, __m128i c, __m128 w)
{
    return _mm_add_epi32(a, _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(c, a)), w)));
}
// With repeat set, only the keep masks are applied, so it may be chosen only where set, low and
// high would change nothing. The span is taken by value because its fields serve as the running
// state of the loop.
template <gs_span_texture tex, bool repeat>
void bilinear_span_by_four(const gs_span_setup& f, gs_span v)
{
    using namespace gs_texel;
    // Everything the loop reads is copied out first: the stores into local
    // memory could otherwise alias it.
    const uint32_t ztst = f.ztst;
    // Depth test 0 rejects every pixel, so neither colour nor depth is written.
    if (ztst == 0)
        return;
    uint8_t* const mem = f.mem;
    const uint32_t* const palette = f.palette;
    const bool fst = f.fst, iip = f.iip, zmsk = f.zmsk, tcc = f.tcc, colclamp = f.colclamp;
    const bool depth_used = f.depth_used;
    const uint32_t tfx = f.tfx;
    const uint32_t y = uint32_t(v.y);
    const layout_row frame(*f.frame_layout, y, f.fbp, f.fbw);
    // The depth buffer has its own base and layout but shares the frame buffer's width.
    const layout_row depth(*f.depth_layout, y, f.zbp, f.fbw);
    const uint32_t* const x_table = f.texture->x_table;
    const uint32_t* const y_table = f.texture->y_table;
    const wrap_lanes wrap_u(f.wrap_u), wrap_v(f.wrap_v);
    const __m128i pages = _mm_set1_epi32(int32_t(f.texture_pages)), base = _mm_set1_epi32(int32_t(f.texture_base));
    // The page shifts are known only at run time, and _mm_srl_epi32 takes its count from the low
    // 64 bits of a register.
    const __m128i page_rows = _mm_cvtsi32_si128(f.texture->psm.page_height_log2);
    const __m128i page_columns = _mm_cvtsi32_si128(f.texture->psm.page_width_log2);
    const __m128i alpha_bit = _mm_set1_epi32(int32_t(f.alpha_bit));
    const __m128 scale_lanes_u = _mm_set1_ps(f.scale_u), scale_lanes_v = _mm_set1_ps(f.scale_v);
    const __m128i one = _mm_set1_epi32(1), byte = _mm_set1_epi32(0xFF);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // Below 2^30 the truncation needs no saturation and the fraction no
    // correction; elsewhere the group takes the scalar filter.
    const __m128 exact = _mm_set1_ps(1073741824.0f);
    auto fetch = [&](uint32_t address) { return gs_span_texel<tex>(mem, palette, address); };

    // Colours step by whole integers, so lane k is the start plus k steps;
    // the coordinates add up in floats and go one after another.
    const int32_t dr = iip ? v.dr : 0, dg = iip ? v.dg : 0, db = iip ? v.db : 0, da = iip ? v.da : 0;
    // The multiples are formed unsigned so that overflow wraps instead of being undefined.
    // _mm_set_epi32 lists the highest lane first, which puts 0 in lane 0 and three steps in lane
    // 3.
    auto steps = [](int32_t d) {
        return _mm_set_epi32(int32_t(uint32_t(d) * 3), int32_t(uint32_t(d) * 2), d, 0);
    };
    const __m128i colour_steps[4] = {steps(dr), steps(dg), steps(db), steps(da)};
    // The last group may have fewer than four pixels: its other lanes are
    // filtered too, at coordinates that carry on, and never stored.
    for (int32_t i = 0; i < v.count; i += 4) {
        const int32_t n = std::min(4, v.count - i);
        // Each addition rounds, so s0 + 3 * ds could differ from s3 in its last bits; the chain
        // has to stay sequential to match stepping pixel by pixel.
        const float s0 = v.s, s1 = s0 + v.ds, s2 = s1 + v.ds, s3 = s2 + v.ds;
        const float t0 = v.t, t1 = t0 + v.dt, t2 = t1 + v.dt, t3 = t2 + v.dt;
        __m128 us = _mm_set_ps(s3, s2, s1, s0), ws = _mm_set_ps(t3, t2, t1, t0);
        v.s = s3 + v.ds;
        v.t = t3 + v.dt;
        // Without FST the coordinates are divided by Q at each pixel and then scaled to texels;
        // with it they are used as they stand.
        if (!fst) {
            const float q0 = v.q, q1 = q0 + v.dq, q2 = q1 + v.dq, q3 = q2 + v.dq;
            const __m128 qs = _mm_set_ps(q3, q2, q1, q0);
            us = _mm_mul_ps(_mm_div_ps(us, qs), scale_lanes_u);
            ws = _mm_mul_ps(_mm_div_ps(ws, qs), scale_lanes_v);
            v.q = q3 + v.dq;
        } else {
            v.q = v.q + v.dq + v.dq + v.dq + v.dq;
        }
        uint32_t zs[4];
        if (depth_used) {
            for (int k = 0; k < 4; k++) {
                // Depth carries 16 fraction bits: 0x58000 gives 5. The step is added as unsigned
                // 64-bit, so a negative one works through wraparound.
                zs[k] = uint32_t(v.depth >> 16);
                v.depth += uint64_t(v.ddepth);
            }
        } else {
            v.depth += uint64_t(v.ddepth) * 4;
        }
        const __m128i colour[4] = {_mm_add_epi32(_mm_set1_epi32(v.r), colour_steps[0]),
                                   _mm_add_epi32(_mm_set1_epi32(v.g), colour_steps[1]),
                                   _mm_add_epi32(_mm_set1_epi32(v.b), colour_steps[2]),
                                   _mm_add_epi32(_mm_set1_epi32(v.a), colour_steps[3])};
        v.r = int32_t(uint32_t(v.r) + uint32_t(dr) * 4);
        v.g = int32_t(uint32_t(v.g) + uint32_t(dg) * 4);
        v.b = int32_t(uint32_t(v.b) + uint32_t(db) * 4);
        v.a = int32_t(uint32_t(v.a) + uint32_t(da) * 4);

        __m128i texel[4]; // R, G, B, A of the four pixels
        // Texel centres lie at half positions. For u = 10.75 this leaves 10.25: texels 10 and 11
        // are blended, with weight 0.25 on the second.
        const __m128 su = _mm_sub_ps(us, half), sv = _mm_sub_ps(ws, half);
        const __m128 in_range = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(su, magnitude), exact),
                                           _mm_cmplt_ps(_mm_and_ps(sv, magnitude), exact));
        // All four lanes must pass, including those past the end of the span. A NaN or infinity,
        // such as from a zero Q, fails the comparison and so also sends the group to the scalar
        // filter.
        if (_mm_movemask_ps(in_range) == 15) {
            const __m128i iu = _mm_cvttps_epi32(su), iv = _mm_cvttps_epi32(sv);
            const __m128 fu = _mm_sub_ps(su, _mm_cvtepi32_ps(iu)), fv = _mm_sub_ps(sv, _mm_cvtepi32_ps(iv));
            __m128i u0, u1, v0, v1;
            if constexpr (repeat) {
                // One is added before masking so that the neighbour wraps as well: with keep =
                // 255, texel 255 pairs with 256 & 255 = 0.
                u0 = _mm_and_si128(iu, wrap_u.keep), u1 = _mm_and_si128(_mm_add_epi32(iu, one), wrap_u.keep);
                v0 = _mm_and_si128(iv, wrap_v.keep), v1 = _mm_and_si128(_mm_add_epi32(iv, one), wrap_v.keep);
            } else {
                u0 = wrap_u(iu), u1 = wrap_u(_mm_add_epi32(iu, one));
                v0 = wrap_v(iv), v1 = wrap_v(_mm_add_epi32(iv, one));
            }
            // Wrapped texel numbers stay below 2^15 and buffers are at most 63
            // pages wide, so the page row's product fits 16 bits.
            auto row = [&](__m128i t) {
                return _mm_add_epi32(base, _mm_slli_epi32(_mm_mullo_epi16(pages, _mm_srl_epi32(t, page_rows)), 13));
            };
            auto column = [&](__m128i t) { return _mm_slli_epi32(_mm_srl_epi32(t, page_columns), 13); };
            // Per lane: the texel numbers and the page parts of their addresses.
            alignas(16) uint32_t lanes[8][4];
            // SSE2 has no gather, so the indices go through memory. The tables are indexed by the
            // low seven bits; where a page is smaller than 128, some of these bits also count in
            // the page part, so the tables must repeat across them.
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), _mm_and_si128(u0, _mm_set1_epi32(127)));
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), _mm_and_si128(u1, _mm_set1_epi32(127)));
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), _mm_and_si128(v0, _mm_set1_epi32(127)));
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes[3]), _mm_and_si128(v1, _mm_set1_epi32(127)));
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes[4]), _mm_add_epi32(row(v0), column(u0)));
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes[5]), _mm_add_epi32(row(v0), column(u1)));
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes[6]), _mm_add_epi32(row(v1), column(u0)));
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes[7]), _mm_add_epi32(row(v1), column(u1)));
            // The texels of lane k: top left, top right, bottom left, bottom right.
            auto texels = [&](int k, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
                uint32_t x0 = x_table[lanes[0][k]], x1 = x_table[lanes[1][k]];
                uint32_t y0 = y_table[lanes[2][k]], y1 = y_table[lanes[3][k]];
                // The table entries for x and y combine by XOR into the offset within the page.
                // The page part is added afterwards, and the mask wraps the sum around local
                // memory.
                a = fetch((lanes[4][k] + (y0 ^ x0)) & gs_local_memory_mask);
                b = fetch((lanes[5][k] + (y0 ^ x1)) & gs_local_memory_mask);
                c = fetch((lanes[6][k] + (y1 ^ x0)) & gs_local_memory_mask);
                d = fetch((lanes[7][k] + (y1 ^ x1)) & gs_local_memory_mask);
            };
            uint32_t a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, c3, d3;
            texels(0, a0, b0, c0, d0);
            texels(1, a1, b1, c1, d1);
            texels(2, a2, b2, c2, d2);
            texels(3, a3, b3, c3, d3);
            // Here the grouping turns from four texels per pixel to one corner per register, pixel
            // 0 in the lowest lane, so each channel can be filtered for four pixels at once.
            const __m128i t00 = _mm_set_epi32(int32_t(a3), int32_t(a2), int32_t(a1), int32_t(a0));
            const __m128i t10 = _mm_set_epi32(int32_t(b3), int32_t(b2), int32_t(b1), int32_t(b0));
            const __m128i t01 = _mm_set_epi32(int32_t(c3), int32_t(c2), int32_t(c1), int32_t(c0));
            const __m128i t11 = _mm_set_epi32(int32_t(d3), int32_t(d2), int32_t(d1), int32_t(d0));
            // Blends along u in the upper and lower texel rows, then between them along v. Each
            // blend truncates, so another order could give different results.
            auto filter = [&](__m128i a, __m128i c, __m128i d, __m128i e) {
                return lerp_lanes(lerp_lanes(a, c, fu), lerp_lanes(d, e, fu), fv);
            };
            auto channel = [&](__m128i t, int shift) { return _mm_and_si128(_mm_srli_epi32(t, shift), byte); };
            texel[0] = filter(_mm_and_si128(t00, byte), _mm_and_si128(t10, byte), _mm_and_si128(t01, byte),
                              _mm_and_si128(t11, byte));
            texel[1] = filter(channel(t00, 8), channel(t10, 8), channel(t01, 8), channel(t11, 8));
            texel[2] = filter(channel(t00, 16), channel(t10, 16), channel(t01, 16), channel(t11, 16));
            // The logical shift brings in zeros, so the top channel needs no mask.
            texel[3] = filter(_mm_srli_epi32(t00, 24), _mm_srli_epi32(t10, 24), _mm_srli_epi32(t01, 24),
                              _mm_srli_epi32(t11, 24));
        } else {
            alignas(16) float u_lanes[4], w_lanes[4];
            _mm_store_ps(u_lanes, us);
            _mm_store_ps(w_lanes, ws);
            alignas(16) int32_t channels[4][4];
            // The scalar filter is given the coordinates from before the half texel was
            // subtracted. It fills one row per channel with one entry per pixel, the same
            // arrangement as texel.
            gs_span_bilinear_texels<tex>(*f.gs, *f.sampler, u_lanes, w_lanes, channels);
            for (int c = 0; c < 4; c++)
                texel[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(channels[c]));
        }

        // The texture function, the clamp and the packing, as for one pixel.
        __m128i result[4];
        const __m128i af = _mm_srli_epi32(colour[3], 16);
        // The shift drops the colour's 16 fraction bits and divides by 128, so a colour of 128
        // leaves the texel unchanged: (128 << 16) * 200 >> 23 = 200. For colours below 256 and
        // texels up to 255 the product fits 32 unsigned bits, hence the logical shift.
        auto modulated = [&](int c) { return _mm_srli_epi32(low_products(colour[c], texel[c]), 23); };
        switch (tfx) {
        case 0:
            for (int c = 0; c < 3; c++)
                result[c] = modulated(c);
            result[3] = tcc ? modulated(3) : af;
            break;
        case 1:
            for (int c = 0; c < 4; c++)
                result[c] = texel[c];
            break;
        default:
            // The vertex alpha is added to the modulated colour: texel 200 with colour 64 and
            // alpha 20 gives 100 + 20 = 120. Sums above 255 are left to the packing below.
            for (int c = 0; c < 3; c++)
                result[c] = _mm_add_epi32(modulated(c), af);
            result[3] = tcc ? (tfx == 2 ? _mm_add_epi32(texel[3], af) : texel[3]) : af;
            break;
        }
        // Saturating packs clamp to 0-255 exactly; without COLCLAMP the low
        // byte is kept first. The bytes come out channel by channel and are
        // then interleaved pixel by pixel.
        if (!colclamp)
            for (auto& r : result)
                r = _mm_and_si128(r, byte);
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(result[0], result[1]), _mm_packs_epi32(result[2], result[3]));
        // The pack leaves R0-R3, G0-G3, B0-B3, A0-A3. The first interleave pairs R with B and G
        // with A, the second yields R0 G0 B0 A0, R1 and so on, with red in the lowest byte of each
        // pixel.
        bytes = _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 8));
        bytes = _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 8));
        // Set after clamping and packing, so neither can alter it.
        const __m128i value = _mm_or_si128(bytes, alpha_bit);
        alignas(16) uint32_t values[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(values), value);

        for (int32_t k = 0; k < n; k++) {
            // Unlike the other fields, v.x is not advanced by the loop, so the group offset i is
            // added here.
            const uint32_t x = uint32_t(v.x + i + k);
            if (!depth_used) {
                std::memcpy(mem + (frame.at(x) & ~3u), &values[k], 4);
                continue;
            }
            const uint32_t z_address = depth.at(x) & ~3u;
            if (ztst >= 2) {
                uint32_t stored;
                std::memcpy(&stored, mem + z_address, 4);
                // The comparison is unsigned and skips failing pixels before either write. At a
                // stored depth of 100, a new 100 passes test 2 but fails test 3; test 1 never
                // reads the stored value.
                if (ztst == 2 ? zs[k] < stored : zs[k] <= stored)
                    continue;
            }
            std::memcpy(mem + (frame.at(x) & ~3u), &values[k], 4);
            if (!zmsk)
                std::memcpy(mem + z_address, &zs[k], 4);
        }
    }
}

} // namespace

// Turns the run-time texture format and wrap choice into one of four instantiations, keeping those
// branches out of the pixel loop. Any format other than psmt8 is handled as psmct32, so callers
// must pass only these two. The caller's span stays unchanged, as the loop advances a copy.
void gs_bilinear_span_by_four(const gs_span_setup& f, gs_span_texture tex, bool repeat, const gs_span& v)
{
    if (tex == gs_span_texture::psmt8)
        repeat ? bilinear_span_by_four<gs_span_texture::psmt8, true>(f, v)
               : bilinear_span_by_four<gs_span_texture::psmt8, false>(f, v);
    else
        repeat ? bilinear_span_by_four<gs_span_texture::psmct32, true>(f, v)
               : bilinear_span_by_four<gs_span_texture::psmct32, false>(f, v);
}
