#include "ps2/gs/gs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t gs_base = 0x12000000;

void write(ps2gs& gs, uint32_t reg, uint64_t value)
{
    gs_write_register(reg, gs, uint32_t(value), uint32_t(value >> 32));
}

// The byte address of pixels of each layout class, from the page, block and
// column arrangement of the hardware.
struct address_case {
    uint32_t psm, x, y, base, width, address;
};

class gs_swizzle_test : public testing::TestWithParam<address_case> {};

TEST_P(gs_swizzle_test, pixel_address)
{
    const address_case& c = GetParam();
    EXPECT_EQ(gs_pixel_address(c.psm, c.x, c.y, c.base, c.width), c.address)
        << "psm " << c.psm << " (" << c.x << ", " << c.y << ")";
}

INSTANTIATE_TEST_SUITE_P(
    layouts, gs_swizzle_test,
    testing::Values(
        // 32-bit: blocks 0 1 4 5 across, 2 below 0; columns of 2 rows.
        address_case{gs_psm::psmct32, 1, 0, 0, 1, 4}, address_case{gs_psm::psmct32, 2, 0, 0, 1, 16},
        address_case{gs_psm::psmct32, 0, 1, 0, 1, 8}, address_case{gs_psm::psmct32, 0, 2, 0, 1, 64},
        address_case{gs_psm::psmct32, 8, 0, 0, 1, 256}, address_case{gs_psm::psmct32, 16, 0, 0, 1, 1024},
        address_case{gs_psm::psmct32, 0, 8, 0, 1, 512}, address_case{gs_psm::psmct32, 63, 31, 0, 1, 8188},
        // The second page of a 128-pixel wide buffer lies to the right; the next row of pages below.
        address_case{gs_psm::psmct32, 64, 0, 0, 2, 8192}, address_case{gs_psm::psmct32, 0, 32, 0, 2, 16384},
        address_case{gs_psm::psmct32, 0, 0, 5, 1, 1280}, address_case{gs_psm::psmct24, 8, 0, 0, 1, 256},
        address_case{gs_psm::psmt8h, 0, 8, 0, 1, 512}, address_case{gs_psm::psmt4hh, 9, 9, 0, 1, 256 * 3 + 12},
        // Z formats: the colour arrangement with block numbers XOR 24.
        address_case{gs_psm::psmz32, 0, 0, 0, 1, 6144}, address_case{gs_psm::psmz24, 8, 0, 0, 1, 25 * 256},
        address_case{gs_psm::psmz32, 32, 0, 0, 1, 8 * 256},
        // 16-bit: block 1 right of block 0, two pixels per column word.
        address_case{gs_psm::psmct16, 16, 0, 0, 1, 256}, address_case{gs_psm::psmct16, 0, 8, 0, 1, 512},
        address_case{gs_psm::psmct16, 8, 0, 0, 1, 2}, address_case{gs_psm::psmct16, 1, 0, 0, 1, 4},
        address_case{gs_psm::psmct16, 0, 32, 0, 1, 16 * 256}, address_case{gs_psm::psmct16s, 16, 0, 0, 1, 512},
        address_case{gs_psm::psmct16s, 0, 8, 0, 1, 256}, address_case{gs_psm::psmz16, 0, 0, 0, 1, 24 * 256},
        address_case{gs_psm::psmz16, 32, 0, 0, 1, 16 * 256}, address_case{gs_psm::psmz16s, 32, 0, 0, 1, 8 * 256},
        // PSMT8: 16 x 16 blocks; rows 2-3 of a column swap the halves of each 8 pixels.
        address_case{gs_psm::psmt8, 0, 0, 0, 2, 0}, address_case{gs_psm::psmt8, 16, 0, 0, 2, 256},
        address_case{gs_psm::psmt8, 0, 1, 0, 2, 8}, address_case{gs_psm::psmt8, 0, 2, 0, 2, 33},
        address_case{gs_psm::psmt8, 8, 0, 0, 2, 2}, address_case{gs_psm::psmt8, 0, 4, 0, 2, 96},
        address_case{gs_psm::psmt8, 128, 0, 0, 2, 8192},
        // PSMT4: 32 x 16 blocks, block 1 below block 0.
        address_case{gs_psm::psmt4, 0, 0, 0, 2, 0}, address_case{gs_psm::psmt4, 4, 2, 0, 2, 0},
        address_case{gs_psm::psmt4, 0, 2, 0, 2, 32}, address_case{gs_psm::psmt4, 8, 0, 0, 2, 1},
        address_case{gs_psm::psmt4, 0, 16, 0, 2, 256}, address_case{gs_psm::psmt4, 32, 0, 0, 2, 512},
        // Addresses beyond local memory wrap within it.
        address_case{gs_psm::psmct32, 0, 0, 0x3FFF, 1, 0x3FFF00},
        address_case{gs_psm::psmct32, 0, 2048, 0, 63, (63 * 64 * 32 * 256) & 0x3FFFFF},
        // Unsupported formats have no pixels.
        address_case{0x12, 5, 5, 0, 1, 0}));

// Within one page every pixel of every format has its own place.
TEST(gs_swizzle, each_page_is_a_permutation)
{
    for (uint32_t psm : {gs_psm::psmct32, gs_psm::psmct16, gs_psm::psmct16s, gs_psm::psmt8, gs_psm::psmt4,
                         gs_psm::psmz32, gs_psm::psmz16, gs_psm::psmz16s}) {
        const gs_swizzle* s = gs_swizzle_of(psm);
        ASSERT_NE(s, nullptr);
        uint32_t w = 1u << s->psm.page_width_log2, h = s->psm.page_height_mask + 1u;
        uint32_t per_byte = psm == gs_psm::psmt4 ? 2 : 1;
        uint32_t bytes_per = psm == gs_psm::psmct32 || psm == gs_psm::psmz32 ? 4
                             : psm == gs_psm::psmt8 || psm == gs_psm::psmt4 ? 1 : 2;
        std::vector<int> seen(8192 * 2);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                uint32_t a = gs_pixel_address(psm, x, y, 0, w / 64);
                ASSERT_EQ(a % bytes_per, 0u);
                ASSERT_LT(a, 8192u);
                uint32_t slot = a * per_byte + (psm == gs_psm::psmt4 ? (y >> 1) & 1 : 0);
                ASSERT_EQ(seen[slot]++, 0) << "psm " << psm << " (" << x << ", " << y << ")";
            }
    }
}

// The offset tables in three parts give the whole tables back, for every
// layout and coordinate.
TEST(gs_swizzle, offset_parts_rebuild_the_tables)
{
    for (const gs_swizzle& s : gs_swizzle_tables)
        for (uint32_t c = 0; c < 128; c++) {
            ASSERT_EQ(s.x_parts[0][c % 8] ^ s.x_parts[1][c / 8 % 8] ^ s.x_parts[2][c / 64 % 8], s.x_table[c])
                << "layout " << (&s - gs_swizzle_tables) << " x " << c;
            ASSERT_EQ(s.y_parts[0][c % 8] ^ s.y_parts[1][c / 8 % 8] ^ s.y_parts[2][c / 64 % 8], s.y_table[c])
                << "layout " << (&s - gs_swizzle_tables) << " y " << c;
        }
}

// Where a layout says eight pixels from an x divisible by 8 lie in pairs of
// words 16 bytes apart, they do, in every row; the frame formats of 32 and
// 24 bits say so.
TEST(gs_swizzle, word_pairs_hold_where_claimed)
{
    EXPECT_TRUE(gs_swizzle_of(gs_psm::psmct32)->word_pairs);
    EXPECT_TRUE(gs_swizzle_of(gs_psm::psmct24)->word_pairs);
    EXPECT_FALSE(gs_swizzle_of(gs_psm::psmct16)->word_pairs);
    for (const gs_swizzle& s : gs_swizzle_tables) {
        if (!s.word_pairs)
            continue;
        for (uint32_t y = 0; y < 128; y++)
            for (uint32_t x = 0; x < 256; x += 8)
                for (uint32_t k = 0; k < 8; k++)
                    ASSERT_EQ(gs_layout_address(s, x + k, y, 0x20, 4),
                              gs_layout_address(s, x, y, 0x20, 4) + 4 * (k % 2) + 16 * (k / 2))
                        << "layout " << (&s - gs_swizzle_tables) << " (" << x + k << ", " << y << ")";
    }
}

TEST(gs_memory, sub_word_formats_keep_the_rest)
{
    ps2gs gs;
    gs_write_pixel(gs, gs_psm::psmct32, 3, 3, 0, 1, 0x11223344);
    gs_write_pixel(gs, gs_psm::psmt8h, 3, 3, 0, 1, 0xAB);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 3, 3, 0, 1), 0xAB223344u);
    gs_write_pixel(gs, gs_psm::psmt4hl, 3, 3, 0, 1, 0x5);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 3, 3, 0, 1), 0xA5223344u);
    gs_write_pixel(gs, gs_psm::psmt4hh, 3, 3, 0, 1, 0x7);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 3, 3, 0, 1), 0x75223344u);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmt4hh, 3, 3, 0, 1), 7u);
    gs_write_pixel(gs, gs_psm::psmt4, 0, 0, 0, 2, 0x9);
    gs_write_pixel(gs, gs_psm::psmt4, 4, 2, 0, 2, 0x6);
    EXPECT_EQ(gs.local_memory[0], 0x69);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmt4, 0, 0, 0, 2), 9u);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmt4, 4, 2, 0, 2), 6u);
}

// CSR, IMR and the events.
TEST(gs_registers, csr_arms_and_acknowledges)
{
    ps2gs gs;
    std::vector<int> lines;
    gs.raise_ee_line = [&](int line) { lines.push_back(line); };

    write(gs, gs_reg::signal, 0);
    EXPECT_EQ(gs.privileged[gs_priv::csr], 0u) << "no event is armed before CSR is written";

    gs.write64(gs_base + 0x1000, 0x3);
    write(gs, gs_reg::signal, 0);
    write(gs, gs_reg::finish, 0);
    EXPECT_EQ(gs.read64(gs_base + 0x1000), 0x3u);
    EXPECT_TRUE(lines.empty()) << "IMR masks everything after construction";

    // 0x8 acknowledges VSINT only, and arms VSINT alone.
    gs.privileged[gs_priv::csr] |= 0x8;
    gs.write64(gs_base + 0x1400, 0x8);
    EXPECT_EQ(gs.read64(gs_base + 0x1800), 0x3u);
    EXPECT_EQ(gs.armed_mask, 0x8u);
    write(gs, gs_reg::signal, 0);
    EXPECT_EQ(gs.read64(gs_base + 0x1000), 0x3u);

    gs.write64(gs_base + 0x1010, ~uint64_t(0x100));
    gs.write64(gs_base + 0x1000, 0x1F);
    write(gs, gs_reg::finish, 0);
    EXPECT_TRUE(lines.empty()) << "FINISH stays masked";
    write(gs, gs_reg::signal, 0);
    EXPECT_EQ(lines, std::vector<int>{gs_ee_line::gs});
    EXPECT_EQ(gs.read64(gs_base + 0x1000), 0x3u);

    // RESET clears both files and masks everything again.
    gs.privileged[gs_priv::pmode] = 7;
    write(gs, gs_reg::frame_1, 5);
    gs.write64(gs_base + 0x1000, 0x200);
    EXPECT_EQ(gs.privileged[gs_priv::pmode], 0u);
    EXPECT_EQ(gs.general[gs_reg::frame_1], 0u);
    EXPECT_EQ(gs.privileged[gs_priv::imr], ~uint64_t(0));
}

TEST(gs_registers, bus_widths_and_offsets)
{
    ps2gs gs;
    gs.write64(gs_base + 0x00E0, 0x123456);
    EXPECT_EQ(gs.read32(gs_base + 0x00E0), 0u);
    gs.write32(gs_base + 0x00E0, 0);
    gs.write8(gs_base + 0x00E0, 0);
    EXPECT_EQ(gs.read64(gs_base + 0x00E8), 0x123456u) << "the low four address bits are ignored";
    // Offsets past the 320 entries have no register.
    gs.write64(gs_base + 0x1C00, 0x55);
    gs.write64(gs_base + 0xFFF0, 0x55);
    EXPECT_EQ(gs.read64(gs_base + 0x1C00), 0u);
    EXPECT_EQ(gs.read64(gs_base + 0xFFF0), 0u);
}

// Host-to-local transfers.
void start_transfer(ps2gs& gs, uint32_t psm, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t dir = 0,
                    uint32_t dbp = 0, uint32_t dbw = 1)
{
    write(gs, gs_reg::bitbltbuf, uint64_t(dbp) << 32 | uint64_t(dbw) << 48 | uint64_t(psm) << 56);
    write(gs, gs_reg::trxpos, uint64_t(x) << 32 | uint64_t(y) << 48 | uint64_t(dir) << 59);
    write(gs, gs_reg::trxreg, uint64_t(w) | uint64_t(h) << 32);
    write(gs, gs_reg::trxdir, 0);
}

TEST(gs_transfer, psmct24_pixels_straddle_words)
{
    ps2gs gs;
    start_transfer(gs, gs_psm::psmct24, 0, 0, 3, 1);
    EXPECT_EQ(gs.tr_count, 9u);
    write(gs, gs_reg::hwreg, 0x8877665544332211ull);
    EXPECT_EQ(gs.fifo_count, 2u);
    EXPECT_EQ(gs.tr_count, 1u);
    write(gs, gs_reg::hwreg, 0xFFFFFFFFFFFFFF99ull);
    EXPECT_EQ(gs.tr_count, 0u);
    EXPECT_EQ(gs.fifo_count, 0u);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 0, 0, 0, 1), 0x332211u);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 1, 0, 0, 1), 0x665544u);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 2, 0, 0, 1), 0x998877u);
}

TEST(gs_transfer, formats_and_directions)
{
    ps2gs gs;
    // DIR 3 fills the rectangle from its lower right corner backwards.
    start_transfer(gs, gs_psm::psmct32, 10, 20, 2, 2, 3);
    write(gs, gs_reg::hwreg, uint64_t(2) << 32 | 1);
    write(gs, gs_reg::hwreg, uint64_t(4) << 32 | 3);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 11, 21, 0, 1), 1u);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 10, 21, 0, 1), 2u);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 11, 20, 0, 1), 3u);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 10, 20, 0, 1), 4u);
    EXPECT_EQ(gs.tr_count, 0u);
    // A word past the end of the transfer stores nothing.
    write(gs, gs_reg::hwreg, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, 10, 20, 0, 1), 4u);

    // PSMT4: two pixels a byte, the low nibble first; PSMCT16: four a word.
    start_transfer(gs, gs_psm::psmt4, 0, 0, 16, 1, 0, 100, 2);
    EXPECT_EQ(gs.tr_count, 8u);
    write(gs, gs_reg::hwreg, 0xFEDCBA9876543210ull);
    for (uint32_t x = 0; x < 16; x++)
        EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmt4, x, 0, 100, 2), x);
    start_transfer(gs, gs_psm::psmct16, 4, 4, 3, 1, 0, 200, 1);
    write(gs, gs_reg::hwreg, 0x4444333322221111ull);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct16, 6, 4, 200, 1), 0x3333u);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct16, 7, 4, 200, 1), 0u);
    // XDIR 3 turns transfers off: the rest of the rectangle is not stored.
    start_transfer(gs, gs_psm::psmct16, 0, 8, 8, 1, 0, 200, 1);
    write(gs, gs_reg::trxdir, 3);
    EXPECT_EQ(gs.tr_count, 0u);
    write(gs, gs_reg::hwreg, 0x4444333322221111ull);
    EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct16, 0, 8, 200, 1), 0u);
}

// CLUT loads.
uint64_t tex0(uint32_t psm, uint32_t cbp, uint32_t cpsm, uint32_t csm, uint32_t csa, uint32_t cld)
{
    return uint64_t(psm) << 20 | uint64_t(cbp) << 37 | uint64_t(cpsm) << 51 | uint64_t(csm) << 55 |
           uint64_t(csa) << 56 | uint64_t(cld) << 61;
}

TEST(gs_clut, loads_and_conditions)
{
    ps2gs gs;
    for (uint32_t i = 0; i < 256; i++)
        gs_write_pixel(gs, gs_psm::psmct32, i % 16, i / 16, 64, 1, 0x01000000u * (i & 0x7F) + i);
    write(gs, gs_reg::tex0_1, tex0(gs_psm::psmt8, 64, 0, 0, 0, 1));
    EXPECT_EQ(gs.clut[0x37], 0x37000037u);
    EXPECT_EQ(gs.clut[255], 0x7F0000FFu);

    // CLD 4 with the cached CBP loads nothing; CLD 1 loads again.
    write(gs, gs_reg::tex0_1, tex0(gs_psm::psmt8, 64, 0, 0, 0, 2));
    gs_write_pixel(gs, gs_psm::psmct32, 0, 0, 64, 1, 0xCAFE);
    write(gs, gs_reg::tex0_1, tex0(gs_psm::psmt8, 64, 0, 0, 0, 4));
    EXPECT_EQ(gs.clut[0], 0u);
    write(gs, gs_reg::tex0_1, tex0(gs_psm::psmt8, 64, 0, 0, 0, 1));
    EXPECT_EQ(gs.clut[0], 0xCAFEu);

    // PSMT4 with CSM 0 takes 16 entries, 8 per row, at CSA x 16.
    gs_write_pixel(gs, gs_psm::psmct16, 1, 1, 96, 1, 0x801F);
    write(gs, gs_reg::tex0_2, tex0(gs_psm::psmt4, 96, gs_psm::psmct16, 0, 3, 1));
    EXPECT_EQ(gs.clut[48 + 9], 0x800000F8u);

    // CSM 1: a row of PSMCT16 pixels at COU x 16, COV.
    gs_write_pixel(gs, gs_psm::psmct16, 16 + 2, 5, 128, 2, 0x03E0);
    write(gs, gs_reg::texclut, 2 | 1 << 6 | 5 << 12);
    write(gs, gs_reg::tex0_1, tex0(gs_psm::psmt4, 128, 0, 1, 31, 1));
    EXPECT_EQ(gs.clut[(31 * 16 + 2) & 511], 0x0000F800u);

    // An unknown CLUT format loads nothing but still remembers CBP.
    gs.clut[0] = 0x1234;
    write(gs, gs_reg::tex0_1, tex0(gs_psm::psmt8, 200, 1, 0, 0, 2));
    EXPECT_EQ(gs.clut[0], 0x1234u);
    EXPECT_EQ(gs.clut_cbp[0], 200u);
}

TEST(gs_registers, tex2_merges_and_auto_miptbp)
{
    ps2gs gs;
    uint64_t base = 0x123 | uint64_t(4) << 14 | uint64_t(gs_psm::psmct32) << 20 | uint64_t(8) << 26 |
                    uint64_t(7) << 30 | uint64_t(1) << 34 | uint64_t(2) << 35;
    write(gs, gs_reg::tex0_1, base);
    write(gs, gs_reg::tex2_1, ~uint64_t(0) & ~(uint64_t(7) << 61));
    uint64_t t = gs.general[gs_reg::tex0_1];
    EXPECT_EQ(t & 0xFFFFF, base & 0xFFFFF);
    EXPECT_EQ((t >> 26) & 0x7FF, (base >> 26) & 0x7FF);
    EXPECT_EQ((t >> 20) & 0x3F, 0x3Fu);
    EXPECT_EQ(t >> 37, (~uint64_t(0) & ~(uint64_t(7) << 61)) >> 37);

    // Auto MIPTBP: level k follows level k - 1 in the buffer.
    write(gs, gs_reg::tex1_2, 1 << 9);
    write(gs, gs_reg::tex0_2, 0x100 | uint64_t(4) << 14 | uint64_t(gs_psm::psmt8) << 20 | uint64_t(6) << 30);
    uint64_t m = gs.general[gs_reg::miptbp1_2];
    // row = 4 x 64 / 4 = 64 words, height 64: 4096 words = 64 blocks per level, then a quarter of that.
    EXPECT_EQ(m & 0x3FFF, 0x100u + 64);
    EXPECT_EQ((m >> 14) & 0x3F, 4u);
    EXPECT_EQ((m >> 20) & 0x3FFF, 0x100u + 64 + 16);
    EXPECT_EQ((m >> 34) & 0x3F, 2u);
    EXPECT_EQ((m >> 40) & 0x3FFF, 0x100u + 64 + 16 + 4);
    EXPECT_EQ((m >> 54) & 0x3F, 1u);
    EXPECT_EQ(gs.general[gs_reg::miptbp2_2], 0u);
}

} // namespace
