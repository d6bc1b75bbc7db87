#include "gif_packet.h"
#include "ps2/fifo_ports.h"
#include "ps2/gif.h"
#include "ps2/gs/gs.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class gif_test : public testing::Test {
protected:
    void send(const std::vector<uint64_t>& words, uint32_t path = 3)
    {
        ASSERT_EQ(words.size() % 2, 0u);
        EXPECT_EQ(gif_transfer(g, reinterpret_cast<const uint8_t*>(words.data()), uint32_t(words.size() / 2), path),
                  words.size() / 2);
    }
    bool idle() const { return g.pos == 0 && g.end == 0 && g.skip == 0; }

    ps2gs gs;
    gif g{gs};
};

TEST_F(gif_test, packed_descriptors_in_order_and_packet_lengths)
{
    // NLOOP 2, NREG 2 (CLAMP_1, CLAMP_2): d0, d1, d0, d1, closed after 10 words.
    std::vector<uint64_t> w;
    push_gif_tag(w, {.nloop = 2, .nreg = 2, .regs = gs_reg::clamp_1 | gs_reg::clamp_2 << 4});
    for (uint64_t v : {1, 2, 3, 4}) {
        w.push_back(v);
        w.push_back(0);
    }
    send(w);
    EXPECT_EQ(gs.general[gs_reg::clamp_1], 3u);
    EXPECT_EQ(gs.general[gs_reg::clamp_2], 4u);
    EXPECT_TRUE(idle());

    // NLOOP 1, NREG 0 counts sixteen descriptors: d15 is the last quadword's.
    w.clear();
    push_gif_tag(w, {.nloop = 1, .nreg = 0, .regs = 0xEFFFFFFFFFFFFFFFull});
    for (int k = 0; k < 15; k++)
        push_ad(w, gs_reg::clamp_1, 99); // NOP descriptors: nothing written
    send(w);
    EXPECT_FALSE(idle());
    w.clear();
    push_ad(w, gs_reg::clamp_1, 16);
    send(w);
    EXPECT_EQ(gs.general[gs_reg::clamp_1], 16u);
    EXPECT_TRUE(idle());

    // NLOOP 0 closes on its tag; PRE writes PRIM all the same.
    w.clear();
    push_gif_tag(w, {.nloop = 0, .pre = true, .prim = 0x16});
    push_gif_tag(w, {.nloop = 1});
    push_ad(w, gs_reg::clamp_2, 7);
    send(w);
    EXPECT_EQ(gs.general[gs_reg::prim], 0x16u);
    EXPECT_EQ(gs.general[gs_reg::clamp_2], 7u);
    EXPECT_TRUE(idle());
}

TEST_F(gif_test, packed_register_forms)
{
    std::vector<uint64_t> w;
    // RGBAQ before any ST carries Q 0; after ST it carries ST's bits 64-95.
    push_gif_tag(w, {.nloop = 1, .nreg = 1, .regs = gs_reg::rgbaq});
    w.push_back(0x0000002200000011ull);
    w.push_back(0x0000004400000033ull);
    send(w);
    EXPECT_EQ(gs.general[gs_reg::rgbaq], 0x44332211u);

    w.clear();
    push_gif_tag(w, {.nloop = 1, .nreg = 5,
                     .regs = gs_reg::st | gs_reg::rgbaq << 4 | gs_reg::uv << 8 | gs_reg::fog << 12 |
                             uint64_t(gs_reg::xyz2) << 16});
    w.push_back(0x4000000040800000ull); // S, T
    w.push_back(0x3F800000);            // Q 1.0
    w.push_back(0x0000000200000001ull);
    w.push_back(0x0000000400000003ull);
    w.push_back(0x00003FFF0000FFFFull); // UV: 14 bits each
    w.push_back(0);
    w.push_back(0);
    w.push_back(0x00000AB000000000ull); // FOG: F from bits 100-107
    w.push_back(0x0000002000000010ull); // XYZ2 with ADC: to XYZ3, no kick
    w.push_back(uint64_t(1) << 47 | 0x12345678);
    send(w);
    EXPECT_EQ(gs.general[gs_reg::st], 0x4000000040800000ull);
    EXPECT_EQ(gs.general[gs_reg::rgbaq], 0x3F80000004030201ull);
    EXPECT_EQ(gs.general[gs_reg::uv], 0x3FFF3FFFull);
    EXPECT_EQ(gs.general[gs_reg::fog], 0xABull << 56);
    EXPECT_EQ(gs.vertex_count, 1u);
    EXPECT_EQ(gs.vertices[0].x, 0x10u);
    EXPECT_EQ(gs.vertices[0].y, 0x20u);
    EXPECT_EQ(gs.vertices[0].z, 0x12345678u);

    // XYZF2: Z from bits 68-91, F from 100-107.
    w.clear();
    push_gif_tag(w, {.nloop = 1, .regs = gs_reg::xyzf2});
    w.push_back(0x0000000600000005ull);
    w.push_back(uint64_t(1) << 47 | uint64_t(0x5A) << 36 | uint64_t(0xABCDEF) << 4);
    send(w);
    EXPECT_EQ(gs.vertex_count, 2u);
    EXPECT_EQ(gs.vertices[1].x, 5u);
    EXPECT_EQ(gs.vertices[1].z, 0xABCDEFu << 8);
    EXPECT_EQ(gs.vertices[1].fog, 0x5Au);
}

TEST_F(gif_test, reglist_skips_the_padding_word)
{
    std::vector<uint64_t> w;
    push_gif_tag(w, {.nloop = 3, .flg = gif_flg::reglist, .nreg = 1, .regs = gs_reg::clamp_1});
    w.insert(w.end(), {1, 2, 3, 0xDEAD}); // the fourth word pads the odd count
    push_gif_tag(w, {.nloop = 1, .flg = gif_flg::reglist, .nreg = 2, .regs = gs_reg::clamp_2 | 0xFu << 4});
    w.insert(w.end(), {9, 10});
    send(w);
    EXPECT_EQ(gs.general[gs_reg::clamp_1], 3u);
    EXPECT_EQ(gs.general[gs_reg::clamp_2], 9u);
    EXPECT_TRUE(idle());
}

TEST_F(gif_test, image_words_go_to_the_transfer)
{
    gs_write_register(gs_reg::bitbltbuf, gs, 0, 1u << 16); // DBP 0, DBW 1, PSMCT32
    gs_write_register(gs_reg::trxpos, gs, 0, 0);
    gs_write_register(gs_reg::trxreg, gs, 4, 4);
    gs_write_register(gs_reg::trxdir, gs, 0, 0);
    std::vector<uint64_t> w;
    push_gif_tag(w, {.nloop = 4, .flg = gif_flg::image});
    for (uint32_t k = 0; k < 16; k += 2)
        w.push_back(uint64_t(k + 1) << 32 | k);
    send(w);
    EXPECT_TRUE(idle());
    EXPECT_EQ(gs.tr_count, 0u);
    for (uint32_t k = 0; k < 16; k++)
        EXPECT_EQ(gs_read_pixel(gs, gs_psm::psmct32, k % 4, k / 4, 0, 1), k) << k;
}

TEST_F(gif_test, paths_share_one_open_packet)
{
    std::vector<uint64_t> w;
    push_gif_tag(w, {.nloop = 2});
    push_ad(w, gs_reg::clamp_1, 1);
    send(w, 2);
    EXPECT_EQ(g.path, 2u);
    w.clear();
    push_ad(w, gs_reg::clamp_1, 2); // path 3 data completes path 2's packet
    send(w, 3);
    EXPECT_EQ(gs.general[gs_reg::clamp_1], 2u);
    EXPECT_EQ(g.path, 0u);
}

TEST_F(gif_test, ctrl_reset_and_mode_bits)
{
    g.write32(0x10003010, 5);
    EXPECT_EQ(g.read32(0x10003020), gif_stat::m3r | gif_stat::imt);
    g.write32(0x10003000, 8);
    EXPECT_EQ(g.read32(0x10003020), gif_stat::m3r | gif_stat::imt | gif_stat::pse);
    gif_process(g, 0x8001, 3); // half a tag
    g.write32(0x10003000, 1);
    EXPECT_EQ(g.read32(0x10003020), 0u);
    EXPECT_TRUE(idle());
    EXPECT_EQ(g.read32(0x100030A0), 0u);
    EXPECT_EQ(g.read32(0x100030F0), 0u);
}

TEST_F(gif_test, xgkick_reads_packets_up_to_eop_and_wraps)
{
    std::vector<uint8_t> memory(16384);
    std::vector<uint64_t> w;
    push_gif_tag(w, {.nloop = 1});
    push_ad(w, gs_reg::clamp_1, 1);
    push_gif_tag(w, {.nloop = 2, .eop = true});
    push_ad(w, gs_reg::clamp_2, 2);
    push_ad(w, gs_reg::clamp_2, 3);
    push_gif_tag(w, {.nloop = 1});
    push_ad(w, gs_reg::clamp_1, 99); // after the EOP packet: not read
    // Start so that the ring end falls inside the second packet's data.
    uint32_t start = 16384 - 48;
    for (size_t k = 0; k < w.size(); k++)
        std::memcpy(memory.data() + (start + k * 8) % 16384, &w[k], 8);
    gif_xgkick(g, memory.data() + start, memory.data() + memory.size(), memory.data());
    EXPECT_EQ(gs.general[gs_reg::clamp_1], 1u);
    EXPECT_EQ(gs.general[gs_reg::clamp_2], 3u);
    EXPECT_TRUE(idle());

    // Memory without an end of packet (zeros are empty tags) ends the kick
    // after one memory's worth of words.
    std::vector<uint8_t> zeros(16384);
    gif_xgkick(g, zeros.data() + 8, zeros.data() + zeros.size(), zeros.data());
    EXPECT_TRUE(idle());
}

TEST_F(gif_test, fifo_port_delivers_on_the_upper_half)
{
    fifo_ports ports;
    ports.gif_unit = &g;
    std::vector<uint64_t> w;
    push_gif_tag(w, {.nloop = 1, .eop = true});
    ports.write64(0x10006000, w[0]);
    EXPECT_EQ(g.pos, 0u);
    ports.write64(0x10006008, w[1]);
    EXPECT_EQ(g.pos, 2u);
    ports.write32(0x10006000, 1); // only 64-bit stores act
    ports.write64(0x10006000, 0x77);
    ports.write64(0x10006008, gs_reg::clamp_1);
    EXPECT_EQ(gs.general[gs_reg::clamp_1], 0x77u);
    EXPECT_EQ(ports.read64(0x10006000), 0u);
}

std::vector<uint8_t> save(bus_device& a, bus_device* b = nullptr)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        a.save_state(out);
        if (b)
            b->save_state(out);
    }
    return std::vector<uint8_t>(file.start, file.start + file.tell());
}

// Offers every chunk of the file along the device list, as a state load does.
bool load_all(const std::vector<uint8_t>& bytes)
{
    for (state_pass pass : {state_pass::check, state_pass::apply}) {
        mem_infile in_file(bytes.data(), bytes.size());
        chunk_infile in(&in_file);
        for (uint32_t t; (t = in.open_chunk()) != no_chunk; in.close_chunk())
            if (offer_chunk_to_devices(t, in, pass) != chunk_result::accepted)
                return false;
    }
    return true;
}

TEST_F(gif_test, gif_and_fifo_ports_chunks_are_told_apart)
{
    // The ports are built after the GIF, so they stand first in the device
    // list, as in the machine.
    fifo_ports ports;
    std::vector<uint64_t> w;
    push_gif_tag(w, {.nloop = 2, .nreg = 2, .regs = 0xEE});
    send(w);
    w.clear();
    push_ad(w, gs_reg::clamp_1, 5);
    send(w);
    ports.write64(0x10005000, 0x1234);
    std::vector<uint8_t> file = save(g, &ports);
    g.write32(0x10003000, 1);
    ports.buffers[1][0] = 0;
    ASSERT_TRUE(load_all(file));
    EXPECT_EQ(g.pos, 4u);
    EXPECT_EQ(g.end, 10u);
    EXPECT_EQ(ports.buffers[1][0], 0x1234u);

    // An older file's 64-byte "GIF" chunk is the ports'.
    mem_outfile old_file;
    {
        chunk_outfile out(&old_file);
        out.open_chunk(gif_tag);
        uint64_t buffers[8] = {0, 0, 0x99};
        out.write(buffers, sizeof buffers);
        out.close_chunk();
    }
    ASSERT_TRUE(load_all(std::vector<uint8_t>(old_file.start, old_file.start + old_file.tell())));
    EXPECT_EQ(ports.buffers[1][0], 0x99u);
    EXPECT_EQ(g.pos, 4u);

    // A GIF chunk whose positions describe no packet is refused.
    std::vector<uint8_t> bad = save(g);
    uint32_t pos = 20;
    std::memcpy(bad.data() + 4 + 12 + 40, &pos, 4);
    EXPECT_FALSE(load_all(bad));
    EXPECT_EQ(g.pos, 4u);
}

} // namespace
