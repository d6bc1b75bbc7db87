#include "ps2/gs/gs.h"
#include "ps2/gs/gs_span.h"

#include <gtest/gtest.h>

#include <cstring>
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

INSTANTIATE_TEST_SUITE_P(lanes, gs_spans, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "eight" : "four"; });

} // namespace
