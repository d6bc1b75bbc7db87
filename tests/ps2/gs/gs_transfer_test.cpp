/*
 * Drives the GS's image transfers in their three directions and checks the result pixel by pixel
 * or word by word. A test sets up BITBLTBUF, TRXPOS and TRXREG and then starts the transfer
 * through TRXDIR: 0 is host to local, 1 local to host, 2 local to local. Host data goes in through
 * HWREG and comes out through gs_read_image, while gs_write_pixel and gs_read_pixel reach local
 * memory without a transfer. Expected bus words come from pack, which works independently of the
 * GS's own packing.
 */
#include "ps2/gs/gs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Splits the value into the low and high halves that gs_write_register takes.
void write(ps2gs& gs, uint32_t reg, uint64_t value)
{
    gs_write_register(reg, gs, uint32_t(value), uint32_t(value >> 32));
}

// The fields hold raw BITBLTBUF values: the base counts blocks of 256 bytes and the width counts
// 64 pixels, so a width of 2 is 128 pixels.
struct buffer {
    uint32_t psm, base, width;
};

// The source takes the low 32 bits and the destination the high 32, both with the base at bit 0,
// the width at bit 16 and the format at bit 24 of their half.
uint64_t bitbltbuf(const buffer& source, const buffer& destination)
{
    return uint64_t(source.base) | uint64_t(source.width) << 16 | uint64_t(source.psm) << 24 |
           uint64_t(destination.base) << 32 | uint64_t(destination.width) << 48 | uint64_t(destination.psm) << 56;
}

// Both buffers are always given, though a host transfer uses only one side. The TRXDIR write must
// stay last, because it starts the transfer with the registers as they are then. dir, the pixel
// order in bits 59 and 60, matters for local-to-local copies.
void transfer(ps2gs& gs, uint32_t xdir, const buffer& source, uint32_t sx, uint32_t sy, const buffer& destination,
              uint32_t dx, uint32_t dy, uint32_t w, uint32_t h, uint32_t dir = 0)
{
    write(gs, gs_reg::bitbltbuf, bitbltbuf(source, destination));
    write(gs, gs_reg::trxpos,
          uint64_t(sx) | uint64_t(sy) << 16 | uint64_t(dx) << 32 | uint64_t(dy) << 48 | uint64_t(dir) << 59);
    write(gs, gs_reg::trxreg, uint64_t(w) | uint64_t(h) << 32);
    write(gs, gs_reg::trxdir, xdir);
}

// How a format's pixels travel on the bus: bits a pixel, low pixels first.
uint32_t bus_bits(uint32_t psm)
{
    switch (psm) {
    case gs_psm::psmct32:
    case gs_psm::psmz32:
        return 32;
    case gs_psm::psmct24:
    case gs_psm::psmz24:
        return 24;
    case gs_psm::psmct16:
    case gs_psm::psmct16s:
    case gs_psm::psmz16:
    case gs_psm::psmz16s:
        return 16;
    case gs_psm::psmt8:
    case gs_psm::psmt8h:
        return 8;
    // The 4-bit formats end up here, including the two kept in the top byte of 32-bit pixels. What
    // counts is the size on the bus, not the place in memory, which is why psmt8h is 8 above.
    default:
        return 4;
    }
}

// Pixels packed into 64-bit words, the last one padded with zeros.
std::vector<uint64_t> pack(uint32_t bits, const std::vector<uint32_t>& pixels)
{
    // Rounds up to whole words: 50 pixels of 24 bits are 1200 bits, which need 19 words.
    std::vector<uint64_t> words((pixels.size() * bits + 63) / 64);
    for (size_t i = 0; i < pixels.size(); i++)
        for (uint32_t b = 0; b < bits; b++)
            if (pixels[i] >> b & 1) {
                // Going bit by bit lets a pixel straddle two words. At 24 bits, pixel 2 starts at
                // bit 48, so its upper 8 bits land in bits 0 to 7 of the next word.
                size_t at = i * bits + b;
                words[at / 64] |= uint64_t(1) << (at % 64);
            }
    return words;
}

constexpr uint32_t all_formats[] = {
    gs_psm::psmct32, gs_psm::psmct24, gs_psm::psmct16, gs_psm::psmct16s, gs_psm::psmt8,  gs_psm::psmt4,  gs_psm::psmt8h,
    gs_psm::psmt4hl, gs_psm::psmt4hh, gs_psm::psmz32,  gs_psm::psmz24,   gs_psm::psmz16, gs_psm::psmz16s,
};

// Every format: a rectangle sent host-to-local lands pixel for pixel, and a
// part of it read back local-to-host arrives packed as it was sent.
TEST(gs_transfer, local_to_host_reads_back_every_format)
{
    constexpr uint32_t w = 10, h = 5, dx = 13, dy = 7;
    // The part read back covers x 15 to 20 and y 8 to 10, strictly inside the rectangle sent,
    // which covers x 13 to 22 and y 7 to 11. Neither starts on a multiple of 8 in x, so rows begin
    // in the middle of a block.
    constexpr uint32_t sx = 15, sy = 8, sw = 6, sh = 3;
    for (uint32_t psm : all_formats) {
        SCOPED_TRACE(testing::Message() << "psm " << psm);
        ps2gs gs;
        buffer b{psm, 64, 2};
        uint32_t bits = bus_bits(psm);
        // Shifting a 32-bit one by 32 is undefined, so the full-width mask is a case of its own.
        uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
        std::vector<uint32_t> pixels(w * h);
        uint32_t seed = 12345 + psm;
        for (uint32_t& p : pixels) {
            seed = seed * 1103515245 + 12345;
            // Folding in the higher bits helps the narrow formats, because the low bits of such a
            // generator repeat after a few steps.
            p = (seed ^ seed >> 15) & mask;
        }
        transfer(gs, 0, b, 0, 0, b, dx, dy, w, h);
        for (uint64_t word : pack(bits, pixels))
            write(gs, gs_reg::hwreg, word);
        // The padding of the last word must not count: 50 pixels of 4 bits are 25 bytes, sent in 4
        // words of 8, and the count still has to end at 0.
        EXPECT_EQ(gs.tr_count, 0u);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                ASSERT_EQ(gs_read_pixel(gs, psm, dx + x, dy + y, 64, 2), pixels[y * w + x]) << x << ", " << y;

        std::vector<uint32_t> part;
        // Turns buffer coordinates back into an index of the sent pixels. The first one is row 1,
        // column 2, or pixels[12].
        for (uint32_t y = 0; y < sh; y++)
            for (uint32_t x = 0; x < sw; x++)
                part.push_back(pixels[(sy - dy + y) * w + sx - dx + x]);
        gs.privileged[gs_priv::busdir] = 1;
        transfer(gs, 1, b, sx, sy, b, 0, 0, sw, sh);
        std::vector<uint64_t> words;
        uint64_t word;
        // The largest part, 18 pixels of 32 bits, takes 9 words, so the limit of 64 is reached
        // only if the transfer fails to end.
        while (words.size() < 64 && gs_read_image(gs, word))
            words.push_back(word);
        // Comparing whole vectors also checks the number of words and the zero padding in the last
        // one.
        EXPECT_EQ(words, pack(bits, part));
    }
}

TEST(gs_transfer, read_back_needs_the_bus_turned_and_a_transfer)
{
    ps2gs gs;
    buffer b{gs_psm::psmct32, 0, 1};
    gs_write_pixel(gs, gs_psm::psmct32, 0, 0, 0, 1, 0x11111111);
    gs_write_pixel(gs, gs_psm::psmct32, 1, 0, 0, 1, 0x22222222);
    uint64_t word = 0;
    transfer(gs, 1, b, 0, 0, b, 0, 0, 2, 1);
    // Two pixels of 4 bytes are due, but with BUSDIR still 0 none of them may be read.
    EXPECT_EQ(gs.tr_count, 8u);
    EXPECT_FALSE(gs_read_image(gs, word));
    // IMAGE words during a local-to-host transfer store nothing.
    write(gs, gs_reg::hwreg, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 0, 0, 0, 1), 0x11111111u);
    gs.privileged[gs_priv::busdir] = 1;
    ASSERT_TRUE(gs_read_image(gs, word));
    // The pixel at x 0 takes the low half of the word.
    EXPECT_EQ(word, 0x2222222211111111ull);
    EXPECT_FALSE(gs_read_image(gs, word));
    // A host-to-local transfer has nothing to read back.
    transfer(gs, 0, b, 0, 0, b, 0, 0, 2, 1);
    // BUSDIR is still 1 here and below, so the refusal comes from the transfer itself.
    EXPECT_FALSE(gs_read_image(gs, word));
    // An unsupported format sends nothing.
    buffer odd{0x12, 0, 1};
    transfer(gs, 1, odd, 0, 0, odd, 0, 0, 2, 1);
    EXPECT_FALSE(gs_read_image(gs, word));
}

// Copies onto an overlapping rectangle go pixel by pixel in the order DIR
// gives: against the move each pixel read is one already written.
struct overlap_case {
    // Bit 1 set copies from right to left, and bit 0 set copies from bottom to top.
    uint32_t dir;
    uint32_t vertical; // 1: a column, else a row
    // Positions along the row or column. The expected values cover all eight pixels, so those
    // outside the destination are checked too.
    uint32_t from, to, length;
    uint32_t expected[8];
};

class gs_local_copy_test : public testing::TestWithParam<overlap_case> {};

TEST_P(gs_local_copy_test, overlapping_copies)
{
    const overlap_case& c = GetParam();
    ps2gs gs;
    buffer b{gs_psm::psmct32, 0, 1};
    for (uint32_t i = 0; i < 8; i++)
        gs_write_pixel(gs, gs_psm::psmct32, c.vertical ? 3 : i, c.vertical ? i : 3, 0, 1, i + 1);
    if (c.vertical)
        transfer(gs, 2, b, 3, c.from, b, 3, c.to, 1, c.length, c.dir);
    else
        transfer(gs, 2, b, c.from, 3, b, c.to, 3, c.length, 1, c.dir);
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, c.vertical ? 3 : i, c.vertical ? i : 3, 0, 1), c.expected[i])
            << "pixel " << i;
}

// In the leftward case with order 2, pixel 5 takes 8 from pixel 7 and pixel 4 takes 7 from pixel
// 6. Pixel 3 then reads pixel 5, already 8, and so 7 and 8 repeat down to pixel 0.
INSTANTIATE_TEST_SUITE_P(
    orders, gs_local_copy_test,
    testing::Values(
        // Rightward by one: left to right smears the first pixel, right to left moves the row.
        overlap_case{0, 0, 0, 1, 7, {1, 1, 1, 1, 1, 1, 1, 1}},
        overlap_case{2, 0, 0, 1, 7, {1, 1, 2, 3, 4, 5, 6, 7}},
        overlap_case{3, 0, 0, 1, 7, {1, 1, 2, 3, 4, 5, 6, 7}},
        // Leftward by two: the other way round.
        overlap_case{0, 0, 2, 0, 6, {3, 4, 5, 6, 7, 8, 7, 8}},
        overlap_case{2, 0, 2, 0, 6, {7, 8, 7, 8, 7, 8, 7, 8}},
        // Downward by one: top to bottom smears, bottom to top moves.
        overlap_case{0, 1, 0, 1, 7, {1, 1, 1, 1, 1, 1, 1, 1}},
        overlap_case{2, 1, 0, 1, 7, {1, 1, 1, 1, 1, 1, 1, 1}},
        overlap_case{1, 1, 0, 1, 7, {1, 1, 2, 3, 4, 5, 6, 7}},
        overlap_case{3, 1, 0, 1, 7, {1, 1, 2, 3, 4, 5, 6, 7}},
        overlap_case{1, 1, 1, 0, 7, {8, 8, 8, 8, 8, 8, 8, 8}}));

// Copies between buffers of the same pixel size but other layouts move the
// values; a 24-bit destination keeps its top byte.
TEST(gs_transfer, local_to_local_between_layouts)
{
    // value is what the source pixel at (0, 0) holds, kept is what the destination holds
    // beforehand, and expected is value as the destination would store it, before the step of each
    // pixel is added.
    struct copy_case {
        uint32_t spsm, dpsm, value, kept, expected;
    };
    const copy_case cases[] = {
        {gs_psm::psmct32, gs_psm::psmct32, 0x89ABCDEF, 0, 0x89ABCDEF},
        {gs_psm::psmct32, gs_psm::psmz32, 0x89ABCDEF, 0, 0x89ABCDEF},
        {gs_psm::psmct32, gs_psm::psmct24, 0x89ABCDEF, 0x55000000, 0x55ABCDEF},
        {gs_psm::psmz24, gs_psm::psmz24, 0x00ABCDEF, 0x77000000, 0x77ABCDEF},
        {gs_psm::psmct16, gs_psm::psmct16s, 0xBEEF, 0, 0xBEEF},
        {gs_psm::psmz16, gs_psm::psmct16, 0x1234, 0, 0x1234},
        {gs_psm::psmt8, gs_psm::psmt8, 0xA5, 0, 0xA5},
        {gs_psm::psmt8h, gs_psm::psmt8, 0x5A, 0, 0x5A},
        {gs_psm::psmt4, gs_psm::psmt4, 0x9, 0, 0x9},
        {gs_psm::psmt4hh, gs_psm::psmt4hl, 0xC, 0, 0xC},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "spsm " << c.spsm << " dpsm " << c.dpsm);
        ps2gs gs;
        // Base 512 is 128 KB into memory, well clear of the source pixels, so these copies do not
        // overlap.
        buffer s{c.spsm, 0, 2}, d{c.dpsm, 512, 4};
        for (uint32_t y = 0; y < 20; y++)
            for (uint32_t x = 0; x < 40; x++) {
                // Values rise by 1 a column and 3 a row, so a shifted or swapped pixel is noticed.
                // Narrow formats store only the low bits.
                gs_write_pixel(gs, c.spsm, x, y, 0, 2, c.value + x + y * 3);
                if (c.kept)
                    gs_write_pixel(gs, c.dpsm, 95 + x, 33 + y, 512, 4, c.kept);
            }
        // The destination spans x 100 to 129 and so crosses x 128, where a new page begins in
        // these formats.
        transfer(gs, 2, s, 5, 2, d, 100, 33, 30, 17);
        uint32_t mask = bus_bits(c.dpsm) == 32 ? ~0u : (1u << bus_bits(c.dpsm)) - 1;
        for (uint32_t y = 0; y < 17; y++)
            for (uint32_t x = 0; x < 30; x++) {
                uint32_t v = gs_read_pixel(gs, c.dpsm, 100 + x, 33 + y, 512, 4);
                // The step belongs to the source pixel: the first one copied is (5, 2), with step
                // 5 + 2 * 3 = 11.
                uint32_t step = (x + 5 + (y + 2) * 3);
                // For 24-bit formats the pixel is read with the top byte of its word, which must
                // be the one from kept. The largest step, 88, does not carry into it.
                uint32_t want = bus_bits(c.dpsm) == 24 ? ((c.expected + step) & 0xFFFFFF) | (c.kept & 0xFF000000)
                                                        : (c.expected + step) & mask;
                ASSERT_EQ(v, want) << x << ", " << y;
            }
        // Pixels outside the rectangle are not touched.
        EXPECT_EQ(gs_read_pixel(gs, c.dpsm, 99, 33, 512, 4), c.kept);
        // Row 50 is the first below the 17 rows copied from 33 on.
        EXPECT_EQ(gs_read_pixel(gs, c.dpsm, 100, 50, 512, 4), c.kept);
    }
}

} // namespace
