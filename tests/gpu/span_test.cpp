/*
 * Exercises the functions held in span_table and span_table_plain, each of which draws one
 * horizontal run of pixels described by a span_record. A test fills a record, picks a function by
 * table index t and slot s, hands it a destination pointer and the record, and compares the pixels
 * written with an expected value. For random input that value comes from reference_span, with
 * variant_of turning t and s into the rules to apply; elsewhere it is a constant or the result of
 * the other table. The fixture owns the VRAM and CLUT its records point into, and GoogleTest
 * builds a new fixture for each test.
 */
#include "gpu/soft/gpu_span.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The per-pixel rules written out plainly, one pixel at a time, with the mode
// decided at run time: the reference every specialised filler must match.
struct variant {
    int depth;  // 0 none, 1 4-bit, 2 8-bit, 3 15-bit
    int blend;  // 0 opaque, 1-4 modes 0-3
    bool gouraud, check, set, window;
};

int clamp(int x) { return std::clamp(x, 0, 255); }

// Draws r.width pixels from pixels[0] on. u and v hold the whole texel in the top byte and the
// fraction in the 24 bits below; acc holds each colour times 128. A skipped pixel only loses its
// write: the coordinate and colour steps at the end of the loop still run for it.
void reference_span(const variant& m, uint16_t* pixels, const span_record& r)
{
    int acc[3] = {r.colour[0] * 128, r.colour[1] * 128, r.colour[2] * 128};
    uint32_t v = r.v, u = r.u;
    // The start coordinates are masked here and again after each step, so the bits outside the
    // window are clear when the offset is ORed in at the fetch.
    if (m.window) {
        v &= r.v_mask;
        u &= r.u_mask;
    }
    const uint32_t page = uint32_t(r.texture_page - r.vram);
    for (int k = 0; k < r.width; ++k) {
        // Turning the word left by two bits per pixel and keeping bits 1 and 2 gives an offset of
        // 0, 2, 4 or 6. The pattern comes round again after 16 pixels.
        const int d = int(std::rotl(r.dither, 2 * k) & 6);
        uint16_t& dest = pixels[k];
        bool skip = m.check && (dest & 0x8000);
        int t[3] = {0, 0, 0};
        bool stp = false;
        if (!skip && m.depth) {
            uint32_t tv = (m.window ? v | r.v_offset : v) >> 24;
            uint32_t tu = (m.window ? u | r.u_offset : u) >> 24;
            uint32_t entry = 0;
            // Columns wrap within the VRAM row, rows within VRAM.
            auto texel_at = [&](uint32_t column) {
                return r.vram[(page / 1024 + tv) % 512 * 1024 + (page % 1024 + column) % 1024];
            };
            // One VRAM word packs four 4-bit or two 8-bit indices, lowest bits first. In 4-bit
            // mode tu = 6 reads word 1 and shifts it right by 8, which selects the third nibble.
            if (m.depth == 1)
                entry = r.clut[(texel_at(tu / 4) >> (4 * (tu % 4))) & 15];
            else if (m.depth == 2)
                entry = r.clut[(texel_at(tu / 2) >> (8 * (tu % 2))) & 255];
            else {
                uint16_t texel = texel_at(tu);
                // Only the texel 0x0000 becomes entry 0. Black with bit 15 set, 0x8000, becomes
                // 0xFF000000, so it passes the transparency test below and is drawn.
                entry = texel == 0 ? 0
                                   : (texel & 31) * 8 | ((texel >> 5) & 31) * 8 << 8 | ((texel >> 10) & 31) * 8 << 16 |
                                         (texel & 0x8000 ? 0xFF000000u : 0);
            }
            if (entry == 0)
                skip = true;
            for (int c = 0; c < 3; ++c)
                t[c] = (entry >> (8 * c)) & 0xFF;
            // The top byte of an entry carries only the STP flag. It decides both whether a
            // textured pixel blends and whether bit 15 is written.
            stp = (entry >> 24) != 0;
        }
        if (!skip) {
            int out[3];
            for (int c = 0; c < 3; ++c) {
                int f, q;
                const int colour = r.colour[c];
                if (!m.depth) {
                    f = m.gouraud ? clamp(acc[c] >> 7) : colour;
                    q = f >> 2;
                } else if (!m.gouraud) {
                    // Colour 128 leaves a texel as it is, since t * 128 >> 7 = t, and larger
                    // values brighten it up to the limit of 255.
                    f = std::min(255, (t[c] * colour) >> 7);
                    // The quarter is taken from the full product, not from the clamped f. Texel
                    // 248 with colour 255 gives 63240 >> 9 = 123, whereas a quarter of the clamped
                    // 255 would be only 63.
                    q = std::min(255, (t[c] * colour) >> 9);
                } else {
                    // acc already carries a factor of 128, so multiplying by 4 and shifting by 16
                    // equals the flat shift by 7. A negative acc gives a negative product, which
                    // is why both ends are clamped here.
                    f = clamp((4 * t[c] * acc[c]) >> 16);
                    q = clamp((t[c] * acc[c]) >> 16);
                }
                const int dest8 = ((dest >> (5 * c)) & 31) * 8;
                const int dest5 = (dest >> (5 * c)) & 31;
                // Untextured pixels blend whenever the slot has a blend mode; textured ones also
                // need the STP flag of their own texel.
                const bool blended = m.blend && (!m.depth || stp);
                // Dither is added after the 8-bit blend and before the cut to 5 bits, except in
                // mode 0, which dithers and cuts the source first and then averages 5-bit values.
                // Each sum is limited to 255 before the shift, so a channel cannot spill into its
                // neighbour.
                if (!blended)
                    out[c] = std::min(255, f + d) >> 3;
                else if (m.blend == 1)
                    out[c] = ((std::min(255, f + d) >> 3) + dest5) >> 1;
                else if (m.blend == 2)
                    out[c] = std::min(255, std::min(255, dest8 + f) + d) >> 3;
                else if (m.blend == 3)
                    out[c] = std::min(255, std::max(0, dest8 - f) + d) >> 3;
                else
                    out[c] = std::min(255, std::min(255, dest8 + q) + d) >> 3;
            }
            // Bit 15 is built anew from the set rule and STP; the old destination bit is never
            // carried over.
            dest = uint16_t(out[0] | out[1] << 5 | out[2] << 10 | ((m.set || stp) ? 0x8000 : 0));
        }
        // Unsigned addition wraps at 2^32, which is 256 texels, so a negative step works as its
        // two's complement.
        v += r.dv;
        u += r.du;
        if (m.window) {
            v &= r.v_mask;
            u &= r.u_mask;
        }
        for (int c = 0; c < 3; ++c)
            acc[c] = std::clamp(acc[c] + r.colour_step[c], -32768, 32767);
    }
}

// Bits 0 and 1 of the slot are the depth and the bits above them the blend code, so slot 11 is
// 15-bit with mode 1. The window bit is dropped without a texture, which makes t = 8 and t = 0 the
// same variant for slot 0.
variant variant_of(int t, int s)
{
    return {s & 3, s >> 2, (t & 1) != 0, (t & 2) != 0, (t & 4) != 0, (t & 8) != 0 && (s & 3) != 0};
}

struct span_fixture : testing::Test {
    std::vector<uint16_t> vram = std::vector<uint16_t>(vram_pixels);
    uint32_t clut[256] = {};

    // Neutral starting point for a test: no steps, no dither, full coordinate masks and colour 128
    // in each channel, which keeps texels unchanged. The record holds bare pointers into the
    // fixture, so vram must not be resized while one is in use.
    span_record record(int width) const
    {
        span_record r{};
        r.colour[0] = r.colour[1] = r.colour[2] = 128;
        r.clut = clut;
        r.v_mask = r.u_mask = ~0u;
        r.texture_page = vram.data();
        r.vram = vram.data();
        r.width = width;
        return r;
    }
    uint16_t* row(int y) { return &vram[size_t(y) * 1024]; }
};

TEST(span_table, layout_has_null_tail_slots_and_shares_untextured_entries)
{
    int distinct = 0;
    std::vector<span_filler> seen;
    for (int t = 0; t < 16; ++t)
        for (int s = 0; s < 32; ++s) {
            span_filler f = span_table[t][s];
            if (s >= 20) {
                EXPECT_EQ(f, nullptr) << t << "," << s;
                continue;
            }
            ASSERT_NE(f, nullptr) << t << "," << s;
            if (std::find(seen.begin(), seen.end(), f) == seen.end()) {
                seen.push_back(f);
                ++distinct;
            }
            if (t >= 8 && (s & 3) == 0) {
                EXPECT_EQ(f, span_table[t - 8][s]);
            }
        }
    // Tables 0 to 7 give 8 x 20 = 160 functions. Tables 8 to 15 add only their 15 textured slots
    // each, 8 x 15 = 120, because the untextured ones are shared.
    EXPECT_EQ(distinct, 280);
}

// Every filler of the table against the reference, on random destinations,
// textures, CLUTs and records, including widths 0 and 1 and odd first columns.
TEST_F(span_fixture, every_filler_matches_the_per_pixel_reference_on_random_spans)
{
    // The constant seed lets a failing trial be repeated by running the test again.
    std::mt19937 rng(12345);
    auto word = [&] { return uint32_t(rng()); };
    for (auto& p : vram)
        p = uint16_t(word());
    for (int i = 0; i < 256; ++i) {
        // Some transparent entries, some with STP, some black with STP.
        uint16_t c = uint16_t(word());
        if (i % 7 == 0)
            c = 0;
        if (i % 11 == 0)
            c = 0x8000;
        // Where both divisors hit, as at i = 0 and 77, the later assignment wins and the entry is
        // black with STP rather than transparent.
        clut[i] = (c == 0) ? 0 : span_unpack_rgb15(c) | (c & 0x8000 ? 0xFF000000u : 0);
    }
    for (int t = 0; t < 16; ++t)
        for (int s = 0; s < 20; ++s) {
            const variant m = variant_of(t, s);
            for (int trial = 0; trial < 40; ++trial) {
                // Widths stop at 74 while the buffers hold 80 pixels, so at least six pixels past
                // the end must stay untouched.
                span_record r = record(int(word() % 75));
                if (trial == 0)
                    r.width = 0;
                if (trial == 1)
                    r.width = 1;
                for (int c = 0; c < 3; ++c) {
                    r.colour[c] = uint8_t(word());
                    // Half the steps span the full 16-bit range and soon saturate; the others lie
                    // in -256 to 255, about two colour levels a pixel, and exercise the range in
                    // between.
                    r.colour_step[c] = int16_t(word() % 2 ? int16_t(word()) : int16_t(word() % 512) - 256);
                }
                r.v = word();
                r.u = word();
                // Steps of any size, or within two texels a pixel either way.
                auto step = [&] { return word() % 3 == 0 ? word() : word() % (1u << 26) - (1u << 25); };
                r.dv = trial % 4 == 2 ? 0 : step();  // rows of axis-aligned quads keep v
                r.du = step();
                // Windows of 8 to 256 texels.
                auto window = [&] {
                    const uint32_t texels = 8u << (word() % 6);
                    return texels == 256 ? ~0u : (texels << 24) - 1;
                };
                r.u_mask = window();
                r.v_mask = window();
                // The offset may use only bits the mask clears, so ORing it in acts as an
                // addition. An 8-texel window has whole-texel mask 0x07, which leaves offsets that
                // are multiples of 8.
                r.u_offset = (word() & 0xFF & ~(r.u_mask >> 24)) << 24;
                r.v_offset = (word() & 0xFF & ~(r.v_mask >> 24)) << 24;
                r.dither = trial % 3 == 0 ? 0 : span_dither_word(int(word()), int(word()));
                // Pages anywhere, including the right and bottom edges of VRAM.
                const uint32_t page_x = (word() % 16) * 64, page_y = (word() % 2) * 256;
                r.texture_page = vram.data() + page_y * 1024 + page_x;
                // The destination lies apart from the texture, as a span never draws
                // over the texels it reads.
                uint16_t got[80], expected[80];
                for (int k = 0; k < 80; ++k)
                    got[k] = expected[k] = uint16_t(word());
                uint16_t plain[80];
                std::copy(got, got + 80, plain);
                reference_span(m, expected, r);
                span_table[t][s](got, &r);
                span_table_plain[t][s](plain, &r);
                // Compares the whole buffer and not just r.width pixels, so a write past the end
                // of the span fails too.
                for (int k = 0; k < 80; ++k) {
                    ASSERT_EQ(got[k], expected[k])
                        << "table " << t << " slot " << s << " trial " << trial << " pixel " << k;
                    ASSERT_EQ(plain[k], expected[k])
                        << "plain table " << t << " slot " << s << " trial " << trial << " pixel " << k;
                }
            }
        }
}

struct span_case {
    const char* name;
    int t, s;
    uint8_t r, g, b;
    uint32_t dither;
    uint16_t dest, texel;
    uint16_t expected;
};

// Single pixels through the whole pipeline, one line per rule.
TEST_F(span_fixture, single_pixel_cases)
{
    const span_case cases[] = {
        {"flat opaque colour", 0, 0, 255, 0, 0, 0, 0x1234, 0, 0x001F},
        {"untextured set mask writes bit 15", 4, 0, 0, 0, 0, 0, 0, 0, 0x8000},
        {"untextured never keeps the old bit 15", 0, 0, 8, 8, 8, 0, 0x8000, 0, 0x0421},
        {"check mask keeps a masked destination", 2, 8, 255, 255, 255, 0, 0x8001, 0, 0x8001},
        {"check mask keeps it in mode 0 too", 2, 4, 255, 255, 255, 0, 0x8001, 0, 0x8001},
        {"mode 0 averages down", 0, 4, 248, 0, 0, 0, 0x0001, 0, 0x0010},
        {"mode 1 saturates", 0, 8, 200, 0, 0, 0, 0x0010, 0, 0x001F},
        {"mode 2 floors at 0", 0, 12, 255, 255, 255, 0, 0x0421, 0, 0x0000},
        {"mode 2 dithered stays below 8", 0, 12, 255, 0, 0, 0x66666666, 0x0001, 0, 0x0000},
        {"mode 3 adds a quarter", 0, 16, 248, 0, 0, 0, 0x0000, 0, 0x0007},
        {"15-bit black with STP is drawn", 0, 3, 128, 128, 128, 0, 0x7FFF, 0x8000, 0x8000},
        {"15-bit texel 0 is transparent", 0, 3, 128, 128, 128, 0, 0x8123, 0x0000, 0x8123},
        {"textured pixel without STP is opaque in a blend slot", 0, 11, 128, 128, 128, 0, 0x001F, 0x0001, 0x0001},
        {"textured STP pixel blends", 0, 11, 128, 128, 128, 0, 0x0001, 0x8001, 0x8002},
        {"quarter of a texel modulated above 255 reaches 123", 0, 19, 255, 255, 255, 0, 0x0000, 0x801F, 0x800F},
        {"colour 255 almost doubles a texel", 0, 3, 255, 128, 128, 0, 0, 0x0008, 0x000F},
        {"textured set mask sets bit 15 without STP", 4, 3, 128, 128, 128, 0, 0, 0x0001, 0x8001},
    };
    for (const auto& c : cases) {
        span_record r = record(1);
        r.colour[0] = c.r;
        r.colour[1] = c.g;
        r.colour[2] = c.b;
        r.dither = c.dither;
        vram[0] = c.texel;
        // The destination is in row 100 and the texel at the start of row 0, so drawing cannot
        // change the texture.
        row(100)[0] = c.dest;
        span_table[c.t][c.s](row(100), &r);
        EXPECT_EQ(row(100)[0], c.expected) << c.name;
    }
}

TEST_F(span_fixture, width_zero_writes_nothing)
{
    span_record r = record(0);
    row(5)[0] = 0x1234;
    for (int t = 0; t < 16; ++t)
        for (int s = 0; s < 20; ++s)
            span_table[t][s](row(5), &r);
    EXPECT_EQ(row(5)[0], 0x1234);
}

TEST_F(span_fixture, dither_of_the_two_by_two_pattern)
{
    // Row 1: +6 at even, +0 at odd columns; so colour 2 gives 1, 0, 1, 0 ...
    span_record r = record(8);
    // Without dither both 2 and 4 fall below 8 and are cut to 0, so each lit pixel here comes from
    // the dither offset alone.
    r.colour[0] = r.colour[1] = r.colour[2] = 2;
    r.dither = span_dither_word(0, 1);
    span_table[0][0](row(1), &r);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(row(1)[x], x % 2 ? 0x0000 : 0x0421) << x;
    // Row 0: +2, +4: colour 4 gives 0 at even columns, 1 at odd ones.
    r.colour[0] = r.colour[1] = r.colour[2] = 4;
    r.dither = span_dither_word(0, 0);
    span_table[0][0](row(0), &r);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(row(0)[x], x % 2 ? 0x0421 : 0x0000) << x;
}

TEST_F(span_fixture, gouraud_accumulator_saturates_instead_of_wrapping)
{
    span_record r = record(4);
    r.colour[0] = 200;
    // The sum 41600 is held at 32767, giving 255 and so 31. Wrapped to 16 bits it would be
    // negative and the pixel black.
    r.colour_step[0] = 16000;  // 200 x 128 + 16000 passes 32767
    r.colour[1] = 10;
    // Green runs 1280, -14720, -30720, -46720. The last value passes -32768, and wrapping would
    // turn it into 18816 and a visible 18, so the fourth pixel is needed to see the lower limit
    // hold.
    r.colour_step[1] = -16000;
    span_table[1][0](row(2), &r);
    EXPECT_EQ(row(2)[0] & 0x1F, 200 >> 3);
    for (int x = 1; x < 4; ++x) {
        EXPECT_EQ(row(2)[x] & 0x1F, 31) << x;
        EXPECT_EQ((row(2)[x] >> 5) & 0x1F, 0) << x;
    }
}

TEST_F(span_fixture, transparent_texel_still_advances_coordinates_and_dither)
{
    // Texels 0 (transparent), then 1, 2, 3 ...: the second pixel shows texel 1.
    for (int x = 0; x < 8; ++x)
        vram[x] = uint16_t(x);
    span_record r = record(3);
    r.du = 1u << 24;
    row(300)[0] = 0x7FFF;
    span_table[0][3](row(300), &r);
    EXPECT_EQ(row(300)[0], 0x7FFF);
    EXPECT_EQ(row(300)[1], 1);
    EXPECT_EQ(row(300)[2], 2);
}

TEST_F(span_fixture, texture_window_repeats_inside_the_window)
{
    // A window of 8 texels at offset 16: u runs 16..23 and repeats.
    for (int x = 0; x < 64; ++x)
        vram[x] = uint16_t(0x100 + x);
    span_record r = record(24);
    // 200 is a multiple of 8, so masking starts the run at 0 and the offset moves it to texel 16.
    // The first pixel is therefore 0x110.
    r.u = 200u << 24;
    r.du = 1u << 24;
    r.u_mask = (8u << 24) - 1;
    r.u_offset = 16u << 24;
    span_table[8][3](row(400), &r);
    for (int x = 0; x < 24; ++x)
        EXPECT_EQ(row(400)[x], 0x100 + 16 + x % 8) << x;
}

TEST_F(span_fixture, clut_pages_index_the_cache)
{
    // A 4-bit page word 0x3210 holds indices 0, 1, 2, 3 from the low nibble up.
    vram[0] = 0x3210;
    clut[1] = span_unpack_rgb15(0x001F);
    clut[2] = span_unpack_rgb15(0x03E0) | 0xFF000000u;
    clut[3] = span_unpack_rgb15(0x7C00);
    span_record r = record(4);
    r.du = 1u << 24;
    row(200)[0] = 0x1111;
    span_table[0][1](row(200), &r);
    EXPECT_EQ(row(200)[0], 0x1111);  // entry 0 is transparent
    EXPECT_EQ(row(200)[1], 0x001F);
    EXPECT_EQ(row(200)[2], 0x83E0);
    EXPECT_EQ(row(200)[3], 0x7C00);
    // An 8-bit page word 0x0302 holds indices 2 and 3.
    vram[0] = 0x0302;
    // The width is still 4, but the third and fourth pixels read the next word, which is 0 and
    // selects the transparent entry. Only two pixels are drawn.
    span_table[0][2](row(201), &r);
    EXPECT_EQ(row(201)[0], 0x83E0);
    EXPECT_EQ(row(201)[1], 0x7C00);
}

// A page near the right edge of VRAM reads on from column 0 of the same row:
// a 15-bit page at x = 896 shows VRAM (u - 128, row) for u >= 128. Both
// filler families read the same texels.
TEST_F(span_fixture, texel_columns_wrap_within_their_vram_row)
{
    struct wrap_case {
        int slot;  // 1 4-bit, 2 8-bit, 3 15-bit
        int page_x, page_y, u, v;
        int column, row;  // the VRAM word holding the texel
    };
    const wrap_case cases[] = {
        {3, 896, 0, 128, 5, 0, 5},     {3, 896, 0, 255, 0, 127, 0},  {3, 960, 256, 70, 255, 6, 511},
        {2, 960, 100, 200, 3, 36, 103}, {2, 896, 0, 255, 0, 1023, 0},  {1, 960, 256, 255, 255, 1023, 511},
    };
    // Entry x holds colour x + 1, so index 0 is drawn instead of being transparent and the pixel
    // tells which index was read.
    for (int x = 0; x < 256; ++x)
        clut[x] = span_unpack_rgb15(uint16_t(x + 1));
    for (const wrap_case& c : cases)
        for (const auto* table : {&span_table, &span_table_plain}) {
            std::fill(vram.begin(), vram.end(), uint16_t(0x4210));
            // The texel word and the one a linear address would reach hold
            // different values.
            vram[size_t(c.row) * 1024 + size_t(c.column)] = 0x00FF;
            span_record r = record(1);
            r.texture_page = vram.data() + c.page_y * 1024 + c.page_x;
            r.u = uint32_t(c.u) << 24;
            r.v = uint32_t(c.v) << 24;
            // The destination is a local variable, so the call leaves the prepared VRAM as it is.
            uint16_t pixel = 0x7FFF;
            (*table)[0][c.slot](&pixel, &r);
            const uint16_t expected = c.slot == 3   ? 0x00FF
                                      : c.slot == 2 ? uint16_t(((c.u & 1) ? 0x00 : 0xFF) + 1)
                                                    : uint16_t(((0x00FF >> (4 * (c.u & 3))) & 15) + 1);
            EXPECT_EQ(pixel, expected) << "slot " << c.slot << " page " << c.page_x << "," << c.page_y << " u " << c.u
                                       << (table == &span_table ? " simd" : " plain");
        }
}

}  // namespace

// Spans drawn over the very texels they read: the eight-pixel fillers must see
// each pixel drawn before the next one reads it, as the plain ones do.
TEST(span_table, fillers_drawing_over_their_own_texture_match_the_plain_ones)
{
    std::mt19937 rng(777);
    std::vector<uint16_t> a(vram_pixels), b;
    for (auto& p : a)
        p = uint16_t(rng());
    uint32_t clut[256];
    for (auto& e : clut)
        e = rng() % 5 == 0 ? 0 : span_unpack_rgb15(uint16_t(rng())) | (rng() % 2 ? 0xFF000000u : 0);
    // Both images start equal and are never reset, so each span reads what earlier spans left
    // behind. The assertion stops at the first mismatch, since differing images could make later
    // trials fail as well.
    b = a;
    for (int t = 0; t < 16; ++t)
        for (int s = 0; s < 20; ++s) {
            // Untextured slots read no texels, so they have nothing to overlap.
            if ((s & 3) == 0)
                continue;
            for (int trial = 0; trial < 20; ++trial) {
                span_record r{};
                r.colour[0] = uint8_t(rng());
                r.colour[1] = uint8_t(rng());
                r.colour[2] = uint8_t(rng());
                r.clut = clut;
                r.v_mask = r.u_mask = ~0u;
                r.u = uint32_t(rng() % 16) << 24;
                r.v = uint32_t(rng() % 4) << 24;
                // Either exactly one texel a pixel or from half a texel to just under two and a
                // half.
                r.du = rng() % 2 ? 1u << 24 : (128 + rng() % 512) << 16;
                r.dv = 0;
                r.dither = span_dither_word(int(rng()), int(rng()));
                // At least eight pixels, so that there is a full group for the eight-pixel
                // fillers.
                r.width = 8 + int(rng() % 40);
                const size_t page = size_t(rng() % 256) * 1024 + (rng() % 8) * 64;
                // The span starts a few pixels after the first texels it reads.
                const size_t start = page + (r.u >> 24) + rng() % 6;
                r.texture_page = a.data() + page;
                r.vram = a.data();
                span_table[t][s](&a[start], &r);
                // The page and VRAM pointers must move to the second image together, because the
                // page position is their difference.
                r.texture_page = b.data() + page;
                r.vram = b.data();
                span_table_plain[t][s](&b[start], &r);
                ASSERT_TRUE(std::equal(a.begin() + start, a.begin() + start + r.width, b.begin() + start))
                    << "table " << t << " slot " << s << " trial " << trial;
            }
        }
}
