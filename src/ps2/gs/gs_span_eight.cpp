// Bilinear and untextured spans eight pixels at a time in AVX2 lanes of
// 32-bit integers and floats, for processors that have them. The functions that use AVX2 carry
// the target attribute, so the rest of the program stays within the
// baseline and this file is only entered where the processor has it; no
// FMA is enabled, so no product and sum are fused and every rounding is the
// general pipeline's.
#include "ps2/gs/gs_span.h"

#include <algorithm>

#include <immintrin.h>

#define GS_AVX2 __attribute__((target("avx2")))

namespace {

struct wrap_lanes {
    __m256i keep, set, low, high;
};

GS_AVX2 inline wrap_lanes wrap_lanes_of(const gs_wrap_bounds& b)
{
    return {_mm256_set1_epi32(b.keep), _mm256_set1_epi32(b.set), _mm256_set1_epi32(b.low),
            _mm256_set1_epi32(b.high)};
}

// Above `high` gives `high`, then below `low` gives `low`, in that order, as
// `gs_texel::wrap` does even when the bounds cross.
GS_AVX2 inline __m256i wrap(__m256i c, const wrap_lanes& w)
{
    c = _mm256_or_si256(_mm256_and_si256(c, w.keep), w.set);
    const __m256i r = _mm256_min_epi32(c, w.high);
    return _mm256_blendv_epi8(r, w.low, _mm256_cmpgt_epi32(w.low, c));
}

GS_AVX2 inline __m256i lerp(__m256i a, __m256i c, __m256 w)
{
    return _mm256_add_epi32(a, _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(c, a)), w)));
}

// Byte `n` of every lane.
template <int n>
GS_AVX2 inline __m256i channel(__m256i t)
{
    if constexpr (n == 0)
        return _mm256_and_si256(t, _mm256_set1_epi32(0xFF));
    else if constexpr (n == 3)
        return _mm256_srli_epi32(t, 24);
    else
        return _mm256_shuffle_epi8(t, _mm256_setr_epi32(0x80808000 + n, 0x80808004 + n, 0x80808008 + n, 0x8080800C + n,
                                                         0x80808000 + n, 0x80808004 + n, 0x80808008 + n,
                                                         0x8080800C + n));
}

template <int n>
GS_AVX2 inline __m256i filter(__m256i t00, __m256i t10, __m256i t01, __m256i t11, __m256 fu, __m256 fv)
{
    return lerp(lerp(channel<n>(t00), channel<n>(t10), fu), lerp(channel<n>(t01), channel<n>(t11), fu), fv);
}

// The channels of eight pixels filtered from their texels: top left, top
// right, bottom left, bottom right.
GS_AVX2 inline void filter_taps(__m256i t00, __m256i t10, __m256i t01, __m256i t11, __m256 fu, __m256 fv,
                                __m256i (&texel)[4])
{
    texel[0] = filter<0>(t00, t10, t01, t11, fu, fv);
    texel[1] = filter<1>(t00, t10, t01, t11, fu, fv);
    texel[2] = filter<2>(t00, t10, t01, t11, fu, fv);
    texel[3] = filter<3>(t00, t10, t01, t11, fu, fv);
}

// The texels of eight pixels at their four places, one by one: gathers are
// slower on common processors.
template <class texel_at>
GS_AVX2 inline void taps_one_by_one(const __m256i (&at)[4], texel_at texel, __m256i (&taps)[4])
{
    alignas(32) uint32_t where[4][8], raw[4][8];
    for (int c = 0; c < 4; c++)
        _mm256_store_si256(reinterpret_cast<__m256i*>(where[c]), at[c]);
    for (int c = 0; c < 4; c++)
        for (int k = 0; k < 8; k++)
            raw[c][k] = texel(where[c][k]);
    for (int c = 0; c < 4; c++)
        taps[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(raw[c]));
}

// A coordinate's value at the eight pixels of a group, added up one step
// after another as the general pipeline adds them: lane k takes k steps,
// each rounded, from the group's start. The sums run in every lane, and lane
// k takes the k-th, so that the next group's start (the eighth) waits on
// additions alone.
struct coordinate_lanes {
    __m256 step;

    GS_AVX2 explicit coordinate_lanes(float d) : step(_mm256_set1_ps(d)) {}
    // The lanes from a start in every lane; `start` becomes that of the
    // group after the first n pixels.
    GS_AVX2 __m256 next(__m256& start, int32_t n) const
    {
        __m256 sum = start, c = start;
        sum = _mm256_add_ps(sum, step), c = _mm256_blend_ps(c, sum, 0xFE);
        sum = _mm256_add_ps(sum, step), c = _mm256_blend_ps(c, sum, 0xFC);
        sum = _mm256_add_ps(sum, step), c = _mm256_blend_ps(c, sum, 0xF8);
        sum = _mm256_add_ps(sum, step), c = _mm256_blend_ps(c, sum, 0xF0);
        sum = _mm256_add_ps(sum, step), c = _mm256_blend_ps(c, sum, 0xE0);
        sum = _mm256_add_ps(sum, step), c = _mm256_blend_ps(c, sum, 0xC0);
        sum = _mm256_add_ps(sum, step), c = _mm256_blend_ps(c, sum, 0x80);
        start = n == 8 ? _mm256_add_ps(sum, step)
                       : _mm256_add_ps(_mm256_permutevar8x32_ps(c, _mm256_set1_epi32(n - 1)), step);
        return c;
    }
};

// Two coordinates at the eight pixels of a group, added up as
// `coordinate_lanes` adds one: the low half of a register steps the first,
// the high half the second, four pixels at a time, so that one chain of
// additions serves both.
struct coordinate_pair_lanes {
    __m256 step;

    GS_AVX2 coordinate_pair_lanes(float d_first, float d_second)
        : step(_mm256_setr_ps(d_first, d_first, d_first, d_first, d_second, d_second, d_second, d_second))
    {
    }
    // The lanes from a start that holds the first coordinate in its low
    // half and the second in its high half; with `more` (another group to
    // come) `start` becomes that of the group after the first n pixels.
    GS_AVX2 void next(__m256& start, int32_t n, bool more, __m256& first, __m256& second) const
    {
        __m256 sum = start, low = start;
        sum = _mm256_add_ps(sum, step), low = _mm256_blend_ps(low, sum, 0xEE);
        sum = _mm256_add_ps(sum, step), low = _mm256_blend_ps(low, sum, 0xCC);
        sum = _mm256_add_ps(sum, step), low = _mm256_blend_ps(low, sum, 0x88);
        sum = _mm256_add_ps(sum, step);
        __m256 high = sum;
        sum = _mm256_add_ps(sum, step), high = _mm256_blend_ps(high, sum, 0xEE);
        sum = _mm256_add_ps(sum, step), high = _mm256_blend_ps(high, sum, 0xCC);
        sum = _mm256_add_ps(sum, step), high = _mm256_blend_ps(high, sum, 0x88);
        first = _mm256_permute2f128_ps(low, high, 0x20);
        second = _mm256_permute2f128_ps(low, high, 0x31);
        if (n == 8)
            start = _mm256_add_ps(sum, step);
        else if (more)
            start = _mm256_add_ps(_mm256_permutevar_ps(n <= 4 ? low : high, _mm256_set1_epi32((n - 1) & 3)), step);
    }
};

// One half of a layout's in-page offsets, looked up in eight lanes at once.
struct offset_lanes {
    __m256i part[3];

    GS_AVX2 explicit offset_lanes(const uint32_t (&parts)[3][8])
    {
        for (int i = 0; i < 3; i++)
            part[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(parts[i]));
    }
    // The offset of coordinate c, from its low seven bits.
    GS_AVX2 __m256i at(__m256i c) const
    {
        return _mm256_xor_si256(_mm256_xor_si256(_mm256_permutevar8x32_epi32(part[0], c),
                                                 _mm256_permutevar8x32_epi32(part[1], _mm256_srli_epi32(c, 3))),
                                _mm256_permutevar8x32_epi32(part[2], _mm256_srli_epi32(c, 6)));
    }
};

// The addresses of the pixels at x in one row of a buffer, as
// `gs_texel::layout_row::at` gives them, to the word.
struct row_lanes {
    __m256i row, y_bits, mask;
    __m128i page_columns;
    offset_lanes x_offsets;

    GS_AVX2 explicit row_lanes(const gs_texel::layout_row& r)
        : row(_mm256_set1_epi32(int32_t(r.row))), y_bits(_mm256_set1_epi32(int32_t(r.y_bits))),
          mask(_mm256_set1_epi32(int32_t(gs_local_memory_mask & ~3u))),
          page_columns(_mm_cvtsi32_si128(r.layout->psm.page_width_log2)), x_offsets(r.layout->x_parts)
    {
    }
    // To another row of the same buffer.
    GS_AVX2 void move_to(const gs_texel::layout_row& r)
    {
        row = _mm256_set1_epi32(int32_t(r.row));
        y_bits = _mm256_set1_epi32(int32_t(r.y_bits));
    }
    GS_AVX2 __m256i at(__m256i x) const
    {
        const __m256i page = _mm256_slli_epi32(_mm256_srl_epi32(x, page_columns), 13);
        return _mm256_and_si256(_mm256_add_epi32(_mm256_add_epi32(row, page), _mm256_xor_si256(y_bits, x_offsets.at(x))),
                                mask);
    }
};

// The clamp, the packing and the frame and Z writes of a group, as for
// one pixel.
struct pixel_writer {
    uint8_t* mem;
    gs_texel::layout_row frame_row;
    row_lanes frame, depth;
    __m256i alpha_bit, lane;
    uint32_t ztst;
    bool zmsk, colclamp, depth_used;
    // Whole groups from an x divisible by 8 go to the frame in four stores.
    // Spans of `aligned_from` pixels or more have their groups aligned so,
    // at the cost of a group more where they start elsewhere.
    bool pairs;
    int32_t aligned_from;

    // Always inline, so that the loops keep what it holds in registers.
    GS_AVX2 __attribute__((always_inline)) pixel_writer(const gs_span_setup& f, uint32_t y, int32_t aligned_from)
        : mem(f.mem), frame_row(*f.frame_layout, y, f.fbp, f.fbw), frame(frame_row),
          depth(gs_texel::layout_row(*f.depth_layout, y, f.zbp, f.fbw)),
          alpha_bit(_mm256_set1_epi32(int32_t(f.alpha_bit))), lane(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
          ztst(f.ztst), zmsk(f.zmsk), colclamp(f.colclamp), depth_used(f.depth_used),
          pairs(f.frame_layout->word_pairs && !f.depth_used), aligned_from(pairs ? aligned_from : INT32_MAX)
    {
    }
    // To row y of the same frame and Z buffer.
    GS_AVX2 void move_to(const gs_span_setup& f, uint32_t y)
    {
        frame_row = gs_texel::layout_row(*f.frame_layout, y, f.fbp, f.fbw);
        frame.move_to(frame_row);
        if (depth_used)
            depth.move_to(gs_texel::layout_row(*f.depth_layout, y, f.zbp, f.fbw));
    }
    // The pixels of the group from pixel i of a span of `count` from x.
    int32_t group(int32_t x, int32_t i, int32_t count) const
    {
        return std::min(count >= aligned_from ? 8 - ((x + i) & 7) : 8, count - i);
    }
    // The first n of the eight pixels from x on; the span's depth steps
    // along them.
    // `bilinear`: for the bilinear loops, which leave the integer units
    // idle and keep the others busy.
    template <bool bilinear>
    GS_AVX2 void write(__m256i (&result)[4], int32_t x, int32_t n, uint64_t& span_depth, int64_t ddepth) const
    {
        __m256i value;
        if (bilinear && colclamp) {
            // Packed with saturation, signed to 16 bits then unsigned to 8,
            // the channels are clamped to 0-255 in fewer steps. The packs
            // leave each half's bytes by channel, the shuffle puts them by
            // pixel.
            const __m256i channels = _mm256_packus_epi16(_mm256_packs_epi32(result[0], result[1]),
                                                         _mm256_packs_epi32(result[2], result[3]));
            const __m256i by_pixel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8,
                                                      12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
            value = _mm256_or_si256(_mm256_shuffle_epi8(channels, by_pixel), alpha_bit);
        } else {
            // Without COLCLAMP the channels wrap to their low byte; the
            // untextured loop's colours lie within 0-255, where the clamp
            // and the mask agree.
            const __m256i byte = _mm256_set1_epi32(0xFF);
            for (auto& r : result)
                r = _mm256_and_si256(r, byte);
            value = _mm256_or_si256(
                _mm256_or_si256(_mm256_or_si256(result[0], _mm256_slli_epi32(result[1], 8)),
                                _mm256_or_si256(_mm256_slli_epi32(result[2], 16), _mm256_slli_epi32(result[3], 24))),
                alpha_bit);
        }
        if (pairs && n == 8 && (x & 7) == 0) {
            uint8_t* const at = mem + (frame_row.at(uint32_t(x)) & ~3u);
            const __m128i low = _mm256_castsi256_si128(value), high = _mm256_extracti128_si256(value, 1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at), low);
            _mm_storeh_pd(reinterpret_cast<double*>(at + 16), _mm_castsi128_pd(low));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 32), high);
            _mm_storeh_pd(reinterpret_cast<double*>(at + 48), _mm_castsi128_pd(high));
            return;
        }
        const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x), lane);
        alignas(32) uint32_t values[8], frame_addresses[8];
        if (!depth_used) {
            // Eight stores whatever n is, which spares the processor a guess
            // at the count. The lanes past n store the last pixel again or,
            // `bilinear`, into a word of their own, which takes no shuffles
            // but more integer work.
            if constexpr (!bilinear) {
                const __m256i last = _mm256_min_epi32(lane, _mm256_set1_epi32(n - 1));
                _mm256_store_si256(reinterpret_cast<__m256i*>(values), _mm256_permutevar8x32_epi32(value, last));
                _mm256_store_si256(reinterpret_cast<__m256i*>(frame_addresses),
                                   _mm256_permutevar8x32_epi32(frame.at(xs), last));
                for (int32_t k = 0; k < 8; k++)
                    std::memcpy(mem + frame_addresses[k], &values[k], 4);
            } else {
                _mm256_store_si256(reinterpret_cast<__m256i*>(values), value);
                _mm256_store_si256(reinterpret_cast<__m256i*>(frame_addresses), frame.at(xs));
                uint32_t unused;
                const uintptr_t away = reinterpret_cast<uintptr_t>(&unused);
                for (int32_t k = 0; k < 8; k++) {
                    const uintptr_t kept = uintptr_t(0) - uintptr_t(k < n);
                    const uintptr_t at = reinterpret_cast<uintptr_t>(mem + frame_addresses[k]);
                    std::memcpy(reinterpret_cast<uint8_t*>((at & kept) | (away & ~kept)), &values[k], 4);
                }
                // Read, as the compiler must take it, so that the stores stay
                // stores rather than branches on n.
                asm("" : : "m"(unused));
            }
            return;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(values), value);
        _mm256_store_si256(reinterpret_cast<__m256i*>(frame_addresses), frame.at(xs));
        alignas(32) uint32_t depth_addresses[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(depth_addresses), depth.at(xs));
        for (int32_t k = 0; k < n; k++) {
            const uint32_t z = uint32_t(span_depth >> 16);
            span_depth += uint64_t(ddepth);
            if (ztst >= 2) {
                uint32_t stored;
                std::memcpy(&stored, mem + depth_addresses[k], 4);
                if (ztst == 2 ? z < stored : z <= stored)
                    continue;
            }
            std::memcpy(mem + frame_addresses[k], &values[k], 4);
            if (!zmsk)
                std::memcpy(mem + depth_addresses[k], &z, 4);
        }
    }
};

// Colours step by whole integers, so lane k is the start plus k steps. With
// `kept_eight` eight steps are kept beside the one, for the untextured loop,
// which has the registers to spare; the bilinear loop makes them at each
// group instead.
template <bool kept_eight>
struct colour_lanes {
    __m256i colour[4], step[4], eight[kept_eight ? 4 : 1];

    GS_AVX2 colour_lanes(const gs_span& v, bool iip)
    {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const int32_t start[4] = {v.r, v.g, v.b, v.a};
        const int32_t d[4] = {iip ? v.dr : 0, iip ? v.dg : 0, iip ? v.db : 0, iip ? v.da : 0};
        for (int c = 0; c < 4; c++) {
            step[c] = _mm256_set1_epi32(d[c]);
            colour[c] = _mm256_add_epi32(_mm256_set1_epi32(start[c]), _mm256_mullo_epi32(lane, step[c]));
            if constexpr (kept_eight)
                eight[c] = _mm256_set1_epi32(int32_t(uint32_t(d[c]) * 8));
        }
    }
    // On by n pixels.
    GS_AVX2 void next(int32_t n)
    {
        for (int c = 0; c < 4; c++) {
            __m256i steps;
            if (n != 8)
                steps = _mm256_mullo_epi32(step[c], _mm256_set1_epi32(n));
            else if constexpr (kept_eight)
                steps = eight[c];
            else
                steps = _mm256_slli_epi32(step[c], 3);
            colour[c] = _mm256_add_epi32(colour[c], steps);
        }
    }
};

// Untextured spans.
GS_AVX2 void plain_spans_by_eight(const gs_span_setup& f, const gs_span* spans, int32_t count)
{
    if (f.ztst == 0 || count == 0)
        return;
    // An untextured group costs little beside its stores.
    pixel_writer out(f, uint32_t(spans[0].y), 0);
    for (int32_t j = 0; j < count; j++) {
        const gs_span& v = spans[j];
        const int32_t x = v.x, pixels = v.count;
        uint64_t depth = v.depth;
        const int64_t ddepth = v.ddepth;
        out.move_to(f, uint32_t(v.y));
        colour_lanes<true> colours(v, f.iip);
        for (int32_t i = 0, n; i < pixels; i += n) {
            n = out.group(x, i, pixels);
            __m256i result[4];
            for (int c = 0; c < 4; c++)
                result[c] = _mm256_srli_epi32(colours.colour[c], 16);
            colours.next(n);
            out.write<false>(result, x + i, n, depth, ddepth);
        }
    }
}

// The texels of a texture decoded into rows: the two texels of a row that a
// bilinear pair takes mostly lie side by side, one 64-bit load.
template <bool repeat>
struct decoded_texture {
    const uint32_t* texels;
    __m256i stride, last, one;

    GS_AVX2 explicit decoded_texture(const gs_span_setup& f)
        : texels(f.texels), stride(_mm256_set1_epi32(int32_t(f.reach_u + 1))),
          last(_mm256_set1_epi32(int32_t(f.reach_u - 1))), one(_mm256_set1_epi32(1))
    {
    }
    // The texels at `at` (first) and after it (second) in the eight lanes.
    GS_AVX2 void pairs(__m256i at, __m256i& first, __m256i& second) const
    {
        // The offsets two by two in 64-bit moves, split by the integer units.
        const __m128i low_lanes = _mm256_castsi256_si128(at), high_lanes = _mm256_extracti128_si256(at, 1);
        const uint64_t offsets[4] = {uint64_t(_mm_cvtsi128_si64(low_lanes)), uint64_t(_mm_extract_epi64(low_lanes, 1)),
                                     uint64_t(_mm_cvtsi128_si64(high_lanes)), uint64_t(_mm_extract_epi64(high_lanes, 1))};
        auto two = [&](int k) {
            const uint64_t o = offsets[k / 2];
            const __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(texels + uint32_t(o))));
            return _mm_castpd_si128(_mm_loadh_pd(low, reinterpret_cast<const double*>(texels + (o >> 32))));
        };
        // Lanes 0, 1, 4, 5 and 2, 3, 6, 7, each a pair.
        const __m256 outer = _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(two(0)), two(4), 1));
        const __m256 inner = _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(two(2)), two(6), 1));
        first = _mm256_castps_si256(_mm256_shuffle_ps(outer, inner, _MM_SHUFFLE(2, 0, 2, 0)));
        second = _mm256_castps_si256(_mm256_shuffle_ps(outer, inner, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    // The filtered texels of wrapped texel numbers. A pair whose second
    // texel is its first again gives the first texel whatever its weight,
    // as a weight of 0 does, so it takes the texel after it at no weight.
    // Repeating, the second texel is the next or, past the last column,
    // column 0, which the column after the last repeats.
    GS_AVX2 void sample(__m256i u0, __m256i u1, __m256i v0, __m256i v1, __m256 fu, __m256 fv,
                        __m256i (&texel)[4]) const
    {
        const __m256i top = _mm256_mullo_epi32(v0, stride), bottom = _mm256_mullo_epi32(v1, stride);
        if constexpr (!repeat) {
            const __m256i same = _mm256_cmpeq_epi32(u1, u0);
            const __m256i paired = _mm256_or_si256(
                _mm256_or_si256(same, _mm256_cmpeq_epi32(u1, _mm256_add_epi32(u0, one))),
                _mm256_and_si256(_mm256_cmpeq_epi32(u1, _mm256_setzero_si256()), _mm256_cmpeq_epi32(u0, last)));
            if (_mm256_movemask_epi8(paired) != -1) {
                // Pairs apart (a region repeat): four loads a pixel.
                const __m256i at[4] = {_mm256_add_epi32(top, u0), _mm256_add_epi32(top, u1),
                                       _mm256_add_epi32(bottom, u0), _mm256_add_epi32(bottom, u1)};
                __m256i t[4];
                taps_one_by_one(at, [&](uint32_t a) { return texels[a]; }, t);
                filter_taps(t[0], t[1], t[2], t[3], fu, fv, texel);
                return;
            }
            fu = _mm256_andnot_ps(_mm256_castsi256_ps(same), fu);
        }
        __m256i t00, t10, t01, t11;
        pairs(_mm256_add_epi32(top, u0), t00, t10);
        pairs(_mm256_add_epi32(bottom, u0), t01, t11);
        filter_taps(t00, t10, t01, t11, fu, fv, texel);
    }
};

// A span's coordinates at its first two groups, and their starts for the
// group after those. The chains of additions they take need nothing from
// other spans: several spans have theirs added up side by side before their
// pixels are drawn, instead of each at the head of its span, where the
// pixels would wait on them.
template <bool fst>
struct span_coordinates {
    __m256 s[2], t[2], q[2]; // q unset with `fst`
    __m256 st_after, q_after;

    GS_AVX2 void add_up(const gs_span& v, const pixel_writer& out)
    {
        st_after = _mm256_setr_ps(v.s, v.s, v.s, v.s, v.t, v.t, v.t, v.t);
        q_after = fst ? _mm256_setzero_ps() : _mm256_set1_ps(v.q);
        const coordinate_pair_lanes st_lanes(v.ds, v.dt);
        const coordinate_lanes q_lanes(fst ? 0.0f : v.dq);
        const int32_t first = out.group(v.x, 0, v.count);
        st_lanes.next(st_after, first, first < v.count, s[0], t[0]);
        if constexpr (!fst)
            q[0] = q_lanes.next(q_after, first);
        if (first < v.count) {
            const int32_t second = out.group(v.x, first, v.count);
            st_lanes.next(st_after, second, first + second < v.count, s[1], t[1]);
            if constexpr (!fst)
                q[1] = q_lanes.next(q_after, second);
        }
    }
};

// `fst`: the coordinates are UV's texel numbers, with no division by q.
template <gs_span_texture tex, bool repeat, bool fst, bool cached>
GS_AVX2 void bilinear_spans_by_eight(const gs_span_setup& f, const gs_span* spans, int32_t count)
{
    using namespace gs_texel;
    // Everything the loop reads is copied out first: the stores into local
    // memory could otherwise alias it.
    const uint32_t ztst = f.ztst;
    if (ztst == 0 || count == 0)
        return;
    uint8_t* const mem = f.mem;
    const uint32_t* const palette = f.palette;
    const bool tcc = f.tcc;
    const uint32_t tfx = f.tfx;
    // A bilinear group costs some times its stores: short spans keep their
    // groups from their start.
    pixel_writer out(f, uint32_t(spans[0].y), 32);
    const offset_lanes x_offsets(f.texture->x_parts), y_offsets(f.texture->y_parts);
    const wrap_lanes wrap_u = wrap_lanes_of(f.wrap_u), wrap_v = wrap_lanes_of(f.wrap_v);
    const __m256i pages = _mm256_set1_epi32(int32_t(f.texture_pages));
    const __m256i base = _mm256_set1_epi32(int32_t(f.texture_base));
    const __m128i page_rows = _mm_cvtsi32_si128(f.texture->psm.page_height_log2);
    const __m128i page_columns = _mm_cvtsi32_si128(f.texture->psm.page_width_log2);
    const __m256 scale_u = _mm256_set1_ps(f.scale_u), scale_v = _mm256_set1_ps(f.scale_v);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i memory = _mm256_set1_epi32(int32_t(gs_local_memory_mask));
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    // Below 2^30 the truncation needs no saturation and the fraction no
    // correction; elsewhere the group takes the scalar filter.
    const __m256 exact = _mm256_set1_ps(1073741824.0f);
    const decoded_texture<repeat> texture(f);

    // The spans' first coordinates are added up this many spans at a time.
    constexpr int32_t spans_ahead = 8;
    span_coordinates<fst> ahead[spans_ahead];
    for (int32_t from = 0; from < count; from += spans_ahead) {
        const int32_t chunk = std::min(count - from, spans_ahead);
        for (int32_t k = 0; k < chunk; k++)
            ahead[k].add_up(spans[from + k], out);
        for (int32_t k = 0; k < chunk; k++) {
            const gs_span& v = spans[from + k];
            const span_coordinates<fst>& c = ahead[k];
            const int32_t x = v.x, pixels = v.count;
            uint64_t depth = v.depth;
            const int64_t ddepth = v.ddepth;
            out.move_to(f, uint32_t(v.y));
            __m256 st_start = c.st_after, q_start = c.q_after;
            colour_lanes<false> colours(v, f.iip);
            // A group may have fewer than eight pixels: its other lanes are filtered
            // too, at coordinates that carry on, and never stored.
            for (int32_t i = 0, g = 0, n; i < pixels; i += n, g++) {
                n = out.group(x, i, pixels);
                __m256 us, ws, qs;
                if (g < 2) {
                    us = c.s[g], ws = c.t[g];
                    if constexpr (!fst)
                        qs = c.q[g];
                } else {
                    coordinate_pair_lanes(v.ds, v.dt).next(st_start, n, i + n < pixels, us, ws);
                    if constexpr (!fst)
                        qs = coordinate_lanes(v.dq).next(q_start, n);
                }
                if constexpr (!fst) {
                    us = _mm256_mul_ps(_mm256_div_ps(us, qs), scale_u);
                    ws = _mm256_mul_ps(_mm256_div_ps(ws, qs), scale_v);
                }
                __m256i texel[4]; // R, G, B, A of the eight pixels
                const __m256 su = _mm256_sub_ps(us, half), sv = _mm256_sub_ps(ws, half);
                // UV's texel numbers (below 2^10, stepped between such) always
                // lie within.
                bool in_range = true;
                if constexpr (!fst)
                    in_range = _mm256_movemask_ps(_mm256_and_ps(
                                   _mm256_cmp_ps(_mm256_and_ps(su, magnitude), exact, _CMP_LT_OQ),
                                   _mm256_cmp_ps(_mm256_and_ps(sv, magnitude), exact, _CMP_LT_OQ))) == 0xFF;
                if (in_range) {
                    const __m256i iu = _mm256_cvttps_epi32(su), iv = _mm256_cvttps_epi32(sv);
                    const __m256 fu = _mm256_sub_ps(su, _mm256_cvtepi32_ps(iu));
                    const __m256 fv = _mm256_sub_ps(sv, _mm256_cvtepi32_ps(iv));
                    __m256i u0, u1, v0, v1;
                    if constexpr (repeat) {
                        u0 = _mm256_and_si256(iu, wrap_u.keep);
                        u1 = _mm256_and_si256(_mm256_add_epi32(iu, one), wrap_u.keep);
                        v0 = _mm256_and_si256(iv, wrap_v.keep);
                        v1 = _mm256_and_si256(_mm256_add_epi32(iv, one), wrap_v.keep);
                    } else {
                        u0 = wrap(iu, wrap_u), u1 = wrap(_mm256_add_epi32(iu, one), wrap_u);
                        v0 = wrap(iv, wrap_v), v1 = wrap(_mm256_add_epi32(iv, one), wrap_v);
                    }
                    if constexpr (cached) {
                        texture.sample(u0, u1, v0, v1, fu, fv, texel);
                    } else {
                        // Wrapped texel numbers stay below 2^15 and buffers are at most 63
                        // pages wide, so the page row's product fits 16 bits. A texel's
                        // address is its row's part, its column's part and the in-page
                        // offset of the two.
                        const __m256i row0 = _mm256_add_epi32(
                            base, _mm256_slli_epi32(_mm256_mullo_epi16(pages, _mm256_srl_epi32(v0, page_rows)), 13));
                        const __m256i row1 = _mm256_add_epi32(
                            base, _mm256_slli_epi32(_mm256_mullo_epi16(pages, _mm256_srl_epi32(v1, page_rows)), 13));
                        const __m256i y0 = y_offsets.at(v0), y1 = y_offsets.at(v1);
                        const __m256i x0 = x_offsets.at(u0), x1 = x_offsets.at(u1);
                        const __m256i column0 = _mm256_slli_epi32(_mm256_srl_epi32(u0, page_columns), 13);
                        const __m256i column1 = _mm256_slli_epi32(_mm256_srl_epi32(u1, page_columns), 13);
                        const __m256i top0 = _mm256_add_epi32(row0, column0);
                        const __m256i top1 = _mm256_add_epi32(row0, column1);
                        const __m256i bottom0 = _mm256_add_epi32(row1, column0);
                        const __m256i bottom1 = _mm256_add_epi32(row1, column1);
                        const __m256i a00 = _mm256_add_epi32(top0, _mm256_xor_si256(y0, x0));
                        const __m256i a10 = _mm256_add_epi32(top1, _mm256_xor_si256(y0, x1));
                        const __m256i a01 = _mm256_add_epi32(bottom0, _mm256_xor_si256(y1, x0));
                        const __m256i a11 = _mm256_add_epi32(bottom1, _mm256_xor_si256(y1, x1));
                        const __m256i at[4] = {_mm256_and_si256(a00, memory), _mm256_and_si256(a10, memory),
                                               _mm256_and_si256(a01, memory), _mm256_and_si256(a11, memory)};
                        __m256i t[4];
                        taps_one_by_one(at, [&](uint32_t a) { return gs_span_texel<tex>(mem, palette, a); }, t);
                        filter_taps(t[0], t[1], t[2], t[3], fu, fv, texel);
                    }
                } else {
                    alignas(32) float u_lanes[8], w_lanes[8];
                    _mm256_store_ps(u_lanes, us);
                    _mm256_store_ps(w_lanes, ws);
                    alignas(32) int32_t channels[4][8];
                    gs_span_bilinear_texels<tex>(*f.gs, *f.sampler, u_lanes, w_lanes, channels);
                    for (int c = 0; c < 4; c++)
                        texel[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(channels[c]));
                }

                // The texture function, the clamp and the packing, as for one pixel.
                __m256i result[4];
                const __m256i* const colour = colours.colour;
                const __m256i af = _mm256_srli_epi32(colour[3], 16);
                switch (tfx) {
                case 0:
                    for (int c = 0; c < 3; c++)
                        result[c] = _mm256_srli_epi32(_mm256_mullo_epi32(colour[c], texel[c]), 23);
                    result[3] = tcc ? _mm256_srli_epi32(_mm256_mullo_epi32(colour[3], texel[3]), 23) : af;
                    break;
                case 1:
                    for (int c = 0; c < 4; c++)
                        result[c] = texel[c];
                    break;
                default:
                    for (int c = 0; c < 3; c++)
                        result[c] = _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(colour[c], texel[c]), 23), af);
                    result[3] = tcc ? (tfx == 2 ? _mm256_add_epi32(texel[3], af) : texel[3]) : af;
                    break;
                }
                if (i + n < pixels)
                    colours.next(n);
                out.write<true>(result, x + i, n, depth, ddepth);
            }
        }
    }
}

} // namespace

bool gs_span_by_eight_supported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {

using span_loop = void (*)(const gs_span_setup&, const gs_span*, int32_t);

// The loops of a texture kind and wrap, by coordinates (ST or UV) and where
// the texels come from (local memory or decoded).
template <gs_span_texture tex, bool repeat>
constexpr span_loop bilinear_loops[2][2] = {
    {bilinear_spans_by_eight<tex, repeat, false, false>, bilinear_spans_by_eight<tex, repeat, false, true>},
    {bilinear_spans_by_eight<tex, repeat, true, false>, bilinear_spans_by_eight<tex, repeat, true, true>}};

} // namespace

void gs_spans_by_eight(const gs_span_setup& f, gs_span_texture tex, bool repeat, const gs_span* spans, int32_t count)
{
    using enum gs_span_texture;
    if (tex == none) {
        plain_spans_by_eight(f, spans, count);
        return;
    }
    const span_loop(*const loops)[2] = tex == psmt8 ? (repeat ? bilinear_loops<psmt8, true> : bilinear_loops<psmt8, false>)
                                                    : (repeat ? bilinear_loops<psmct32, true> : bilinear_loops<psmct32, false>);
    loops[f.fst][f.texels != nullptr](f, spans, count);
}
