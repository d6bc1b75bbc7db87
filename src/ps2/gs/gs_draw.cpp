// Primitive assembly and the software rasteriser: edges into a per-row table,
// rows into spans, spans through the pixel pipeline into local memory.
#include "ps2/gs/gs_span.h"
#include "ps2/gs/gs_texture_cache.h"

#include "core/profile.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

bool gs_generic_spans = false;
bool gs_wide_spans = gs_span_by_eight_supported();
uint64_t gs_specialised_span_count = 0;

namespace {

float as_float(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

} // namespace

void gs_add_vertex(ps2gs& gs, uint32_t low, uint32_t high, bool fog)
{
    uint64_t attributes = gs_attributes(gs);
    uint32_t context = gs_bits(attributes, 9, 1);
    uint64_t offset = gs.general[gs_reg::xyoffset_1 + context];
    gs_vertex& v = gs.vertices[gs.vertex_count % 4];
    v.x = uint32_t(int32_t(low & 0xFFFF) - int32_t(gs_bits(offset, 0, 16)));
    v.y = uint32_t(int32_t(low >> 16) - int32_t(gs_bits(offset, 32, 16)));
    if (fog) {
        v.z = (high & 0xFFFFFF) << 8;
        v.fog = high >> 24;
    } else {
        // Vertices without their own fog value take the FOG register's.
        v.z = high;
        v.fog = gs_bits(gs.general[gs_reg::fog], 56, 8);
    }
    uint64_t rgbaq = gs.general[gs_reg::rgbaq];
    if (attributes & 0x10) {
        if (attributes & 0x100) {
            uint64_t uv = gs.general[gs_reg::uv];
            v.s = gs_bits(uv, 0, 14);
            v.t = gs_bits(uv, 16, 14);
        } else {
            uint64_t st = gs.general[gs_reg::st];
            v.s = uint32_t(st);
            v.t = uint32_t(st >> 32);
        }
        v.q = uint32_t(rgbaq >> 32);
    }
    v.color = uint32_t(rgbaq);
    gs.vertex_count++;
}

// Only a vertex that completes a primitive is timed: reading the time-stamp
// counter costs about as much as the vertex itself.
void gs_draw_primitive(ps2gs& gs)
{
    uint32_t n = gs.vertex_count;
    auto at = [&](uint32_t k) -> const gs_vertex& { return gs.vertices[k % 4]; };
    switch (gs.general[gs_reg::prim] & 7) {
    case 0:
        if (gs_log_verbose)
            std::printf("ps2gs: draw point\n");
        break;
    case 1:
    case 2:
        if (n > 1) {
            profile_scope timing(profile.render);
            gs_draw_line(gs, at(n - 1), at(n - 2));
            if ((gs.general[gs_reg::prim] & 7) == 1)
                gs.vertex_count = 0;
        }
        break;
    case 3:
    case 4:
        if (n > 2) {
            profile_scope timing(profile.render);
            gs_draw_triangle(gs, at(n - 1), at(n - 3), at(n - 2));
            if ((gs.general[gs_reg::prim] & 7) == 3)
                gs.vertex_count = 0;
        }
        break;
    case 6:
        if (n > 1) {
            profile_scope timing(profile.render);
            gs_draw_sprite(gs, at(n - 2), at(n - 1));
            gs.vertex_count = 0;
        }
        break;
    default:
        break;
    }
}

namespace {

// An edge's values at its next row, with their steps a row, from row y0 for
// `rows` rows: s, t and q step side by side, and so do the colours, the same
// single additions four at a time.
struct edge_walk {
    int32_t y0 = 0, rows = 0;
    int64_t x = 0, dx = 0, depth = 0, ddepth = 0;
    int32_t fog = 0, dfog = 0;
    __m128 coordinates, coordinate_steps; // the fourth lanes 0
    __m128i colours, colour_steps;

    void step()
    {
        x += dx;
        depth += ddepth;
        fog += dfog;
        coordinates = _mm_add_ps(coordinates, coordinate_steps);
        colours = _mm_add_epi32(colours, colour_steps);
    }
};

// Sets up the walk of an edge within the scissor's rows and the edge table's;
// false when it has none there.
bool start_edge(const gs_vertex& start, const gs_vertex& end, const ps2gs& gs, uint32_t flat_color, edge_walk& e)
{
    const gs_vertex& top = int32_t(start.y) < int32_t(end.y) ? start : end;
    const gs_vertex& bottom = &top == &start ? end : start;
    uint64_t attributes = gs_attributes(gs);
    uint64_t scissor = gs.general[gs_reg::scissor_1 + gs_bits(attributes, 9, 1)];
    int32_t scay0 = int32_t(gs_bits(scissor, 32, 11));
    int32_t scay1 = int32_t(gs_bits(scissor, 48, 11));
    int32_t y0 = int32_t(top.y) >> 4;
    int32_t y1 = int32_t(bottom.y) >> 4;
    if (y1 < scay0 || y0 > scay1 || y0 == y1)
        return false;
    int32_t rows = y1 - y0;

    // The steps per row, divided side by side: the integer ones through
    // double divisions, which are quicker and give the same truncated
    // quotients (a numerator below 2^49 over the row count keeps the true
    // quotient farther from the next integer than the rounding can move it).
    const __m128d row_count = _mm_set1_pd(double(rows));
    auto quotients = [&](int64_t a, int64_t b) {
        return _mm_div_pd(_mm_setr_pd(double(a), double(b)), row_count);
    };
    int64_t x = int64_t(int32_t(top.x)) << 12;
    int64_t depth = int64_t(uint64_t(top.z) << 16);
    const __m128d moves = quotients((int64_t(int32_t(bottom.x)) - int32_t(top.x)) * 4096,
                                    (int64_t(bottom.z) - int64_t(top.z)) * 65536);
    const int64_t dx = _mm_cvttsd_si64(moves), ddepth = _mm_cvttsd_si64(_mm_unpackhi_pd(moves, moves));
    // The colours' bytes as 16.16 lanes.
    auto channels = [](uint32_t colour) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bytes = _mm_cvtsi32_si128(int32_t(colour));
        return _mm_slli_epi32(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero), 16);
    };
    __m128i colours = channels((attributes & 8) ? top.color : flat_color);
    __m128i colour_steps = _mm_setzero_si128();
    if (attributes & 8) {
        const __m128i d = _mm_sub_epi32(channels(bottom.color), colours);
        const __m128d low = _mm_cvtepi32_pd(d), high = _mm_cvtepi32_pd(_mm_unpackhi_epi64(d, d));
        colour_steps = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_div_pd(low, row_count)),
                                          _mm_cvttpd_epi32(_mm_div_pd(high, row_count)));
    }
    int32_t fog = 0, dfog = 0;
    if (attributes & 0x20) {
        fog = int32_t(top.fog & 0xFF) << 16;
        dfog = ((int32_t(bottom.fog & 0xFF) << 16) - fog) / rows;
    }
    float s = 0, t = 0, q = 0, ds = 0, dt = 0, dq = 0;
    if (attributes & 0x10) {
        float differences[4];
        if (attributes & 0x100) {
            s = float(top.s) / 16.0f;
            t = float(top.t) / 16.0f;
            differences[0] = (float(bottom.s) - float(top.s)) / 16.0f;
            differences[1] = (float(bottom.t) - float(top.t)) / 16.0f;
        } else {
            s = as_float(top.s);
            t = as_float(top.t);
            differences[0] = as_float(bottom.s) - s;
            differences[1] = as_float(bottom.t) - t;
        }
        q = as_float(top.q);
        differences[2] = as_float(bottom.q) - q;
        differences[3] = 0.0f;
        alignas(16) float steps[4];
        _mm_store_ps(steps, _mm_div_ps(_mm_loadu_ps(differences), _mm_set1_ps(float(rows))));
        ds = steps[0], dt = steps[1], dq = steps[2];
    }

    // An edge that starts above the scissor begins at its top row, with the
    // rows above it taken off.
    if (y0 < scay0) {
        int32_t skip = scay0 - y0;
        x += dx * skip;
        depth += ddepth * skip;
        alignas(16) int32_t c[4], dc[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(c), colours);
        _mm_store_si128(reinterpret_cast<__m128i*>(dc), colour_steps);
        for (int i = 0; i < 4; i++)
            c[i] += dc[i] * skip;
        colours = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
        fog += dfog * skip;
        s += ds * float(skip);
        t += dt * float(skip);
        q += dq * float(skip);
        y0 = scay0;
        rows = y1 - y0;
    }
    if (y1 > scay1)
        rows = scay1 - y0 + 1;
    if (y0 < 0 || rows <= 0)
        return false;
    if (uint32_t(y0) + uint32_t(rows) > gs_span_rows)
        rows = int32_t(gs_span_rows) - y0;
    if (rows <= 0)
        return false;
    e.y0 = y0, e.rows = rows;
    e.x = x, e.dx = dx, e.depth = depth, e.ddepth = ddepth;
    e.fog = fog, e.dfog = dfog;
    e.coordinates = _mm_setr_ps(s, t, q, 0.0f);
    e.coordinate_steps = _mm_setr_ps(ds, dt, dq, 0.0f);
    e.colours = colours, e.colour_steps = colour_steps;
    return true;
}

// The rows an edge covers, marked in the GS's dirty rows.
void mark_rows(ps2gs& gs, const edge_walk& e)
{
    gs.dirty_low = std::min(gs.dirty_low, uint32_t(e.y0));
    gs.dirty_end = std::max(gs.dirty_end, uint32_t(e.y0 + e.rows));
}

// Walks an edge into the edge table.
template <bool line>
void walk_edge(const gs_vertex& start, const gs_vertex& end, ps2gs& gs, uint32_t flat_color)
{
    edge_walk e;
    if (!start_edge(start, end, gs, flat_color, e))
        return;
    mark_rows(gs, e);
    static_assert(offsetof(gs_edge_point, r) == offsetof(gs_edge_point, s) + 12 &&
                  offsetof(gs_edge_point, a) == offsetof(gs_edge_point, r) + 12);
    for (int32_t r = 0; r < e.rows; r++) {
        gs_edge_point* row = gs.span_buffer + 2 * (e.y0 + r);
        gs_edge_point& p = row[0].used ? row[1] : row[0];
        // The coordinates' fourth lane falls on r, which the colours then
        // overwrite.
        _mm_storeu_ps(&p.s, e.coordinates);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&p.r), e.colours);
        p.fog = e.fog;
        p.x = int32_t(e.x >> 12);
        p.depth = uint64_t(e.depth);
        p.used = true;
        // A line's row runs to where the next row starts when the line moves
        // more than a pixel a row, either way; else it is one pixel wide.
        if constexpr (line) {
            if (r > 0) {
                gs_edge_point* above = row - 2;
                if (std::abs(e.dx) > int64_t(16) << 12)
                    above[1] = p;
                else {
                    above[1] = above[0];
                    above[1].x += 16;
                }
                above[1].used = true;
            }
        }
        e.step();
    }
}

void draw_triangle_spans(ps2gs& gs, const gs_vertex& a, const gs_vertex& b, const gs_vertex& c);

} // namespace

// The general pipeline keeps the edge table, a reference for the triangles'
// own walk.
void gs_draw_triangle(ps2gs& gs, const gs_vertex& a, const gs_vertex& b, const gs_vertex& c)
{
    if (gs.use_d3d && gs.renderer)
        return gs.renderer->draw_triangle(a, b, c);
    if (!gs_generic_spans)
        return draw_triangle_spans(gs, a, b, c);
    walk_edge<false>(c, b, gs, a.color);
    walk_edge<false>(a, c, gs, a.color);
    walk_edge<false>(b, a, gs, a.color);
    gs_draw_spans(gs);
}

void gs_draw_line(ps2gs& gs, const gs_vertex& a, const gs_vertex& b)
{
    if (gs.use_d3d && gs.renderer)
        return gs.renderer->draw_line(a, b);
    walk_edge<true>(a, b, gs, a.color);
    gs_draw_spans(gs);
}

void gs_draw_sprite(ps2gs& gs, const gs_vertex& first, const gs_vertex& second)
{
    if (gs.use_d3d && gs.renderer)
        return gs.renderer->draw_sprite(first, second);
    gs_soft_draw_sprite(gs, first, second);
}

void gs_soft_draw_sprite(ps2gs& gs, const gs_vertex& first, const gs_vertex& second)
{
    const gs_vertex& top = int32_t(first.y) <= int32_t(second.y) ? first : second;
    const gs_vertex& bottom = &top == &first ? second : first;
    gs_vertex p = second;
    gs_vertex q = second;
    p.x = q.x = top.x;
    p.s = q.s = top.s;
    p.y = top.y;
    p.t = top.t;
    q.y = bottom.y;
    q.t = bottom.t;
    walk_edge<false>(p, q, gs, second.color);
    p.x = q.x = bottom.x;
    p.s = q.s = bottom.s;
    walk_edge<false>(p, q, gs, second.color);
    gs_draw_spans(gs);
}

void gs_walk_edge(const gs_vertex& start, const gs_vertex& end, ps2gs& gs, uint32_t flat_color, bool line)
{
    line ? walk_edge<true>(start, end, gs, flat_color) : walk_edge<false>(start, end, gs, flat_color);
}

namespace {

// The registers one primitive's pixels use, decoded once.
struct pixel_state {
    uint64_t attributes;
    bool tme, fst, fge, abe, iip;
    uint32_t fbp, fbw, fpsm;
    const gs_swizzle* frame_layout;
    uint32_t zbp, zpsm;
    bool zmsk;
    uint64_t test, alpha;
    uint32_t fba, tcc, tfx, tw, th;
    bool pabe, dthe, colclamp;
    uint64_t dimx, fogcol;
};

pixel_state decode(const ps2gs& gs)
{
    pixel_state p{};
    p.attributes = gs_attributes(gs);
    uint32_t ctx = gs_bits(p.attributes, 9, 1);
    p.iip = p.attributes & 8;
    p.tme = p.attributes & 0x10;
    p.fge = p.attributes & 0x20;
    p.abe = p.attributes & 0x40;
    p.fst = p.attributes & 0x100;
    uint64_t frame = gs.general[gs_reg::frame_1 + ctx];
    p.fbp = gs_bits(frame, 0, 9) * 32;
    p.fbw = gs_bits(frame, 16, 6);
    p.fpsm = gs_bits(frame, 24, 6);
    p.frame_layout = gs_swizzle_of(p.fpsm);
    uint64_t zbuf = gs.general[gs_reg::zbuf_1 + ctx];
    p.zbp = gs_bits(zbuf, 0, 9) * 32;
    p.zpsm = gs_bits(zbuf, 24, 4) | 0x30;
    p.zmsk = gs_bits(zbuf, 32, 1);
    p.test = gs.general[gs_reg::test_1 + ctx];
    p.alpha = gs.general[gs_reg::alpha_1 + ctx];
    p.fba = gs_bits(gs.general[gs_reg::fba_1 + ctx], 0, 1);
    uint64_t tex0 = gs.general[gs_reg::tex0_1 + ctx];
    p.tcc = gs_bits(tex0, 34, 1);
    p.tfx = gs_bits(tex0, 35, 2);
    p.tw = gs_bits(tex0, 26, 4);
    p.th = gs_bits(tex0, 30, 4);
    p.pabe = gs.general[gs_reg::pabe] & 1;
    p.dthe = gs.general[gs_reg::dthe] & 1;
    p.colclamp = gs.general[gs_reg::colclamp] & 1;
    p.dimx = gs.general[gs_reg::dimx];
    p.fogcol = gs.general[gs_reg::fogcol];
    return p;
}

bool alpha_passes(uint32_t atst, int32_t a, int32_t aref)
{
    switch (atst) {
    case 0: return false;
    case 1: return true;
    case 2: return a < aref;
    case 3: return a <= aref;
    case 4: return a == aref;
    case 5: return a >= aref;
    case 6: return a > aref;
    default: return a != aref;
    }
}

// The texture function: the primitive's colour (16.16) with the texel.
inline void texture_function(const pixel_state& p, const uint32_t cf[4], const gs_color& t, int32_t c[4])
{
    int32_t tc[3] = {t.r, t.g, t.b};
    int32_t af = int32_t(cf[3] >> 16);
    switch (p.tfx) {
    case 0:
        for (int i = 0; i < 3; i++)
            c[i] = int32_t((cf[i] * uint32_t(tc[i])) >> 23);
        c[3] = p.tcc ? int32_t((cf[3] * uint32_t(t.a)) >> 23) : af;
        break;
    case 1:
        for (int i = 0; i < 3; i++)
            c[i] = tc[i];
        c[3] = t.a;
        break;
    default:
        for (int i = 0; i < 3; i++)
            c[i] = int32_t((cf[i] * uint32_t(tc[i])) >> 23) + af;
        c[3] = p.tcc ? (p.tfx == 2 ? t.a + af : t.a) : af;
        break;
    }
}

inline int32_t clamp_channel(bool colclamp, int32_t v)
{
    return colclamp ? (v < 0 ? 0 : v > 255 ? 255 : v) : v & 0xFF;
}

void draw_pixel(ps2gs& gs, const pixel_state& p, const gs_texture_sampler& sampler, float lod, int32_t px, int32_t py,
                const gs_span& v)
{
    uint32_t x = uint32_t(px), y = uint32_t(py);
    uint32_t z = uint32_t(v.depth >> 16);
    if (p.test & 0x10000) {
        uint32_t ztst = gs_bits(p.test, 17, 2);
        if (ztst == 0)
            return;
        if (ztst >= 2) {
            uint32_t stored = gs_read_pixel(gs, p.zpsm, x, y, p.zbp, p.fbw);
            if (ztst == 2 ? z < stored : z <= stored)
                return;
        }
    }
    int32_t c[4];
    uint32_t cf[4] = {uint32_t(v.r), uint32_t(v.g), uint32_t(v.b), uint32_t(v.a)};
    if (p.tme) {
        float u = v.s, w = v.t;
        if (!p.fst) {
            u = v.s / v.q * float(1 << p.tw);
            w = v.t / v.q * float(1 << p.th);
        }
        gs_color t{};
        sampler.sample_at_lod(lod, u, w, t);
        texture_function(p, cf, t, c);
    } else {
        for (int i = 0; i < 4; i++)
            c[i] = int32_t(cf[i] >> 16);
    }

    bool date = p.test & 0x4000;
    bool blend = p.abe && (!p.pabe || (c[3] & 0x80));
    gs_color d{};
    if (blend || date)
        gs_fetch_texel(gs, p.fbw, x, y, p.fbp, p.fpsm, d);
    if (date && ((d.a >> 7) & 1) != int32_t(gs_bits(p.test, 15, 1)))
        return;
    if (blend) {
        int32_t dc[4] = {d.r, d.g, d.b, d.a};
        int32_t zsel[4] = {c[3], d.a, int32_t(gs_bits(p.alpha, 32, 8)), 0};
        int32_t factor = zsel[gs_bits(p.alpha, 4, 2)];
        uint32_t sa = gs_bits(p.alpha, 0, 2), sb = gs_bits(p.alpha, 2, 2), sd = gs_bits(p.alpha, 6, 2);
        for (int i = 0; i < 4; i++) {
            int32_t pick[4] = {c[i], dc[i], 0, 0};
            c[i] = (((pick[sa] - pick[sb]) * factor) >> 7) + pick[sd];
        }
    }
    bool write_frame = true, write_alpha = true, write_depth = !p.zmsk;
    if ((p.test & 1) && p.fpsm != gs_psm::psmct24 &&
        !alpha_passes(gs_bits(p.test, 1, 3), c[3], int32_t(gs_bits(p.test, 4, 8)))) {
        switch (gs_bits(p.test, 12, 2)) {
        case 0:
            return;
        case 1:
            write_depth = false;
            break;
        case 2:
            write_frame = false;
            break;
        default:
            write_alpha = false;
            write_depth = false;
            break;
        }
    }
    if (p.fge) {
        int32_t f = v.fog >> 16;
        for (int i = 0; i < 4; i++)
            c[i] = (int32_t((p.fogcol >> (8 * i)) & 0xFF) * (255 - f) + c[i] * f) >> 8;
    }
    if (p.dthe) {
        int32_t e = int32_t(gs_bits(p.dimx, 16 * (y % 4) + 4 * (x % 4), 3) << 29) >> 29;
        for (int i = 0; i < 3; i++)
            c[i] += e;
    }
    for (int i = 0; i < 4; i++)
        c[i] = clamp_channel(p.colclamp, c[i]);

    if (write_frame) {
        uint32_t value;
        bool wide = p.fpsm == gs_psm::psmct32 || p.fpsm == gs_psm::psmct24;
        if (wide)
            value = uint32_t(c[3]) << 24 | uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[0]);
        else if (p.fpsm == gs_psm::psmct16 || p.fpsm == gs_psm::psmct16s)
            value = (uint32_t(c[3]) >> 7) << 15 | (uint32_t(c[2]) >> 3) << 10 | (uint32_t(c[1]) >> 3) << 5 |
                    uint32_t(c[0]) >> 3;
        else
            value = 0, write_frame = false;
        if (write_frame) {
            uint32_t alpha_bit = wide ? 0x80000000u : 0x8000u;
            uint32_t alpha_bits = wide ? 0xFF000000u : 0x8000u;
            if (write_alpha) {
                if (p.fba)
                    value |= alpha_bit;
            } else {
                uint32_t stored = gs_read_pixel(gs, p.fpsm, x, y, p.fbp, p.fbw);
                value = (value & ~alpha_bits) | (stored & alpha_bits);
            }
            if (wide) {
                uint32_t a = gs_layout_address(*p.frame_layout, x, y, p.fbp, p.fbw) & ~3u;
                std::memcpy(gs.local_memory + a, &value, 4);
            } else {
                gs_write_pixel(gs, p.fpsm, x, y, p.fbp, p.fbw, value);
            }
        }
    }
    if (write_depth)
        gs_write_pixel(gs, p.zpsm, x, y, p.zbp, p.fbw, z);
}

// One pixel's step along a span.
inline void step_along(gs_span& v, bool textured, bool gouraud, bool fogged)
{
    if (textured) {
        v.s += v.ds;
        v.t += v.dt;
        v.q += v.dq;
    }
    v.depth += uint64_t(v.ddepth);
    if (gouraud) {
        v.r += v.dr;
        v.g += v.dg;
        v.b += v.db;
        v.a += v.da;
    }
    if (fogged)
        v.fog += v.dfog;
}

void draw_span(ps2gs& gs, const pixel_state& p, const gs_texture_sampler& sampler, gs_span v)
{
    // The level of detail depends on q alone.
    bool fixed_lod = sampler.lcm || v.dq == 0.0f;
    float lod = p.tme ? sampler.lod(v.q) : 0.0f;
    for (int32_t i = 0; i < v.count; i++) {
        if (p.tme && !fixed_lod)
            lod = sampler.lod(v.q);
        draw_pixel(gs, p, sampler, lod, v.x + i, v.y, v);
        step_along(v, p.tme, p.iip, p.fge);
    }
}

// The specialised spans. For the common state (a 32- or 24-bit frame without
// blending, destination alpha test, fog or dithering, an alpha test that
// cannot fail, a 32-bit Z buffer, and no texture or a PSMT8 or PSMCT32
// texture read from its first level at one LOD for the whole span) one loop
// per texture kind and filter, with the state decoded before the loop, gives
// the pixels of the general pipeline.
bool specialised_state(const pixel_state& p, const gs_texture_sampler& sampler)
{
    if (gs_generic_spans || !p.frame_layout || (p.fpsm != gs_psm::psmct32 && p.fpsm != gs_psm::psmct24))
        return false;
    if ((p.test & 0x4000) || p.abe || p.fge || p.dthe)
        return false;
    if ((p.test & 1) && p.fpsm != gs_psm::psmct24 && gs_bits(p.test, 1, 3) != 1)
        return false;
    if (p.zpsm != gs_psm::psmz32 && p.zpsm != gs_psm::psmz24)
        return false;
    return !p.tme || sampler.psm == gs_psm::psmt8 || sampler.psm == gs_psm::psmct32;
}

template <gs_span_texture tex, bool bilinear>
void specialised_span(ps2gs& gs, const pixel_state& p, const gs_texture_sampler& sampler, gs_span v)
{
    using namespace gs_texel;
    uint32_t ztst = (p.test & 0x10000) ? gs_bits(p.test, 17, 2) : 1;
    if (ztst == 0)
        return;
    uint32_t y = uint32_t(v.y);
    uint8_t* mem = gs.local_memory;
    const layout_row frame(*p.frame_layout, y, p.fbp, p.fbw);
    const layout_row depth(*gs_swizzle_of(p.zpsm), y, p.zbp, p.fbw);
    const gs_texture_sampler::level_buffer& b = sampler.levels[0];
    const float scale_u = float(1 << p.tw), scale_v = float(1 << p.th);
    const uint32_t alpha_bit = p.fba ? 0x80000000u : 0;
    for (int32_t i = 0; i < v.count; i++) {
        uint32_t x = uint32_t(v.x + i);
        uint32_t z = uint32_t(v.depth >> 16);
        uint32_t z_address = depth.at(x) & ~3u;
        bool pass = true;
        if (ztst >= 2) {
            uint32_t stored;
            std::memcpy(&stored, mem + z_address, 4);
            pass = ztst == 2 ? z >= stored : z > stored;
        }
        if (pass) {
            uint32_t cf[4] = {uint32_t(v.r), uint32_t(v.g), uint32_t(v.b), uint32_t(v.a)};
            int32_t c[4];
            if constexpr (tex == gs_span_texture::none) {
                for (int k = 0; k < 4; k++)
                    c[k] = int32_t(cf[k] >> 16);
            } else {
                float u = v.s, w = v.t;
                if (!p.fst) {
                    u = v.s / v.q * scale_u;
                    w = v.t / v.q * scale_v;
                }
                gs_color t;
                if constexpr (bilinear) {
                    gs_span_bilinear_texel<tex>(gs, sampler, u, w, t);
                } else {
                    uint32_t u0 = uint32_t(wrap(to_int(u), sampler.wms, b.texels_u, sampler.minu, sampler.maxu));
                    uint32_t v0 = uint32_t(wrap(to_int(w), sampler.wmt, b.texels_v, sampler.minv, sampler.maxv));
                    decode_rgba(gs_span_texel<tex>(gs, sampler.csa, layout_row(*b.layout, v0, b.base, b.width).at(u0)), t);
                }
                texture_function(p, cf, t, c);
            }
            uint32_t value = alpha_bit;
            for (int k = 0; k < 4; k++)
                value |= uint32_t(clamp_channel(p.colclamp, c[k])) << (8 * k);
            std::memcpy(mem + (frame.at(x) & ~3u), &value, 4);
            if (!p.zmsk)
                std::memcpy(mem + z_address, &z, 4);
        }
        step_along(v, tex != gs_span_texture::none, p.iip, false);
    }
}

bool disjoint(uint32_t a, uint32_t a_bytes, uint32_t b, uint32_t b_bytes)
{
    uint64_t a_end = uint64_t(a) + a_bytes, b_end = uint64_t(b) + b_bytes;
    if (a_end > gs_local_memory_size || b_end > gs_local_memory_size)
        return false;
    return a_end <= b || b_end <= a;
}

// The bilinear spans by lanes sample a group's texels before they write the
// group's pixels, which gives the same pixels only when the texture cannot lie in
// the frame or in a Z buffer that is written.
bool texture_apart(const ps2gs& gs, const pixel_state& p, const gs_texture_sampler& sampler)
{
    const gs_texture_sampler::level_buffer& b = sampler.levels[0];
    uint32_t texture_bytes =
        gs_buffer_extent(*b.layout, b.width, uint32_t(std::max(b.texels_u - 1, 1023)), uint32_t(std::max(b.texels_v - 1, 1023)));
    uint64_t scissor = gs.general[gs_reg::scissor_1 + gs_bits(p.attributes, 9, 1)];
    uint32_t x_max = gs_bits(scissor, 16, 11), y_max = std::min(gs_bits(scissor, 48, 11), gs_span_rows - 1);
    if (!disjoint(b.base * 256, texture_bytes, p.fbp * 256, gs_buffer_extent(*p.frame_layout, p.fbw, x_max, y_max)))
        return false;
    return p.zmsk ||
           disjoint(b.base * 256, texture_bytes, p.zbp * 256, gs_buffer_extent(*gs_swizzle_of(p.zpsm), p.fbw, x_max, y_max));
}

// An edge's values in a row, from the edge table or from the edge's walk.
struct edge_values {
    __m128 coordinates; // s, t, q, 0
    __m128i colours;
    int32_t fog, x;
    uint64_t depth;

    explicit edge_values(const gs_edge_point& p)
        : coordinates(_mm_setr_ps(p.s, p.t, p.q, 0.0f)),
          colours(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&p.r))), fog(p.fog), x(p.x), depth(p.depth)
    {
    }
    explicit edge_values(const edge_walk& e)
        : coordinates(e.coordinates), colours(e.colours), fog(e.fog), x(int32_t(e.x >> 12)), depth(uint64_t(e.depth))
    {
    }
};

// The span from l to r (to the right of l), `count` pixels from column x in
// row y, made where it goes in six 16-byte stores, which later loads of the
// span take straight from the store queue, unlike fields stored one by one.
// Its steps are divided side by side: s, t and q by plain float divisions,
// the colours and fog through double divisions, which are quicker than
// integer ones and give the same truncated quotients (the true quotient lies
// at least 1 / count, count below 2^20, away from the next integer, farther
// than the division's rounding can move it). A difference of 0 gives a step
// of 0 either way.
[[gnu::always_inline]] inline void make_span(const edge_values& l, const edge_values& r, int32_t count, int32_t x,
                                             int32_t y, gs_span& out)
{
    static_assert(sizeof(gs_span) == 96 && offsetof(gs_span, ds) == 12 && offsetof(gs_span, r) == 24 &&
                  offsetof(gs_span, db) == 48 && offsetof(gs_span, x) == 64 && offsetof(gs_span, depth) == 72 &&
                  offsetof(gs_span, ddepth) == 80 && offsetof(gs_span, count) == 88);
    const __m128 left = l.coordinates;
    const __m128 steps = _mm_div_ps(_mm_sub_ps(r.coordinates, left), _mm_set1_ps(float(count)));
    const __m128i colours = l.colours;
    const __m128i moves = _mm_sub_epi32(r.colours, colours);
    const __m128d wide = _mm_set1_pd(double(count));
    const __m128i colour_steps_low = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(moves), wide));
    const __m128i colour_steps_high =
        _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(moves, moves)), wide));
    const int32_t dfog = r.fog == l.fog ? 0 : int32_t(double(r.fog - l.fog) / double(count));
    const int64_t depth = int64_t(r.depth) - int64_t(l.depth);
    const int64_t ddepth = depth == 0 ? 0 : depth / count;
    const __m128 colour_bits = _mm_castsi128_ps(colours);
    // s, t, q, ds | dt, dq, r, g | b, a, dr, dg | db, da, fog, dfog | x, y,
    // depth | ddepth, count.
    const __m128 q_ds = _mm_shuffle_ps(left, steps, _MM_SHUFFLE(0, 0, 2, 2));
    __m128i* const chunks = reinterpret_cast<__m128i*>(&out);
    _mm_storeu_ps(reinterpret_cast<float*>(chunks), _mm_shuffle_ps(left, q_ds, _MM_SHUFFLE(2, 0, 1, 0)));
    _mm_storeu_ps(reinterpret_cast<float*>(chunks + 1), _mm_shuffle_ps(steps, colour_bits, _MM_SHUFFLE(1, 0, 2, 1)));
    _mm_storeu_ps(reinterpret_cast<float*>(chunks + 2),
                  _mm_shuffle_ps(colour_bits, _mm_castsi128_ps(colour_steps_low), _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_si128(chunks + 3, _mm_unpacklo_epi64(colour_steps_high, _mm_unpacklo_epi32(_mm_cvtsi32_si128(l.fog),
                                                                                          _mm_cvtsi32_si128(dfog))));
    _mm_storeu_si128(chunks + 4, _mm_set_epi64x(int64_t(l.depth), int64_t(uint64_t(uint32_t(y)) << 32 | uint32_t(x))));
    _mm_storeu_si128(chunks + 5, _mm_set_epi64x(int64_t(uint32_t(count)), ddepth));
}

// Draws a span through a specialised loop when its state has one; false when
// it must take the general pipeline.
// The LOD of the q last asked for: the spans of a primitive mostly share q.
struct lod_memo {
    float q = NAN, lod = 0;

    float of(const gs_texture_sampler& sampler, float at)
    {
        if (!(at == q)) {
            q = at;
            lod = sampler.lod(at);
        }
        return lod;
    }
};

// The spans bound for the eight-pixel loops, drawn together so that what
// they share is set up once. They are drawn before any other span of the
// primitive, which keeps the spans in their order. A span is made in the
// place it takes if it joins them (`slot`).
struct eight_pixel_spans {
    static constexpr int32_t capacity = 64;
    alignas(16) gs_span spans[capacity];
    int32_t count = 0;
    gs_span_texture tex = gs_span_texture::none;
    bool repeat = false;
    const gs_span_setup* setup = nullptr;
    // Textured pixels taken.
    uint64_t textured_pixels = 0;

    // The place of the next span taken, which stays as it is until a span is
    // taken.
    gs_span& slot()
    {
        if (count == capacity)
            draw();
        return spans[count];
    }
    // Takes the span made in `slot`; the spans of a primitive share their
    // set-up, texture and wrap (`eight_pixel_route`).
    void take()
    {
        if (tex != gs_span_texture::none)
            textured_pixels += uint64_t(spans[count].count);
        count++;
    }
    void draw()
    {
        if (count > 0)
            gs_spans_by_eight(*setup, tex, repeat, spans, count);
        count = 0;
    }
};

// Which spans of a primitive go straight to the eight-pixel loops: what
// `draw_specialised_span` decides from the primitive's state alone, decided
// once for its spans. The others take `draw_specialised_span`.
struct eight_pixel_route {
    bool untextured = false;
    // For a texture, by whether the first level is magnified.
    bool magnified = false, minified = false;
    // The level of detail must stay the same along a span.
    bool flat_q = false;
    gs_span_texture tex = gs_span_texture::none;
    bool repeat = false;

    eight_pixel_route(const pixel_state& p, const gs_texture_sampler& sampler, const gs_span_setup* by_lanes,
                      bool specialised)
    {
        if (!specialised || !by_lanes || !gs_wide_spans)
            return;
        if (!p.tme) {
            untextured = true;
            return;
        }
        magnified = sampler.mmag;
        minified = sampler.mmin == 1;
        flat_q = !sampler.lcm;
        tex = sampler.psm == gs_psm::psmt8 ? gs_span_texture::psmt8 : gs_span_texture::psmct32;
        repeat = sampler.wms == 0 && sampler.wmt == 0;
    }
    bool takes(const gs_texture_sampler& sampler, lod_memo& lods, const gs_span& v) const
    {
        if (untextured)
            return true;
        if (!(magnified || minified) || (flat_q && v.dq != 0.0f))
            return false;
        return lods.of(sampler, v.q) > 0.0f ? minified : magnified;
    }
};

bool draw_specialised_span(ps2gs& gs, const pixel_state& p, const gs_texture_sampler& sampler,
                           const gs_span_setup* by_lanes, lod_memo& lods, eight_pixel_spans& eight,
                           const gs_span& v)
{
    // The spans for the eight-pixel loops went there by `eight_pixel_route`.
    if (!p.tme) {
        eight.draw();
        specialised_span<gs_span_texture::none, false>(gs, p, sampler, v);
        return true;
    }
    // The level of detail must stay the same along the span and choose the
    // first level.
    if (!sampler.lcm && v.dq != 0.0f)
        return false;
    float lod = lods.of(sampler, v.q);
    bool magnified = !(lod > 0.0f);
    if (!magnified && sampler.mmin >= 2)
        return false;
    bool bilinear = magnified ? sampler.mmag : sampler.mmin == 1;
    bool repeat = sampler.wms == 0 && sampler.wmt == 0;
    gs_span_texture tex = sampler.psm == gs_psm::psmt8 ? gs_span_texture::psmt8 : gs_span_texture::psmct32;
    eight.draw();
    if (bilinear && by_lanes)
        gs_bilinear_span_by_four(*by_lanes, tex, repeat, v);
    else if (tex == gs_span_texture::psmt8)
        bilinear ? specialised_span<gs_span_texture::psmt8, true>(gs, p, sampler, v)
                 : specialised_span<gs_span_texture::psmt8, false>(gs, p, sampler, v);
    else
        bilinear ? specialised_span<gs_span_texture::psmct32, true>(gs, p, sampler, v)
                 : specialised_span<gs_span_texture::psmct32, false>(gs, p, sampler, v);
    return true;
}

gs_wrap_bounds wrap_bounds(uint32_t mode, int32_t size, int32_t minimum, int32_t maximum)
{
    switch (mode) {
    case 0:
        return {size - 1, 0, INT32_MIN, INT32_MAX};
    case 1:
        return {-1, 0, 0, size - 1};
    case 2:
        return {-1, 0, minimum, maximum};
    default:
        return {minimum, maximum, INT32_MIN, INT32_MAX};
    }
}

// The count of texel numbers from 0 that a wrap mode can give.
uint32_t wrap_reach(uint32_t mode, int32_t size, int32_t minimum, int32_t maximum)
{
    switch (mode) {
    case 0:
    case 1:
        return uint32_t(size);
    case 2:
        return uint32_t(std::max(minimum, maximum)) + 1;
    default:
        return uint32_t(minimum | maximum) + 1;
    }
}

gs_span_setup span_setup(ps2gs& gs, const pixel_state& p, const gs_texture_sampler& sampler)
{
    gs_span_setup f{};
    f.gs = &gs;
    f.sampler = &sampler;
    f.mem = gs.local_memory;
    f.frame_layout = p.frame_layout;
    f.depth_layout = gs_swizzle_of(p.zpsm);
    f.ztst = (p.test & 0x10000) ? gs_bits(p.test, 17, 2) : 1;
    f.tfx = p.tfx;
    f.fbp = p.fbp;
    f.fbw = p.fbw;
    f.zbp = p.zbp;
    f.fst = p.fst;
    f.iip = p.iip;
    f.zmsk = p.zmsk;
    f.tcc = p.tcc;
    f.colclamp = p.colclamp;
    f.depth_used = f.ztst >= 2 || !p.zmsk;
    f.alpha_bit = p.fba ? 0x80000000u : 0;
    if (p.tme) {
        const gs_texture_sampler::level_buffer& b = sampler.levels[0];
        f.palette = gs.clut + sampler.csa;
        f.texture = b.layout;
        f.texture_base = b.base * 256;
        f.texture_pages = b.width >> b.layout->psm.width_shift;
        f.wrap_u = wrap_bounds(sampler.wms, b.texels_u, sampler.minu, sampler.maxu);
        f.wrap_v = wrap_bounds(sampler.wmt, b.texels_v, sampler.minv, sampler.maxv);
        f.scale_u = float(1 << p.tw);
        f.scale_v = float(1 << p.th);
        f.reach_u = wrap_reach(sampler.wms, b.texels_u, sampler.minu, sampler.maxu);
        f.reach_v = wrap_reach(sampler.wmt, b.texels_v, sampler.minv, sampler.maxv);
    }
    return f;
}

// What a primitive's spans take from the registers, decoded once. It is a
// function of the GS, its local memory and the register values in `key`
// alone, so a primitive whose key matches the last one's reuses its state.
struct primitive_state {
    static constexpr int key_size = 20;
    uint64_t key[key_size] = {};
    pixel_state p{};
    std::optional<gs_texture_sampler> sampler;
    bool specialised = false;
    std::optional<gs_span_setup> lanes;
    lod_memo lods;
    int32_t scax0 = 0, scax1 = 0;
    uint32_t scanmsk = 0;

    // Every register value the state is decoded from, with the GS and its
    // local memory (the state points into both).
    static void key_of(const ps2gs& gs, uint64_t (&key)[key_size])
    {
        const uint64_t attributes = gs_attributes(gs);
        const uint32_t ctx = gs_bits(attributes, 9, 1);
        const uint64_t* const r = gs.general;
        const uint64_t values[key_size] = {
            uint64_t(reinterpret_cast<uintptr_t>(&gs)), uint64_t(reinterpret_cast<uintptr_t>(gs.local_memory)),
            attributes, r[gs_reg::frame_1 + ctx], r[gs_reg::zbuf_1 + ctx], r[gs_reg::test_1 + ctx],
            r[gs_reg::alpha_1 + ctx], r[gs_reg::fba_1 + ctx], r[gs_reg::tex0_1 + ctx], r[gs_reg::tex1_1 + ctx],
            r[gs_reg::clamp_1 + ctx], r[gs_reg::miptbp1_1 + ctx], r[gs_reg::miptbp2_1 + ctx],
            r[gs_reg::scissor_1 + ctx], r[gs_reg::pabe], r[gs_reg::dthe], r[gs_reg::colclamp], r[gs_reg::dimx],
            r[gs_reg::fogcol], r[gs_reg::scanmsk]};
        std::memcpy(key, values, sizeof key);
    }
    void decode_from(ps2gs& gs)
    {
        key_of(gs, key);
        p = decode(gs);
        sampler.emplace(gs);
        specialised = specialised_state(p, *sampler);
        lanes.reset();
        if (specialised && (!p.tme || (sampler->csa + 255 <= 511 && texture_apart(gs, p, *sampler))))
            lanes = span_setup(gs, p, *sampler);
        lods = lod_memo{};
        uint64_t scissor = gs.general[gs_reg::scissor_1 + gs_bits(p.attributes, 9, 1)];
        scax0 = int32_t(gs_bits(scissor, 0, 11));
        scax1 = int32_t(gs_bits(scissor, 16, 11));
        scanmsk = gs_bits(gs.general[gs_reg::scanmsk], 0, 2);
    }
};

// Stamps the pages of a buffer (from block `base`) that a primitive's pixels
// in rows y_low to y_high, at x up to x_max, may write.
void written(ps2gs& gs, const gs_swizzle* layout, uint32_t base, uint32_t width, uint32_t x_max, uint32_t y_low,
             uint32_t y_high)
{
    if (!layout)
        return;
    const uint32_t skipped = (width >> layout->psm.width_shift) * (y_low >> layout->psm.page_height_log2) * 8192;
    gs_memory_written(gs, base * 256 + skipped, gs_buffer_extent(*layout, width, x_max, y_high) - skipped);
}

// The state of the last primitive drawn through the specialised spans, and
// that of the general pipeline's (all drawing runs on the emulation's one
// thread).
primitive_state last_primitive, generic_primitive;

// The state for the primitive about to be drawn: the general pipeline
// decodes its own every time, which keeps it a reference for the reuse.
primitive_state& state_for(ps2gs& gs)
{
    if (gs_generic_spans) {
        generic_primitive.decode_from(gs);
        return generic_primitive;
    }
    uint64_t key[primitive_state::key_size];
    primitive_state::key_of(gs, key);
    if (!last_primitive.sampler || std::memcmp(key, last_primitive.key, sizeof key) != 0)
        last_primitive.decode_from(gs);
    return last_primitive;
}


// Draws the spans of the rows `rows` gives in order, from its call with a
// function of a row and its two edges' values, and clears the dirty rows.
template <class row_source>
void draw_spans_of(ps2gs& gs, row_source&& rows)
{
    primitive_state& state = state_for(gs);
    const pixel_state& p = state.p;
    const gs_texture_sampler& sampler = *state.sampler;
    const bool specialised = state.specialised;
    const gs_span_setup* by_lanes = state.lanes ? &*state.lanes : nullptr;
    // The eight-pixel loops read the texture decoded where it is, for the
    // sizes a texture can have (TW and TH up to 10).
    gs_texture_cache::entry* cached = nullptr;
    if (by_lanes) {
        state.lanes->texels = nullptr;
        if (p.tme && gs_wide_spans && by_lanes->reach_u <= 1024 && by_lanes->reach_v <= 1024) {
            cached = &gs_texture_entry(gs, *by_lanes);
            if (!cached->texels.empty())
                state.lanes->texels = cached->texels.data();
        }
    }
    lod_memo& lods = state.lods;
    eight_pixel_spans eight;
    const eight_pixel_route route(p, sampler, by_lanes, specialised);
    if (by_lanes)
        eight.setup = by_lanes, eight.tex = route.tex, eight.repeat = route.repeat;
    uint64_t specialised_spans = 0;
    const int32_t scax0 = state.scax0, scax1 = state.scax1;
    const uint32_t scanmsk = state.scanmsk;
    // The span of row y between two edges, either way round.
    auto span = [&](uint32_t y, const edge_values& first, const edge_values& second) {
        if ((scanmsk == 2 && y % 2 == 0) || (scanmsk == 3 && y % 2 == 1))
            return;
        const bool swapped = second.x < first.x;
        const edge_values l = swapped ? second : first;
        const edge_values r = swapped ? first : second;
        int32_t xl = l.x >> 4, xr = r.x >> 4;
        int32_t count = xr - xl;
        if (xl >= scax1 || xr < scax0 || count == 0)
            return;
        gs_span& s = eight.slot();
        make_span(l, r, count, xl, int32_t(y), s);
        if (xl < scax0) {
            int32_t k = scax0 - xl;
            s.s += s.ds * float(k), s.t += s.dt * float(k), s.q += s.dq * float(k);
            s.r += s.dr * k, s.g += s.dg * k, s.b += s.db * k, s.a += s.da * k;
            s.fog += s.dfog * k;
            s.depth += uint64_t(s.ddepth * k);
            s.x = scax0;
            s.count -= k;
        }
        if (xr > scax1)
            s.count = scax1 - s.x;
        if (s.count <= 0)
            return;
        if (route.takes(sampler, lods, s)) {
            eight.take();
            specialised_spans++;
        } else if (specialised && draw_specialised_span(gs, p, sampler, by_lanes, lods, eight, s)) {
            specialised_spans++;
        } else {
            eight.draw();
            draw_span(gs, p, sampler, s);
        }
    };
    rows(span);
    eight.draw();
    gs_specialised_span_count += specialised_spans;
    if (cached && cached->texels.empty())
        cached->pixels += eight.textured_pixels;
    if (gs.dirty_low < gs.dirty_end) {
        const uint32_t x_max = uint32_t(std::max(scax1, 0)), y_high = gs.dirty_end - 1;
        written(gs, p.frame_layout, p.fbp, p.fbw, x_max, gs.dirty_low, y_high);
        if (!p.zmsk)
            written(gs, gs_swizzle_of(p.zpsm), p.zbp, p.fbw, x_max, gs.dirty_low, y_high);
    }
    gs.dirty_low = gs_span_rows;
    gs.dirty_end = 0;
}

// The edges of a triangle walked row by row, each row's span made from the
// two edges that cover it: those the edge table would hold for it, the first
// edge walked in its first place and the last in its second.
void draw_triangle_spans(ps2gs& gs, const gs_vertex& a, const gs_vertex& b, const gs_vertex& c)
{
    edge_walk edges[3];
    int n = 0;
    for (auto [start, end] : {std::pair{&c, &b}, std::pair{&a, &c}, std::pair{&b, &a}})
        if (start_edge(*start, *end, gs, a.color, edges[n]))
            mark_rows(gs, edges[n++]);
    draw_spans_of(gs, [&](auto&& span) {
        const uint32_t y_end = gs.dirty_end;
        uint32_t y = gs.dirty_low;
        while (y < y_end) {
            // The rows from y to `next` are covered by the same edges.
            uint32_t next = y_end;
            edge_walk* covering[3];
            int count = 0;
            for (int k = 0; k < n; k++) {
                const uint32_t top = uint32_t(edges[k].y0), end = top + uint32_t(edges[k].rows);
                if (top <= y && y < end) {
                    covering[count++] = &edges[k];
                    next = std::min(next, end);
                } else if (top > y) {
                    next = std::min(next, top);
                }
            }
            if (count < 2) {
                for (; y < next; y++)
                    for (int k = 0; k < count; k++)
                        covering[k]->step();
                continue;
            }
            // A third edge takes the second place, as in the edge table.
            edge_walk first = *covering[0], second = *covering[count - 1];
            for (; y < next; y++) {
                span(y, edge_values(first), edge_values(second));
                first.step();
                second.step();
                if (count == 3)
                    covering[1]->step();
            }
            *covering[0] = first, *covering[count - 1] = second;
        }
    });
}

} // namespace

void gs_draw_spans(ps2gs& gs)
{
    draw_spans_of(gs, [&](auto&& span) {
        for (uint32_t y = gs.dirty_low; y < gs.dirty_end; y++) {
            gs_edge_point* row = gs.span_buffer + 2 * y;
            const bool both = row[0].used && row[1].used;
            row[0].used = row[1].used = false;
            if (both)
                span(y, edge_values(row[0]), edge_values(row[1]));
        }
    });
}
