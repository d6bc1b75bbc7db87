// The OpenGL driver on a real GL (Mesa under xvfb-run): the same GP0 streams
// drawn by the software renderer and by the driver, VRAM read back and
// compared; its batching, texture cache and block synchronisation.
#include "gpu/d3d/gpu_d3d.h"
#include "gpu/d3d/offscreen_host.h"
#include "gpu/soft/gpu_soft.h"
#include "win/display/display_app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using words = std::vector<uint32_t>;

// Dithering off, drawing area the whole of VRAM, no offset.
const words setup = {0xE1000000, 0xE3000000, 0xE4000000 | 511u << 10 | 1023u, 0xE5000000};

words load_image(int x, int y, int w, int h, const std::vector<uint16_t>& pixels)
{
    words out = {0xA0000000, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w)};
    for (size_t i = 0; i < pixels.size(); i += 2)
        out.push_back(pixels[i] | (i + 1 < pixels.size() ? uint32_t(pixels[i + 1]) << 16 : 0u));
    return out;
}

// A background that is not one colour, for the blend modes.
words background()
{
    std::vector<uint16_t> pixels(256 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x)
            pixels[size_t(y * 256 + x)] = uint16_t(((x * 3) & 31) | ((y * 5) & 31) << 5 | (((x + y) * 7) & 31) << 10);
    return load_image(0, 0, 256, 64, pixels);
}

// Texture pages for the sprites: a 4-bit page at (640, 0) with its CLUT at
// (0, 480), an 8-bit page at (704, 0) with its CLUT at (0, 481), a 15-bit
// page at (832, 0). Entry 0 is transparent, entry 1 is 0x8000 (black, drawn).
words textures()
{
    std::vector<uint16_t> clut4(16), clut8(256);
    for (int i = 0; i < 16; ++i)
        clut4[size_t(i)] = uint16_t(i == 0 ? 0 : i == 1 ? 0x8000 : (i * 2) | (31 - i) << 5 | (i & 1 ? 0x8000 : 0) | 9 << 10);
    for (int i = 0; i < 256; ++i)
        clut8[size_t(i)] = uint16_t(i == 0 ? 0 : i == 1 ? 0x8000 : (i & 31) | ((i >> 3) & 31) << 5 | (i * 7 & 31) << 10);
    std::vector<uint16_t> page4(64 * 64), page8(64 * 64), page15(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int i = y * 64 + x;
            page4[size_t(i)] = uint16_t((x + y) * 0x1357 + y * 0x0F1);
            page8[size_t(i)] = uint16_t((x * 37 + y * 11) * 0x0101 + x);
            page15[size_t(i)] = uint16_t((x & 7) == 0 ? 0 : (x & 7) == 1 ? 0x8000 : x * 0x421 + y * 3);
        }
    words out = load_image(0, 480, 16, 1, clut4);
    for (uint32_t w : load_image(0, 481, 256, 1, clut8))
        out.push_back(w);
    for (uint32_t w : load_image(640, 0, 64, 64, page4))
        out.push_back(w);
    for (uint32_t w : load_image(704, 0, 64, 64, page8))
        out.push_back(w);
    for (uint32_t w : load_image(832, 0, 64, 64, page15))
        out.push_back(w);
    return out;
}

// Pages without a transparent texel, for textured polygons: a 4-bit page at
// (640, 256) with its CLUT at (0, 482), a 15-bit page at (832, 256).
words opaque_textures()
{
    std::vector<uint16_t> clut(16), page4(64 * 64), page15(64 * 64);
    for (int i = 0; i < 16; ++i)
        clut[size_t(i)] = uint16_t(0x0421 * (i + 1) + i);
    for (int i = 0; i < 64 * 64; ++i) {
        page4[size_t(i)] = uint16_t(i * 0x3579 + (i >> 6) * 0x1F);
        page15[size_t(i)] = uint16_t(1 + (i * 0x2345) % 0x7FFF);
    }
    words out = load_image(0, 482, 16, 1, clut);
    for (const words& w : {load_image(640, 256, 64, 64, page4), load_image(832, 256, 64, 64, page15)})
        out.insert(out.end(), w.begin(), w.end());
    return out;
}

constexpr uint32_t clut4_id = 480u << 6, clut8_id = 481u << 6, opaque_clut_id = 482u << 6;
// E1 words selecting the three pages: x in units of 64, depth in bits 7-8.
constexpr uint32_t page4 = 0xE1000000 | 10, page8 = 0xE1000000 | 11 | 1 << 7, page15 = 0xE1000000 | 13 | 2 << 7;
// Their values for a polygon's second attribute word.
constexpr uint32_t tpage4 = 10, tpage8 = 11 | 1 << 7, tpage15 = 13 | 2 << 7;

uint32_t xy(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }

// exact; at most two differing pixels a row (a polygon row that starts or
// ends one pixel apart); also every channel within one 5-bit step; the same
// pixels drawn, whatever their colour (textured polygons, whose texture
// coordinates the two step differently: the colours are only counted).
enum class tolerance { exact, row_ends, one_step, coverage };

struct stream_case {
    const char* name;
    tolerance rule;
    words stream;
};

// The same stream through both renderers; returns the driver's VRAM and the
// software renderer's.
struct both {
    offscreen_host host;
    gpu_soft soft;
    std::unique_ptr<gpu_d3d> gl;
    both() : gl(std::make_unique<gpu_d3d>(host)) {}
    void feed(const words& stream)
    {
        for (uint32_t w : stream) {
            soft.gp0_write(w);
            gl->gp0_write(w);
        }
    }
};

int channel(uint16_t v, int c) { return (v >> (5 * c)) & 31; }

std::vector<stream_case> stream_cases()
{
    std::vector<stream_case> cases;
    cases.push_back({"fill rectangles", tolerance::exact,
                     {0x02FF8040, xy(20, 10), xy(200, 100), 0x020000FF, xy(1008, 500), xy(64, 40), 0x02123456,
                      xy(3, 300), xy(17, 1)}});
    words rects = {0x60336699, xy(10, 10), xy(100, 50), 0x68FF0000, xy(300, 5), 0x7000FF00, xy(310, 5),
                   0x7800FFFF, xy(320, 5), 0x60FFFFFF, xy(-20, -30), xy(40, 50)};
    cases.push_back({"flat rectangles", tolerance::exact, rects});
    words sprites = textures();
    for (uint32_t w : {page4, 0x64808080u, xy(10, 100), clut4_id << 16 | 0x0000u, xy(64, 64), 0x65000000u,
                       xy(100, 100), clut4_id << 16 | 0x1010u, xy(40, 30), 0x64406080u, xy(150, 100),
                       clut4_id << 16 | 0x0800u, xy(50, 50)})
        sprites.push_back(w);
    for (uint32_t w : {page8, 0x64808080u, xy(10, 200), clut8_id << 16 | 0x0000u, xy(64, 64), 0x7D000000u,
                       xy(100, 200), clut8_id << 16 | 0x2020u, 0x64C08020u, xy(150, 200), clut8_id << 16 | 0x0305u,
                       xy(33, 47)})
        sprites.push_back(w);
    for (uint32_t w : {page15, 0x64808080u, xy(10, 300), 0x0000u, xy(64, 64), 0x65000000u, xy(100, 300),
                       0x0404u, xy(50, 60), 0x64FF4020u, xy(170, 300), 0x0000u, xy(64, 64)})
        sprites.push_back(w);
    // Two hundred 8 x 8 sprites of one state in one flush.
    sprites.push_back(page4);
    for (int i = 0; i < 200; ++i)
        for (uint32_t w : {0x75808080u, xy(300 + (i % 20) * 9, 100 + (i / 20) * 9), clut4_id << 16 | uint32_t(i)})
            sprites.push_back(w);
    cases.push_back({"4-, 8- and 15-bit sprites", tolerance::exact, sprites});
    // Pages and CLUTs drawn into after their first use, in the same flush.
    words drawn_into = textures();
    for (uint32_t w : {page15, 0x7C808080u, xy(10, 400), 0x0000u, 0x60FFFFFFu, xy(832, 0), xy(8, 8), 0x7C808080u,
                       xy(40, 400), 0x0000u, page4, 0x7C808080u, xy(70, 400), clut4_id << 16, 0x60FF00FFu,
                       xy(4, 480), xy(4, 1), 0x7C808080u, xy(100, 400), clut4_id << 16})
        drawn_into.push_back(w);
    cases.push_back({"sprites from pages and CLUTs drawn into", tolerance::exact, drawn_into});
    words modes12 = background();
    for (uint32_t w : {0xE1000000u | 1 << 5, 0x62406080u, xy(10, 10), xy(100, 40), 0xE1000000u | 2 << 5,
                       0x62406080u, xy(120, 10), xy(100, 40), 0x62FFFFFFu, xy(20, 30), xy(50, 30)})
        modes12.push_back(w);
    cases.push_back({"semi-transparency modes 1 and 2 on rectangles", tolerance::exact, modes12});
    cases.push_back({"flat triangles and quads", tolerance::row_ends,
                     {0x20FF0000, xy(10, 10), xy(200, 37), xy(51, 190), 0x2000FF00, xy(300, 20), xy(250, 120),
                      xy(420, 95), 0x28FFFFFF, xy(500, 10), xy(630, 30), xy(480, 150), xy(610, 170), 0x280000FF,
                      xy(20, 300), xy(120, 290), xy(30, 400), xy(125, 410)}});
    // The quad is a parallelogram shaded as a plane: its two triangles and
    // the software renderer's outline then give the same colours.
    cases.push_back({"gouraud triangles and quads", tolerance::one_step,
                     {0x30FF0000, xy(10, 10), 0x0000FF00, xy(200, 37), 0x000000FF, xy(51, 190), 0x38604020,
                      xy(300, 10), 0x002040A0, xy(500, 20), 0x0080C020, xy(310, 200), 0x0040C0A0, xy(510, 210)}});
    words modes03 = background();
    for (uint32_t w : {0xE1000000u, 0x62406080u, xy(10, 10), xy(100, 40), 0xE1000000u | 3 << 5, 0x62F080FFu,
                       xy(120, 10), xy(100, 40)})
        modes03.push_back(w);
    cases.push_back({"semi-transparency modes 0 and 3 on rectangles", tolerance::one_step, modes03});
    words textured = opaque_textures();
    for (uint32_t w : {0x24808080u, xy(10, 100), opaque_clut_id << 16 | 0x0000u, xy(200, 110),
                       (tpage4 | 1 << 4) << 16 | 0x003Fu, xy(40, 300), 0x3F00u, 0x2D808080u, xy(300, 100), 0x0000u,
                       xy(363, 100), (tpage15 | 1 << 4) << 16 | 0x003Fu, xy(300, 163), 0x3F00u, xy(363, 163), 0x3F3Fu,
                       0x34FF8040u, xy(400, 100), opaque_clut_id << 16 | 0x0000u, 0x004080FFu, xy(500, 120),
                       (tpage4 | 1 << 4) << 16 | 0x003Fu, 0x0080FF40u, xy(410, 230), 0x3F00u})
        textured.push_back(w);
    cases.push_back({"textured triangles and quads", tolerance::coverage, textured});
    return cases;
}

TEST(gpu_d3d, draws_what_the_software_renderer_draws)
{
    REQUIRE_DISPLAY();
    for (const stream_case& c : stream_cases()) {
        both b;
        ASSERT_TRUE(b.gl->ready());
        b.feed(setup);
        b.feed(c.stream);
        b.gl->sync_vram(0, 0, 1024, 512);
        // VRAM with the image loads and without the drawing: the pixels
        // either renderer changed from it are the ones compared.
        gpu_soft loads_only;
        loads_only.skip_drawing = 1;
        for (const words* w : {&setup, &c.stream})
            for (uint32_t word : *w)
                loads_only.gp0_write(word);
        int equal = 0, compared = 0, wrong = 0;
        for (int y = 0; y < 512; ++y) {
            int row_wrong = 0;
            for (int x = 0; x < 1024; ++x) {
                const uint16_t want = b.soft.vram[y * 1024 + x], got = b.gl->vram[y * 1024 + x];
                const uint16_t before = loads_only.vram[y * 1024 + x];
                if (want == before && got == before)
                    continue;
                ++compared;
                if (want == got) {
                    ++equal;
                    continue;
                }
                bool ok = false;
                if (c.rule == tolerance::one_step) {
                    ok = (want & 0x8000) == (got & 0x8000);
                    for (int ch = 0; ch < 3; ++ch)
                        ok = ok && std::abs(channel(want, ch) - channel(got, ch)) <= 1;
                } else if (c.rule == tolerance::coverage) {
                    ok = (want != before) == (got != before);
                }
                // A polygon's row may start or end one pixel apart.
                if (!ok && c.rule != tolerance::exact)
                    ok = ++row_wrong <= 2;
                if (!ok && ++wrong <= 5)
                    ADD_FAILURE() << c.name << ": pixel " << x << "," << y << " is " << std::hex << got << ", not "
                                  << want;
            }
        }
        std::printf("%s: %d of %d pixels equal\n", c.name, equal, compared);
        EXPECT_GT(compared, 0) << c.name;
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST(gpu_d3d, batches_join_by_state_and_keep_their_order)
{
    REQUIRE_DISPLAY();
    both b;
    ASSERT_TRUE(b.gl->ready());
    gpu_d3d& gl = *b.gl;
    b.feed(setup);
    b.feed({0x60FF0000, xy(0, 0), xy(8, 8), 0x6000FF00, xy(10, 0), xy(8, 8)});
    EXPECT_EQ(gl.batch_count, 1);
    b.feed({0x62FF0000, xy(0, 0), xy(8, 8)});
    EXPECT_EQ(gl.batch_count, 2);
    b.feed({0x62FF0000, xy(0, 0), xy(8, 8)});
    EXPECT_EQ(gl.batch_count, 2);
    // A new blend mode through E1 is a new selection, and a new batch.
    b.feed({0xE1000000 | 1 << 5, 0x62FF0000, xy(0, 0), xy(8, 8)});
    EXPECT_EQ(gl.batch_count, 3);
    // So does a GPU reset, which puts the blend mode back to 0 by itself.
    gl.gp1_write(0x00000000);
    b.soft.gp1_write(0x00000000);
    b.feed({0x62FF0000, xy(0, 0), xy(8, 8)});
    EXPECT_EQ(gl.batch_count, 4);
    EXPECT_EQ(gl.batches[3].blend_mode, 0);

    // The 257th batch record flushes first.
    gl.gpu_d3d_flush();
    const uint32_t flushes = gl.flush_count;
    for (int i = 0; i < 257; ++i)
        b.feed({i & 1 ? 0x62FF0000u : 0x60FF0000u, xy(i, 0), xy(1, 1)});
    EXPECT_EQ(gl.flush_count, flushes + 1);
    EXPECT_EQ(gl.batch_count, 1);

    // So does a vertex cursor within 16 vertices of the buffer's end; batches
    // of one state stop short of their slice's end.
    gl.gpu_d3d_flush();
    const int rects = int(gpu_d3d::vertex_limit / 6);
    for (int i = 0; i < rects; ++i)
        gl.rect(words{0x68FF0000, xy(i & 1023, 200)}.data());
    EXPECT_EQ(gl.flush_count, flushes + 2);
    for (int i = 0; i < gl.batch_count; ++i)
        EXPECT_LE(gl.batches[i].index_count, gpu_d3d::batch_indices);
    gl.rect(words{0x68FF0000, xy(0, 201)}.data());
    EXPECT_EQ(gl.flush_count, flushes + 3);
    EXPECT_EQ(gl.vertex_count, 6u);

    // Overlapping sprites from two pages: the later one is on top, also
    // when the first page comes back.
    b.feed(textures());
    b.feed({page4, 0x74808080, xy(600, 400), clut4_id << 16 | 0x0202, page15, 0x74808080, xy(604, 400), 0x0404,
            page4, 0x74808080, xy(608, 400), clut4_id << 16 | 0x0606});
    gl.sync_vram(0, 0, 1024, 512);
    for (int x = 600; x < 624; ++x)
        EXPECT_EQ(gl.vram[400 * 1024 + x], b.soft.vram[400 * 1024 + x]) << x;
}

TEST(gpu_d3d, texture_cache_and_block_flags)
{
    REQUIRE_DISPLAY();
    both b;
    ASSERT_TRUE(b.gl->ready());
    gpu_d3d& gl = *b.gl;
    b.feed(setup);

    // A rectangle ending at x1 = 80 covers blocks 0 and 1.
    gl.gpu_d3d_flag_drawn(0, 0, 80, 1);
    EXPECT_EQ(gl.vram_current[0][0], 0);
    EXPECT_EQ(gl.vram_current[0][1], 0);
    EXPECT_EQ(gl.vram_current[0][2], 1);
    EXPECT_EQ(gl.vram_current[1][0], 1);
    gl.sync_vram(0, 0, 1024, 512);

    // A 4- and an 8-bit sprite with their CLUTs at (0, 0), pages at (0, 0).
    std::vector<uint16_t> clut(256, 0x7FFF);
    clut[0] = 0;
    clut[1] = 0x8000;
    b.feed(load_image(0, 0, 256, 1, clut));
    std::vector<uint16_t> texels(16 * 4, 0x1010);
    b.feed(load_image(64, 64, 16, 4, texels));
    b.feed({0xE1000000, 0x74808080, xy(180, 200), 0x00004040, 0xE1000001, 0x74808080, xy(200, 200), 0x00004040,
            0xE1000081, 0x74808080, xy(220, 200), 0x00004040});
    EXPECT_NE(gl.pages[0], nullptr);
    EXPECT_GE(gl.palettes[0], 0);
    EXPECT_GE(gl.palettes[512 * 64], 0);
    EXPECT_NE(gl.pages[1], nullptr);
    EXPECT_NE(gl.pages[2 * 16 + 1], nullptr);
    gl.gpu_d3d_flush();
    gl.gpu_d3d_upload_stale(0, 0, 64, 64);
    ASSERT_EQ(gl.rt_current[0][0], 1);
    // An image load into (0, 0, 16, 1) drops both palettes at CLUT column 0
    // of row 0 and every page over that area, and flags block (0, 0) stale
    // in the render target.
    b.feed(load_image(0, 0, 16, 1, std::vector<uint16_t>(16, 0x1234)));
    EXPECT_EQ(gl.palettes[0], -1);
    EXPECT_EQ(gl.palettes[512 * 64], -1);
    EXPECT_EQ(gl.pages[0], nullptr);
    EXPECT_EQ(gl.pages[2 * 16], nullptr);
    EXPECT_EQ(gl.pages[4 * 16], nullptr);
    EXPECT_NE(gl.pages[1], nullptr);  // columns 64-127 untouched
    EXPECT_EQ(gl.rt_current[0][0], 0);

    // A 4-bit CLUT entry 0x8000 is drawn black, 0x0000 not at all; texels 1
    // and 0 alternate in the page.
    std::vector<uint16_t> clut4(16, 0x7FFF);
    clut4[0] = 0;
    clut4[1] = 0x8000;
    b.feed(load_image(0, 2, 16, 1, clut4));
    b.feed(load_image(512, 0, 4, 1, std::vector<uint16_t>(4, 0x0101)));
    b.feed({0x0200FF00, xy(0, 300), xy(64, 1)});  // green under the sprite
    b.feed({0xE1000008, 0x74808080, xy(0, 300), uint32_t(2 << 6) << 16});
    gl.sync_vram(0, 300, 16, 301);
    EXPECT_EQ(gl.vram[300 * 1024 + 0], 0x8000);
    EXPECT_EQ(gl.vram[300 * 1024 + 1], 0x03E0);

    // A (255, 0, 0) rectangle reads back as 0x001F; pixels around it keep
    // their bit 15 through upload and read-back.
    b.feed(load_image(100, 100, 2, 1, {0x8123, 0x8123}));
    b.feed({0x600000FF, xy(100, 101), xy(4, 4)});
    gl.sync_vram(0, 0, 1024, 512);
    EXPECT_EQ(gl.vram[101 * 1024 + 100], 0x001F);
    EXPECT_EQ(gl.vram[100 * 1024 + 100], 0x8123);

    // A display start x of 1000 with a width of 320 wraps round to the left
    // edge (ASan watches the block flags).
    gl.gp1_write(0x05000000 | 1000);
    gl.gp1_write(0x06000000 | (0x260 + 320 * 8) << 12 | 0x260);
    gl.gp1_write(0x07000000 | (16 + 240) << 10 | 16);
    gl.gp1_write(0x08000001);
    gl.update_display();
    EXPECT_EQ(b.host.presents, 1);
    EXPECT_EQ(b.host.presented_texture, gl.render_target);
    EXPECT_FLOAT_EQ(b.host.uv[0], 1000.0f / 1024);
    EXPECT_FLOAT_EQ(b.host.uv[2], 1320.0f / 1024);
    EXPECT_FLOAT_EQ(b.host.uv[3], 240.0f / 512);
}

// Polylines end at the same terminator words in both renderers, and the
// driver draws nothing for lines.
TEST(gpu_d3d, polylines_end_where_the_software_renderer_ends_them)
{
    REQUIRE_DISPLAY();
    both b;
    ASSERT_TRUE(b.gl->ready());
    const words lines[] = {
        {0x48FFFFFF, xy(0, 0), xy(10, 10), 0x55555555, 0x12345678},
        {0x48FFFFFF, xy(0, 0), xy(10, 10), xy(20, 0), 0x5FFF5FFF, 0x12345678},
        {0x48FFFFFF, xy(0, 0), 0x50005000, xy(10, 10), 0x55555555},
        {0x58FFFFFF, xy(0, 0), 0x00FF00FF, xy(10, 10), 0x5A005A00, 0},
    };
    for (const words& w : lines) {
        const bool gouraud = (w[0] >> 24) == 0x58;
        const uint32_t* want = gouraud ? b.soft.linegn(w.data()) : b.soft.linen(w.data());
        const uint32_t* got = gouraud ? b.gl->linegn(w.data()) : b.gl->linen(w.data());
        EXPECT_EQ(got - w.data(), want - w.data());
    }
    EXPECT_EQ(b.gl->vertex_count, 0u);
}

}  // namespace
