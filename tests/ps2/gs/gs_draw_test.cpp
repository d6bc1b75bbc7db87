/*
 * Drives the GS through register writes, as a program would, and reads the outcome back from local
 * memory. State, colour and texture coordinates come first; an XYZ2 write then takes the current
 * values with it and draws at once when it completes a primitive. The fixture's helpers pack these
 * registers and read the frame and depth buffers. Some tests go past the drawing and call the
 * texture sampling functions, or look at the vertex queue directly.
 */
#include "ps2/gs/gs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t frame_width = 10; // 640 pixels
// The 640 x 480 frame takes pages 0-149 and the depth buffer 200-349, while texture block 0x3000
// is page 384. They must stay apart, or drawing would overwrite the texels and depths a test
// relies on.
constexpr uint32_t z_page = 200;
constexpr uint32_t texture_block = 0x3000;

uint32_t float_bits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

class gs_draw_test : public testing::Test {
protected:
    void SetUp() override
    {
        // With PRMODECONT 1 the drawing attributes come from PRIM itself, so one write sets
        // shading, texturing, fog and blending.
        reg(gs_reg::prmodecont, 1);
        reg(gs_reg::frame_1, uint64_t(frame_width) << 16);
        // Bit 32 is ZMSK: depths are not stored until a test writes ZBUF without it.
        reg(gs_reg::zbuf_1, z_page | uint64_t(1) << 32);
        scissor(0, 639, 0, 479);
    }

    void reg(uint32_t r, uint64_t v) { gs_write_register(r, gs, uint32_t(v), uint32_t(v >> 32)); }
    void scissor(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
    {
        reg(gs_reg::scissor_1, x0 | uint64_t(x1) << 16 | uint64_t(y0) << 32 | uint64_t(y1) << 48);
    }
    // Q shares the register with the colour, so a call without q sets it back to 1.
    void color(uint32_t rgba, float q = 1.0f) { reg(gs_reg::rgbaq, rgba | uint64_t(float_bits(q)) << 32); }
    // A vertex at pixel (x, y), with a 12.4 fraction.
    void vertex(int32_t x16, int32_t y16, uint32_t z = 0, uint32_t r = gs_reg::xyz2)
    {
        // The casts to 16 bits keep a negative coordinate's sign from spilling into the fields
        // above it.
        reg(r, uint64_t(uint16_t(x16)) | uint64_t(uint16_t(y16)) << 16 | uint64_t(z) << 32);
    }
    void px(int32_t x, int32_t y, uint32_t z = 0) { vertex(x * 16, y * 16, z); }
    uint32_t frame(uint32_t x, uint32_t y) { return gs_read_pixel(gs, gs_psm::psmct32, x, y, 0, frame_width); }
    uint32_t depth(uint32_t x, uint32_t y)
    {
        // ZBUF counts in pages, the pixel functions in blocks, 32 to a page.
        return gs_read_pixel(gs, gs_psm::psmz32, x, y, z_page * 32, frame_width);
    }

    // Rows that hold drawn pixels, as {y, first x, last x + 1}.
    struct row_extent {
        int y, x0, x1;
        bool operator==(const row_extent&) const = default;
    };
    // Takes a non-zero pixel as drawn, so a test needs a non-zero colour and memory cleared of
    // earlier shapes. A gap inside a row goes unnoticed.
    std::vector<row_extent> coverage()
    {
        std::vector<row_extent> rows;
        for (int y = 0; y < 480; y++) {
            int x0 = -1, x1 = -1;
            for (int x = 0; x < 640; x++)
                if (frame(x, y)) {
                    if (x0 < 0)
                        x0 = x;
                    x1 = x + 1;
                }
            if (x0 >= 0)
                rows.push_back({y, x0, x1});
        }
        return rows;
    }

    // A PSMCT32 texture of 2^tw x 2^th texels at `block`.
    void texture(uint32_t tw, uint32_t th, uint32_t tfx = 0, uint32_t tcc = 1, uint32_t block = texture_block,
                 uint32_t psm = gs_psm::psmct32, uint32_t tbw = 1)
    {
        // The CLUT fields stay zero, so this write loads no CLUT.
        reg(gs_reg::tex0_1, block | uint64_t(tbw) << 14 | uint64_t(psm) << 20 | uint64_t(tw) << 26 |
                                uint64_t(th) << 30 | uint64_t(tcc) << 34 | uint64_t(tfx) << 35);
    }
    void texel(uint32_t x, uint32_t y, uint32_t v, uint32_t block = texture_block)
    {
        gs_write_pixel(gs, gs_psm::psmct32, x, y, block, 1, v);
    }

    ps2gs gs;
};

using extents = std::vector<std::pair<int, std::pair<int, int>>>;

TEST_F(gs_draw_test, triangle_rows)
{
    reg(gs_reg::prim, 3);
    color(0xFFFFFFFF);
    px(0, 5), px(20, 5), px(10, 5);
    EXPECT_TRUE(coverage().empty()) << "three vertices on one row";

    // The bottom vertex's row is not drawn: y 10 to 20 gives ten rows, the last being row 19 with
    // 2 pixels.
    px(0, 10), px(20, 10), px(0, 20);
    auto rows = coverage();
    ASSERT_EQ(rows.size(), 10u);
    // Left edge x = 0, right edge from (20, 10) to (0, 20): two pixels a row less.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(rows[i], (row_extent{10 + i, 0, 20 - 2 * i}));

    // An apex row has no width.
    std::memset(gs.local_memory, 0, gs_local_memory_size);
    // Both edges move two pixels a row away from x = 100: row 11 spans 98 to 102 and row 19 spans
    // 82 to 118. Row 10 has both edges at 100, which leaves nine rows.
    px(100, 10), px(120, 20), px(80, 20);
    rows = coverage();
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows.front(), (row_extent{11, 98, 102}));
    EXPECT_EQ(rows.back(), (row_extent{19, 82, 118}));
}

TEST_F(gs_draw_test, line_and_sprite_rows)
{
    reg(gs_reg::prim, 1);
    color(0xFFFFFFFF);
    // A line over ten rows of height draws nine, 0 to 8, one fewer than a triangle with a level
    // top.
    px(0, 0), px(10, 10);
    auto rows = coverage();
    ASSERT_EQ(rows.size(), 9u);
    for (int y = 0; y <= 8; y++)
        EXPECT_EQ(rows[y], (row_extent{y, y, y + 1}));

    std::memset(gs.local_memory, 0, gs_local_memory_size);
    px(0, 30), px(40, 30);
    EXPECT_TRUE(coverage().empty()) << "a horizontal line";
    // A steep line is one pixel wide; a shallow one leftwards spans to the next row's x.
    px(100, 100), px(102, 110);
    EXPECT_EQ(coverage().size(), 9u);
    std::memset(gs.local_memory, 0, gs_local_memory_size);
    // The line moves ten pixels left a row, so row 200 is filled from 40, the x of row 201, up to
    // 50.
    px(50, 200), px(20, 203);
    rows = coverage();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (row_extent{200, 40, 50}));

    std::memset(gs.local_memory, 0, gs_local_memory_size);
    // ZTE with ZTST 1 passes any depth, and ZBUF without ZMSK stores it.
    reg(gs_reg::test_1, 1 << 16 | 1 << 17);
    reg(gs_reg::zbuf_1, z_page);
    reg(gs_reg::prim, 6);
    color(0x11111111);
    px(0, 0, 5);
    color(0x80402010);
    // The second vertex gives the sprite its colour and depth, which is why the checks expect
    // 0x80402010 and 77 and not the first vertex's values.
    px(16, 8, 77);
    rows = coverage();
    ASSERT_EQ(rows.size(), 8u);
    for (int y = 0; y < 8; y++)
        EXPECT_EQ(rows[y], (row_extent{y, 0, 16}));
    EXPECT_EQ(frame(15, 7), 0x80402010u);
    EXPECT_EQ(depth(0, 0), 77u);
}

TEST_F(gs_draw_test, scissor_top_and_bottom)
{
    reg(gs_reg::prim, 3);
    color(0xFFFFFFFF);
    // The row SCAY1 names is still drawn: 239 is the last one, though the triangle reaches down to
    // 300.
    scissor(0, 639, 0, 239);
    px(200, 200), px(400, 200), px(200, 300);
    auto rows = coverage();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().y, 200);
    EXPECT_EQ(rows.back().y, 239);

    std::memset(gs.local_memory, 0, gs_local_memory_size);
    scissor(0, 639, 0, 479);
    // Rows from -10: the offset puts the top vertex above the frame.
    reg(gs_reg::xyoffset_1, uint64_t(32 * 16) << 32);
    px(0, 22), px(600, 22), px(0, 132);
    rows = coverage();
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front().y, 0);
    EXPECT_EQ(rows.back().y, 99);

    // SCAX1 is not drawn.
    std::memset(gs.local_memory, 0, gs_local_memory_size);
    reg(gs_reg::xyoffset_1, 0);
    reg(gs_reg::prim, 6);
    // The sprite reaches to 700 but its last pixel is 638: the right limit is exclusive, unlike
    // the bottom one.
    px(600, 10), px(700, 11);
    rows = coverage();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (row_extent{10, 600, 639}));
}

TEST_F(gs_draw_test, depth_tests)
{
    reg(gs_reg::zbuf_1, z_page);
    reg(gs_reg::prim, 6);
    // ZTST 0 never passes, 1 always does, 2 needs a depth at or above the stored one, 3 one above
    // it. Equal depths of 50 tell 2 from 3.
    struct {
        uint32_t ztst, stored, z;
        bool passes;
    } cases[] = {{0, 0, 9, false}, {1, 50, 9, true}, {2, 50, 50, true}, {2, 50, 49, false},
                 {3, 50, 50, false}, {3, 50, 51, true}};
    for (auto& c : cases) {
        gs_write_pixel(gs, gs_psm::psmz32, 0, 0, z_page * 32, frame_width, c.stored);
        gs_write_pixel(gs, gs_psm::psmct32, 0, 0, 0, frame_width, 0);
        reg(gs_reg::test_1, 1 << 16 | uint64_t(c.ztst) << 17);
        color(0xFF0000FF);
        // A sprite from (0, 0) to (1, 1) covers exactly one pixel, the one set up above.
        px(0, 0, c.z), px(1, 1, c.z);
        EXPECT_EQ(frame(0, 0) != 0, c.passes) << c.ztst << " " << c.z;
        EXPECT_EQ(depth(0, 0), c.passes ? c.z : c.stored);
    }
    // ZMSK keeps the depth.
    reg(gs_reg::zbuf_1, z_page | uint64_t(1) << 32);
    reg(gs_reg::test_1, 0);
    px(0, 0, 1234), px(1, 1, 1234);
    // 51 is what the last case in the table stored, so the check depends on that case staying
    // last.
    EXPECT_EQ(depth(0, 0), 51u);
}

TEST_F(gs_draw_test, alpha_test_failures)
{
    reg(gs_reg::zbuf_1, z_page);
    reg(gs_reg::prim, 6);
    // ATST 6 (greater) against AREF 0x80 with source alpha 0x40 fails.
    struct {
        uint32_t afail, frame, depth;
    } cases[] = {{0, 0xAA000000, 1}, {1, 0x40332211, 1}, {2, 0xAA000000, 9}, {3, 0xAA332211, 1}};
    // AFAIL 0 writes nothing, 1 only the colour, 2 only the depth and 3 only RGB: 0xAA332211 is
    // the new colour under the old alpha 0xAA.
    for (auto& c : cases) {
        gs_write_pixel(gs, gs_psm::psmct32, 0, 0, 0, frame_width, 0xAA000000);
        gs_write_pixel(gs, gs_psm::psmz32, 0, 0, z_page * 32, frame_width, 1);
        reg(gs_reg::test_1, 1 | 6 << 1 | 0x80 << 4 | c.afail << 12);
        color(0x40332211);
        px(0, 0, 9), px(1, 1, 9);
        EXPECT_EQ(frame(0, 0), c.frame) << c.afail;
        EXPECT_EQ(depth(0, 0), c.depth) << c.afail;
    }
    // Against AREF 0x80, ATST 2 to 7 test for less, less or equal, equal, greater or equal,
    // greater, and not equal.
    struct {
        uint32_t atst;
        uint32_t alpha;
        bool passes;
    } tests[] = {{0, 0x80, false}, {1, 0, true}, {2, 0x7F, true}, {2, 0x80, false}, {3, 0x80, true},
                 {4, 0x80, true}, {4, 0x81, false}, {5, 0x80, true}, {6, 0x80, false}, {7, 0x81, true}};
    for (auto& t : tests) {
        gs_write_pixel(gs, gs_psm::psmct32, 0, 0, 0, frame_width, 0);
        reg(gs_reg::test_1, 1 | t.atst << 1 | 0x80 << 4);
        // Red 1 keeps a drawn pixel non-zero even when the alpha under test is 0.
        color(t.alpha << 24 | 1);
        px(0, 0), px(1, 1);
        EXPECT_EQ(frame(0, 0) != 0, t.passes) << t.atst << " " << t.alpha;
    }
}

TEST_F(gs_draw_test, blending_fog_dither_and_clamp)
{
    reg(gs_reg::prim, 6 | 1 << 6);
    // (Cs - Cd) x As >> 7 + Cd.
    reg(gs_reg::alpha_1, 0 | 1 << 2 | 0 << 4 | 1 << 6);
    // Red: (200 - 100) * 64 >> 7 = 50, plus 100 is 150 (0x96). Blue: (200 - 64) * 64 >> 7 = 68,
    // plus 64 is 132 (0x84). Alpha: 64 * 64 >> 7 = 32 (0x20).
    gs_write_pixel(gs, gs_psm::psmct32, 0, 0, 0, frame_width, 0x00406464);
    color(0x40C8C8C8);
    px(0, 0), px(1, 1);
    // All four channels blend, alpha included.
    EXPECT_EQ(frame(0, 0), 0x20849696u);
    // FIX as the factor and zero as the base: Cs x FIX >> 7.
    reg(gs_reg::alpha_1, 0 | 2 << 2 | 2 << 4 | 2 << 6 | uint64_t(0x40) << 32);
    px(0, 0), px(1, 1);
    EXPECT_EQ(frame(0, 0), 0x20646464u);
    // Without COLCLAMP only the low bits reach the frame.
    reg(gs_reg::alpha_1, 0 | 2 << 2 | 2 << 4 | 1 << 6 | uint64_t(0x80) << 32);
    gs_write_pixel(gs, gs_psm::psmct32, 0, 0, 0, frame_width, 0x00000080);
    px(0, 0), px(1, 1);
    // 200 + 128 = 328 (0x148), so 0x48 is left; with COLCLAMP below the same sum stops at 255.
    EXPECT_EQ(frame(0, 0) & 0xFF, (0xC8u + 0x80) & 0xFF);
    reg(gs_reg::colclamp, 1);
    gs_write_pixel(gs, gs_psm::psmct32, 0, 0, 0, frame_width, 0x00000080);
    px(0, 0), px(1, 1);
    EXPECT_EQ(frame(0, 0) & 0xFF, 0xFFu);

    // Fog 0 is the fog colour; an XYZ2 vertex takes the FOG register's value.
    reg(gs_reg::prim, 6 | 1 << 5);
    reg(gs_reg::fogcol, 0x00302010);
    color(0xFFC8C8C8);
    reg(gs_reg::fog, uint64_t(0) << 56);
    px(2, 0), px(3, 1);
    // The weights F and 255 - F add up to 255 but the sum is shifted by 8, so even full fog falls
    // a step short: 16 * 255 >> 8 = 15.
    EXPECT_EQ(frame(2, 0) & 0xFFFFFF, 0x2F1F0Fu);
    reg(gs_reg::fog, uint64_t(255) << 56);
    px(2, 0), px(3, 1);
    EXPECT_EQ(frame(2, 0) & 0xFFFFFF, 0xC7C7C7u);
    // XYZF2 carries its own fog in the top byte, so the 255 left in FOG does not apply: (16 * 127
    // + 200 * 128) >> 8 = 107.
    reg(gs_reg::xyzf2, uint64_t(uint16_t(4 * 16)) | uint64_t(0) << 16 | uint64_t(128) << 56);
    reg(gs_reg::xyzf2, uint64_t(uint16_t(5 * 16)) | uint64_t(16) << 16 | uint64_t(128) << 56);
    EXPECT_EQ(frame(4, 0) & 0xFF, (0x10u * 127 + 0xC8 * 128) >> 8);

    // Dither adds the signed DIMX entry of the pixel's position.
    reg(gs_reg::prim, 6);
    reg(gs_reg::dthe, 1);
    // Entries lie four bits apart, four to a row; these two are row 1, columns 2 and 3. They are
    // signed three-bit numbers, so 5 means -3.
    reg(gs_reg::dimx, uint64_t(3) << (16 * 1 + 4 * 2) | uint64_t(5) << (16 * 1 + 4 * 3));
    color(0xFF808080);
    px(0, 1), px(4, 2);
    EXPECT_EQ(frame(2, 1) & 0xFF, 0x83u);
    EXPECT_EQ(frame(3, 1) & 0xFF, 0x80u - 3);
    EXPECT_EQ(frame(1, 1) & 0xFF, 0x80u);
}

TEST_F(gs_draw_test, texture_functions)
{
    reg(gs_reg::prim, 6 | 1 << 4 | 1 << 8);
    texel(0, 0, 0x80FF40C8);
    // Modulation is texel * vertex >> 7. Red 200 * 255 >> 7 = 398 clamps to 255 or is cut to 0x8E,
    // while green 64 * 255 >> 7 = 127 fits either way.
    struct {
        uint32_t tfx, tcc, vertex, colclamp, expected;
    } cases[] = {
        {0, 1, 0x80808080, 0, 0x80FF40C8}, // 128 keeps the texel
        {0, 1, 0xFFFFFFFF, 1, 0xFFFF7FFF}, // 255 x 255 clamps
        {0, 1, 0xFFFFFFFF, 0, 0xFFFC7F8E}, // and otherwise keeps the low bits
        {0, 0, 0x40808080, 0, 0x40FF40C8}, // alpha from the vertex
        {1, 0, 0x10101010, 0, 0x80FF40C8}, // DECAL
        {2, 1, 0x10808080, 1, 0x90FF50D8}, // HIGHLIGHT adds the vertex alpha
        {3, 1, 0x10808080, 1, 0x80FF50D8}, // HIGHLIGHT2 keeps the texel's alpha
    };
    for (auto& c : cases) {
        texture(3, 3, c.tfx, c.tcc);
        reg(gs_reg::colclamp, c.colclamp);
        // UV has to be written before the vertex that takes it. It counts sixteenths of a texel,
        // so the 16 below is one texel on.
        reg(gs_reg::uv, 0);
        color(c.vertex);
        px(0, 0);
        reg(gs_reg::uv, 16 | 16 << 16);
        px(1, 1);
        EXPECT_EQ(frame(0, 0), c.expected) << c.tfx << " " << std::hex << c.vertex;
    }
}

TEST_F(gs_draw_test, wrap_modes)
{
    texture(3, 3); // 8 x 8
    // Red is the column plus one, so the sampled value names the column and an unwritten texel
    // cannot pass for column 0. The row runs past the texture's 8 texels because region modes can
    // reach there.
    for (uint32_t x = 0; x < 64; x++)
        texel(x % 64, 0, x + 1);
    // Mode 2 limits u to MINU..MAXU, even beyond the texture's width (20 stays 20). Mode 3 is (u &
    // MINU) | MAXU: 13 & 3 = 1, and 1 | 4 = 5.
    struct {
        uint32_t mode;
        int32_t u;
        uint32_t minu, maxu;
        int expected_x;
    } cases[] = {{0, 9, 0, 0, 1},  {0, -1, 0, 0, 7},  {1, -5, 0, 0, 0},  {1, 8, 0, 0, 7},   {1, 3, 0, 0, 3},
                 {2, 1, 2, 5, 2},  {2, 6, 2, 5, 5},  {2, 20, 2, 30, 20}, {3, 13, 3, 4, 5}, {3, 6, 1, 8, 8}};
    for (auto& c : cases) {
        reg(gs_reg::clamp_1, c.mode | uint64_t(c.minu) << 4 | uint64_t(c.maxu) << 14);
        gs_color out{};
        gs_wrap_texcoord(gs, c.u, 0, 0, out);
        EXPECT_EQ(out.r, c.expected_x + 1) << c.mode << " u " << c.u;
    }
}

TEST_F(gs_draw_test, lod_levels_and_bilinear)
{
    // Level 0 at texture_block is 8 x 8 of red 10; level 1 (4 x 4) of red 20;
    // levels 2-6 of 30 to 70.
    texture(3, 3);
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 8; x++)
            texel(x, y, 10);
    uint64_t mip1 = 0, mip2 = 0;
    for (int level = 1; level <= 6; level++) {
        // 32 blocks are one page, so the 8 x 8 texels written for one level never touch the next
        // level's.
        uint32_t block = texture_block + 32 * level;
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 8; x++)
                texel(x, y, 10 + 10 * level, block);
        // A level takes 20 bits, 14 for the block and 6 for the width, with three levels to a
        // register: level 5 goes to bit 20 of MIPTBP2.
        uint64_t pair = block | uint64_t(1) << 14;
        (level <= 3 ? mip1 : mip2) |= pair << (20 * ((level - 1) % 3));
    }
    reg(gs_reg::miptbp1_1, mip1);
    reg(gs_reg::miptbp2_1, mip2);
    // LOD is log2(1 / q) << L plus K / 16, or K / 16 alone with LCM. Level n holds red 10 + 10 *
    // n, so where one level is sampled the red names it.
    struct {
        uint64_t tex1;
        float q;
        int red;
    } cases[] = {
        {1u << 2 | 2u << 6, 0.5f, 20},                       // LOD 1, MMIN 2 takes level 1
        {1u << 2 | 2u << 6, 1.0f, 10},                       // LOD 0 is level 0
        {0u << 2 | 2u << 6, 0.5f, 10},                       // MXL 0 keeps level 0
        {7u << 2 | 2u << 6, 1.0f / 512, 70},                 // level 9 is limited to 6
        {7u << 2 | 2u << 6 | uint64_t(1) << 19, 0.5f, 30},   // L = 1 doubles the LOD
        {7u << 2 | 2u << 6 | 1 | uint64_t(48) << 32, 1, 40}, // LCM: K / 16 = 3
        {1u << 2 | 4u << 6, 1.0f / 1.5f, 15},                // LOD 0.58 between levels 0 and 1
        {1u << 2 | 2u << 6, 0.0f, 10},                       // q = 0: LOD minus infinity
    };
    for (auto& c : cases) {
        reg(gs_reg::tex1_1, c.tex1);
        gs_color out{};
        gs_sample_texture(gs, 1.0f, 1.0f, c.q, out);
        EXPECT_EQ(out.r, c.red) << std::hex << c.tex1 << " q " << c.q;
    }
    // A level above the texture's size has one texel, not a negative shift.
    texture(1, 1);
    // q = 1 / 64 asks for level 6, where the 2 x 2 texture's size exponent would be 1 - 6.
    reg(gs_reg::tex1_1, 6u << 2 | 2u << 6);
    gs_color out{};
    gs_sample_texture(gs, 1.0f, 1.0f, 1.0f / 64, out);
    EXPECT_EQ(out.r, 70);

    // Bilinear halfway between texels 0 and 200 of one row.
    texture(3, 3);
    texel(0, 0, 0), texel(1, 0, 200), texel(0, 1, 0), texel(1, 1, 200);
    reg(gs_reg::tex1_1, 1u << 5);
    // Coordinates are in texels with centres at the halves: 1.0 is midway between 0.5 and 1.5, and
    // 1.25 three quarters of the way, hence 150. Unfiltered, 1.25 falls in texel 1.
    gs_sample_texture(gs, 1.0f, 0.5f, 1.0f, out);
    EXPECT_EQ(out.r, 100);
    gs_sample_texture(gs, 1.25f, 0.5f, 1.0f, out);
    EXPECT_EQ(out.r, 150);
    reg(gs_reg::tex1_1, 0);
    gs_sample_texture(gs, 1.25f, 0.5f, 1.0f, out);
    EXPECT_EQ(out.r, 200);
}

TEST_F(gs_draw_test, clut_textures_and_st_with_q_zero)
{
    // A PSMT8 texture through the CLUT at CSA 1.
    gs.clut[16 + 7] = 0x80102030;
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 8; x++)
            gs_write_pixel(gs, gs_psm::psmt8, x, y, texture_block, 2, 7);
    reg(gs_reg::tex0_1, texture_block | uint64_t(2) << 14 | uint64_t(gs_psm::psmt8) << 20 | uint64_t(3) << 26 |
                            uint64_t(3) << 30 | uint64_t(1) << 34 | uint64_t(1) << 35 | uint64_t(1) << 56);
    reg(gs_reg::prim, 6 | 1 << 4 | 1 << 8);
    reg(gs_reg::uv, 0);
    px(0, 0);
    px(1, 1);
    EXPECT_EQ(frame(0, 0), 0x80102030u);

    // ST mode with q = 0 has no texel position; the pixels still draw.
    reg(gs_reg::prim, 6 | 1 << 4);
    reg(gs_reg::st, float_bits(1.0f) | uint64_t(float_bits(1.0f)) << 32);
    // All 64 texels hold index 7, so the expected colour does not depend on which texel is chosen.
    color(0x80808080, 0.0f);
    px(10, 10);
    px(12, 12);
    EXPECT_EQ(frame(10, 10), 0x80102030u);
}

TEST_F(gs_draw_test, points_fans_and_strips)
{
    gs_log_verbose = true;
    testing::internal::CaptureStdout();
    reg(gs_reg::prim, 0);
    px(1, 1);
    px(2, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ps2gs: draw point\nps2gs: draw point\n");
    gs_log_verbose = false;
    EXPECT_EQ(gs.vertex_count, 2u);
    reg(gs_reg::prim, 5);
    color(0xFFFFFFFF);
    px(0, 0), px(20, 0), px(0, 20), px(20, 20);
    EXPECT_TRUE(coverage().empty());
    // A strip keeps its vertices: the fourth draws a second triangle.
    reg(gs_reg::prim, 4);
    px(0, 0), px(20, 0), px(0, 20);
    // Taken before the fourth vertex, when the first triangle alone has 20 rows. Pixel (18, 18) is
    // outside that triangle, so its colour must come from the second.
    size_t first = coverage().size();
    px(20, 20);
    EXPECT_EQ(gs.vertex_count, 4u);
    EXPECT_GT(frame(18, 18), 0u);
    EXPECT_EQ(first, 20u);
}

// The XYZF and XYZ3 forms, the offset and the gouraud colours.
TEST_F(gs_draw_test, vertex_records)
{
    reg(gs_reg::xyoffset_1, 100 | uint64_t(200) << 32);
    reg(gs_reg::prim, 3);
    color(0x01020304);
    // XYZF3 queues a vertex without drawing. Its upper word is F over a 24-bit Z, which is kept in
    // the top bits: 0x123456 becomes 0x12345600.
    reg(gs_reg::xyzf3, 0x0150 | uint64_t(0x0300) << 16 | uint64_t(0xAB123456) << 32);
    const gs_vertex& v = gs.vertices[0];
    EXPECT_EQ(int32_t(v.x), 0x150 - 100);
    EXPECT_EQ(int32_t(v.y), 0x300 - 200);
    EXPECT_EQ(v.z, 0x12345600u);
    EXPECT_EQ(v.fog, 0xABu);
    EXPECT_EQ(v.color, 0x01020304u);
    EXPECT_EQ(gs.vertex_count, 1u);

    reg(gs_reg::xyoffset_1, 0);
    // Writing PRIM drops the vertex queued above; otherwise the triangle would be complete one
    // vertex too early.
    reg(gs_reg::prim, 3 | 1 << 3);
    color(0xFF000000);
    px(0, 100);
    color(0xFF0000FF);
    px(100, 100);
    color(0xFF000000);
    px(0, 101);
    EXPECT_EQ(frame(0, 100) & 0xFF, 0u);
    // Halfway from red 0 to 255 is 127.5, cut to 127. The last vertex has red 0, so its colour
    // alone could not give this.
    EXPECT_EQ(frame(50, 100) & 0xFF, 127u);
}

} // namespace
