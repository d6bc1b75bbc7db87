/*
 * Saves a GS to a chunk in memory, loads the chunk into the same or another GS, and compares
 * bytes, registers, pixels or transferred words. Register writes go through the GS's own entry
 * points, so the saved state is one that real traffic produces. The layout test pins fixed byte
 * offsets, and the damage test edits such offsets to make chunks that must be refused. The
 * transfer tests save with bytes still staged in the FIFO and compare the continued run with an
 * uninterrupted one.
 */
#include "ps2/gs/gs.h"
#include "ps2/gs/gs_state_bytes.h"

#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Takes the register's 64 bits whole and hands them over as a low and a high half, the order
// gs_write_register expects.
void write(ps2gs& gs, uint32_t reg, uint64_t value)
{
    gs_write_register(reg, gs, uint32_t(value), uint32_t(value >> 32));
}

// The chunk's payload starts after the stream magic and the chunk header.
constexpr size_t payload_at = 4 + 12;

// Sets up 8 by 2 pixels at (3, 5) in a buffer at base 64, width 1. At 3 bytes a pixel that is 48
// bytes, or six 64-bit words. TRXDIR goes last because writing it starts the transfer with the
// values set before it.
void start_psmct24(ps2gs& gs)
{
    write(gs, gs_reg::bitbltbuf, uint64_t(64) << 32 | uint64_t(1) << 48 | uint64_t(gs_psm::psmct24) << 56);
    write(gs, gs_reg::trxpos, uint64_t(3) << 32 | uint64_t(5) << 48);
    write(gs, gs_reg::trxreg, 8 | uint64_t(2) << 32);
    write(gs, gs_reg::trxdir, 0);
}

TEST(gs_state, round_trip_and_layout)
{
    // Each write puts a recognisable value in a different part of the state, so that a field saved
    // at the wrong offset shows up below.
    ps2gs gs;
    write(gs, gs_reg::frame_1, 0x1234);
    gs.write64(0x120000E0, 0xABCDEF);
    gs.write64(0x12001000, 0x1F);
    write(gs, gs_reg::prim, 3);
    write(gs, gs_reg::rgbaq, 0x11223344);
    // XYZ3 queues a vertex without drawing. With a triangle selected by PRIM 3, the one vertex
    // stays in the queue and has to be saved.
    write(gs, gs_reg::xyz3, 0x00100010);
    gs.clut[511] = 0xDEADBEEF;
    gs.local_memory[gs_local_memory_size - 1] = 0x5A;
    start_psmct24(gs);
    // One word brings 8 bytes: two whole pixels of 3 bytes go to memory and 2 bytes stay in the
    // FIFO, while the count falls from 48 to 40.
    write(gs, gs_reg::hwreg, 0x0706050403020100ull);

    std::vector<uint8_t> bytes = gs_state_bytes(gs);
    ASSERT_EQ(bytes.size(), payload_at + gs_state_size);
    auto u32_at = [&](size_t offset) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + payload_at + offset, 4);
        return v;
    };
    EXPECT_EQ(u32_at(gs_reg::frame_1 * 8), 0x1234u);
    // Privileged registers lie 16 bytes apart on the bus but take 8 in the chunk, so address
    // offset 0xE0 becomes index 0x0E.
    EXPECT_EQ(u32_at(2048 + 0x0E * 8), 0xABCDEFu);
    EXPECT_EQ(u32_at(4608), 0x1Fu) << "armed mask";
    EXPECT_EQ(u32_at(4620), 8u * 2 * 3 - 8) << "tr_count";
    EXPECT_EQ(u32_at(4624), 1u) << "vertex count";
    EXPECT_EQ(u32_at(4628), 2u) << "FIFO bytes";
    EXPECT_EQ(u32_at(4648 + 8 * 4), 0x11223344u) << "first vertex's colour";
    EXPECT_EQ(bytes[payload_at + 4792 + gs_local_memory_size - 1], 0x5A);
    EXPECT_EQ(u32_at(4199112 + 511 * 4), 0xDEADBEEFu);

    ps2gs other;
    ASSERT_TRUE(gs_load_state_bytes(other, bytes));
    // Saving the loaded GS again compares the whole payload, including the fields not read one by
    // one above.
    EXPECT_EQ(gs_state_bytes(other), bytes);
}

TEST(gs_state, refused_and_damaged_chunks)
{
    ps2gs gs;
    write(gs, gs_reg::frame_1, 0x77);
    std::vector<uint8_t> bytes = gs_state_bytes(gs);
    ps2gs other;
    {
        mem_infile in_file(bytes.data(), bytes.size());
        chunk_infile in(&in_file);
        in.open_chunk();
        // A tag of another version has to leave the stream where it was, since the next load reads
        // the same chunk from this position.
        uint64_t at = in.tell();
        EXPECT_EQ(other.load_state(make_state_tag('G', 'S', 'Y', 2), in, state_pass::apply), chunk_result::not_mine);
        EXPECT_EQ(in.tell(), at) << "nothing read";
        // The check pass reads but changes nothing.
        EXPECT_EQ(other.load_state(gs_tag, in, state_pass::check), chunk_result::accepted);
        EXPECT_EQ(other.general[gs_reg::frame_1], 0u);
    }
    EXPECT_FALSE(gs_load_state_bytes(other, bytes, make_state_tag('G', 'S', 'Y', 0)));
    EXPECT_FALSE(gs_load_state_bytes(other, bytes, make_state_tag('G', 'S', 'Y', 2)));
    EXPECT_EQ(other.general[gs_reg::frame_1], 0u);

    // A FIFO count or position beyond its 16 bytes refuses the chunk.
    for (size_t offset : {4628u, 4632u, 4636u}) {
        std::vector<uint8_t> bad = bytes;
        // The fields are little-endian and hold small values, so changing the low byte makes each
        // one 17, one more than the FIFO's size.
        bad[payload_at + offset] = 17;
        EXPECT_FALSE(gs_load_state_bytes(other, bad)) << offset;
        EXPECT_EQ(other.general[gs_reg::frame_1], 0u);
    }
    // So does a short one.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 100);
    // The header still promises the full size here, but the bytes run out 100 short.
    EXPECT_FALSE(gs_load_state_bytes(other, cut));
    EXPECT_EQ(other.general[gs_reg::frame_1], 0u);
    // And one whose header ends it inside its CLUT, though the file goes on.
    std::vector<uint8_t> early = bytes;
    const uint64_t size = gs_state_size - 100;
    // The 64-bit size field lies at byte 8: 4 bytes of stream magic, then 4 bytes into the chunk
    // header.
    std::memcpy(early.data() + 8, &size, 8);
    EXPECT_FALSE(gs_load_state_bytes(other, early));
    EXPECT_EQ(other.general[gs_reg::frame_1], 0u);
}

TEST(gs_state, save_in_the_middle_of_a_transfer)
{
    // The bytes count up from 0x00 to 0x2F in bus order, so a pixel's value tells which bytes made
    // it.
    const uint64_t words[] = {0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull, 0x1716151413121110ull,
                              0x1F1E1D1C1B1A1918ull, 0x2726252423222120ull, 0x2F2E2D2C2B2A2928ull};
    ps2gs straight;
    start_psmct24(straight);
    for (uint64_t w : words)
        write(straight, gs_reg::hwreg, w);

    ps2gs first;
    start_psmct24(first);
    write(first, gs_reg::hwreg, words[0]);
    // Bytes 0x06 and 0x07 wait here. The third pixel needs 0x08 from the next word, which only the
    // second GS receives.
    ASSERT_EQ(first.fifo_count, 2u);
    std::vector<uint8_t> bytes = gs_state_bytes(first);
    ps2gs second;
    ASSERT_TRUE(gs_load_state_bytes(second, bytes));
    for (size_t i = 1; i < 6; i++)
        write(second, gs_reg::hwreg, words[i]);
    EXPECT_EQ(second.tr_count, 0u);
    EXPECT_EQ(std::memcmp(second.local_memory, straight.local_memory, gs_local_memory_size), 0);
    // The last pixel is made of bytes 0x2D to 0x2F. Reading it as 32 bits also shows that its top
    // byte is still zero.
    EXPECT_EQ(gs_read_pixel(second, gs_psm::psmct32, 3 + 7, 5 + 1, 64, 1), 0x2F2E2Du);
}

// A local-to-host transfer saved with pixels waiting in the staging FIFO
// goes on after the load with the words it would have sent.
TEST(gs_state, save_in_the_middle_of_a_read_back)
{
    // Fills a 7 by 3 rectangle at (2, 1) with distinct 24-bit values, the largest being 23 *
    // 0x010203, and starts sending it to the host. BUSDIR has to be 1 for gs_read_image to deliver
    // words.
    auto start = [](ps2gs& gs) {
        for (uint32_t y = 0; y < 3; y++)
            for (uint32_t x = 0; x < 7; x++)
                gs_write_pixel(gs, gs_psm::psmct24, 2 + x, 1 + y, 0, 1, 0x010203u * (x + 8 * y + 1));
        gs.privileged[gs_priv::busdir] = 1;
        write(gs, gs_reg::bitbltbuf, uint64_t(gs_psm::psmct24) << 24 | uint64_t(1) << 16);
        write(gs, gs_reg::trxpos, 2 | uint64_t(1) << 16);
        write(gs, gs_reg::trxreg, 7 | uint64_t(3) << 32);
        write(gs, gs_reg::trxdir, 1);
    };
    // Collects words until the GS has none left. The limit of 16, twice what is expected, ends the
    // loop if the transfer does not.
    auto rest = [](ps2gs& gs) {
        std::vector<uint64_t> words;
        uint64_t w;
        while (words.size() < 16 && gs_read_image(gs, w))
            words.push_back(w);
        return words;
    };
    ps2gs straight;
    start(straight);
    std::vector<uint64_t> all = rest(straight);
    ASSERT_EQ(all.size(), 8u); // 63 bytes

    ps2gs first;
    start(first);
    uint64_t w;
    ASSERT_TRUE(gs_read_image(first, w));
    // Three pixels, 9 bytes, were fetched to fill the first word of 8, so one byte is left over.
    ASSERT_EQ(first.fifo_count, 1u);
    std::vector<uint8_t> bytes = gs_state_bytes(first);
    ps2gs second;
    ASSERT_TRUE(gs_load_state_bytes(second, bytes));
    std::vector<uint64_t> after = rest(second);
    after.insert(after.begin(), w);
    EXPECT_EQ(after, all);
}

// The interlace buffer is not part of the chunk, so rows woven from earlier fields must not show
// after a load.
TEST(gs_state, a_load_empties_the_interlace_buffer)
{
    ps2gs gs;
    std::vector<uint8_t> frame(640 * 4 * 480);
    gs.video.init = [](uint32_t, uint32_t, uint32_t) { return true; };
    gs.video.lock = [&](uint32_t* pitch) {
        *pitch = 640 * 4;
        return static_cast<void*>(frame.data());
    };
    gs.video.unlock = [] {};
    gs.video.present = [] {};
    gs.video.frame_format = [] { return 1; };
    gs.privileged[gs_priv::pmode] = 1;
    gs.privileged[gs_priv::smode2] = 3;
    gs.privileged[gs_priv::dispfb1] = uint64_t(10) << 9;
    // Width 2560 at a magnification of 4 gives 640 pixels, and 479 stands for 480 lines, which
    // matches the frame above.
    gs.privileged[gs_priv::display1] = 636 | uint64_t(50) << 12 | uint64_t(3) << 23 | uint64_t(2559) << 32 |
                                       uint64_t(479) << 44;
    for (uint32_t x = 0; x < 640; x++)
        gs_write_pixel(gs, gs_psm::psmct32, x, 0, 0, 10, 0x800000FF);
    gs_update_display(gs);
    ASSERT_NE(gs.interlace, nullptr);
    std::vector<uint8_t> bytes = gs_state_bytes(gs);
    // With memory cleared, the red row can come back only from the chunk.
    std::memset(gs.local_memory, 0, gs_local_memory_size);
    ASSERT_TRUE(gs_load_state_bytes(gs, bytes));
    EXPECT_EQ(gs.interlace, nullptr);
    // The odd field alone: the even rows start empty again.
    gs.privileged[gs_priv::csr] |= gs_csr_field;
    gs_update_display(gs);
    EXPECT_EQ(frame[2], 0);
    EXPECT_EQ(frame[640 * 4 + 2], 0xFF);
}

} // namespace
