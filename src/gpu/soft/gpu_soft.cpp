/*
 * Draws polygons, rectangles, sprites and fills into a 16-bit VRAM of 1024 columns by 512 rows.
 * Polygon edges are walked into edge_table, from which fill_edges makes at most one span per row;
 * rectangles and sprites build their spans directly, and fills write the pixels themselves. A span
 * goes to a filler chosen from the primitive and GPUSTAT, with its values in a span_record.
 * Texture state has to be in place before that choice, because page, palette and filler all depend
 * on GPUSTAT. Packets that draw nothing still return their end, so the command stream stays in
 * step.
 */
#include "gpu/soft/gpu_soft.h"

#include <algorithm>

namespace {

// Coordinates are 11-bit two's complement: 0x7FF becomes -1 and 0x400 becomes -1024.
int32_t sign_extend_11(uint32_t value)
{
    return int32_t(value << 21) >> 21;
}

// Rounds n / d up and down, d > 0.
int32_t ceil_div(int64_t n, int64_t d)
{
    // C++ division cuts towards zero, which already rounds a negative quotient up: -7 / 2 gives
    // -3, while 7 / 2 needs the added d - 1 to give 4.
    return int32_t(n >= 0 ? (n + d - 1) / d : -((-n) / d));
}

int64_t floor_div(int64_t n, int64_t d)
{
    // The mirror case of ceil_div: a negative value needs the correction, so -7 / 2 gives -4.
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

constexpr uint32_t bit_raw = 1u << 24;    // tge: the texture unmodulated
constexpr uint32_t bit_blend = 1u << 25;  // abe: semi-transparent

}  // namespace

uint32_t rgb15_to_bgr32(uint16_t colour)
{
    return span_unpack_rgb15(colour);
}

// Until a textured primitive sets it, the page pointer refers to the start of VRAM, which is page
// 0.
gpu_soft::gpu_soft() : texture_page(vram) {}

void gpu_soft::widen_dirty(int32_t top, int32_t bottom)
{
    // The band is one range of rows that can only grow here, kept within 0 to 512. Two distant
    // changes therefore also cover the rows between them.
    dirty_top = std::min(dirty_top, std::max(top, 0));
    dirty_bottom = std::max(dirty_bottom, std::min(bottom, 512));
}

// The columns are ignored because the dirty band records rows alone.
void gpu_soft::vram_written(int, int y0, int, int y1)
{
    widen_dirty(y0, y1);
}

// Reads the colour depth from GPUSTAT, so a polygon's new texture page has to be stored there
// first. Direct-colour textures have no palette, and clut_cache keeps its old contents for them.
void gpu_soft::gpu_soft_load_clut(uint16_t clut)
{
    clut_key = clut;
    const uint32_t depth = (gpustat >> 7) & 3;
    if (depth > 1)
        return;
    const uint32_t entries = depth == 0 ? 16 : 256;
    // The entries run along the row and wrap to the start of the same row:
    // a 256-entry CLUT near the right edge never reads the next row.
    const uint16_t* row = vram + ((clut >> 6) & 511) * 1024;
    // The low 6 bits of `clut` count steps of 16 columns and the next 9 bits give the row. With 63
    // a 256-entry palette starts at column 1008, and its entry 16 comes from column 0.
    const uint32_t column = (clut & 63) * 16;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint16_t colour = row[(column + i) & 1023];
        // The top byte keeps the colour's bit 15, which the conversion to 8 bits per channel has
        // no place for.
        clut_cache[i] = rgb15_to_bgr32(colour) | (colour & 0x8000 ? 0xFF000000u : 0u);
    }
}

const uint16_t* gpu_soft::gpu_soft_texture_page() const
{
    // Bits 0-3 count steps of 64 columns and bit 4 chooses the lower 256 rows: 0x1A is column 640,
    // row 256.
    return vram + ((gpustat >> 4) & 1) * 256 * 1024 + (gpustat & 15) * 64;
}

gpu_soft::vertex gpu_soft::read_vertex(uint32_t word) const
{
    vertex v{};
    // The sign is extended before the drawing offset is added, so a vertex may end up outside
    // VRAM. Clipping is left to the drawing methods.
    v.x = sign_extend_11(word & 0x7FF) + offset_x;
    v.y = sign_extend_11((word >> 16) & 0x7FF) + offset_y;
    return v;
}

// Walks one polygon edge into the edge table. Each covered row gets the
// columns where the edge crosses it, rounded up from the exact crossing, so a
// pixel c lies inside when left <= c < right and shared edges never overlap.
void gpu_soft::walk_edge(const vertex& a, const vertex& b)
{
    // A level edge crosses no row; the edges that meet its ends bound the shape. This also keeps
    // `height` from being zero in the divisions below.
    if (a.y == b.y)
        return;
    const vertex& top = a.y < b.y ? a : b;
    const vertex& bottom = a.y < b.y ? b : a;
    const int32_t height = bottom.y - top.y;
    if (height > 1024)
        return;
    const int32_t step_u = (bottom.u - top.u) / height, step_v = (bottom.v - top.v) / height;
    const int32_t step_r = (bottom.r - top.r) / height, step_g = (bottom.g - top.g) / height,
                  step_b = (bottom.b - top.b) / height;
    const int32_t dx = bottom.x - top.x;

    // Rows are clipped to the drawing area here, which keeps `y` within edge_table as long as that
    // area does. The lower end is exclusive, so two edges meeting at a vertex don't both count its
    // row.
    const int32_t first = std::max(top.y, draw_y1);
    const int32_t end = std::min(bottom.y, draw_y2);
    edge_first = std::min(edge_first, first);
    edge_last = std::max(edge_last, end - 1);
    if (first >= end)
        return;
    // The crossing of row y is (top.x x height + dx x k) / height, k = y - top.y;
    // its rounded-up value is stepped as a quotient and a remainder:
    // numerator = column x height - remainder, 0 <= remainder < height.
    const int32_t k0 = first - top.y;
    // The start is computed in 64 bits for the first visible row, so rows cut off above don't have
    // to be stepped through.
    int32_t column = ceil_div(int64_t(top.x) * height + int64_t(dx) * k0, height);
    int32_t remainder = int32_t(int64_t(column) * height - (int64_t(top.x) * height + int64_t(dx) * k0));
    // With top.x = 0, dx = 5 and height = 3 the whole step is 1 and the part is 2. The columns
    // become 0, 2 and 4 with remainders 0, 1 and 2, the rounded-up values of 0, 5/3 and 10/3.
    const int32_t dx_whole = int32_t(floor_div(dx, height));
    const int32_t dx_part = dx - dx_whole * height;
    for (int32_t y = first; y < end; ++y) {
        const int32_t k = y - top.y;
        edge_entry& e = edge_table[y];
        // The count goes on past two although only two crossings are stored; fill_edges uses it to
        // recognise rows that it can't fill.
        const int32_t slot = e.count++;
        if (slot < 2) {
            e.x[slot] = column;
            e.u[slot] = top.u + step_u * k;
            e.v[slot] = top.v + step_v * k;
            e.r[slot] = top.r + step_r * k;
            e.g[slot] = top.g + step_g * k;
            e.b[slot] = top.b + step_b * k;
        }
        column += dx_whole;
        remainder -= dx_part;
        // A negative remainder means that the column has fallen below the exact crossing, so it
        // moves one to the right.
        if (remainder < 0) {
            remainder += height;
            ++column;
        }
    }
}

// Packs the choices into one number, whose low 5 bits are the column of span_table and whose
// higher bits are the row. An 8-bit texture blended in mode 1 with gouraud shading gives 2 + 8 +
// 32 = 42, row 1 and column 10.
int gpu_soft::span_table_index(const primitive& prim) const
{
    int index = 0;
    if (prim.textured) {
        const uint32_t depth = (gpustat >> 7) & 3;
        index = depth == 0 ? 1 : (depth == 1 ? 2 : 3);
        if (texwin_x != 0 || texwin_y != 0 || texwin_w != 256 || texwin_h != 256)
            index += 256;
    }
    // Blend modes 0-3 become 4 to 16, so 0 is left to mean opaque. With the texture kind added,
    // the sum stays below 32 and can't run into the next field.
    if (prim.blend)
        index += int(((gpustat >> 5) & 3) + 1) * 4;
    // A raw texture ignores the vertex colours, so interpolating them would have no effect.
    if (prim.gouraud && !(prim.textured && prim.raw))
        index += 32;
    if (gpustat & (1u << 12))
        index += 64;
    if (gpustat & (1u << 11))
        index += 128;
    return index;
}

// The record fields every span of the primitive shares.
void gpu_soft::fill_span_record(span_record& span, const primitive& prim) const
{
    span = span_record{};
    const bool raw = prim.textured && prim.raw;
    // 128 is the neutral factor of texture modulation, so a raw texture keeps its own colours.
    for (int c = 0; c < 3; ++c)
        span.colour[c] = raw ? 128 : prim.colour[c];
    span.clut = clut_cache;
    span.texture_page = texture_page;
    span.vram = vram;
    // A span's texel number is in the top 8 bits of its coordinate and the fraction below it. A
    // window 32 texels wide gives the mask 0x1FFFFFFF, which repeats the texture every 32 texels;
    // the offset then moves it to its place.
    span.u_mask = (texwin_w << 24) - 1;
    span.v_mask = (texwin_h << 24) - 1;
    span.u_offset = texwin_x << 24;
    span.v_offset = texwin_y << 24;
}

void gpu_soft::fill_edges(const primitive& prim)
{
    // No edge reached a visible row. The bounds still go back to their empty values, or they would
    // leak into the next polygon.
    if (edge_last < 0 || edge_first > edge_last) {
        edge_first = 512;
        edge_last = -1;
        return;
    }
    const int32_t first = std::max(edge_first, 0), last = std::min(edge_last, 511);
    widen_dirty(first, last);

    const int index = span_table_index(prim);
    const span_filler filler = span_table[index >> 5][index & 31];
    const bool gouraud = prim.gouraud && !(prim.textured && prim.raw);
    // Only shaded and texture-modulated polygons are dithered.
    const bool dithered = (gpustat & (1u << 9)) && (gouraud || (prim.textured && !prim.raw));
    span_record span;
    fill_span_record(span, prim);

    for (int32_t y = first; y <= last; ++y) {
        edge_entry& e = edge_table[y];
        const int32_t count = e.count;
        // Cleared before any of the skips below, because the next polygon, or the second half of a
        // quad, uses the same table.
        e.count = 0;
        if (count != 2)
            continue;
        // The edges arrive in packet order, so left and right are sorted out row by row. Equal
        // columns give a width of zero, which is skipped before it could be a divisor.
        const int l = e.x[0] <= e.x[1] ? 0 : 1, r = 1 - l;
        const int32_t width = e.x[r] - e.x[l];
        if (width >= 1024 || width <= 0)
            continue;
        int32_t u = e.u[l], v = e.v[l], cr = e.r[l], cg = e.g[l], cb = e.b[l];
        int32_t du = 0, dv = 0, dr = 0, dg = 0, db = 0;
        if (prim.textured) {
            // The steps come from the full width, before clipping, so that the drawing area
            // doesn't change the slope. From texel 0 to 32 over 16 pixels the step is 8192, which
            // is 2 texels with 12 fraction bits.
            du = (e.u[r] - u) / width;
            dv = (e.v[r] - v) / width;
        }
        if (gouraud) {
            dr = (e.r[r] - cr) / width;
            dg = (e.g[r] - cg) / width;
            db = (e.b[r] - cb) / width;
        }
        int32_t left = e.x[l];
        const int32_t right = std::min(e.x[r], draw_x2);
        if (std::max(left, draw_x1) >= right)
            continue;
        // The values at the left edge are moved on by the columns cut off; otherwise the texture
        // and shading would slide along with the clip border.
        if (left < draw_x1) {
            const int32_t skipped = draw_x1 - left;
            u += du * skipped;
            v += dv * skipped;
            cr += dr * skipped;
            cg += dg * skipped;
            cb += db * skipped;
            left = draw_x1;
        }
        if (gouraud) {
            span.colour[0] = uint8_t(std::clamp(cr >> 8, 0, 255));
            span.colour[1] = uint8_t(std::clamp(cg >> 8, 0, 255));
            span.colour[2] = uint8_t(std::clamp(cb >> 8, 0, 255));
            // Colours have 8 fraction bits here. A step can reach 255 x 256 = 65280, too large for
            // 16 bits, and halving it to 32640 makes it fit.
            span.colour_step[0] = int16_t(dr >> 1);
            span.colour_step[1] = int16_t(dg >> 1);
            span.colour_step[2] = int16_t(db >> 1);
        }
        // From 12 to 24 fraction bits. Whole texels above 255 drop off the top, so coordinates
        // wrap at 256.
        span.u = uint32_t(u) << 12;
        span.v = uint32_t(v) << 12;
        span.du = uint32_t(du) << 12;
        span.dv = uint32_t(dv) << 12;
        // Taken from the clipped left column, so the dither pattern stays fixed to the screen and
        // not to the polygon.
        span.dither = dithered ? span_dither_word(left, y) : 0;
        span.width = right - left;
        filler(vram + y * 1024 + left, &span);
    }
    edge_first = 512;
    edge_last = -1;
}

// A textured primitive's clut (high half of its first texture word) and, for
// polygons, its texture page (high half of the second) into GPUSTAT bits 0-8.
void gpu_soft::set_texture_state(const uint32_t* uv_words)
{
    // GPUSTAT comes first because the next two calls read the page and the colour depth from it.
    // Bits above 8, such as dithering and the mask settings, stay as they were.
    gpustat = (gpustat & ~0x1FFu) | ((uv_words[1] >> 16) & 0x1FF);
    texture_page = gpu_soft_texture_page();
    gpu_soft_load_clut(uint16_t(uv_words[0] >> 16));
}

const uint32_t* gpu_soft::draw_polygon(const uint32_t* packet, int count, bool textured, bool gouraud)
{
    const uint32_t command = packet[0];
    primitive prim{textured, gouraud, (command & bit_raw) != 0, (command & bit_blend) != 0,
                   {uint8_t(command), uint8_t(command >> 8), uint8_t(command >> 16)}};
    vertex p[4];
    const uint32_t* word = packet;
    uint32_t uv_words[4] = {};
    for (int i = 0; i < count; ++i) {
        uint32_t colour = command;
        // The first gouraud colour is the command word itself, so `word` starts on it. A flat
        // polygon steps over that word once and gives its colour to every vertex.
        if (gouraud)
            colour = *word++;
        else if (i == 0)
            ++word;
        p[i] = read_vertex(*word++);
        p[i].r = int32_t(colour & 0xFF) << 8;
        p[i].g = int32_t((colour >> 8) & 0xFF) << 8;
        p[i].b = int32_t((colour >> 16) & 0xFF) << 8;
        if (textured) {
            uv_words[i] = *word++;
            // Coordinates carry 12 fraction bits, and half a texel more so
            // that the whole part is the texel nearest to the coordinate.
            p[i].u = int32_t(uv_words[i] & 0xFF) << 12 | 2048;
            p[i].v = int32_t((uv_words[i] >> 8) & 0xFF) << 12 | 2048;
        }
    }
    if (textured)
        set_texture_state(uv_words);

    if (count == 3) {
        walk_edge(p[0], p[1]);
        walk_edge(p[1], p[2]);
        walk_edge(p[2], p[0]);
        fill_edges(prim);
        return word;
    }
    // A quad whose first and last vertices lie both above or both below the
    // middle two is two triangles; any other is one outline.
    const bool s = p[0].y < p[1].y;
    // As a single outline, such a quad would have rows crossed by four edges, which fill_edges
    // skips. The split has to call fill_edges between the triangles to empty the table, and then
    // walks the shared edge from p[1] to p[2] again.
    if (s == (p[3].y < p[1].y) && s == (p[0].y < p[2].y) && s == (p[3].y < p[2].y)) {
        walk_edge(p[0], p[1]);
        walk_edge(p[1], p[2]);
        walk_edge(p[2], p[0]);
        fill_edges(prim);
        walk_edge(p[2], p[1]);
        walk_edge(p[1], p[3]);
        walk_edge(p[3], p[2]);
        fill_edges(prim);
    } else {
        walk_edge(p[0], p[1]);
        walk_edge(p[1], p[3]);
        walk_edge(p[3], p[2]);
        walk_edge(p[2], p[0]);
        fill_edges(prim);
    }
    return word;
}

// The vertex count and flags must match what polygon_length reads from bits 26-28: polyt4 takes
// the command word and 4 pairs of words, 9 in all.
const uint32_t* gpu_soft::poly3(const uint32_t* packet) { return draw_polygon(packet, 3, false, false); }
const uint32_t* gpu_soft::polyt3(const uint32_t* packet) { return draw_polygon(packet, 3, true, false); }
const uint32_t* gpu_soft::poly4(const uint32_t* packet) { return draw_polygon(packet, 4, false, false); }
const uint32_t* gpu_soft::polyt4(const uint32_t* packet) { return draw_polygon(packet, 4, true, false); }
const uint32_t* gpu_soft::polyg3(const uint32_t* packet) { return draw_polygon(packet, 3, false, true); }
const uint32_t* gpu_soft::polygt3(const uint32_t* packet) { return draw_polygon(packet, 3, true, true); }
const uint32_t* gpu_soft::polyg4(const uint32_t* packet) { return draw_polygon(packet, 4, false, true); }
const uint32_t* gpu_soft::polygt4(const uint32_t* packet) { return draw_polygon(packet, 4, true, true); }

// Rectangles and sprites are never dithered.
const uint32_t* gpu_soft::rect(const uint32_t* packet)
{
    const uint32_t command = packet[0];
    const uint32_t* word = packet + 1;
    const vertex at = read_vertex(*word++);
    int32_t width, height;
    rectangle_size(command, word, width, height);
    int32_t left = at.x, top = at.y, right = left + width, bottom = top + height;
    // Returning `word` after the size has been decoded keeps the next packet in step although
    // nothing is drawn.
    if (width == 0 || height == 0 || left >= draw_x2 || right < draw_x1 || top >= draw_y2 || bottom < draw_y1)
        return word;
    left = std::max(left, draw_x1);
    top = std::max(top, draw_y1);
    right = std::min(right, draw_x2);
    bottom = std::min(bottom, draw_y2);
    widen_dirty(top, bottom);
    // The test above lets a rectangle through that ends exactly at the left border; after clipping
    // it has no columns left.
    if (left >= right)
        return word;

    primitive prim{false, false, false, (command & bit_blend) != 0,
                   {uint8_t(command), uint8_t(command >> 8), uint8_t(command >> 16)}};
    const int index = span_table_index(prim);
    span_record span;
    fill_span_record(span, prim);
    span.width = right - left;
    // With a single colour and no texture, one record serves all rows; just the target address
    // changes.
    for (int32_t y = top; y < bottom; ++y)
        span_table[index >> 5][index & 31](vram + y * 1024 + left, &span);
    return word;
}

const uint32_t* gpu_soft::sprite(const uint32_t* packet)
{
    const uint32_t command = packet[0];
    const uint32_t* word = packet + 1;
    const vertex at = read_vertex(*word++);
    const uint32_t uv = *word++;
    int32_t width, height;
    rectangle_size(command, word, width, height);
    int32_t left = at.x, top = at.y, right = left + width, bottom = top + height;
    if (width == 0 || height == 0 || left >= draw_x2 || right < draw_x1 || top >= draw_y2 || bottom < draw_y1)
        return word;
    uint32_t u = uv & 0xFF, v = (uv >> 8) & 0xFF;
    // A sprite maps one texel to one pixel, so 8 columns cut off at the left start it 8 texels
    // further into the texture. Rows are treated the same way.
    if (left < draw_x1) {
        u += uint32_t(draw_x1 - left);
        left = draw_x1;
    }
    if (top < draw_y1) {
        v += uint32_t(draw_y1 - top);
        top = draw_y1;
    }
    right = std::min(right, draw_x2);
    bottom = std::min(bottom, draw_y2);
    widen_dirty(top, bottom);
    if (left >= right)
        return word;

    // The packet brings a clut but no texture page, so the page and depth are those that GPUSTAT
    // holds at this point. The palette is loaded after the page setting is known and for visible
    // sprites alone.
    texture_page = gpu_soft_texture_page();
    gpu_soft_load_clut(uint16_t(uv >> 16));
    primitive prim{true, false, (command & bit_raw) != 0, (command & bit_blend) != 0,
                   {uint8_t(command), uint8_t(command >> 8), uint8_t(command >> 16)}};
    const int index = span_table_index(prim);
    span_record span;
    fill_span_record(span, prim);
    span.u = u << 24;
    // One whole texel per column; `v` is constant along a row and is set anew for each one.
    span.du = 1u << 24;
    span.dv = 0;
    span.width = right - left;
    for (int32_t y = top; y < bottom; ++y) {
        span.v = (v + uint32_t(y - top)) << 24;
        span_table[index >> 5][index & 31](vram + y * 1024 + left, &span);
    }
    return word;
}

// The fill ignores the drawing offset, the drawing area, dithering and the
// mask bits. The console places it on 16-column boundaries: x rounded down,
// the width (10 bits) rounded up, both wrapping at the edges of VRAM.
const uint32_t* gpu_soft::fillrect(const uint32_t* packet)
{
    const uint32_t colour = packet[0];
    // The mask clears the low 4 bits: x = 0x25 starts at column 0x20. A width of 1 becomes 16, and
    // 0x3F1 or more becomes the full 1024.
    const uint32_t x = packet[1] & 0x3F0, y = (packet[1] >> 16) & 0x1FF;
    const uint32_t width = ((packet[2] & 0x3FF) + 15) & ~15u, height = (packet[2] >> 16) & 0x1FF;
    // The top 5 bits of each channel are kept, with red lowest. Bit 15 stays clear, so filled
    // pixels carry no mask bit.
    const uint16_t pixel = uint16_t(((colour >> 19) & 0x1F) << 10 | ((colour >> 11) & 0x1F) << 5 | ((colour >> 3) & 0x1F));
    for (uint32_t j = 0; j < height; ++j) {
        uint16_t* row = vram + ((y + j) & 0x1FF) * 1024;
        for (uint32_t i = 0; i < width; ++i)
            row[(x + i) & 0x3FF] = pixel;
    }
    // The band follows the fill too, so a frame whose only change is a fill
    // is shown.
    if (height != 0 && width != 0) {
        // A fill from row 500 with a height of 20 covers rows 500-511 and 0-7. One band can't
        // describe two pieces, so it takes in the whole height.
        if (y + height > 512)
            widen_dirty(0, 512);
        else
            widen_dirty(int32_t(y), int32_t(y + height));
    }
    return packet + 3;
}
