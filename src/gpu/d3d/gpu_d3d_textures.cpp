// The OpenGL driver's texture cache and the coherence of the VRAM array with
// the render target. Pages are converted from the VRAM array on first use and
// cached per colour mode and page; palettes are cached per CLUT position as
// rows of one palette texture. VRAM and render target are tracked in 64 x 64
// blocks, each side flagged stale when the other changes, so that blocks are
// uploaded before drawing or display and read back before VRAM is read.
#include "gpu/d3d/gpu_d3d.h"

#include "gpu/d3d/gpu_d3d_blocks.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>

namespace {

constexpr uint32_t vram_pixels = 1024 * 512;

bool overlaps(int ax0, int ay0, int ax1, int ay1, int bx0, int by0, int bx1, int by1)
{
    return ax0 < bx1 && bx0 < ax1 && ay0 < by1 && by0 < ay1;
}

// The blocks of a rectangle inside VRAM: columns [bx0, bx1), rows [by0, by1).
struct block_range {
    int bx0, by0, bx1, by1;
};

block_range blocks_of(int x0, int y0, int x1, int y1)
{
    return {std::clamp(x0 >> 6, 0, 16), std::clamp(y0 >> 6, 0, 8), std::clamp((x1 + 63) >> 6, 0, 16),
            std::clamp((y1 + 63) >> 6, 0, 8)};
}

// A VRAM colour in the render target: 5-bit channels times 8, bit 15 as
// alpha; bytes blue, green, red, alpha.
uint32_t vram_to_target(uint16_t v)
{
    return uint32_t(v & 0x1F) << 19 | uint32_t(v & 0x3E0) << 6 | uint32_t(v >> 7 & 0xF8) |
           (v & 0x8000 ? 0xFF000000u : 0u);
}

uint16_t target_to_vram(uint32_t p)
{
    return uint16_t((p >> 19 & 0x1F) | (p >> 6 & 0x3E0) | (p << 7 & 0x7C00) | (p >= 0x80000000u ? 0x8000 : 0));
}

}  // namespace

// Flushes when pending primitives may draw over the rectangle, then reads
// back its blocks that only the render target holds.
void gpu_d3d::make_vram_current(int x0, int y0, int x1, int y1)
{
    if (!bounds_empty && overlaps(x0, y0, x1, y1, bounds_x0, bounds_y0, bounds_x1 + 1, bounds_y1 + 1))
        gpu_d3d_flush();
    gpu_d3d_read_stale(x0, y0, x1, y1);
}

int32_t gpu_d3d::take_palette()
{
    const int16_t n = free_palettes.back();
    free_palettes.pop_back();
    return n;
}

gpu_d3d::page_choice gpu_d3d::gpu_d3d_page_texture()
{
    // Colour mode 3 reads 15-bit texels, as the software renderer does.
    const int depth = std::min(int((gpustat >> 7) & 3), 2);
    const int px = int(gpustat & 15), py = int((gpustat >> 4) & 1);
    const int cx = clut_current & 63, cy = (clut_current >> 6) & 511;
    std::unique_ptr<d3d_texture_node>& page = pages[(depth * 2 + py) * 16 + px];
    int16_t* palette = depth < 2 ? &palettes[size_t((depth * 512 + cy) * 64 + cx)] : nullptr;

    // More palettes alive than numbers to give: start the cache afresh.
    if (palette && *palette < 0 && free_palettes.empty()) {
        gpu_d3d_flush();
        gpu_d3d_drop_palettes(0, 0, 1024, 512);
        gpu_d3d_release_dropped();
    }
    const int entries = depth == 0 ? 16 : 256;
    // Primitives still to be drawn over a cached page or palette's source
    // change it: they are drawn first, and the flush drops what they cover.
    if (!bounds_empty) {
        bool stale = false;
        auto check = [&](int a, int b, int c, int d) {
            stale = stale || overlaps(a, b, c, d, bounds_x0, bounds_y0, bounds_x1 + 1, bounds_y1 + 1);
        };
        if (page)
            for_each_vram_part(px * 64, py * 256, px * 64 + (64 << depth), py * 256 + 256, check);
        if (palette && *palette >= 0)
            for_each_vram_part(cx * 16, cy, cx * 16 + entries, cy + 2, check);
        if (stale)
            gpu_d3d_flush();
    }
    if ((!page || (palette && *palette < 0)) && !host.gl_make_current())
        return {&untextured, -1};
    if (!page || (palette && *palette < 0)) {
        // The sources must be current in the VRAM array; reading them back
        // may flush, and a flush drops what it draws over, so both are
        // looked at again below.
        for_each_vram_part(px * 64, py * 256, px * 64 + (64 << depth), py * 256 + 256,
                           [&](int a, int b, int c, int d) { make_vram_current(a, b, c, d); });
        if (palette) {
            const int start = cx * 16, end = start + entries;
            make_vram_current(start, cy, std::min(end, 1024), cy + 1);
            if (end > 1024)
                make_vram_current(0, (cy + 1) & 511, end - 1024, ((cy + 1) & 511) + 1);
        }
    }
    if (!page) {
        page = std::make_unique<d3d_texture_node>();
        page->depth = depth;
        gl->glGenTextures(1, &page->texture);
        gl->glBindTexture(GL_TEXTURE_2D, page->texture);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // Texel columns past the right edge of VRAM continue at its left.
        const uint16_t* source = vram + py * 256 * 1024;
        const int x = px * 64;
        if (depth == 2) {
            std::vector<uint16_t> texels(256 * 256);
            for (int t = 0; t < 256; ++t)
                for (int s = 0; s < 256; ++s)
                    texels[size_t(t * 256 + s)] = source[t * 1024 + ((x + s) & 1023)];
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, 256, 256, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                             texels.data());
        } else {
            std::vector<uint8_t> texels(256 * 256);
            for (int t = 0; t < 256; ++t)
                for (int s = 0; s < 256; ++s) {
                    const uint16_t word = depth == 0 ? source[t * 1024 + ((x + s / 4) & 1023)]
                                                     : source[t * 1024 + ((x + s / 2) & 1023)];
                    texels[size_t(t * 256 + s)] =
                        uint8_t(depth == 0 ? (word >> ((s & 3) * 4)) & 15 : (word >> ((s & 1) * 8)) & 255);
                }
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8UI, 256, 256, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                             texels.data());
        }
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (palette && *palette < 0) {
        *palette = int16_t(take_palette());
        // The entries run along the row and on into the next, wrapping at
        // the end of VRAM, as the software renderer reads them.
        uint16_t row[256] = {};
        const uint32_t start = uint32_t(cy * 1024 + cx * 16);
        for (int i = 0; i < entries; ++i)
            row[i] = vram[(start + uint32_t(i)) & (vram_pixels - 1)];
        gl->glBindTexture(GL_TEXTURE_2D, palette_texture);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, *palette, 256, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, row);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
    }
    return {page.get(), palette ? *palette : -1};
}

// Every page whose source (with the columns that wrap) meets the rectangle.
void gpu_d3d::gpu_d3d_drop_pages(int x0, int y0, int x1, int y1)
{
    for (int depth = 0; depth < 3; ++depth)
        for (int py = 0; py < 2; ++py)
            for (int px = 0; px < 16; ++px) {
                std::unique_ptr<d3d_texture_node>& page = pages[(depth * 2 + py) * 16 + px];
                if (!page)
                    continue;
                bool hit = false;
                for_each_vram_part(px * 64, py * 256, px * 64 + (64 << depth), py * 256 + 256,
                                   [&](int a, int b, int c, int d) { hit = hit || overlaps(a, b, c, d, x0, y0, x1, y1); });
                if (hit)
                    dropped_pages.push_back(std::move(page));
            }
}

void gpu_d3d::gpu_d3d_drop_palettes(int x0, int y0, int x1, int y1)
{
    if (free_palettes.size() == palette_numbers - 1)
        return;
    auto drop = [&](int depth, int cx, int cy) {
        int16_t& entry = palettes[size_t((depth * 512 + cy) * 64 + cx)];
        if (entry >= 0) {
            dropped_palettes.push_back(entry);
            entry = -1;
        }
    };
    const int end = std::min((x1 + 15) >> 4, 64);
    for (int cy = y0; cy < y1; ++cy) {
        for (int cx = x0 >> 4; cx < end; ++cx)
            drop(0, cx, cy);
        for (int cx = std::max(0, (x0 >> 4) - 15); cx < end; ++cx)
            drop(1, cx, cy);
        // 256-entry palettes starting past column 768 of the row above run
        // on into this one.
        if (x0 < 240) {
            const int above = (cy - 1) & 511;
            for (int cx = 49; cx < 64; ++cx)
                if (cx * 16 + 256 - 1024 > x0)
                    drop(1, cx, above);
        }
    }
}

void gpu_d3d::gpu_d3d_release_dropped()
{
    if (!dropped_pages.empty() && gl && host.gl_make_current()) {
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        for (auto& page : dropped_pages)
            gl->glDeleteTextures(1, &page->texture);
    }
    dropped_pages.clear();
    for (int16_t n : dropped_palettes)
        free_palettes.push_back(n);
    dropped_palettes.clear();
}

void gpu_d3d::upload_block_row(int by, int bx0, int bx1)
{
    const int width = (bx1 - bx0) * 64;
    block_pixels.resize(size_t(width) * 64 * 4);
    auto* out = reinterpret_cast<uint32_t*>(block_pixels.data());
    for (int y = 0; y < 64; ++y) {
        const uint16_t* row = vram + (by * 64 + y) * 1024 + bx0 * 64;
        for (int x = 0; x < width; ++x)
            out[y * width + x] = vram_to_target(row[x]);
    }
    gl->glBindTexture(GL_TEXTURE_2D, render_target);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, bx0 * 64, by * 64, width, 64, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                        out);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

void gpu_d3d::read_block_row(int by, int bx0, int bx1)
{
    const int width = (bx1 - bx0) * 64;
    block_pixels.resize(size_t(width) * 64 * 4);
    auto* in = reinterpret_cast<uint32_t*>(block_pixels.data());
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl->glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(bx0 * 64, by * 64, width, 64, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, in);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int bx = bx0; bx < bx1; ++bx) {
        if (vram_current[by][bx])
            continue;
        for (int y = 0; y < 64; ++y) {
            uint16_t* row = vram + (by * 64 + y) * 1024 + bx * 64;
            const uint32_t* from = in + y * width + (bx - bx0) * 64;
            for (int x = 0; x < 64; ++x)
                row[x] = target_to_vram(from[x]);
        }
        vram_current[by][bx] = 1;
    }
}

void gpu_d3d::gpu_d3d_upload_stale(int x0, int y0, int x1, int y1)
{
    if (!gl)
        return;
    const block_range r = blocks_of(x0, y0, x1, y1);
    for (int by = r.by0; by < r.by1; ++by)
        for (int bx = r.bx0; bx < r.bx1;) {
            if (rt_current[by][bx]) {
                ++bx;
                continue;
            }
            int end = bx;
            while (end < r.bx1 && !rt_current[by][end])
                rt_current[by][end++] = 1;
            upload_block_row(by, bx, end);
            bx = end;
        }
}

// One read of the row of blocks from the first stale one to the last.
void gpu_d3d::gpu_d3d_read_stale(int x0, int y0, int x1, int y1)
{
    if (!gl)
        return;
    const block_range r = blocks_of(x0, y0, x1, y1);
    bool made_current = false;
    for (int by = r.by0; by < r.by1; ++by) {
        int first = -1, last = -1;
        for (int bx = r.bx0; bx < r.bx1; ++bx)
            if (!vram_current[by][bx]) {
                first = first < 0 ? bx : first;
                last = bx;
            }
        if (first < 0)
            continue;
        if (!made_current && !host.gl_make_current())
            return;
        made_current = true;
        read_block_row(by, first, last + 1);
    }
}

// Drawing changed the blocks in the render target, and with them any page or
// palette converted from there.
void gpu_d3d::gpu_d3d_flag_drawn(int x0, int y0, int x1, int y1)
{
    const block_range r = blocks_of(x0, y0, x1, y1);
    for (int by = r.by0; by < r.by1; ++by)
        for (int bx = r.bx0; bx < r.bx1; ++bx)
            vram_current[by][bx] = 0;
    gpu_d3d_drop_pages(x0, y0, x1, y1);
    gpu_d3d_drop_palettes(x0, y0, x1, y1);
}

// The CPU side wrote the rectangle into the VRAM array, which it had brought
// up to date first: the array is the current side of its blocks now.
void gpu_d3d::gpu_d3d_flag_written(int x0, int y0, int x1, int y1)
{
    const block_range r = blocks_of(x0, y0, x1, y1);
    for (int by = r.by0; by < r.by1; ++by)
        for (int bx = r.bx0; bx < r.bx1; ++bx) {
            rt_current[by][bx] = 0;
            vram_current[by][bx] = 1;
        }
}
