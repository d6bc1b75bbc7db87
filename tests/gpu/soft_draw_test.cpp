#include "gpu/soft/gpu_soft.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint32_t xy(int x, int y) { return uint32_t(x & 0x7FF) | uint32_t(y & 0x7FF) << 16; }

void gp0(gpu_base& gpu, std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words)
        gpu.write32(0x1F801810, w);
}

struct soft_fixture : testing::Test {
    gpu_soft gpu;

    soft_fixture()
    {
        // The whole of VRAM as drawing area.
        gp0(gpu, {0xE3000000, 0xE4000000 | 511 << 10 | 1023});
    }
    uint16_t pixel(int x, int y) const { return gpu.vram[y * 1024 + x]; }
    void clear(uint16_t value = 0) { std::fill(gpu.vram, gpu.vram + 1024 * 512, value); }

    // The columns of row y that hold `value`, as "first-last" runs.
    std::string runs(int y, uint16_t value, int columns = 64) const
    {
        std::string out;
        for (int x = 0; x < columns; ++x) {
            if (pixel(x, y) != value)
                continue;
            int end = x;
            while (end + 1 < columns && pixel(end + 1, y) == value)
                ++end;
            if (!out.empty())
                out += ",";
            out += std::to_string(x) + "-" + std::to_string(end);
            x = end;
        }
        return out;
    }
};

}  // namespace

// The words of one or more packets, through GP0.
#define GP0(...) gp0(gpu, {__VA_ARGS__})

TEST_F(soft_fixture, flat_triangle_covers_rounded_up_crossings)
{
    GP0(0x200000FF, xy(0, 0), xy(10, 0), xy(0, 10));
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(runs(y, 0x001F), "0-" + std::to_string(9 - y)) << y;
    EXPECT_EQ(runs(10, 0x001F), "");

    // A right edge from (5, 0) to (0, 10) crosses row y at 5 - y / 2: rows with
    // a half crossing end at the rounded-up column, so (0,0),(5,0),(0,10)
    // fills 0-4 on rows 0 and 1, 0-3 on rows 2 and 3, ...
    clear();
    GP0(0x200000FF, xy(0, 0), xy(5, 0), xy(0, 10));
    const char* expected[] = {"0-4", "0-4", "0-3", "0-3", "0-2", "0-2", "0-1", "0-1", "0-0", "0-0", ""};
    for (int y = 0; y <= 10; ++y)
        EXPECT_EQ(runs(y, 0x001F), expected[y]) << y;

    // A left edge with half crossings starts at the rounded-up column too.
    clear();
    GP0(0x200000FF, xy(10, 0), xy(20, 0), xy(20, 4));
    EXPECT_EQ(runs(0, 0x001F, 32), "10-19");
    EXPECT_EQ(runs(1, 0x001F, 32), "13-19");  // crossing 12.5
    EXPECT_EQ(runs(2, 0x001F, 32), "15-19");
    EXPECT_EQ(runs(3, 0x001F, 32), "18-19");  // 17.5
}

TEST_F(soft_fixture, shared_edges_never_overlap)
{
    // Two semi-transparent additive triangles sharing a diagonal: each pixel
    // is drawn once, so every covered pixel holds exactly one addition.
    GP0(0xE1000020);
    GP0(0x22080808, xy(0, 0), xy(17, 0), xy(0, 13));
    GP0(0x22080808, xy(17, 0), xy(0, 13), xy(17, 13));
    for (int y = 0; y < 13; ++y)
        EXPECT_EQ(runs(y, 0x0421, 32), "0-16") << y;
}

TEST_F(soft_fixture, degenerate_and_oversized_polygons)
{
    // All vertices on one row: nothing. One row high: exactly row y.
    GP0(0x200000FF, xy(0, 5), xy(10, 5), xy(20, 5));
    EXPECT_EQ(runs(5, 0x001F), "");
    GP0(0x200000FF, xy(0, 7), xy(10, 7), xy(0, 8));
    EXPECT_EQ(runs(7, 0x001F), "0-9");
    EXPECT_EQ(runs(8, 0x001F), "");

    // A span 1024 wide before clipping is not drawn, one of 1023 is.
    clear();
    GP0(0x200000FF, xy(-1, 0), xy(1023, 0), xy(-1, 2));
    EXPECT_EQ(pixel(500, 0), 0);
    GP0(0x200000FF, xy(0, 3), xy(1023, 3), xy(0, 5));
    EXPECT_EQ(pixel(500, 3), 0x001F);

    // An edge 1025 rows tall is ignored: its rows have one edge and stay empty.
    clear();
    GP0(0x200000FF, xy(0, -600), xy(10, 425), xy(0, 424));
    EXPECT_EQ(runs(100, 0x001F), "");
}

TEST_F(soft_fixture, quads)
{
    // A rectangle as a quad fills columns 0-9 of rows 0-9 in one outline.
    GP0(0x2800FF00, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10));
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(runs(y, 0x03E0), "0-9") << y;
    EXPECT_EQ(runs(10, 0x03E0), "");

    // P0 and P3 both above P1 and P2: two triangles sharing P1-P2, drawn
    // without a double seam (additive blending shows a pixel drawn twice).
    clear();
    GP0(0xE1000020);
    GP0(0x2A080808, xy(10, 5), xy(20, 10), xy(30, 20), xy(40, 5));
    int drawn = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 48; ++x) {
            EXPECT_NE(pixel(x, y), 0x0842) << x << "," << y;
            drawn += pixel(x, y) == 0x0421;
        }
    EXPECT_GT(drawn, 100);
    EXPECT_EQ(pixel(13, 7), 0x0421);  // near P0, first triangle
    EXPECT_EQ(pixel(36, 7), 0x0421);  // near P3, second triangle
}

TEST_F(soft_fixture, drawing_area_and_offset_clip_polygons)
{
    GP0(0xE3000000 | 2 << 10 | 3, 0xE4000000 | 5 << 10 | 6, 0xE5000000 | 1 << 11 | 1);
    GP0(0x200000FF, xy(-1, -1), xy(20, -1), xy(-1, 20));
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(runs(y, 0x001F), (y >= 2 && y <= 5) ? "3-6" : "") << y;
}

TEST_F(soft_fixture, gouraud_triangle_interpolates_and_dithers)
{
    // Red 0 at the left to red 248 at the right, dithering off: the row rises.
    GP0(0x30000000, xy(0, 0), 0x000000F8, xy(31, 0), 0x00000000, xy(0, 1));
    EXPECT_EQ(pixel(0, 0), 0);
    for (int x = 1; x < 31; ++x)
        EXPECT_GE(pixel(x, 0), pixel(x - 1, 0)) << x;
    EXPECT_GE(pixel(30, 0) & 0x1F, 29);

    // With dithering on, a gouraud polygon takes the 2 x 2 pattern: colour 2
    // on row 1 gives 1 at even and 0 at odd columns.
    GP0(0xE1000200, 0x30020202, xy(0, 1), 0x00020202, xy(8, 1), 0x00020202, xy(0, 2));
    EXPECT_EQ(runs(1, 0x0421, 8), "0-0,2-2,4-4,6-6");
}

TEST_F(soft_fixture, flat_polygons_and_rectangles_are_never_dithered)
{
    GP0(0xE1000200);
    GP0(0x20020202, xy(0, 1), xy(8, 1), xy(0, 2));
    EXPECT_EQ(runs(1, 0x0000, 8), "0-7");
    GP0(0x60020202, xy(0, 3), 0x00010008);
    EXPECT_EQ(runs(3, 0x0000, 8), "0-7");
    GP0(0x600C0C0C, xy(0, 5), 0x00010008);
    EXPECT_EQ(runs(5, 0x0421, 8), "0-7");
}

TEST_F(soft_fixture, textured_triangle_takes_its_page_and_clut)
{
    // A 4-bit page at (64, 0) whose first word holds indices 1, 2, 3, 4, and a
    // CLUT at (0, 256).
    gpu.vram[64] = 0x4321;
    const uint16_t clut[5] = {0, 0x001F, 0x03E0, 0x7C00, 0x8000};
    for (int i = 0; i < 5; ++i)
        gpu.vram[256 * 1024 + i] = clut[i];
    const uint32_t clut_id = 256 << 6;
    const uint32_t tpage = 1 | 3 << 5;  // x base 64, abr 3, 4-bit
    // Raw texture (tge), u 0..3 across columns 0..3 of row 10.
    GP0(0x25000000, xy(0, 10), clut_id << 16 | 0x0000, xy(4, 10), tpage << 16 | 0x0004, xy(0, 11), 0x0100);
    EXPECT_EQ(pixel(0, 10), 0x001F);
    EXPECT_EQ(pixel(1, 10), 0x03E0);
    EXPECT_EQ(pixel(2, 10), 0x7C00);
    EXPECT_EQ(pixel(3, 10), 0x8000);
    EXPECT_EQ(gpu.clut_key, clut_id);
    // The page's abr stays in GPUSTAT for the next rectangle.
    EXPECT_EQ((gpu.gpustat >> 5) & 3, 3u);
    gpu.vram[20 * 1024] = 0x0001;
    GP0(0x620000F8, xy(0, 20), 0x00010001);  // abe, red 248: quarter adds 62
    EXPECT_EQ(pixel(0, 20), 0x0001 + (62 >> 3));
}

// Texture coordinates carry 12 fraction bits and a pixel takes the nearest
// texel: pixel k of a span from u0 to u1 shows (u0 x 4096 + k x du + 2048)
// >> 12 with du = trunc((u1 - u0) x 4096 / width). A quad one row high
// mapping u 0 to 1 shows texel 1 from about the middle at every width; a quad
// one column wide does the same for v down its rows.
TEST_F(soft_fixture, texture_coordinates_round_to_the_nearest_texel)
{
    // A 15-bit page at (512, 0): texel (0, 0) red, (1, 0) and (0, 1) green.
    const uint16_t red = 0x001F, green = 0x03E0;
    const uint32_t tpage = 8 | 2 << 7;
    auto texels_of_1 = [](int n) {
        const int step = 4096 / n;
        int count = 0;
        for (int k = 0; k < n; ++k)
            count += (k * step + 2048) >> 12;
        return count;
    };
    EXPECT_EQ(texels_of_1(2), 1);
    EXPECT_EQ(texels_of_1(100), 48);
    for (int n = 1; n <= 255; ++n) {
        clear(0x7FFF);
        gpu.vram[512] = red;
        gpu.vram[513] = green;
        gpu.vram[1024 + 512] = green;
        // u 0 to 1 across n columns, then v 0 to 1 down n rows.
        GP0(0x2D000000, xy(0, 10), 0x0000, xy(n, 10), tpage << 16 | 0x0001, xy(0, 11), 0x0000, xy(n, 11), 0x0001);
        GP0(0x2D000000, xy(300, 0), 0x0000, xy(301, 0), tpage << 16 | 0x0000, xy(300, n), 0x0100, xy(301, n),
            0x0100);
        int across[2] = {}, down[2] = {};
        for (int k = 0; k < n; ++k) {
            across[pixel(k, 10) == green] += pixel(k, 10) == red || pixel(k, 10) == green;
            down[pixel(300, k) == green] += pixel(300, k) == red || pixel(300, k) == green;
        }
        EXPECT_EQ(across[1], texels_of_1(n)) << "width " << n;
        EXPECT_EQ(across[0] + across[1], n) << "width " << n;
        EXPECT_EQ(down[1], texels_of_1(n)) << "height " << n;
        EXPECT_EQ(down[0] + down[1], n) << "height " << n;
        // Texel 1 is never followed by texel 0.
        EXPECT_EQ(pixel(n - 1, 10), n == 1 ? red : green) << n;
    }

    // A 1:1 mapping shows every texel once, in order.
    clear();
    for (int x = 0; x < 256; ++x)
        gpu.vram[512 + x] = uint16_t(0x8000 | x);
    GP0(0x2D000000, xy(0, 20), 0x0000, xy(200, 20), tpage << 16 | 200, xy(0, 21), 0x0000, xy(200, 21), 200);
    for (int x = 0; x < 200; ++x)
        ASSERT_EQ(pixel(x, 20), 0x8000 | x) << x;
}

TEST_F(soft_fixture, sprites_clip_their_texture_and_wrap_v)
{
    // A 15-bit page at (0, 0): texel (u, v) = u + v x 32 + 1.
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 32; ++u)
            gpu.vram[v * 1024 + u] = uint16_t((u + v * 32) % 0x7FFF + 1);
    GP0(0xE1000100);  // 15-bit page at 0,0
    GP0(0xE3000000 | 100 << 10 | 103);
    // A 16 x 16 raw sprite at (100, 100) - (3, 0): u starts 3 further.
    GP0(0x7D000000, xy(100, 100), 0x0000);
    EXPECT_EQ(pixel(103, 100), gpu.vram[3]);
    // A sprite starting at v = 250 wraps to v = 0 after six rows.
    GP0(0x7D000000, xy(200, 200), 0xFA00);
    EXPECT_EQ(pixel(200, 205), gpu.vram[255 * 1024]);
    EXPECT_EQ(pixel(200, 206), gpu.vram[0]);
}

TEST_F(soft_fixture, rectangles_of_every_size_class)
{
    struct {
        uint32_t command;
        bool size_word;
        int width, height;
    } cases[] = {{0x60, true, 5, 3}, {0x68, false, 1, 1}, {0x70, false, 8, 8}, {0x78, false, 16, 16}};
    for (const auto& c : cases) {
        clear();
        if (c.size_word)
            GP0(c.command << 24 | 0xFF, xy(10, 10), uint32_t(c.height) << 16 | uint32_t(c.width));
        else
            GP0(c.command << 24 | 0xFF, xy(10, 10));
        for (int y = 9; y <= 10 + c.height; ++y)
            EXPECT_EQ(runs(y, 0x001F, 40), (y >= 10 && y < 10 + c.height)
                                               ? std::to_string(10) + "-" + std::to_string(9 + c.width)
                                               : "")
                << std::hex << c.command << " row " << std::dec << y;
    }
    // Width 0 draws nothing and leaves the band alone.
    gpu.dirty_top = 512;
    gpu.dirty_bottom = 0;
    GP0(0x600000FF, xy(10, 10), 0x00050000);
    EXPECT_EQ(gpu.dirty_top, 512);
}

TEST_F(soft_fixture, semi_transparency_modes_and_mask_bits)
{
    struct {
        uint32_t abr;
        uint16_t dest;
        uint32_t colour;
        uint16_t expected;
    } cases[] = {
        {0, 0x0010, 0x000000F8, 0x0017},  // (31 + 16) / 2
        {1, 0x0010, 0x000000F8, 0x001F},
        {2, 0x0010, 0x00000040, 0x0008},
        {3, 0x0010, 0x00000080, 0x0014},
    };
    for (const auto& c : cases) {
        gpu.vram[0] = c.dest;
        GP0(0xE1000000 | c.abr << 5, 0x68000000 | 0x02000000 | c.colour, xy(0, 0));
        EXPECT_EQ(pixel(0, 0), c.expected) << c.abr;
    }
    // Set mask marks drawn pixels; check mask then protects them.
    GP0(0xE1000000, 0xE6000001, 0x680000FF, xy(1, 0));
    EXPECT_EQ(pixel(1, 0), 0x801F);
    GP0(0xE6000002, 0x6800FF00, xy(1, 0));
    EXPECT_EQ(pixel(1, 0), 0x801F);
    GP0(0xE6000000, 0x6800FF00, xy(1, 0));
    EXPECT_EQ(pixel(1, 0), 0x03E0);
}

TEST_F(soft_fixture, fill_rectangle_rounds_to_16_columns_and_wraps)
{
    GP0(0xE5000000 | 5, 0xE6000001);  // offset and mask bits are ignored
    struct {
        uint32_t x, y, w, h;
        int first_column, columns;  // from x rounded down, width rounded up
    } cases[] = {{0, 0, 16, 1, 0, 16}, {5, 0, 1, 1, 0, 16}, {17, 0, 17, 1, 16, 32}, {1000, 0, 100, 1, 992, 112},
                 {0, 0, 1023, 1, 0, 1024}, {0, 0, 1024, 1, 0, 0}};
    for (const auto& c : cases) {
        clear(0x1234);
        GP0(0x020000F8, c.y << 16 | c.x, c.h << 16 | c.w);
        int count = 0;
        for (int i = 0; i < 1024; ++i)
            count += pixel(i, 0) == 0x001F;
        EXPECT_EQ(count, c.columns) << c.x << "+" << c.w;
        if (c.columns) {
            EXPECT_EQ(pixel(c.first_column, 0), 0x001F);
            EXPECT_EQ(pixel((c.first_column + c.columns - 1) & 1023, 0), 0x001F);
        }
    }
    // Rows wrap at the bottom of VRAM, and the band covers the fill.
    clear();
    gpu.dirty_top = 512;
    gpu.dirty_bottom = 0;
    GP0(0x020000F8, 510 << 16, 4 << 16 | 16);
    EXPECT_EQ(pixel(0, 511), 0x001F);
    EXPECT_EQ(pixel(0, 1), 0x001F);
    EXPECT_EQ(pixel(0, 2), 0);
    EXPECT_LE(gpu.dirty_top, 0);
}

TEST_F(soft_fixture, lines_draw_both_ends_and_round_the_minor_axis)
{
    struct {
        int xa, ya, xb, yb;
        std::vector<std::pair<int, int>> pixels;
    } cases[] = {
        {10, 5, 0, 5, {}},  // columns 0-10, checked below
        {0, 0, 0, 0, {{0, 0}}},
        {0, 0, 1, 1, {{0, 0}, {1, 1}}},
        // x-major, y at x = 2 is exactly 0.5: the larger value.
        {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
        // y-major, x at y = 2 is exactly 0.5: the smaller value.
        {0, 0, 1, 4, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}}},
        // Given from the far end: the same pixels.
        {4, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},  // 1/3, 2/3 round to 0 and 1
    };
    for (const auto& c : cases) {
        clear();
        GP0(0x400000FF, xy(c.xa, c.ya), xy(c.xb, c.yb));
        if (c.pixels.empty()) {
            EXPECT_EQ(runs(5, 0x001F), "0-10");
            continue;
        }
        int drawn = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                drawn += pixel(x, y) == 0x001F;
        EXPECT_EQ(drawn, int(c.pixels.size())) << c.xa << "," << c.ya << "-" << c.xb << "," << c.yb;
        for (auto [x, y] : c.pixels)
            EXPECT_EQ(pixel(x, y), 0x001F) << x << "," << y;
    }
}

TEST_F(soft_fixture, lines_clip_dither_and_blend)
{
    // Clipped to the drawing area, pixel by pixel.
    GP0(0xE3000000 | 2 << 10 | 2, 0xE4000000 | 6 << 10 | 6);
    GP0(0x400000FF, xy(0, 0), xy(10, 10));
    EXPECT_EQ(pixel(1, 1), 0);
    EXPECT_EQ(pixel(2, 2), 0x001F);
    EXPECT_EQ(pixel(6, 6), 0x001F);
    EXPECT_EQ(pixel(7, 7), 0);
    GP0(0xE3000000, 0xE4000000 | 511 << 10 | 1023);

    // The checkerboard dither of lines: colour 4 writes 1 where x + y is odd.
    clear();
    GP0(0xE1000200, 0x40040404, xy(0, 3), xy(7, 3));
    EXPECT_EQ(runs(3, 0x0421, 8), "0-0,2-2,4-4,6-6");
    GP0(0x40000000, xy(0, 4), xy(7, 4));
    EXPECT_EQ(runs(4, 0x0000, 8), "0-7");

    // Subtractive blending over a darker destination gives black.
    GP0(0xE1000040);
    gpu.vram[6 * 1024] = 0x0421;
    GP0(0x42808080, xy(0, 6), xy(0, 6));
    EXPECT_EQ(pixel(0, 6), 0);
}

TEST_F(soft_fixture, polylines_and_gouraud_lines)
{
    // A polyline ends at its terminator however its bits are set.
    for (uint32_t end : {0x55555555u, 0x5FFF5FFFu, 0x5ABC5DEFu}) {
        clear();
        const uint32_t packet[] = {0x480000FF, xy(0, 0), xy(4, 0), xy(4, 4), end, 0x00000000};
        EXPECT_EQ(gpu.linen(packet), packet + 5);
        EXPECT_EQ(runs(0, 0x001F, 8), "0-4");
        EXPECT_EQ(pixel(4, 4), 0x001F);
    }
    // 0x5000F000 is a vertex.
    clear();
    const uint32_t packet[] = {0x480000FF, xy(0, 0), xy(8, 0), 0x5000F000, 0x55555555};
    EXPECT_EQ(gpu.linen(packet), packet + 5);

    // Red to blue from (0, 0) to (8, 0): red first, blue last, in between a blend.
    clear();
    const uint32_t gouraud[] = {0x580000F8, xy(0, 0), 0x00F80000, xy(8, 0), 0x55555555};
    EXPECT_EQ(gpu.linegn(gouraud), gouraud + 5);
    EXPECT_EQ(pixel(0, 0), 0x001F);
    EXPECT_EQ(pixel(8, 0), 0x7C00);
    EXPECT_NE(pixel(4, 0) & 0x1F, 0);
    EXPECT_NE(pixel(4, 0) & 0x7C00, 0);

    // A lone vertex draws nothing; the terminator where a colour would be ends it.
    clear();
    const uint32_t lone[] = {0x480000FF, xy(3, 3), 0x55555555};
    EXPECT_EQ(gpu.linen(lone), lone + 3);
    EXPECT_EQ(pixel(3, 3), 0);

    // A line widens the dirty band.
    gpu.dirty_top = 512;
    gpu.dirty_bottom = 0;
    GP0(0x400000FF, xy(0, 30), xy(5, 40));
    EXPECT_EQ(gpu.dirty_top, 30);
    EXPECT_EQ(gpu.dirty_bottom, 40);
}

TEST_F(soft_fixture, clut_entries_wrap_within_their_vram_row)
{
    // A 256-entry CLUT at x = 960 takes entries 64-255 from x = 0-191 of its
    // own row, at the last row as at any other.
    for (int row : {300, 511}) {
        for (int x = 0; x < 1024; ++x) {
            gpu.vram[row * 1024 + x] = uint16_t(x);
            gpu.vram[((row + 1) & 511) * 1024 + x] = 0x7FFF;
        }
        GP0(0xE1000080);
        gpu.gpu_soft_load_clut(uint16_t(row << 6 | 60));
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(gpu.clut_cache[i], span_unpack_rgb15(uint16_t((960 + i) & 1023))) << row << " " << i;
    }
}

TEST_F(soft_fixture, sprites_of_every_size_class_and_texture_depth)
{
    // Page at (128, 256): a 4-bit word 0x1111 (index 1 everywhere), an 8-bit
    // word 0x0101, a 15-bit texel 0x0421; CLUT at (0, 500) with entry 1 red.
    const uint32_t page_x = 128, page_y = 256;
    gpu.vram[500 * 1024 + 1] = 0x001F;
    const uint32_t clut_id = 500 << 6;
    struct {
        uint32_t depth;
        uint16_t word;
        uint16_t expected;
    } depths[] = {{0, 0x1111, 0x001F}, {1, 0x0101, 0x001F}, {2, 0x0421, 0x0421}};
    struct {
        uint32_t command;
        int size;  // 0: 5 x 3 from the size word
    } sizes[] = {{0x64, 0}, {0x6C, 1}, {0x74, 8}, {0x7C, 16}};
    for (const auto& d : depths)
        for (const auto& c : sizes) {
            clear();
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 64; ++x)
                    gpu.vram[(page_y + y) * 1024 + page_x + x] = d.word;
            gpu.vram[500 * 1024 + 1] = 0x001F;
            GP0(0xE1000000 | (page_x / 64) | 1 << 4 | d.depth << 7);
            const int w = c.size ? c.size : 5, h = c.size ? c.size : 3;
            if (c.size)
                GP0((c.command | 1) << 24, xy(10, 10), clut_id << 16);
            else
                GP0((c.command | 1) << 24, xy(10, 10), clut_id << 16, uint32_t(h) << 16 | uint32_t(w));
            EXPECT_EQ(pixel(10, 10), d.expected) << d.depth << " " << std::hex << c.command;
            EXPECT_EQ(pixel(9 + w, 9 + h), d.expected) << d.depth << " " << std::hex << c.command;
            EXPECT_EQ(pixel(10 + w, 10), 0) << d.depth << " " << std::hex << c.command;
            EXPECT_EQ(pixel(10, 10 + h), 0) << d.depth << " " << std::hex << c.command;
        }
}

TEST_F(soft_fixture, textured_blending_follows_each_texels_stp_bit)
{
    // 15-bit texels alternating without and with STP; additive mode.
    for (int x = 0; x < 8; ++x)
        gpu.vram[256 * 1024 + x] = x % 2 ? 0x8001 : 0x0001;
    for (int x = 0; x < 8; ++x)
        gpu.vram[10 * 1024 + x] = 0x0002;
    GP0(0xE1000000 | 1 << 4 | 1 << 5 | 2 << 7);
    GP0(0x67000000, xy(0, 10), 0, 0x00010008);  // raw, semi-transparent, 8 x 1
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(pixel(x, 10), x % 2 ? 0x8003 : 0x0001) << x;
}

TEST_F(soft_fixture, texture_window_repeats_a_sprites_texels)
{
    // E2 with mask 31 (256 - 31 x 8 = 8 texels) at offset 1 x 8: u runs 8..15
    // repeatedly.
    for (int x = 0; x < 32; ++x)
        gpu.vram[256 * 1024 + x] = uint16_t(x + 1);
    GP0(0xE1000000 | 1 << 4 | 2 << 7);
    GP0(0xE2000000 | 1 << 10 | 31);  // width 8, offset 1 x 8
    GP0(0x65000000, xy(0, 20), 0, 0x00010018);
    for (int x = 0; x < 24; ++x)
        EXPECT_EQ(pixel(x, 20), 8 + x % 8 + 1) << x;
}

TEST_F(soft_fixture, raw_gouraud_textured_quads_are_flat_textured)
{
    // polygt4 under tge: the colours are ignored, texels drawn as they are.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            gpu.vram[(256 + y) * 1024 + x] = 0x0421;
    const uint32_t tpage = 1 << 4 | 2 << 7;
    GP0(0x3D0000FF, xy(0, 0), 0, 0x0000FF00, xy(8, 0), tpage << 16 | 8, 0x00FF0000, xy(0, 8), 8 << 8,
        0x00000000, xy(8, 8), 8 << 8 | 8);
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(runs(y, 0x0421, 16), "0-7") << y;
}
