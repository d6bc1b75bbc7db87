#include "ps2/gs/gs.h"
#include "ps2/gs/gs_span.h"
#include "ps2/gs/gs_texture_cache.h"
#include "ps2/gs/gs_state_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

// The spans specialised for common states against the general pixel
// pipeline: random primitives with random states, drawn both ways from the
// same local memory, must leave the same bytes.

namespace {

void write(ps2gs& gs, uint32_t reg, uint64_t value)
{
    gs_write_register(reg, gs, uint32_t(value), uint32_t(value >> 32));
}

uint32_t float_bits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

struct random_source {
    std::mt19937 engine{20261219};

    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(engine); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint64_t bits() { return uint64_t(engine()) << 32 | engine(); }
    float between(float low, float high) { return std::uniform_real_distribution<float>(low, high)(engine); }
    template <size_t n>
    uint32_t pick(const uint32_t (&values)[n])
    {
        return values[below(n)];
    }
};

// One register write and the vertices of a primitive, sent to both GSs.
struct both {
    ps2gs& generic;
    ps2gs& specialised;

    void reg(uint32_t r, uint64_t v)
    {
        write(generic, r, v);
        write(specialised, r, v);
    }
    void kick(uint32_t r, uint64_t v)
    {
        gs_generic_spans = true;
        write(generic, r, v);
        gs_generic_spans = false;
        write(specialised, r, v);
    }
};

void random_state(random_source& rnd, both& gs)
{
    const uint32_t frame_formats[] = {gs_psm::psmct32, gs_psm::psmct32, gs_psm::psmct32, gs_psm::psmct24,
                                      gs_psm::psmct16, gs_psm::psmct16s};
    const uint32_t texture_formats[] = {gs_psm::psmt8,  gs_psm::psmt8, gs_psm::psmt8,  gs_psm::psmct32,
                                        gs_psm::psmct32, gs_psm::psmct16, gs_psm::psmt4, gs_psm::psmct24};
    bool simple = rnd.chance(60);
    gs.reg(gs_reg::frame_1, rnd.below(64) | uint64_t(1 + rnd.below(10)) << 16 |
                                uint64_t(simple ? gs_psm::psmct32 : rnd.pick(frame_formats)) << 24);
    gs.reg(gs_reg::zbuf_1, rnd.below(512) | uint64_t(rnd.chance(70) ? 0 : rnd.pick({1u, 2u, 10u})) << 24 |
                               uint64_t(rnd.chance(50)) << 32);
    uint64_t test = 0;
    if (!simple || rnd.chance(50)) {
        test = rnd.bits() & 0x7FFFF;
        if (simple)
            test &= ~uint64_t(0x4000);
    }
    // Depth tests that compare, often, with no alpha test in the way.
    if (simple && rnd.chance(40))
        test = (test & ~uint64_t(0x70001)) | 0x10000 | uint64_t(2 + rnd.below(2)) << 17;
    gs.reg(gs_reg::test_1, test);
    gs.reg(gs_reg::alpha_1, rnd.bits() & 0xFF000000FFull);
    gs.reg(gs_reg::fba_1, rnd.chance(30));
    gs.reg(gs_reg::pabe, rnd.chance(20));
    gs.reg(gs_reg::dthe, !simple && rnd.chance(20));
    gs.reg(gs_reg::dimx, rnd.bits());
    gs.reg(gs_reg::colclamp, rnd.chance(50));
    gs.reg(gs_reg::fogcol, rnd.bits() & 0xFFFFFF);
    gs.reg(gs_reg::scissor_1, rnd.chance(70) ? uint64_t(639) << 16 | uint64_t(479) << 48
                                              : rnd.below(100) | uint64_t(100 + rnd.below(600)) << 16 |
                                                    uint64_t(rnd.below(100)) << 32 |
                                                    uint64_t(100 + rnd.below(400)) << 48);
    uint32_t tw = 2 + rnd.below(7), th = 2 + rnd.below(7);
    // The simple states mostly keep the texture apart from the frame and Z.
    uint32_t tbp = simple && rnd.chance(70) ? 0x3000 + rnd.below(0x800) : 0x1000 + rnd.below(0x1000);
    gs.reg(gs_reg::tex0_1, tbp | uint64_t(1 + rnd.below(8)) << 14 |
                               uint64_t(simple ? rnd.pick({gs_psm::psmt8, gs_psm::psmct32}) : rnd.pick(texture_formats))
                                   << 20 |
                               uint64_t(tw) << 26 | uint64_t(th) << 30 | uint64_t(rnd.chance(50)) << 34 |
                               uint64_t(rnd.below(4)) << 35 | uint64_t(rnd.below(16)) << 56);
    uint64_t tex1 = rnd.chance(30) | uint64_t(rnd.below(4)) << 2 | uint64_t(rnd.chance(60)) << 5 |
                    uint64_t(simple ? rnd.below(2) : rnd.below(6)) << 6 | uint64_t(rnd.below(4)) << 19 |
                    uint64_t(rnd.chance(50) ? 0 : rnd.below(4096)) << 32;
    gs.reg(gs_reg::tex1_1, tex1);
    gs.reg(gs_reg::miptbp1_1, rnd.bits() & 0x3FFFFFFFFFFFFFFull);
    gs.reg(gs_reg::clamp_1, simple && rnd.chance(50) ? 0 : rnd.bits() & 0xFFFFFFFFFFFull);
}

void random_primitive(random_source& rnd, both& gs)
{
    const uint32_t kinds[] = {3, 3, 3, 6, 6, 1, 4};
    uint32_t kind = rnd.pick(kinds);
    bool fst = rnd.chance(50);
    uint64_t prim = kind | uint64_t(rnd.chance(60)) << 3 | uint64_t(rnd.chance(65)) << 4 |
                    uint64_t(rnd.chance(10)) << 5 | uint64_t(rnd.chance(20)) << 6 | uint64_t(fst) << 8;
    gs.reg(gs_reg::prim, prim);
    uint32_t count = kind == 4 ? 5 : kind == 3 ? 3 : 2;
    bool same_q = rnd.chance(60);
    float q = rnd.chance(5) ? 0.0f : rnd.between(0.25f, 2.0f);
    int32_t cx = int32_t(rnd.below(700)) - 30, cy = int32_t(rnd.below(520)) - 20;
    int32_t reach = rnd.chance(30) ? 300 : 60;
    // Now and then texture coordinates far beyond the texture, where the
    // lanes' conversions would overflow.
    float st_scale = rnd.chance(8) ? 1.0e7f : 1.0f;
    // Level primitives at a few depths meet equal depths in the Z buffer.
    bool level = rnd.chance(40);
    uint32_t level_z = rnd.pick({0x10000u, 0x20000u, 0xFFFFFFFFu});
    for (uint32_t i = 0; i < count; i++) {
        float vq = same_q ? q : rnd.between(0.25f, 2.0f);
        gs.reg(gs_reg::rgbaq, (rnd.bits() & 0xFFFFFFFF) | uint64_t(float_bits(vq)) << 32);
        if (fst)
            gs.reg(gs_reg::uv, rnd.below(1 << 14) | uint64_t(rnd.below(1 << 14)) << 16);
        else
            gs.reg(gs_reg::st, float_bits(rnd.between(-1.5f, 2.5f) * st_scale * vq) |
                                   uint64_t(float_bits(rnd.between(-1.5f, 2.5f) * st_scale * vq)) << 32);
        int32_t x = (cx + int32_t(rnd.below(2 * reach)) - reach) * 16 + int32_t(rnd.below(16));
        int32_t y = (cy + int32_t(rnd.below(2 * reach)) - reach) * 16 + int32_t(rnd.below(16));
        uint64_t xy = (uint32_t(x) & 0xFFFF) | (uint32_t(y) & 0xFFFF) << 16;
        gs.kick(gs_reg::xyz2, xy | uint64_t(level ? level_z : uint32_t(rnd.bits())) << 32);
    }
}

// Once with the eight-pixel loops where the processor has them, once with
// the four-pixel and single-pixel ones: two GSs with the same random local
// memory and CLUT, one drawing through the general pipeline alone.
class gs_spans : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && !gs_span_by_eight_supported())
            GTEST_SKIP() << "this processor has no AVX2";
        gs_wide_spans = GetParam();
        for (uint32_t i = 0; i < gs_local_memory_size; i += 4) {
            uint32_t v = rnd.engine();
            std::memcpy(generic->local_memory + i, &v, 4);
        }
        for (uint32_t& c : generic->clut)
            c = rnd.engine();
        std::memcpy(specialised->local_memory, generic->local_memory, gs_local_memory_size);
        std::memcpy(specialised->clut, generic->clut, sizeof generic->clut);
        gs.reg(gs_reg::prmodecont, 1);
    }
    void TearDown() override { gs_wide_spans = wide_before; }
    bool same_memory() const
    {
        return std::memcmp(generic->local_memory, specialised->local_memory, gs_local_memory_size) == 0;
    }

    const bool wide_before = gs_wide_spans;
    std::unique_ptr<ps2gs> generic = std::make_unique<ps2gs>(), specialised = std::make_unique<ps2gs>();
    random_source rnd;
    both gs{*generic, *specialised};
};

TEST_P(gs_spans, specialised_spans_match_the_general_pipeline)
{
    uint64_t spans_before = gs_specialised_span_count;
    for (int batch = 0; batch < 60; batch++) {
        random_state(rnd, gs);
        for (int k = 0; k < 8; k++)
            random_primitive(rnd, gs);
        ASSERT_TRUE(same_memory()) << "batch " << batch;
    }
    // Most spans of the simple states took a specialised loop.
    EXPECT_GT(gs_specialised_span_count - spans_before, 5000u);
}

// A triangle whose upper rows are magnified (the eight-pixel loops) and
// whose lower rows are minified from a mipmap (the general pipeline), into a
// Z buffer that overlaps the frame: the bytes both write depend on the order
// of the spans, which must stay the order of their rows.
TEST_P(gs_spans, spans_of_two_paths_keep_their_order)
{
    gs.reg(gs_reg::frame_1, uint64_t(4) << 16);
    gs.reg(gs_reg::zbuf_1, 1);
    gs.reg(gs_reg::test_1, 0x10000 | 1 << 17);
    gs.reg(gs_reg::scissor_1, uint64_t(255) << 16 | uint64_t(255) << 48);
    gs.reg(gs_reg::tex0_1, 0x3000 | uint64_t(2) << 14 | uint64_t(gs_psm::psmt8) << 20 | uint64_t(6) << 26 |
                               uint64_t(6) << 30 | uint64_t(1) << 34);
    gs.reg(gs_reg::miptbp1_1, 0x3800 | uint64_t(1) << 14);
    // MXL 1, bilinear magnified, bilinear from the nearest level minified.
    gs.reg(gs_reg::tex1_1, 1 << 2 | 1 << 5 | 4 << 6);
    gs.reg(gs_reg::prim, 3 | 1 << 3 | 1 << 4);
    // q from 2 on the top edge to 0.5 at the bottom vertex, the same across
    // every row.
    const float vertices[3][3] = {{0, 0, 2}, {250, 0, 2}, {0, 250, 0.5f}}; // x, y, q
    for (const auto& [x, y, q] : vertices) {
        gs.reg(gs_reg::rgbaq, 0x80804020u | uint64_t(float_bits(q)) << 32);
        gs.reg(gs_reg::st, float_bits(x / 64.0f * q) | uint64_t(float_bits(y / 64.0f * q)) << 32);
        gs.kick(gs_reg::xyz2, uint32_t(x * 16) | uint32_t(y * 16) << 16 | uint64_t(rnd.engine()) << 32);
    }
    EXPECT_TRUE(same_memory());
}

// A triangle's rows come from its edges walked row by row, which must give
// the rows the edge table gives the general pipeline: shapes with a level
// edge, a middle vertex on either side, edges in a line, slivers and a
// single row, cut by scissors above, below and to the sides, and by SCANMSK.
TEST_P(gs_spans, triangles_walk_the_rows_of_the_edge_table)
{
    struct shape {
        const char* name;
        uint32_t vertices[3][2]; // x, y in sixteenths of a pixel
    };
    const shape shapes[] = {
        {"a level top", {{160, 80}, {1440, 80}, {640, 1120}}},
        {"a level bottom", {{640, 80}, {1440, 1120}, {160, 1120}}},
        {"the middle vertex right", {{213, 41}, {1555, 657}, {887, 1415}}},
        {"the middle vertex left", {{1300, 30}, {90, 700}, {1000, 1500}}},
        {"a sliver", {{320, 0}, {336, 1440}, {352, 723}}},
        {"edges in a line", {{0, 0}, {800, 800}, {1600, 1600}}},
        {"one row", {{0, 114}, {1280, 121}, {640, 127}}},
        {"level", {{0, 480}, {800, 480}, {1600, 480}}},
        {"a wide one", {{5, 7}, {4000, 2000}, {100, 3900}}},
    };
    const uint64_t scissors[] = {
        uint64_t(639) << 16 | uint64_t(479) << 48,
        3 | uint64_t(70) << 16 | uint64_t(10) << 32 | uint64_t(60) << 48,
        uint64_t(639) << 16 | uint64_t(31) << 32 | uint64_t(32) << 48,
    };
    gs.reg(gs_reg::frame_1, uint64_t(10) << 16);
    gs.reg(gs_reg::zbuf_1, 150 | uint64_t(1) << 32);
    gs.reg(gs_reg::tex0_1, 0x3000 | uint64_t(4) << 14 | uint64_t(gs_psm::psmt8) << 20 | uint64_t(8) << 26 |
                               uint64_t(8) << 30 | uint64_t(1) << 34);
    gs.reg(gs_reg::tex1_1, 1 << 5 | 1 << 6);
    for (uint32_t scanmsk : {0u, 2u, 3u}) {
        gs.reg(gs_reg::scanmsk, scanmsk);
        for (uint64_t scissor : scissors) {
            gs.reg(gs_reg::scissor_1, scissor);
            for (const shape& t : shapes) {
                gs.reg(gs_reg::prim, 3 | 1 << 3 | 1 << 4 | 1 << 8);
                for (const auto& [x, y] : t.vertices) {
                    gs.reg(gs_reg::rgbaq, rnd.engine() | uint64_t(float_bits(1.0f)) << 32);
                    gs.reg(gs_reg::uv, rnd.below(4096) | uint64_t(rnd.below(4096)) << 16);
                    gs.kick(gs_reg::xyz2, x | y << 16 | uint64_t(rnd.engine()) << 32);
                }
                ASSERT_TRUE(same_memory()) << t.name << ", scissor " << std::hex << scissor << ", SCANMSK "
                                           << scanmsk;
            }
        }
    }
}

// The state decoded for a primitive is kept for the next while the
// registers it comes from stay the same. After a change of any one of them
// between two primitives, the second must draw as the general pipeline,
// which decodes afresh, draws it. Each case sets what makes its register
// matter (blending for ALPHA, a mipmap level for MIPTBP, ...).
TEST_P(gs_spans, a_change_of_one_state_register_between_primitives_is_drawn)
{
    using namespace gs_reg;
    constexpr uint64_t textured = 3 | 1 << 3 | 1 << 4 | 1 << 8; // IIP, TME, FST
    constexpr uint64_t blended = textured | 1 << 6, fogged = textured | 1 << 5;
    constexpr uint64_t tex0 = 0x3000 | uint64_t(1) << 14 | uint64_t(gs_psm::psmt8) << 20 | uint64_t(6) << 26 |
                              uint64_t(6) << 30 | uint64_t(1) << 34;
    constexpr uint64_t level_one = 1 | 1 << 2 | 4 << 6 | uint64_t(16) << 32;  // LCM, MXL 1, K 1.0
    constexpr uint64_t level_four = 1 | 4 << 2 | 4 << 6 | uint64_t(64) << 32; // LCM, MXL 4, K 4.0
    struct change {
        const char* name;
        uint64_t prim;
        std::vector<std::pair<uint32_t, uint64_t>> before;
        uint32_t reg;
        uint64_t value;
    };
    const change changes[] = {
        {"FRAME", textured, {}, frame_1, 8 | uint64_t(4) << 16},
        {"ZBUF", textured, {}, zbuf_1, 32 | uint64_t(1) << 32},
        {"TEST", textured, {}, test_1, 0x10000 | 3 << 17},
        {"ALPHA", blended, {}, alpha_1, 1 << 2 | 1 << 6},
        {"FBA", textured, {}, fba_1, 1},
        {"TEX0", textured, {}, tex0_1, tex0 | uint64_t(1) << 56},
        {"TEX1", textured, {}, tex1_1, 0},
        {"CLAMP", textured, {}, clamp_1, 1 | 1 << 2},
        {"MIPTBP1", textured, {{tex1_1, level_one}, {miptbp1_1, 0x3400 | 1 << 14}}, miptbp1_1, 0x3500 | 1 << 14},
        {"MIPTBP2", textured, {{tex1_1, level_four}, {miptbp2_1, 0x3600 | 1 << 14}}, miptbp2_1, 0x3700 | 1 << 14},
        {"SCISSOR", textured, {}, scissor_1, uint64_t(100) << 16 | uint64_t(255) << 48},
        {"PABE", blended, {{alpha_1, 1 << 2 | 1 << 6}}, pabe, 1},
        {"DTHE", textured, {{dimx, 0x7777777777777777}}, dthe, 1},
        {"COLCLAMP", textured, {}, colclamp, 0},
        {"DIMX", textured, {{dthe, 1}, {dimx, 0x1234123412341234}}, dimx, 0x4321432143214321},
        {"FOGCOL", fogged, {{fog, uint64_t(0x40) << 56}, {fogcol, 0x102030}}, fogcol, 0xC0A080},
        {"SCANMSK", textured, {}, scanmsk, 2},
        {"PRIM", textured, {}, prim, textured & ~uint64_t(1 << 4)},
        {"PRIM's context", textured, {{frame_2, 16 | uint64_t(4) << 16}}, prim, textured | 1 << 9},
        {"PRMODECONT", textured, {{prmode, 1 << 3 | 1 << 8}}, prmodecont, 0},
    };
    for (const change& c : changes) {
        // Each case from the same memory, whatever the one before left.
        std::memcpy(specialised->local_memory, generic->local_memory, gs_local_memory_size);
        gs.reg(prmodecont, 1);
        gs.reg(frame_1, uint64_t(4) << 16);
        gs.reg(zbuf_1, 32);
        gs.reg(test_1, 0x10000 | 1 << 17);
        gs.reg(alpha_1, 0);
        gs.reg(fba_1, 0);
        gs.reg(tex0_1, tex0);
        gs.reg(tex1_1, 1 << 5 | 1 << 6);
        gs.reg(clamp_1, 0);
        gs.reg(scissor_1, uint64_t(255) << 16 | uint64_t(255) << 48);
        for (uint32_t r : {pabe, dthe, dimx, fogcol, scanmsk})
            gs.reg(r, 0);
        gs.reg(colclamp, 1);
        for (const auto& [r, v] : c.before)
            gs.reg(r, v);
        for (int k = 0; k < 2; k++) {
            gs.reg(prim, c.prim);
            if (k == 1)
                gs.reg(c.reg, c.value);
            // Bright colours overflow the modulation, UV runs past the texture
            // and the second primitive lies behind the first.
            const uint32_t vertices[3][4] = {{10, 10, 0, 0}, {200, 30, 100, 10}, {40, 220, 20, 90}}; // x, y, u, v
            for (const auto& [x, y, u, v] : vertices) {
                gs.reg(rgbaq, (0xF0FFC0E0u + 0x10101 * k * x) | uint64_t(float_bits(1.0f)) << 32);
                gs.reg(uv, (u + k) * 16 | uint64_t(v * 16) << 16);
                gs.kick(xyz2, (x + k) * 16 | (y * 16) << 16 | uint64_t(0x1000 + 0x100 * y - 0x40 * k) << 32);
            }
        }
        EXPECT_TRUE(same_memory()) << c.name;
    }
}

// The state kept is that of the GS it was decoded for: another GS with the
// same registers draws into its own memory.
TEST_P(gs_spans, a_second_gs_with_the_same_registers_draws_into_its_own_memory)
{
    gs.reg(gs_reg::frame_1, uint64_t(4) << 16);
    gs.reg(gs_reg::zbuf_1, 32);
    gs.reg(gs_reg::tex0_1, 0x3000 | uint64_t(1) << 14 | uint64_t(gs_psm::psmt8) << 20 | uint64_t(6) << 26 |
                               uint64_t(6) << 30);
    gs.reg(gs_reg::tex1_1, 1 << 5);
    gs.reg(gs_reg::scissor_1, uint64_t(255) << 16 | uint64_t(255) << 48);
    gs.reg(gs_reg::prim, 3 | 1 << 4 | 1 << 8);
    for (ps2gs* one : {specialised.get(), generic.get()})
        for (uint32_t k = 0; k < 3; k++) {
            write(*one, gs_reg::uv, (k * 40) * 16 | uint64_t(k * k * 20 * 16) << 16);
            write(*one, gs_reg::xyz2, (k * 100) * 16 | uint64_t(k * k * 50 * 16) << 16);
        }
    EXPECT_TRUE(same_memory());
}

// A renderer double that draws nothing and, asked for a block, brings it
// back into local memory changed, as a renderer holding newer pixels does.
struct block_returning_renderer : gs_renderer {
    ps2gs* gs = nullptr;
    std::vector<bool> returned = std::vector<bool>(gs_local_memory_size / 256);
    void draw_triangle(const gs_vertex&, const gs_vertex&, const gs_vertex&) override {}
    void draw_line(const gs_vertex&, const gs_vertex&) override {}
    void draw_sprite(const gs_vertex&, const gs_vertex&) override {}
    void update_display() override {}
    void block_written(uint32_t) override {}
    void block_read(uint32_t block) override
    {
        if (returned[block])
            return;
        returned[block] = true;
        for (uint32_t i = 0; i < 256; i++)
            gs->local_memory[block * 256 + i] ^= uint8_t(0x5A + i);
    }
    void clut_loaded() override {}
    void local_memory_loaded() override {}
};

// Whether the texture last looked up is decoded.
bool texture_decoded(const ps2gs& gs)
{
    if (!gs.texture_cache)
        return false;
    for (const gs_texture_cache::entry& e : gs.texture_cache->entries)
        if (e.last_use == gs.texture_cache->uses)
            return !e.texels.empty();
    return false;
}

// Right triangles of 40 rows from every column of an eight-pixel group give
// spans of every length from 1 to 40 from every place in a group, with
// coordinates that step by fractions: one group, two, many, the long ones
// aligned to eight from a short first group. Each as UV and as ST, clamped
// and wrapped, from a texture decoded and from one read from local memory.
TEST_P(gs_spans, spans_of_every_length_from_every_column_match_the_general_pipeline)
{
    using namespace gs_reg;
    struct texture {
        const char* name;
        uint64_t tex0;
    };
    const texture textures[] = {
        {"decoded", 0x3000 | uint64_t(1) << 14 | uint64_t(gs_psm::psmt8) << 20 | uint64_t(5) << 26 |
                        uint64_t(5) << 30 | uint64_t(1) << 34},
        {"from local memory", 0x2000 | uint64_t(16) << 14 | uint64_t(gs_psm::psmt8) << 20 | uint64_t(10) << 26 |
                                  uint64_t(10) << 30 | uint64_t(1) << 34},
    };
    gs.reg(frame_1, uint64_t(4) << 16);
    gs.reg(zbuf_1, 32 | uint64_t(1) << 32);
    gs.reg(test_1, 0);
    gs.reg(tex1_1, 1 << 5 | 1 << 6);
    gs.reg(clamp_1, 0);
    gs.reg(scissor_1, uint64_t(255) << 16 | uint64_t(479) << 48);
    const uint64_t spans_before = gs_specialised_span_count;
    for (const texture& t : textures)
        for (bool fst : {true, false})
            for (bool clamped : {true, false}) {
                gs.reg(tex0_1, t.tex0);
                gs.reg(colclamp, clamped);
                gs.reg(prim, 3 | 1 << 3 | 1 << 4 | uint64_t(fst) << 8);
                for (int32_t column = 0; column < 8; column++) {
                    const int32_t x = 8 + column, y = 4 + 44 * column;
                    // x, y, u and v (in texels); ST with one q, as the spans
                    // take it. Bright colours overflow the modulation.
                    const float vertices[3][4] = {{float(x), float(y), 3.3f, 5.7f},
                                                  {float(x + 40), float(y), 41.9f, 12.1f},
                                                  {float(x), float(y + 40), 7.2f, 47.4f}};
                    for (const auto& [vx, vy, u, v] : vertices) {
                        const float vq = fst ? 1.0f : 0.75f;
                        gs.reg(rgbaq, (0xF0C08040u + 0x10203 * uint32_t(vx)) | uint64_t(float_bits(vq)) << 32);
                        if (fst)
                            gs.reg(uv, uint32_t(u * 16) | uint64_t(uint32_t(v * 16)) << 16);
                        else
                            gs.reg(st, float_bits(u / 32 * vq) | uint64_t(float_bits(v / 32 * vq)) << 32);
                        gs.kick(xyz2, uint32_t(vx * 16) | uint32_t(vy * 16) << 16);
                    }
                }
                ASSERT_TRUE(same_memory()) << t.name << (fst ? ", UV" : ", ST") << (clamped ? ", clamped" : ", wrapped");
            }
    // Every row of every triangle took a specialised loop.
    EXPECT_EQ(gs_specialised_span_count - spans_before, uint64_t(2 * 2 * 2 * 8 * 40));
}

// A textured primitive keeps the texture it decoded for the next while its
// texels and their CLUT stay the same. After each way of changing the
// texture's memory or what its texels are decoded with, between two
// primitives that take a decoded texture, the second must draw as the
// general pipeline draws it.
TEST_P(gs_spans, a_change_of_the_texture_between_primitives_is_drawn)
{
    using namespace gs_reg;
    if (!GetParam())
        GTEST_SKIP() << "textures are decoded for the eight-pixel loops";
    constexpr uint64_t texture = 0x3000; // block; page 384
    constexpr uint64_t tex0 = texture | uint64_t(2) << 14 | uint64_t(gs_psm::psmt8) << 20 | uint64_t(7) << 26 |
                              uint64_t(7) << 30 | uint64_t(1) << 34;
    constexpr uint64_t textured = 3 | 1 << 3 | 1 << 4 | 1 << 8; // IIP, TME, FST
    // A host-to-local or local-to-local transfer of PSMT8 pixels into the
    // texture's second page from a buffer at block `source`.
    auto transfer = [](both& gs, uint32_t direction, uint64_t source) {
        gs.reg(bitbltbuf, source | uint64_t(2) << 16 | uint64_t(gs_psm::psmt8) << 24 | texture << 32 |
                              uint64_t(2) << 48 | uint64_t(gs_psm::psmt8) << 56);
        gs.reg(trxpos, uint64_t(40) << 32 | uint64_t(70) << 48);
        gs.reg(trxreg, 16 | uint64_t(8) << 32);
        gs.reg(trxdir, direction);
        if (direction == 0)
            for (uint64_t k = 0; k < 16; k++)
                gs.reg(hwreg, 0x0123456789ABCDEFull * (k + 3));
    };
    struct change {
        const char* name;
        std::function<void(both&)> make;
    };
    const change changes[] = {
        {"a host-to-local transfer", [&](both& gs) { transfer(gs, 0, 0); }},
        {"a local-to-local transfer", [&](both& gs) { transfer(gs, 2, 0x2000); }},
        {"drawing into the texture's pages",
         [](both& gs) {
             gs.reg(frame_1, texture / 32 | uint64_t(2) << 16);
             gs.reg(prim, 6);
             gs.reg(rgbaq, 0x80402010);
             gs.kick(xyz2, (20 * 16) | (30 * 16) << 16);
             gs.kick(xyz2, (90 * 16) | (50 * 16) << 16);
             gs.reg(frame_1, uint64_t(4) << 16);
         }},
        {"drawing with the Z buffer in the texture's pages",
         [](both& gs) {
             gs.reg(zbuf_1, texture / 32);
             gs.reg(prim, 6);
             gs.reg(rgbaq, 0x80402010);
             gs.kick(xyz2, (20 * 16) | (30 * 16) << 16 | uint64_t(0x12345678) << 32);
             gs.kick(xyz2, (90 * 16) | (50 * 16) << 16 | uint64_t(0x12345678) << 32);
             gs.reg(zbuf_1, 32 | uint64_t(1) << 32);
         }},
        {"drawing from the texture into its own pages",
         [](both& gs) {
             gs.reg(frame_1, (texture / 32 + 1) | uint64_t(2) << 16);
             gs.reg(prim, textured);
             const uint32_t vertices[3][2] = {{0, 0}, {120, 10}, {10, 60}};
             for (const auto& [x, y] : vertices) {
                 gs.reg(uv, (x + 3) * 16 | uint64_t(y * 16) << 16);
                 gs.kick(xyz2, x * 16 | (y * 16) << 16);
             }
             gs.reg(frame_1, uint64_t(4) << 16);
         }},
        {"a CLUT load", [](both& gs) { gs.reg(tex0_1, tex0 | uint64_t(0x2400) << 37 | uint64_t(1) << 61); }},
        {"another CLUT offset", [](both& gs) { gs.reg(tex0_1, tex0 | uint64_t(3) << 56); }},
        {"TEXA", [](both& gs) { gs.reg(texa, 0x40 | uint64_t(0xC0) << 32); }},
        {"a state load",
         [this](both& gs) {
             ps2gs other;
             std::memcpy(other.local_memory, generic->local_memory, gs_local_memory_size);
             std::memcpy(other.clut, generic->clut, sizeof other.clut);
             std::memcpy(other.general, generic->general, sizeof other.general);
             for (uint32_t i = 0; i < 8192; i++)
                 other.local_memory[texture * 256 + 3 * i] ^= uint8_t(i);
             const std::vector<uint8_t> bytes = gs_state_bytes(other);
             ASSERT_TRUE(gs_load_state_bytes(gs.generic, bytes));
             ASSERT_TRUE(gs_load_state_bytes(gs.specialised, bytes));
         }},
        {"a block a renderer brings back",
         [this](both& gs) {
             block_returning_renderer generic_renderer, specialised_renderer;
             generic_renderer.gs = generic.get();
             specialised_renderer.gs = specialised.get();
             gs.generic.renderer = &generic_renderer;
             gs.specialised.renderer = &specialised_renderer;
             // A local-to-host read of a few of the texture's pixels.
             gs.reg(bitbltbuf, texture | uint64_t(2) << 16 | uint64_t(gs_psm::psmt8) << 24);
             gs.reg(trxpos, 8 | uint64_t(8) << 16);
             gs.reg(trxreg, 8 | uint64_t(1) << 32);
             gs.reg(trxdir, 1);
             for (ps2gs* one : {&gs.generic, &gs.specialised}) {
                 one->privileged[gs_priv::busdir] = 1;
                 uint64_t word;
                 while (gs_read_image(*one, word)) {
                 }
                 one->privileged[gs_priv::busdir] = 0;
                 one->renderer = nullptr;
             }
         }},
        {"a write reported by its writer",
         [](both& gs) {
             for (ps2gs* one : {&gs.generic, &gs.specialised}) {
                 std::memset(one->local_memory + texture * 256 + 3000, 0x77, 5000);
                 gs_memory_written(*one, uint32_t(texture * 256 + 3000), 5000);
             }
         }},
    };
    for (const change& c : changes) {
        // Each case from the same memory, whatever the one before left.
        std::memcpy(specialised->local_memory, generic->local_memory, gs_local_memory_size);
        gs_all_memory_written(*specialised);
        gs.reg(frame_1, uint64_t(4) << 16);
        gs.reg(zbuf_1, 32 | uint64_t(1) << 32);
        gs.reg(test_1, 0);
        gs.reg(tex0_1, tex0);
        gs.reg(tex1_1, 1 << 5 | 1 << 6);
        gs.reg(clamp_1, 0);
        gs.reg(scissor_1, uint64_t(255) << 16 | uint64_t(255) << 48);
        gs.reg(rgbaq, 0x80808080u | uint64_t(float_bits(1.0f)) << 32);
        // Enough pixels for the texture to be decoded, then a primitive
        // drawn from the decoded texels, the change, and one more.
        gs.reg(prim, 6 | 1 << 4 | 1 << 8);
        gs.reg(uv, 0);
        gs.kick(xyz2, 0);
        gs.reg(uv, (128 * 16) | (128 * 16) << 16);
        gs.kick(xyz2, (250 * 16) | (250 * 16) << 16);
        for (int k = 0; k < 3; k++) {
            if (k == 1) {
                ASSERT_TRUE(texture_decoded(*specialised)) << c.name;
                c.make(gs);
            }
            gs.reg(prim, textured);
            const uint32_t vertices[3][4] = {{10, 10, 0, 0}, {200, 30, 127, 10}, {40, 220, 20, 127}}; // x, y, u, v
            for (const auto& [x, y, u, v] : vertices) {
                gs.reg(rgbaq, (0xF0FFC0E0u + 0x10101 * k * x) | uint64_t(float_bits(1.0f)) << 32);
                gs.reg(uv, (u + k) * 16 | uint64_t(v * 16) << 16);
                gs.kick(xyz2, (x + k) * 16 | (y * 16) << 16);
            }
        }
        EXPECT_TRUE(same_memory()) << c.name;
    }
}

// TW and TH take values up to 15, which no texture has: such a texture is
// read from local memory as the general pipeline reads it, never decoded,
// however many pixels are drawn from it (here more than a quarter of
// 2048 x 2048).
TEST_P(gs_spans, a_texture_beyond_1024_texels_is_not_decoded)
{
    using namespace gs_reg;
    gs.reg(frame_1, uint64_t(4) << 16);
    gs.reg(zbuf_1, 32 | uint64_t(1) << 32);
    gs.reg(tex0_1, 0x3000 | uint64_t(2) << 14 | uint64_t(gs_psm::psmt8) << 20 | uint64_t(11) << 26 |
                       uint64_t(11) << 30 | uint64_t(1) << 34);
    gs.reg(tex1_1, 1 << 5 | 1 << 6);
    gs.reg(scissor_1, uint64_t(255) << 16 | uint64_t(255) << 48);
    gs.reg(rgbaq, 0x80808080u | uint64_t(float_bits(1.0f)) << 32);
    gs.reg(prim, 6 | 1 << 4 | 1 << 8);
    for (uint32_t k = 0; k < 18; k++) {
        gs.reg(uv, k * 16);
        gs.kick(xyz2, 0);
        gs.reg(uv, (200 + k) * 16 | uint64_t(250 * 16) << 16);
        gs.kick(xyz2, (250 * 16) | (250 * 16) << 16);
    }
    EXPECT_FALSE(texture_decoded(*specialised));
    EXPECT_TRUE(same_memory());
}

// Five textures of 1024 x 1024 texels are more than the cache holds: the
// texels of those drawn from longest ago make room, and each draws as the
// general pipeline draws it, the first again after it lost its texels.
TEST_P(gs_spans, decoded_textures_beyond_the_cache_make_room)
{
    using namespace gs_reg;
    if (!GetParam())
        GTEST_SKIP() << "textures are decoded for the eight-pixel loops";
    gs.reg(frame_1, uint64_t(4) << 16);
    gs.reg(zbuf_1, 32 | uint64_t(1) << 32);
    gs.reg(tex1_1, 1 << 5 | 1 << 6);
    gs.reg(scissor_1, uint64_t(255) << 16 | uint64_t(255) << 48);
    gs.reg(rgbaq, 0x80808080u | uint64_t(float_bits(1.0f)) << 32);
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 0u}) {
        gs.reg(tex0_1, (0x1000 + n * 0x200) | uint64_t(16) << 14 | uint64_t(gs_psm::psmt8) << 20 |
                           uint64_t(10) << 26 | uint64_t(10) << 30 | uint64_t(1) << 34);
        gs.reg(prim, 6 | 1 << 4 | 1 << 8);
        for (uint32_t k = 0; k < 6; k++) {
            gs.reg(uv, (k * 100) * 16 | uint64_t(n * 50 * 16) << 16);
            gs.kick(xyz2, 0);
            gs.reg(uv, (k * 100 + 250) * 16 | uint64_t((n * 50 + 250) * 16) << 16);
            gs.kick(xyz2, (250 * 16) | (250 * 16) << 16);
        }
        EXPECT_TRUE(texture_decoded(*specialised)) << n;
        size_t held = 0;
        for (const gs_texture_cache::entry& e : specialised->texture_cache->entries)
            held += e.texels.capacity();
        EXPECT_LE(held, size_t(4) << 20) << n;
        ASSERT_TRUE(same_memory()) << n;
    }
}

// Random primitives from a few textures, decoded once drawn from enough,
// with random changes between them: transfers into a texture, drawing into
// a texture's pages (from another texture or from its own), CLUT loads and
// offsets, TEXA.
TEST_P(gs_spans, decoded_textures_follow_random_changes)
{
    using namespace gs_reg;
    if (!GetParam())
        GTEST_SKIP() << "textures are decoded for the eight-pixel loops";
    const uint32_t textures[] = {0x3000, 0x3400, 0x3800}; // blocks
    auto texture_register = [&](uint32_t n) {
        return textures[n] | uint64_t(2 + rnd.below(2)) << 14 |
               uint64_t(n == 2 ? gs_psm::psmct32 : gs_psm::psmt8) << 20 | uint64_t(5 + rnd.below(3)) << 26 |
               uint64_t(5 + rnd.below(3)) << 30 | uint64_t(rnd.chance(70)) << 34 | uint64_t(rnd.below(2)) << 35 |
               uint64_t(rnd.below(16)) << 56;
    };
    uint64_t tex0 = texture_register(0);
    int decoded = 0;
    for (int step = 0; step < 400; step++) {
        gs.reg(frame_1, uint64_t(4 + rnd.below(6)) << 16);
        gs.reg(zbuf_1, 100 | uint64_t(rnd.chance(70)) << 32);
        gs.reg(test_1, rnd.chance(30) ? 0x10000 | uint64_t(2 + rnd.below(2)) << 17 : 0);
        gs.reg(tex1_1, 1 << 5 | 1 << 6);
        gs.reg(clamp_1, rnd.chance(50) ? 0 : rnd.chance(50) ? 5 : rnd.bits() & 0xFFFFFFFFFFFull);
        gs.reg(scissor_1, uint64_t(639) << 16 | uint64_t(479) << 48);
        switch (rnd.below(12)) {
        case 0:
            tex0 = texture_register(rnd.below(3));
            break;
        case 1: {
            // A host-to-local transfer into a texture.
            const uint32_t n = rnd.below(3);
            const uint64_t psm = n == 2 ? gs_psm::psmct32 : gs_psm::psmt8;
            gs.reg(bitbltbuf, uint64_t(textures[n]) << 32 | uint64_t(2) << 48 | psm << 56);
            gs.reg(trxpos, uint64_t(rnd.below(32)) << 32 | uint64_t(rnd.below(32)) << 48);
            gs.reg(trxreg, 32 | uint64_t(16) << 32);
            gs.reg(trxdir, 0);
            for (int k = 0; k < (psm == gs_psm::psmt8 ? 64 : 256); k++)
                gs.reg(hwreg, rnd.bits());
            break;
        }
        case 2: {
            // A local-to-local copy from one texture into another.
            const uint32_t from = rnd.below(3), to = rnd.below(3);
            gs.reg(bitbltbuf, textures[from] | uint64_t(2) << 16 | uint64_t(gs_psm::psmct32) << 24 |
                                  uint64_t(textures[to]) << 32 | uint64_t(2) << 48 | uint64_t(gs_psm::psmct32) << 56);
            gs.reg(trxpos, rnd.below(64) | uint64_t(rnd.below(64)) << 16 | uint64_t(rnd.below(64)) << 32 |
                               uint64_t(rnd.below(64)) << 48);
            gs.reg(trxreg, (1 + rnd.below(32)) | uint64_t(1 + rnd.below(32)) << 32);
            gs.reg(trxdir, 2);
            break;
        }
        case 3: {
            // Drawing into a texture's first pages, mostly the one in use,
            // textured or not, perhaps from that same texture, its frame
            // there or its Z buffer.
            const uint32_t page = (rnd.chance(70) ? uint32_t(tex0 & 0x3FFF) : textures[rnd.below(3)]) / 32 + rnd.below(2);
            if (rnd.chance(50))
                gs.reg(frame_1, page | uint64_t(2) << 16);
            else
                gs.reg(zbuf_1, page | uint64_t(rnd.chance(50)) << 24);
            gs.reg(tex0_1, tex0);
            gs.reg(prim, 6 | uint64_t(rnd.chance(50)) << 4 | 1 << 8);
            gs.reg(rgbaq, rnd.bits() & 0xFFFFFFFF);
            gs.reg(uv, 0);
            gs.kick(xyz2, 0);
            gs.reg(uv, rnd.below(1 << 14) | uint64_t(rnd.below(1 << 14)) << 16);
            gs.kick(xyz2, (64 + rnd.below(128)) * 16 | uint64_t((16 + rnd.below(128)) * 16) << 16 |
                              uint64_t(rnd.engine()) << 32);
            break;
        }
        case 4:
            // A CLUT load from anywhere.
            gs.reg(tex0_1, tex0 | uint64_t(rnd.below(0x4000)) << 37 | uint64_t(1) << 61);
            break;
        case 5:
            tex0 = (tex0 & ~(uint64_t(31) << 56)) | uint64_t(rnd.below(16)) << 56;
            break;
        case 6:
            gs.reg(texa, rnd.bits() & 0xFF000080FFull);
            break;
        default:
            break;
        }
        gs.reg(tex0_1, tex0);
        const uint64_t uses = specialised->texture_cache ? specialised->texture_cache->uses : 0;
        if (rnd.chance(30)) {
            random_primitive(rnd, gs);
        } else {
            // A textured triangle or sprite of a state the decoded textures
            // serve: UV, or ST with one q.
            const bool fst = rnd.chance(60), sprite = rnd.chance(30);
            gs.reg(prim, (sprite ? 6 : 3) | uint64_t(rnd.chance(50)) << 3 | 1 << 4 | uint64_t(fst) << 8);
            const float q = rnd.between(0.5f, 2.0f);
            const int32_t cx = int32_t(rnd.below(640)), cy = int32_t(rnd.below(480));
            for (int k = 0; k < (sprite ? 2 : 3); k++) {
                gs.reg(rgbaq, (rnd.bits() & 0xFFFFFFFF) | uint64_t(float_bits(q)) << 32);
                if (fst)
                    gs.reg(uv, rnd.below(1 << 12) | uint64_t(rnd.below(1 << 12)) << 16);
                else
                    gs.reg(st, float_bits(rnd.between(-0.5f, 1.5f) * q) |
                                   uint64_t(float_bits(rnd.between(-0.5f, 1.5f) * q)) << 32);
                const int32_t x = (cx + int32_t(rnd.below(200)) - 100) * 16, y = (cy + int32_t(rnd.below(200)) - 100) * 16;
                gs.kick(xyz2, (uint32_t(x) & 0xFFFF) | (uint32_t(y) & 0xFFFF) << 16 | uint64_t(rnd.engine()) << 32);
            }
        }
        if (specialised->texture_cache && specialised->texture_cache->uses != uses)
            decoded += texture_decoded(*specialised);
        if (step % 20 == 19) {
            ASSERT_TRUE(same_memory()) << "step " << step;
        }
    }
    ASSERT_TRUE(same_memory());
    // Many primitives found their texture decoded.
    EXPECT_GT(decoded, 60);
}

INSTANTIATE_TEST_SUITE_P(lanes, gs_spans, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "eight" : "four"; });

} // namespace
