/*
 * Checks the PlayStation MDEC decoder against a double-precision model of the same decoding rules,
 * and checks its registers, DMA transfers, input ring and saved state. The tests share a fixture
 * that holds guest memory and one decoder. Most load the quantisation and IDCT tables first, then
 * write a decode command, feed run-length data and read pixels back. That order matters, since a
 * new decode command empties the ring and words sent while parameters are due are taken as data.
 * Input and output each go by DMA or through the data register, and several tests compare the two
 * paths byte for byte.
 */
#include "ps1/mdec.h"

#include "core/event.h"
#include "ps1/dmac.h"
#include "ps1/intc.h"

#include "breakpoint_log.h"
#include "mdec_stream.h"
#include "state_chunk.h"
#include "test_memory.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using namespace mdec_stream;

constexpr uint32_t command_reg = 0x1F801820;
constexpr uint32_t status_reg = 0x1F801824;
// Both tables go through this one place in turn. Each upload is taken by mdec_dma_in before the
// next put overwrites it.
constexpr uint32_t table_at = 0x10000;  // RAM offset where the tests put uploads
constexpr uint32_t stream_at = 0x20000; // run-length data
// Far enough above stream_at for the longest test stream. The 61 sample macroblocks need 61 x 768
// = 46848 bytes here at most, so they stay inside the 2 MB of RAM.
constexpr uint32_t output_at = 0x100000;

// Channel values on the 0 to 255 scale, neither rounded nor clamped. They can lie outside that
// range until to5 or to8 brings them in.
struct rgb {
    double r, g, b;
};

// The decoder's rules in double precision: the coefficients as dequantised
// (DC times 4, AC times scale x step / 4, floored), an exact IDCT over the
// uploaded matrix, luminance clamped to -128..127, then
// R = Y + 1.402 Cr, G = Y - 0.714 Cr - 0.344 Cb, B = Y + 1.772 Cb.
std::array<rgb, 256> reference(const macroblock_spec& mb)
{
    std::vector<int16_t> t = idct_matrix();
    std::vector<uint8_t> q = quant_bytes();
    double pixels[6][64];
    for (int b = 0; b < 6; ++b) {
        double c[64] = {};
        const block_spec& s = mb[b];
        // The shifts sign-extend the 10-bit field, as pack keeps only ten bits: 511 stays 511,
        // while 512 would become -512. The factor 4 with the IDCT's 1/16 makes a DC of 200 a flat
        // 50.
        c[0] = ((s.dc << 22) >> 22) * 4.0;
        int k = 0;
        // Position 0 is the DC, so a first pair with run 0 lands on position 1. Padding and
        // overrun codes are not in ac and add no coefficient, so the model ignores them.
        for (auto [run, value] : s.ac) {
            k += run + 1;
            // Blocks 0 and 1 are Cr and Cb and use the second half of the table. The index is the
            // zigzag position, not the place in the 8 x 8 block.
            int step = q[(b < 2 ? 64 : 0) + k];
            // Floor rather than truncation matters for negative values: -5 with scale 1 and step 3
            // gives -3.75, which becomes -4. The result is stored in row order through zigzag.
            c[zigzag[k]] = std::floor(((value << 22) >> 22) * double(s.scale) * step / 4.0);
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double sum = 0;
                // Rows of t are frequencies and columns are positions. Dividing by 4 x t[0] makes
                // the DC weight 1/4 in each direction, 1/16 in all, and removes the scale of the
                // uploaded matrix.
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u)
                        sum += c[v * 8 + u] * (t[v * 8 + y] / (4.0 * t[0])) * (t[u * 8 + x] / (4.0 * t[0]));
                pixels[b][y * 8 + x] = sum;
            }
    }
    std::array<rgb, 256> out;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Picks one of the four luminance blocks, then the pixel in it: x = 9, y = 3 reads
            // block 3 at row 3, column 1. The clamp comes before the offset and before any colour,
            // so l lies in 0..255.
            double l = std::clamp(pixels[2 + (y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8], -128.0, 127.0) + 128;
            // One colour sample covers 2 x 2 pixels. Unlike luminance, Cr and Cb are not clamped
            // here.
            double cr = pixels[0][(y / 2) * 8 + x / 2];
            double cb = pixels[1][(y / 2) * 8 + x / 2];
            out[y * 16 + x] = {l + 1.402 * cr, l - 0.714 * cr - 0.344 * cb, l + 1.772 * cb};
        }
    return out;
}

// Rounds once, from the exact value, to the nearest of 32 levels. 141 gives 17.625 and so 18; 255
// gives 31.875, which rounds to 32 and needs the clamp to 31.
int to5(double v)
{
    return std::clamp(int(std::floor(v / 8 + 0.5)), 0, 31);
}

// Rounds to the nearest byte, with halves going up, then saturates: 57.9 gives 58 and -13 gives 0.
int to8(double v)
{
    return std::clamp(int(std::floor(v + 0.5)), 0, 255);
}

// Gives each test a fresh memory and a fresh decoder. Tables start unloaded, so a test that
// decodes real data calls upload_tables first.
class mdec_test : public testing::Test {
protected:
    // The breakpoint log lives outside the fixture, so entries from an earlier test would
    // otherwise still be in it.
    void SetUp() override { dma_breakpoint_calls.clear(); }

    // Loads 128 bytes of steps, then 64 matrix entries of 2 bytes, each as one block of 32 words.
    // The block count sits in the upper half of the first DMA argument and the words per block in
    // the lower half.
    void upload_tables()
    {
        mdec.write32(command_reg, 0x40000001);
        std::vector<uint8_t> q = quant_bytes();
        mem.put(table_at, q.data(), q.size());
        mdec.mdec_dma_in((1 << 16) | 32, table_at);
        mdec.write32(command_reg, 0x60000000);
        std::vector<int16_t> t = idct_matrix();
        mem.put(table_at, t.data(), 128);
        mdec.mdec_dma_in((1 << 16) | 32, table_at);
    }

    // Queues a stream by DMA under a decode command and reads `macroblocks`
    // back by DMA; answers the output bytes.
    std::vector<uint8_t> decode(const std::vector<uint16_t>& stream, int macroblocks, bool rgb15)
    {
        // The transfer goes in blocks of 32 words, which is 64 halfwords, so the stream is filled
        // up to a multiple of that. 0xFE00 is what the decoder skips ahead of a block, so the
        // filler adds no pixels.
        std::vector<uint16_t> padded = stream;
        while (padded.size() % 64)
            padded.push_back(0xFE00);
        uint32_t words = uint32_t(padded.size() / 2);
        mem.put(stream_at, padded.data(), padded.size() * 2);
        // The low half of the command is the number of parameter words. It has to match the padded
        // size, or the decoder would go on waiting for data.
        mdec.write32(command_reg, (rgb15 ? 0x38000000 : 0x30000000) | words);
        mdec.mdec_dma_in(((words / 32) << 16) | 32, stream_at);
        // A macroblock has 256 pixels: 512 bytes or 128 words at 2 bytes each, 768 bytes or 192
        // words at 3. Both are multiples of 32 words, so the division into blocks on the next line
        // loses nothing.
        uint32_t out_words = macroblocks * (rgb15 ? 128 : 192);
        mdec.mdec_dma_out(((out_words / 32) << 16) | 32, output_at);
        // Copies the bytes out of RAM, so a later decode that writes to the same place does not
        // change an earlier result.
        return {mem.ram.begin() + output_at, mem.ram.begin() + output_at + out_words * 4};
    }

    test_memory mem;
    kel_mdec mdec{mem.processor};
};

// Runs all the samples as one stream, so a block that ended at the wrong halfword would also spoil
// the macroblocks after it.
TEST_F(mdec_test, decodes_within_one_of_the_reference_in_15_bits)
{
    upload_tables();
    std::vector<macroblock_spec> mbs = sample_macroblocks();
    std::vector<uint16_t> stream;
    for (const macroblock_spec& mb : mbs)
        encode(mb, stream);
    std::vector<uint8_t> out = decode(stream, int(mbs.size()), true);
    int worst = 0;
    for (size_t m = 0; m < mbs.size(); ++m) {
        std::array<rgb, 256> ref = reference(mbs[m]);
        for (int p = 0; p < 256; ++p) {
            // The low byte comes first and a macroblock takes 512 bytes. Red is in the lowest five
            // bits, then green, then blue.
            uint16_t word = uint16_t(out[m * 512 + p * 2] | (out[m * 512 + p * 2 + 1] << 8));
            ASSERT_EQ(word & 0x8000, 0);
            int got[3] = {word & 31, (word >> 5) & 31, (word >> 10) & 31};
            int want[3] = {to5(ref[p].r), to5(ref[p].g), to5(ref[p].b)};
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(got[c] - want[c]));
                // One level of difference is allowed because the decoder works with integer tables
                // while the model uses doubles.
                ASSERT_LE(std::abs(got[c] - want[c]), 1) << "macroblock " << m << " pixel " << p << " channel " << c;
            }
        }
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(mdec.ring_fill, 0u) << "trailing end codes are consumed";
    // Bit 29 is the busy bit; it must drop once all the output has been taken.
    EXPECT_EQ(mdec.mdec_status & 0x20000000, 0u);
}

// A tolerance of 2 alone would not notice a decoder that rounds down everywhere. The mean signed
// error does, since that would settle near -0.5 instead of close to 0.
TEST_F(mdec_test, decodes_24_bits_without_bias)
{
    upload_tables();
    std::vector<macroblock_spec> mbs = sample_macroblocks();
    std::vector<uint16_t> stream;
    for (const macroblock_spec& mb : mbs)
        encode(mb, stream);
    std::vector<uint8_t> out = decode(stream, int(mbs.size()), false);
    double bias = 0;
    int count = 0;
    for (size_t m = 0; m < mbs.size(); ++m) {
        std::array<rgb, 256> ref = reference(mbs[m]);
        for (int p = 0; p < 256; ++p) {
            double want[3] = {ref[p].r, ref[p].g, ref[p].b};
            for (int c = 0; c < 3; ++c) {
                int got = out[m * 768 + p * 3 + c];
                ASSERT_LE(std::abs(got - to8(want[c])), 2) << "macroblock " << m << " pixel " << p << " channel " << c;
                // Saturated values are left out, because clamping moves them in one direction only
                // and would look like bias. The tolerance check above still covers them.
                if (want[c] > 1 && want[c] < 254) {
                    // Compares with the unrounded value, so that the rounding itself is part of
                    // what is measured.
                    bias += got - want[c];
                    ++count;
                }
            }
        }
    }
    EXPECT_LT(std::abs(bias / count), 0.1);
}

// Flat macroblocks (DC only): a DC of d gives d / 4 in every pixel of its block.
struct colour_case {
    // y_dc serves all four luminance blocks. A DC of 52 adds 13 to the middle value 128, which
    // gives the 141 of the grey case.
    int cr_dc, cb_dc, y_dc;
    int rgb24[3];
    int rgb15[3];
};

TEST_F(mdec_test, converts_cr_and_cb_into_their_own_channels_rounding_once)
{
    // The last row by hand: Cr and Cb are -50, so red is 128 - 70.1 = 57.9, green 128 + 35.7 +
    // 17.2 = 180.9 and blue 128 - 88.6 = 39.4. Divided by 8 and rounded these give 7, 23 and 5.
    const colour_case cases[] = {
        // Grey 141: 141 / 8 = 17.6 gives 18 in 15 bits, not 141 >> 3 = 17.
        {0, 0, 52, {141, 141, 141}, {18, 18, 18}},
        // Cr 50: red + 1.402 x 50, green - 0.714 x 50.
        {200, 0, 0, {198, 92, 128}, {25, 12, 16}},
        // Cb 50: blue + 1.772 x 50, green - 0.344 x 50.
        {0, 200, 0, {128, 111, 217}, {16, 14, 27}},
        {-200, -200, 0, {58, 181, 39}, {7, 23, 5}},
    };
    upload_tables();
    for (const colour_case& c : cases) {
        macroblock_spec mb = {flat(c.cr_dc), flat(c.cb_dc), flat(c.y_dc), flat(c.y_dc), flat(c.y_dc), flat(c.y_dc)};
        std::vector<uint16_t> stream;
        encode(mb, stream);
        // The same stream is sent twice, once for each depth, as each decode call issues its own
        // command and refills the ring.
        std::vector<uint8_t> out24 = decode(stream, 1, false);
        std::vector<uint8_t> out15 = decode(stream, 1, true);
        // The first pixel, one inside the first block and the last one. The blocks are flat, so
        // all three must agree, and equality is exact here, with no tolerance.
        for (int p : {0, 17, 255}) {
            EXPECT_EQ(out24[p * 3], c.rgb24[0]) << c.cr_dc << "," << c.cb_dc << "," << c.y_dc;
            EXPECT_EQ(out24[p * 3 + 1], c.rgb24[1]) << c.cr_dc << "," << c.cb_dc << "," << c.y_dc;
            EXPECT_EQ(out24[p * 3 + 2], c.rgb24[2]) << c.cr_dc << "," << c.cb_dc << "," << c.y_dc;
            uint16_t w = uint16_t(out15[p * 2] | (out15[p * 2 + 1] << 8));
            EXPECT_EQ(w & 31, c.rgb15[0]);
            EXPECT_EQ((w >> 5) & 31, c.rgb15[1]);
            EXPECT_EQ((w >> 10) & 31, c.rgb15[2]);
        }
    }
}

TEST_F(mdec_test, clamps_luminance_before_adding_colour)
{
    upload_tables();
    // A strong horizontal frequency drives the left columns far above 127 and
    // the right ones far below -128; Cr -100 then lowers red from 255 to
    // 255 - 140, instead of leaving it saturated.
    block_spec luma{63, 0, {{0, 511}}};
    // The single coefficient is 511 x 63 x 2 / 4, floored to 16096, which makes the leftmost
    // column about 1395 before the clamp. Adding 128 and taking off 140 without clamping first
    // would still saturate red at 255.
    macroblock_spec mb = {flat(-400), flat(0), luma, luma, luma, luma};
    std::vector<uint16_t> stream;
    encode(mb, stream);
    std::vector<uint8_t> out = decode(stream, 1, false);
    EXPECT_EQ(out[0], 115);       // red of pixel (0, 0)
    EXPECT_EQ(out[7 * 3], 0);     // red of pixel (7, 0): 0 - 140
    EXPECT_EQ(out[7 * 3 + 1], 71); // green there: 0 + 0.714 x 100
}

// Asks for three macroblocks from a stream that holds one. The two missing ones must come out
// grey, with one message for the transfer and not one for each macroblock.
TEST_F(mdec_test, empty_ring_mid_transfer_gives_grey_and_one_message)
{
    upload_tables();
    macroblock_spec mb = {flat(0), flat(0), flat(40), flat(40), flat(40), flat(40)};
    std::vector<uint16_t> stream;
    encode(mb, stream);
    testing::internal::CaptureStdout();
    std::vector<uint8_t> out = decode(stream, 3, true);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "kel_mdec: rldata buffer underrun\n");
    // Starts at byte 512, after the one real macroblock, and covers the other two. 0x4210 is 16 in
    // each five-bit channel, the middle value 128 divided by 8.
    for (int p = 0; p < 512; ++p) {
        uint16_t w = uint16_t(out[512 + p * 2] | (out[512 + p * 2 + 1] << 8));
        ASSERT_EQ(w, 0x4210);
    }
    // The same at 3 bytes a pixel: the second macroblock is bytes 768 to 1535, all of them 128.
    std::vector<uint8_t> out24 = decode(stream, 2, false);
    for (int i = 768; i < 1536; ++i)
        ASSERT_EQ(out24[i], 128);
}

// Channels 0 and 1 of the DMA controller lead into and out of the decoder.
TEST_F(mdec_test, dma_in_and_out_through_the_controller)
{
    intc controller{mem.processor};
    ps1dmac dmac{mem.processor};
    dmac.interrupts = &controller;
    // The controller passes the address first and the block register second, while the decoder's
    // transfer methods take them the other way round.
    dmac.entries[0] = [this](uint32_t madr, uint32_t bcr, uint32_t) {
        mdec.mdec_dma_in(bcr, madr);
        return 0u;
    };
    dmac.entries[1] = [this](uint32_t madr, uint32_t bcr, uint32_t) {
        mdec.mdec_dma_out(bcr, madr);
        return 0u;
    };
    upload_tables();
    std::vector<uint16_t> stream;
    // sample_macroblocks seeds its generator anew on each call, so index 10 or 11 names the same
    // macroblock here and in the comparison below.
    encode(sample_macroblocks()[10], stream);
    encode(sample_macroblocks()[11], stream);
    stream.resize((stream.size() + 63) / 64 * 64, 0xFE00);
    uint32_t blocks = uint32_t(stream.size() / 64);
    mem.put(stream_at, stream.data(), stream.size() * 2);
    // Event times are counted from this global clock. Starting at 100 makes the due times below 50
    // and 190 ticks after the start.
    time_base = 100;
    mdec.write32(command_reg, 0x38000000 | blocks * 32);
    dmac.write32(0x1F8010F0, 0x00000088); // channels 0 and 1 enabled
    // The address carries the top bit of a guest address; the transfer still reads RAM at
    // stream_at.
    dmac.write32(0x1F801080, 0x80000000 | stream_at);
    dmac.write32(0x1F801084, (blocks << 16) | 32);
    // Bit 24 starts the channel and bit 0 sets the direction out of RAM. The value for channel 1
    // below has bit 0 clear, as it writes to RAM.
    dmac.write32(0x1F801088, 0x01000201);
    EXPECT_EQ(iop_event_queue.head->due, 150u);
    dmac.write32(0x1F801090, 0x80000000 | output_at);
    // 8 blocks of 32 words are 1024 bytes, exactly two macroblocks in 15 bits.
    dmac.write32(0x1F801094, (8 << 16) | 32);
    dmac.write32(0x1F801098, 0x01000200);
    EXPECT_EQ(iop_event_queue.head->next->due, 290u);
    // The pixels are already in RAM although no event has fired. The entries move the data at
    // once, and only the end of the transfer waits for its due time.
    std::vector<uint8_t> out(mem.ram.begin() + output_at, mem.ram.begin() + output_at + 1024);
    // Only the second macroblock is compared. It can only be right if the first one used up
    // exactly its own halfwords.
    std::array<rgb, 256> ref = reference(sample_macroblocks()[11]);
    for (int p = 0; p < 256; ++p) {
        uint16_t w = uint16_t(out[512 + p * 2] | (out[512 + p * 2 + 1] << 8));
        ASSERT_LE(std::abs((w & 31) - to5(ref[p].r)), 1) << p;
        ASSERT_LE(std::abs(((w >> 10) & 31) - to5(ref[p].b)), 1) << p;
    }
    // Idle again: nothing waiting, no parameters due, the 15-bit depth shown.
    EXPECT_EQ(mdec.read32(status_reg), 0x8604FFFFu);
    time_base = 290;
    // At 290 both events are due, so one call ends both channels and clears bit 24 in each.
    event_queue_fire_due(iop_event_queue, time_base);
    EXPECT_EQ(dmac.channels[0].chcr & 0x01000000, 0u);
    EXPECT_EQ(dmac.channels[1].chcr & 0x01000000, 0u);
    // The clock is global, so it is put back for the tests that follow.
    time_base = 0;
}

// Covers plain register access: which writes change the command, what reads answer with nothing
// decoded, and what a reset clears.
TEST_F(mdec_test, registers)
{
    mdec.write32(command_reg, 0x12345678);
    EXPECT_EQ(mdec.command, 0x12345678u);
    EXPECT_EQ(mdec.read32(command_reg), 0u) << "no decoded data: the register answers 0";
    EXPECT_EQ(mdec.read16(command_reg), 0);
    EXPECT_EQ(mdec.read8(command_reg), 0);
    // Writes narrower than a word leave the command as it was.
    mdec.write16(command_reg, 0x1111);
    mdec.write8(command_reg, 0x11);
    EXPECT_EQ(mdec.command, 0x12345678u);

    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    mdec.write32(command_reg, 0x30000000);
    mdec.ring_append(data, 8);
    mdec.write32(status_reg, 0x60000000); // bit 31 clear: no reset
    EXPECT_EQ(mdec.ring_fill, 8u);
    EXPECT_EQ(mdec.control, 0x60000000u);
    mdec.write32(status_reg, 0x80000000);
    EXPECT_EQ(mdec.ring_fill, 0u);
    EXPECT_EQ(mdec.control, 0u);
    // The reset empties the ring and clears control, but bit 26 still shows the 24-bit depth of
    // the last command. FFFF in the low half is 0 words due minus 1.
    EXPECT_EQ(mdec.read32(status_reg), 0x8404FFFFu);

    mdec.ring_append(data, 8);
    mdec.write32(command_reg, 0x20000000); // any decode command empties the ring
    EXPECT_EQ(mdec.ring_fill, 0u);
    EXPECT_EQ(mdec.read32(0x1F801822), 0u);
}

// The status word follows the command: bit 31 until an output word can be
// made, bit 29 while the command takes or uses data, the data-in and data-out
// requests where control bits 30 and 29 enable them, the command's depth,
// signed and bit-15 bits, and the parameter words still due minus 1.
TEST_F(mdec_test, status_word_follows_the_command)
{
    // Command bits 28 to 25 show up two places lower in the status word, at bits 26 to 23. So
    // 0x38000000 appears as 0x06000000, and 0x3A000000 adds 0x00800000.
    upload_tables();
    // Padded to whole words only, so the last word still carries the end
    // of the macroblock.
    const std::vector<uint16_t> stream = sample_stream({4});
    std::vector<uint32_t> words(stream.size() / 2);
    std::memcpy(words.data(), stream.data(), words.size() * 4);
    const uint32_t n = uint32_t(words.size());
    mdec.write32(status_reg, 0x80000000);
    // The reset just before clears control as well, so the two request enables have to be written
    // again after it.
    mdec.write32(status_reg, 0x60000000);
    // 0x100 words are announced, so the low half reads 0xFF, and one word written takes it to
    // 0xFE.
    mdec.write32(command_reg, 0x38000100);
    EXPECT_EQ(mdec.read32(status_reg), 0xB60400FFu);
    mdec.write32(command_reg, words[0]);
    EXPECT_EQ(mdec.read32(status_reg), 0xB60400FEu);

    // Word by word: no output until the whole macroblock is in, then the
    // data-out request; the last word ends the data-in request.
    mdec.write32(status_reg, 0x80000000);
    mdec.write32(status_reg, 0x60000000);
    mdec.write32(command_reg, 0x3A000000 | n);
    for (uint32_t i = 0; i < n; ++i) {
        // After i words n - i are still due, shown minus 1. The last pass shows 0, and after it
        // the field wraps to FFFF.
        EXPECT_EQ(mdec.read32(status_reg), 0xB6840000u | (n - i - 1)) << i;
        EXPECT_EQ(mdec.read32(command_reg), 0u) << "nothing to read yet: " << i;
        mdec.write32(command_reg, words[i]);
    }
    const uint32_t ready = 0x2E84FFFF;
    EXPECT_EQ(mdec.read32(status_reg), ready);
    // A 15-bit macroblock is 128 words, so this leaves exactly one. The data-out request and the
    // busy bit must hold until that one is read.
    for (int i = 0; i < 127; ++i)
        mdec.read32(command_reg);
    EXPECT_EQ(mdec.read32(status_reg), ready) << "one word left";
    mdec.read32(command_reg);
    EXPECT_EQ(mdec.read32(status_reg), 0x8684FFFFu) << "all read: idle";
    mdec.write32(status_reg, 0);
    EXPECT_EQ(mdec.read32(status_reg), 0x8684FFFFu);

    // Monochrome and signed commands show their bits; a table upload its words.
    struct status_case {
        uint32_t command, status;
    };
    // Control is 0 at this point, so no request bits appear. Both table uploads count 32 words,
    // shown as 0x1F.
    const status_case cases[] = {
        {0x20000010, 0xA004000F}, {0x28000001, 0xA2040000}, {0x34000000, 0x8504FFFF},
        {0x40000001, 0xA004001F}, {0x60000000, 0xA004001F}, {0x00000000, 0x8004FFFF},
    };
    for (const status_case& c : cases) {
        mdec.write32(command_reg, c.command);
        EXPECT_EQ(mdec.read32(status_reg), c.status) << std::hex << c.command;
        // Ends a command that still waits for words; without it the next command would be taken as
        // one of its parameters.
        mdec.write32(status_reg, 0x80000000);
    }
}

// A block whose rows all run -128, 127, 127, -128, 127, 127, -124, -128
// after the IDCT, as a monochrome command decodes it.
const std::vector<uint16_t> monochrome_block = {0x1058, 0x014D, 0x0E05, 0x008E, 0x1ECE,
                                                0x02E1, 0x2C1F, 0x003E, 0xFE00, 0xFE00};

// 8-bit output is value + 128 a byte, 4-bit output two pixels a byte (the
// first in the low nibble), each min(15, (byte + 8) >> 4); by DMA and by
// register alike.
TEST_F(mdec_test, monochrome_blocks_in_8_and_4_bits)
{
    struct depth_case {
        uint32_t command;
        // The bytes of one output row of 8 pixels: eight in 8 bits, four in 4 bits.
        std::vector<uint8_t> row;
    };
    // The second row follows from the first: bytes 00 FF FF 00 FF FF 04 00 become nibbles 0 F F 0
    // F F 0 0. The 255s reach 16 and are cut to 15, and 4 + 8 is still below 16. With the low
    // nibble first, that packs to F0 0F FF 00.
    const depth_case cases[] = {
        {0x28000000, {0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x04, 0x00}},
        {0x20000000, {0xF0, 0x0F, 0xFF, 0x00}},
    };
    upload_tables();
    const uint32_t words = uint32_t(monochrome_block.size() / 2);
    for (const depth_case& c : cases) {
        const uint32_t out_words = uint32_t(c.row.size() * 2);  // 8 rows
        mem.put(stream_at, monochrome_block.data(), monochrome_block.size() * 2);
        // A marker value, so that the byte after the block shows whether the output went too far.
        std::fill(mem.ram.begin() + output_at, mem.ram.begin() + output_at + 256, 0xAB);
        mdec.write32(command_reg, c.command | words);
        mdec.mdec_dma_in((1 << 16) | words, stream_at);
        mdec.mdec_dma_out((1 << 16) | out_words, output_at);
        std::vector<uint8_t> by_dma(mem.ram.begin() + output_at, mem.ram.begin() + output_at + out_words * 4);
        for (size_t i = 0; i < by_dma.size(); ++i)
            ASSERT_EQ(by_dma[i], c.row[i % c.row.size()]) << std::hex << c.command << std::dec << " byte " << i;
        EXPECT_EQ(mem.ram[output_at + out_words * 4], 0xAB) << "one block is " << out_words * 4 << " bytes";
        // Bit 31 must be set and bit 29 clear.
        EXPECT_EQ(mdec.read32(status_reg) & 0xA0000000, 0x80000000u) << "idle after one block";

        mdec.write32(command_reg, c.command | words);
        for (uint32_t i = 0; i < words; ++i)
            mdec.write32(command_reg, monochrome_block[2 * i] | uint32_t(monochrome_block[2 * i + 1]) << 16);
        std::vector<uint8_t> by_register(out_words * 4);
        for (uint32_t i = 0; i < out_words; ++i) {
            // Bit 31 must stay clear before each read, that is until the last word of the block
            // has been taken.
            ASSERT_EQ(mdec.read32(status_reg) >> 31, 0u) << i;
            const uint32_t w = mdec.read32(command_reg);
            std::memcpy(&by_register[i * 4], &w, 4);
        }
        EXPECT_EQ(by_register, by_dma);
        EXPECT_EQ(mdec.read32(status_reg) >> 31, 1u);
    }
}

// Read through the data register, a macroblock comes as its four 8 x 8 areas,
// top left, top right, bottom left, bottom right, each row by row; channel 1
// gives the picture's 16-pixel rows. Both empty the same decoder.
TEST_F(mdec_test, register_reads_give_a_macroblock_area_by_area)
{
    upload_tables();
    const std::vector<uint16_t> stream = sample_stream({12, 13});
    const uint32_t words = uint32_t(stream.size() / 2);
    for (bool rgb15 : {true, false}) {
        const std::vector<uint8_t> rows = decode(stream, 2, rgb15);
        // The size of one macroblock in bytes, 512 or 768, which is also where the second one
        // starts in rows.
        const uint32_t bpp = rgb15 ? 2 : 3, unit = 256 * bpp;
        mem.put(stream_at, stream.data(), stream.size() * 2);
        mdec.write32(command_reg, (rgb15 ? 0x38000000 : 0x30000000) | words);
        mdec.mdec_dma_in((1 << 16) | words, stream_at);
        // The first macroblock by register, the second by DMA.
        std::vector<uint8_t> areas(unit);
        for (uint32_t i = 0; i < unit / 4; ++i) {
            const uint32_t w = mdec.read32(command_reg);
            std::memcpy(&areas[i * 4], &w, 4);
        }
        for (uint32_t p = 0; p < 256; ++p) {
            // Turns the place in register order into picture coordinates. For p = 100 the area is
            // 1, the top right one; 36 pixels into it is row 4, column 4, so the pixel is x = 12,
            // y = 4.
            const uint32_t area = p / 64, y = area / 2 * 8 + p % 64 / 8, x = area % 2 * 8 + p % 8;
            for (uint32_t b = 0; b < bpp; ++b)
                ASSERT_EQ(areas[p * bpp + b], rows[(y * 16 + x) * bpp + b]) << rgb15 << " pixel " << p;
        }
        // Reading the first macroblock to its last word must leave the decoder at the start of the
        // second, so DMA can take over there.
        mdec.mdec_dma_out((1 << 16) | unit / 4, output_at);
        EXPECT_TRUE(std::equal(rows.begin() + unit, rows.end(), mem.ram.begin() + output_at));
        EXPECT_EQ(mdec.read32(status_reg) >> 29, 4u) << "all used: nothing waiting, not busy";
    }
}

TEST_F(mdec_test, tables_by_dma)
{
    std::vector<uint8_t> q = quant_bytes();
    mem.put(table_at, q.data(), q.size());
    mdec.write32(command_reg, 0x40000000);
    mdec.mdec_dma_in((1 << 16) | 32, table_at);
    // With bit 0 of the command clear, these same bytes must leave this entry at 0. The upload
    // with bit 0 set then fills it.
    EXPECT_EQ(mdec.luma_tables[1][5], 0);
    mdec.write32(command_reg, 0x40000001);
    mdec.mdec_dma_in((1 << 16) | 32, table_at);
    // Entries hold scale x step x 1024, worked out at upload time. Step 5 is 2 + 5 / 2 = 4, so
    // scale 1 gives 4096.
    EXPECT_EQ(mdec.luma_tables[1][5], 1 * q[5] * 1024);
    EXPECT_EQ(mdec.luma_tables[63][63], 63 * q[63] * 1024);
    EXPECT_EQ(mdec.chroma_tables[7][0], 7 * q[64] * 1024);
    EXPECT_EQ(mdec.luma_tables[0][5], 0) << "scale 0 is never loaded";

    std::vector<int16_t> t = idct_matrix();
    mem.put(table_at, t.data(), 128);
    mdec.write32(command_reg, 0x60000000);
    mdec.mdec_dma_in((1 << 16) | 32, table_at);
    EXPECT_EQ(mdec.idct_table[0], 4096);
    // The matrix is rescaled so that its first entry is 4096. Entry 9 is 27246 against a first
    // entry of 23170, which gives 4816.56 and is cut to 4816.
    EXPECT_EQ(mdec.idct_table[9], int32_t(4096.0 * t[9] / t[0]));
    EXPECT_EQ(mdec.idct_transposed[1 * 8 + 2], mdec.idct_table[2 * 8 + 1]);

    // A matrix whose first entry is 0 cannot be scaled; the old one stays.
    int16_t zeros[64] = {};
    zeros[5] = 100;
    mem.put(table_at, zeros, sizeof zeros);
    testing::internal::CaptureStdout();
    // No new command is written: 0x60000000 is still in place, so this transfer counts as another
    // matrix.
    mdec.mdec_dma_in((1 << 16) | 32, table_at);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kel_mdec: idct matrix with first entry 0 ignored\n");
    EXPECT_EQ(mdec.idct_table[0], 4096);

    // The range reported is inclusive, 32 words or 128 bytes, and the last field is 0 for a
    // transfer that reads RAM. Output reports 1 there.
    EXPECT_EQ(dma_breakpoint_calls.front(), (dma_breakpoint_call{table_at, table_at + 127, 0}));
}

TEST_F(mdec_test, tables_and_data_through_the_command_register)
{
    std::vector<uint8_t> q = quant_bytes();
    std::vector<int16_t> t = idct_matrix();
    mdec.write32(command_reg, 0x40000001);
    // 128 bytes of steps go in as 32 words, four bytes at a time in memory order.
    for (int i = 0; i < 32; ++i) {
        uint32_t w;
        std::memcpy(&w, &q[i * 4], 4);
        mdec.write32(command_reg, w);
    }
    EXPECT_EQ(mdec.command, 0x40000001u) << "parameters leave the command";
    EXPECT_EQ(mdec.chroma_tables[2][63], 2 * q[127] * 1024);
    mdec.write32(command_reg, 0x60000000);
    for (int i = 0; i < 32; ++i) {
        uint32_t w;
        std::memcpy(&w, &t[i * 2], 4);
        mdec.write32(command_reg, w);
    }
    EXPECT_EQ(mdec.idct_table[0], 4096);
    // The last entry is negative, so the cast cuts towards zero: -1130.16 becomes -1130, not
    // -1131.
    EXPECT_EQ(mdec.idct_table[63], int32_t(4096.0 * t[63] / t[0]));

    // Run-length words through the register decode like words sent by DMA.
    macroblock_spec mb = sample_macroblocks()[3];
    std::vector<uint16_t> stream;
    encode(mb, stream);
    if (stream.size() % 2)
        stream.push_back(0xFE00);
    // This first pass is never read out. It leaves data in the ring, so the next command has
    // something to clear.
    mdec.write32(command_reg, 0x38000000 | uint32_t(stream.size() / 2));
    for (size_t i = 0; i < stream.size(); i += 2)
        mdec.write32(command_reg, stream[i] | (uint32_t(stream[i + 1]) << 16));
    mdec.write32(command_reg, 0x38000000); // parameters done: a new command
    EXPECT_EQ(mdec.ring_fill, 0u);

    mdec.write32(command_reg, 0x38000000 | uint32_t(stream.size() / 2));
    for (size_t i = 0; i < stream.size(); i += 2)
        mdec.write32(command_reg, stream[i] | (uint32_t(stream[i + 1]) << 16));
    // All words in: output can be made (bit 31 clear), the command busy.
    EXPECT_EQ(mdec.read32(status_reg), 0x2604FFFFu);
    mdec.mdec_dma_out((4 << 16) | 32, output_at);
    // Copied before decode runs below, since that writes its own output to the same place.
    std::vector<uint8_t> by_register(mem.ram.begin() + output_at, mem.ram.begin() + output_at + 512);
    EXPECT_EQ(by_register, decode(stream, 1, true));
}

TEST_F(mdec_test, ring_grows_by_doubling_and_keeps_order)
{
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    mdec.ring_append(data.data(), uint32_t(data.size()));
    // Half of this, 98304, is less than the 100000 bytes appended, so it is the first doubling
    // that holds them.
    EXPECT_EQ(mdec.ring_capacity, 196608u);

    // Wrap a full ring, then grow it: the halfwords come back oldest first.
    kel_mdec small{mem.processor};
    std::vector<uint8_t> first(kel_mdec::initial_ring_capacity - 4);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = uint8_t(i);
    small.ring_append(first.data(), uint32_t(first.size()));
    // Takes 2000 bytes off the front. The later 6000 then exceed the capacity by 3996 bytes, and
    // the ring must grow while its read point is not at 0.
    for (int i = 0; i < 1000; ++i)
        small.ring_halfword();
    std::vector<uint8_t> more(6000);
    for (size_t i = 0; i < more.size(); ++i)
        more[i] = uint8_t(i * 3 + 1);
    small.ring_append(more.data(), uint32_t(more.size()));
    EXPECT_EQ(small.ring_capacity, 2 * kel_mdec::initial_ring_capacity);
    std::vector<uint8_t> expect(first.begin() + 2000, first.end());
    expect.insert(expect.end(), more.begin(), more.end());
    ASSERT_EQ(small.ring_fill, expect.size());
    // A halfword is made of two bytes, the lower one first, so the order of single bytes is
    // checked too.
    for (size_t i = 0; i < expect.size(); i += 2)
        ASSERT_EQ(small.ring_halfword(), expect[i] | (expect[i + 1] << 8)) << i;
}

// A grown ring comes back whole into a decoder whose ring has another size;
// a chunk refused after its ring leaves the decoder's own ring as it was.
TEST_F(mdec_test, a_saved_ring_of_another_size_loads_whole)
{
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 3);
    mdec.ring_append(data.data(), uint32_t(data.size()));
    ASSERT_EQ(mdec.ring_capacity, 196608u);
    mem_outfile file;
    {
        chunk_outfile out(&file);
        mdec.save_state(out);
    }
    kel_mdec copy{mem.processor};
    ASSERT_EQ(load_state_chunk(copy, file.start, file.tell()), chunk_result::accepted);
    EXPECT_EQ(copy.ring_capacity, 196608u);
    ASSERT_EQ(copy.ring_fill, data.size());
    for (size_t i = 0; i < data.size(); i += 2)
        ASSERT_EQ(copy.ring_halfword(), data[i] | (data[i + 1] << 8)) << i;

    std::vector<uint8_t> bad(file.start, file.start + file.tell());
    // The ring is read a halfword at a time, so an odd read offset cannot be valid and the chunk
    // must be refused.
    const uint32_t odd = 1;
    // The offset steps over 16 leading bytes, command and control, the two tables of 16384 bytes,
    // the ring's size and the ring. It has to follow any change to the order or size of the saved
    // fields.
    std::memcpy(&bad[4 + 12 + 8 + 2 * 16384 + 4 + 196608], &odd, 4); // ring_read
    kel_mdec fresh{mem.processor};
    fresh.ring_append(data.data(), 64);
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_state_chunk(fresh, bad.data(), bad.size()), chunk_result::refused);
    testing::internal::GetCapturedStdout();
    // By the time the bad offset is reached, the chunk has already given a ring of 196608 bytes.
    // Neither that size nor its contents may have replaced the decoder's own.
    EXPECT_EQ(fresh.ring_capacity, kel_mdec::initial_ring_capacity);
    EXPECT_EQ(0, std::memcmp(fresh.ring.get(), data.data(), 64));
}

TEST_F(mdec_test, output_stays_inside_the_transfer_and_reports_the_range_written)
{
    upload_tables();
    const std::vector<uint16_t> stream = sample_stream({5});
    mem.put(stream_at, stream.data(), stream.size() * 2);
    mdec.write32(command_reg, 0x30000000);
    mdec.mdec_dma_in((1 << 16) | uint32_t(stream.size() / 2), stream_at);
    std::fill(mem.ram.begin() + output_at, mem.ram.begin() + output_at + 1024, 0xAB);
    mem.processor.written.clear();
    dma_breakpoint_calls.clear();
    // 100 words: part of one 24-bit macroblock.
    mdec.mdec_dma_out((1 << 16) | 100, 0x80000000 | output_at);
    // Some decoded bytes may happen to equal the marker, so this asks only that not all 400 are
    // still 0xAB. The bytes after them must all be untouched.
    EXPECT_NE(std::count(mem.ram.begin() + output_at, mem.ram.begin() + output_at + 400, 0xAB), 400);
    EXPECT_EQ(std::count(mem.ram.begin() + output_at + 400, mem.ram.begin() + output_at + 1024, 0xAB), 624);
    ASSERT_EQ(mem.processor.written.size(), 1u);
    // The written range keeps the address as the guest gave it and ends one past the last byte.
    // The breakpoint call below has the top bit removed and an inclusive end.
    EXPECT_EQ(mem.processor.written[0], std::make_pair(0x80000000u | output_at, 0x80000000u | (output_at + 400)));
    EXPECT_EQ(dma_breakpoint_calls, (std::vector<dma_breakpoint_call>{{output_at, output_at + 399, 1}}));

    testing::internal::CaptureStdout();
    mdec.write32(command_reg, 0x30000000);
    // The new command has emptied the ring, so this transfer starts with no data at all. That has
    // its own message, different from running out midway.
    mdec.mdec_dma_out((1 << 16) | 100, output_at);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rldata buffer empty\n");
}

TEST_F(mdec_test, guest_lengths_and_addresses_stay_bounded)
{
    upload_tables();
    mem.set_word(0x1FFFFC, 0x12345678);
    // A decode upload of 0xFFFFFFFF blocks near the end of RAM takes the rest
    // of the region: the 8 MB of RAM mirrors above the start.
    mdec.write32(command_reg, 0x30000000);
    // From 0x7FFFF0 to the end of the mirrors at 0x800000 are 16 bytes, and that is all the ring
    // may gain whatever length is asked for.
    mdec.mdec_dma_in(0xFFFFFFFF, 0x7FFFF0);
    EXPECT_EQ(mdec.ring_fill, 16u);
    mdec.mdec_dma_in(0xFFFFFFFF, 0x800000); // past the end of RAM: nothing
    EXPECT_EQ(mdec.ring_fill, 16u);
    // 11 bytes remain from here, which is two whole words, so the fill goes from 16 to 24.
    mdec.mdec_dma_in(0xFFFFFFFF, 0x7FFFF5); // an odd start: whole words only
    EXPECT_EQ(mdec.ring_fill, 24u);
    // 0x7FFE00 is a mirror of 0x1FFE00 in the 2 MB of RAM, so the last 0x200 bytes are the ones to
    // watch.
    std::fill(mem.ram.begin() + 0x1FFE00, mem.ram.end(), 0xAB);
    testing::internal::CaptureStdout();
    mdec.mdec_dma_out(0xFFFFFFFF, 0x7FFE00);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::count(mem.ram.begin() + 0x1FFE00, mem.ram.end(), 0xAB), 0x200);
    EXPECT_EQ(mem.word(0), 0u) << "nothing past the region's end";
    ASSERT_EQ(mem.processor.written.size(), 1u);
    EXPECT_EQ(mem.processor.written[0], std::make_pair(0x7FFE00u, 0x800000u));
    // The scratchpad is a region of its own: output stops at its end.
    mdec.ring_append(reinterpret_cast<const uint8_t*>("\x00\x04\x00\x04"), 4);
    testing::internal::CaptureStdout();
    // The two halfwords just queued are block heads of scale 1 and DC 0. Only 16 bytes are left in
    // the scratchpad from this address.
    mdec.mdec_dma_out(0xFFFFFFFF, 0x1F8003F0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mem.processor.written.back(), std::make_pair(0x1F8003F0u, 0x1F800400u));
}

TEST_F(mdec_test, state_round_trip_and_refused_chunks)
{
    upload_tables();
    const std::vector<uint16_t> stream = sample_stream({7, 8});
    mem.put(stream_at, stream.data(), stream.size() * 2);
    // Announces 1000 words more than are sent, so that the saved state has parameters still due.
    mdec.write32(command_reg, 0x38000000 | uint32_t(stream.size() / 2 + 1000));
    mdec.mdec_dma_in((1 << 16) | uint32_t(stream.size() / 2), stream_at);
    // 128 words take the first macroblock only. The ten register reads then stop 40 bytes into the
    // second, which is the output_read checked below.
    mdec.mdec_dma_out((1 << 16) | 128, output_at); // first macroblock only
    for (int i = 0; i < 10; ++i) // and part of the second through the register
        mdec.read32(command_reg);
    mdec.write32(status_reg, 0x20000000);

    mem_outfile file;
    {
        chunk_outfile out(&file);
        mdec.save_state(out);
    }
    kel_mdec copy{mem.processor};
    EXPECT_EQ(load_state_chunk(copy, file.start, file.tell()), chunk_result::accepted);
    EXPECT_EQ(copy.command, mdec.command);
    EXPECT_EQ(copy.ring_fill, mdec.ring_fill);
    EXPECT_EQ(copy.params_left, mdec.params_left);
    EXPECT_EQ(0, std::memcmp(copy.idct_table, mdec.idct_table, sizeof mdec.idct_table));
    EXPECT_EQ(copy.control, 0x20000000u);
    EXPECT_EQ(copy.output_read, 40u);
    EXPECT_EQ(copy.read32(status_reg), mdec.read32(status_reg));
    // The copy must continue in the middle of the macroblock, so the remaining 118 words have to
    // match the original one by one.
    for (int i = 10; i < 128; ++i)
        ASSERT_EQ(copy.read32(command_reg), mdec.read32(command_reg)) << i;
    std::vector<uint8_t> a(512), b(512);
    // Goes on to the next macroblock in both decoders, which compares what each still has in its
    // ring.
    mdec.mdec_decode_block(a.data(), true);
    copy.mdec_decode_block(b.data(), true);
    EXPECT_EQ(a, b);

    // A ring offset past the ring's end is refused: the decoder stays as it was.
    std::vector<uint8_t> bad(file.start, file.start + file.tell());
    size_t ring_read_at = 4 + 12 + 8 + 2 * 16384 + 4 + kel_mdec::initial_ring_capacity;
    uint32_t huge = 0x7FFFFFF0;
    std::memcpy(&bad[ring_read_at], &huge, 4);
    kel_mdec fresh{mem.processor};
    // A recognisable value, to show that a refused chunk leaves even the fields read before the
    // bad one unchanged.
    fresh.command = 0x11;
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_state_chunk(fresh, bad.data(), bad.size()), chunk_result::refused);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kel_mdec: state chunk refused\n");
    EXPECT_EQ(fresh.command, 0x11u);
    EXPECT_EQ(fresh.ring_read, 0u);
    // So is an output position past the decoded unit.
    bad.assign(file.start, file.start + file.tell());
    // The chunk ends with the decoded unit, 768 bytes for the largest kind, and the output
    // position is the word before it.
    std::memcpy(&bad[bad.size() - 768 - 4], &huge, 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_state_chunk(fresh, bad.data(), bad.size()), chunk_result::refused);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kel_mdec: state chunk refused\n");
    EXPECT_EQ(fresh.output_read, 0u);

    // Version 1 chunks, which do not record the ring's size, still load.
    mem_outfile v1;
    {
        chunk_outfile out(&v1);
        out.open_chunk(make_state_tag('M', 'D', 'C', 1));
        out.write32(0x38000000);
        out.write32(0x20000000);
        out.write(mdec.luma_tables, sizeof mdec.luma_tables);
        out.write(mdec.chroma_tables, sizeof mdec.chroma_tables);
        // With no size recorded, a version 1 ring has the initial capacity. Its first two bytes
        // are the halfword 0x1234, low byte first.
        std::vector<uint8_t> ring(kel_mdec::initial_ring_capacity);
        ring[0] = 0x34;
        ring[1] = 0x12;
        out.write(ring.data(), ring.size());
        // Reading starts at offset 0 and two bytes are held, so the loaded ring gives exactly one
        // halfword.
        out.write32(0);
        out.write32(2);
        out.write32(2);
        out.write(mdec.idct_table, sizeof mdec.idct_table);
        out.write(mdec.idct_transposed, sizeof mdec.idct_transposed);
        out.close_chunk();
    }
    kel_mdec old{mem.processor};
    EXPECT_EQ(load_state_chunk(old, v1.start, v1.tell()), chunk_result::accepted);
    EXPECT_EQ(old.ring_fill, 2u);
    EXPECT_EQ(old.ring_halfword(), 0x1234);
    EXPECT_EQ(old.idct_table[0], 4096);

    mem_outfile other;
    {
        chunk_outfile out(&other);
        out.open_chunk(make_state_tag('M', 'D', 'X', 1));
        out.close_chunk();
    }
    // A chunk with another tag is reported as not_mine, not as refused, so a caller can tell a
    // foreign chunk from a damaged one.
    EXPECT_EQ(load_state_chunk(old, other.start, other.tell()), chunk_result::not_mine);
}

} // namespace
