#include "ps2_data_rig.h"
#include "gif_packet.h"
#include "vif_code.h"
#include "vu/vu_encode.h"

#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

namespace {

using namespace vif_code;

class vif_test : public testing::Test {
protected:
    // Offers words, padded with NOPs to whole quadwords; answers quadwords taken.
    uint32_t send(vif& v, std::vector<uint32_t> words)
    {
        while (words.size() % 4)
            words.push_back(nop);
        return vif_receive(v, reinterpret_cast<const uint8_t*>(words.data()), uint32_t(words.size() / 4));
    }
    // Data memory quadword n of VU1 (VU0 with unit 0).
    std::vector<uint32_t> quad(uint32_t n, int unit = 1)
    {
        vu& u = unit ? rig.vu1 : rig.vu0;
        return {*u.data_word(n, 0), *u.data_word(n, 1), *u.data_word(n, 2), *u.data_word(n, 3)};
    }
    // A microprogram at 0 that ends after two pairs.
    void load_ending_program(vu& u)
    {
        vu_rig_load(u, 0, {{vu_encode::lower_nop, vu_encode::upper_nop | vu_encode::e_bit},
                           {vu_encode::lower_nop, vu_encode::upper_nop}});
    }
    static void vu_rig_load(vu& u, uint32_t address, std::initializer_list<std::pair<uint32_t, uint32_t>> pairs)
    {
        for (auto [lower, upper] : pairs) {
            u.write32(address, lower);
            u.write32(address + 4, upper);
            address += 8;
        }
    }
    ps2_data_rig rig;
};

constexpr uint32_t u = 0xCCCCCCCC; // data memory before the write

constexpr uint32_t str_dir() { return dmac_chcr::str | dmac_chcr::dir; }

TEST_F(vif_test, unpack_formats)
{
    struct unpack_case {
        const char* what;
        uint32_t code;
        std::vector<uint32_t> data;
        std::vector<std::vector<uint32_t>> want; // quadwords from 0
    };
    const unpack_case cases[] = {
        {"S-32", unpack(0, 0, 2, 0), {7, 8}, {{7, 7, 7, 7}, {8, 8, 8, 8}}},
        {"S-16 sign-extended", unpack(0, 1, 2, 0), {0x80017FFF}, {{0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}, {0xFFFF8001, 0xFFFF8001, 0xFFFF8001, 0xFFFF8001}}},
        {"S-16 zero-extended", unpack(0, 1, 1, 0, true), {0x80018001}, {{0x8001, 0x8001, 0x8001, 0x8001}}},
        {"S-8 drops the rest of its word", unpack(0, 2, 3, 0), {0x7F0302FF}, {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {2, 2, 2, 2}, {3, 3, 3, 3}}},
        {"V2-8 takes one word for one vector", unpack(1, 2, 1, 0, true), {0x44332281}, {{0x81, 0x22, u, u}}},
        {"V2-32", unpack(1, 0, 1, 0), {5, 6}, {{5, 6, u, u}}},
        {"V3-16", unpack(2, 1, 1, 0), {0xFFFE0001, 0x0003}, {{1, 0xFFFFFFFE, 3, u}}},
        {"V3-32 vectors across words", unpack(2, 0, 2, 0), {1, 2, 3, 4, 5, 6}, {{1, 2, 3, u}, {4, 5, 6, u}}},
        {"V4-8", unpack(3, 2, 1, 0), {0x04FF0201}, {{1, 2, 0xFFFFFFFF, 4}}},
        {"V4-16 zero-extended", unpack(3, 1, 1, 0, true), {0x80000001, 0xFFFF0003}, {{1, 0x8000, 3, 0xFFFF}}},
        {"V4-32", unpack(3, 0, 1, 0), {9, 10, 11, 12}, {{9, 10, 11, 12}}},
        {"V4-5 of 0xFFFF", unpack(3, 3, 1, 0), {0x1234FFFF}, {{0xF8, 0xF8, 0xF8, 0x80}}},
        {"V4-5 two vectors a word", unpack(3, 3, 2, 0), {0x0421801F}, {{0xF8, 0, 0, 0x80}, {8, 8, 8, 0}}},
        {"at ADDR", unpack(0, 0, 1, 3), {7}, {{u, u, u, u}, {u, u, u, u}, {u, u, u, u}, {7, 7, 7, 7}}},
    };
    for (const unpack_case& c : cases) {
        std::fill(rig.block1.begin() + 16384, rig.block1.end(), 0xCC);
        std::vector<uint32_t> words = {stcycl(1, 1), c.code};
        words.insert(words.end(), c.data.begin(), c.data.end());
        words.push_back(mark(0x99)); // decoded as a code once the UNPACK has ended
        rig.vif1.regs[vif_reg::mark] = 0;
        EXPECT_EQ(send(rig.vif1, words), (words.size() + 3) / 4) << c.what;
        for (size_t n = 0; n < c.want.size(); n++)
            EXPECT_EQ(quad(uint32_t(n)), c.want[n]) << c.what << " quadword " << n;
        EXPECT_EQ(rig.vif1.regs[vif_reg::mark], 0x99u) << c.what;
        EXPECT_EQ(rig.vif1.decoder_state, vif_state::idle) << c.what;
    }
}

TEST_F(vif_test, cycle_filling_and_skipping)
{
    std::fill(rig.block1.begin() + 16384, rig.block1.end(), 0xCC);
    // CL 2, WL 4: the third vector fills positions 2 and 3 under MASK, then
    // lands normally at position 0 of the next block; NUM counts every write.
    // Row 2's mask: x data, y row, z column, w nothing; row 3 all data.
    uint32_t mask = (0u | 1u << 2 | 2u << 4 | 3u << 6) << 16;
    send(rig.vif1, {stmask, mask, strow, 100, 101, 102, 103, stcol, 200, 201, 202, 203, stcycl(2, 4),
                    unpack(0, 0, 5, 0), 1, 2, 3});
    EXPECT_EQ(quad(0), (std::vector<uint32_t>{1, 1, 1, 1}));
    EXPECT_EQ(quad(1), (std::vector<uint32_t>{2, 2, 2, 2}));
    EXPECT_EQ(quad(2), (std::vector<uint32_t>{3, 101, 202, u}));
    EXPECT_EQ(quad(3), (std::vector<uint32_t>{3, 3, 3, 3}));
    EXPECT_EQ(quad(4), (std::vector<uint32_t>{3, 3, 3, 3}));
    EXPECT_EQ(quad(5), (std::vector<uint32_t>{u, u, u, u}));
    EXPECT_EQ(rig.vif1.decoder_state, vif_state::idle);

    // CL 4, WL 2: vector n at (n / 2) x 4 + n mod 2.
    std::fill(rig.block1.begin() + 16384, rig.block1.end(), 0xCC);
    send(rig.vif1, {stcycl(4, 2), unpack(0, 0, 4, 0), 1, 2, 3, 4});
    EXPECT_EQ(quad(0)[0], 1u);
    EXPECT_EQ(quad(1)[0], 2u);
    EXPECT_EQ(quad(2)[0], u);
    EXPECT_EQ(quad(4)[0], 3u);
    EXPECT_EQ(quad(5)[0], 4u);

    // The m bit masks normal writes with row 0's bits.
    send(rig.vif1, {stcycl(1, 1), stmask, 1u << 2 | 3u << 6, unpack(3, 0, 1, 8, false, true), 5, 6, 7, 8});
    EXPECT_EQ(quad(8), (std::vector<uint32_t>{5, 101, 7, u}));
}

TEST_F(vif_test, offset_and_difference_modes)
{
    send(rig.vif1, {stcycl(1, 1), strow, 10, 20, 30, 40, stmod(1), unpack(3, 0, 1, 0), 1, 2, 3, 4});
    EXPECT_EQ(quad(0), (std::vector<uint32_t>{11, 22, 33, 44}));
    EXPECT_EQ(rig.vif1.regs[vif_reg::r0], 10u);
    send(rig.vif1, {strow, 0, 0, 0, 0, stmod(2), unpack(3, 0, 2, 0), 5, 5, 5, 5, 5, 5, 5, 5});
    EXPECT_EQ(quad(0), (std::vector<uint32_t>{5, 5, 5, 5}));
    EXPECT_EQ(quad(1), (std::vector<uint32_t>{10, 10, 10, 10}));
    EXPECT_EQ(rig.vif1.regs[vif_reg::r0 + 3], 10u);
}

TEST_F(vif_test, mpg_direct_and_unit_memories)
{
    // MPG NUM 0 loads 256 instructions at IMM x 8.
    std::vector<uint32_t> words = {mpg(0, 0x100)};
    for (uint32_t k = 0; k < 512; k++)
        words.push_back(0x1000 + k);
    words.push_back(mark(1));
    send(rig.vif1, words);
    EXPECT_EQ(rig.vu1.read32(0x100), 0x1000u);
    EXPECT_EQ(rig.vu1.read32(0x100 + 511 * 4), 0x1000u + 511);
    EXPECT_EQ(rig.vif1.regs[vif_reg::mark], 1u);

    // A VIF0 UNPACK at ADDR 0 writes VU0's data memory, not its micro memory.
    send(rig.vif0, {stcycl(1, 1), unpack(0, 0, 1, 0), 0x55});
    EXPECT_EQ(quad(0, 0)[0], 0x55u);
    EXPECT_EQ(rig.vu0.read32(0), 0u);
    // Addresses wrap within one memory.
    send(rig.vif0, {unpack(0, 0, 1, 0x3FF), 0x66});
    EXPECT_EQ(quad(255, 0)[0], 0x66u);

    // DIRECT IMM 0 forwards 65,536 quadwords to the GIF as path 2.
    std::vector<uint64_t> packet;
    for (uint32_t k = 0; k < 65536; k++) {
        if (k % 32768 == 0)
            push_gif_tag(packet, {.nloop = 32767});
        else
            push_ad(packet, gs_reg::clamp_1, k);
    }
    std::vector<uint32_t> stream = {nop, nop, nop, direct(0)};
    stream.resize(4 + packet.size() * 2);
    std::memcpy(stream.data() + 4, packet.data(), packet.size() * 8);
    send(rig.vif1, stream);
    EXPECT_EQ(rig.gs.general[gs_reg::clamp_1], 65535u);
    EXPECT_EQ(rig.vif1.decoder_state, vif_state::idle);
    EXPECT_EQ(rig.gif_unit.pos, 0u);

    // MSKPATH3 sets the GIF's M3R.
    send(rig.vif1, {mskpath3});
    EXPECT_TRUE(rig.gif_unit.regs[2] & gif_stat::m3r);
}

TEST_F(vif_test, mscal_waits_for_the_vu_and_the_ring_drains_after_it)
{
    load_ending_program(rig.vu1);
    // The whole block fits into the ring: the channel ends at once, and the
    // words left waiting still run when the microprogram ends.
    std::vector<uint32_t> block = {mscal(0), mscal(0), mark(0x42), nop, nop, nop, nop, nop, unpack(0, 0, 1, 2), 0x77, nop, nop};
    rig.put(0x1000, block);
    rig.set(1, dreg::madr, 0x1000);
    rig.set(1, dreg::qwc, 3);
    rig.set(1, dreg::chcr, str_dir());
    EXPECT_TRUE(vu_is_running(rig.vu1));
    EXPECT_EQ(rig.reg(1, dreg::chcr) & dmac_chcr::str, 0u);
    EXPECT_EQ(rig.vif1.ring_count, 11u);
    EXPECT_EQ(rig.vif1.regs[vif_reg::stat] >> 24 & 0x1F, 3u);
    EXPECT_TRUE(rig.vif1.regs[vif_reg::stat] & vif_stat::vew);
    vu_run(rig.vu1, 100);
    EXPECT_EQ(rig.vif1.regs[vif_reg::mark], 0x42u);
    EXPECT_EQ(quad(2)[0], 0x77u);
    EXPECT_EQ(rig.vif1.ring_count, 0u);
    EXPECT_EQ(rig.vif1.regs[vif_reg::stat] >> 24 & 0x1F, 0u);
    EXPECT_TRUE(vu_is_running(rig.vu1)); // the second MSCAL started it again
    vu_run(rig.vu1, 100);
    EXPECT_FALSE(rig.vif1.regs[vif_reg::stat] & vif_stat::vew);

    // A block larger than the ring stalls the channel; the end of the
    // microprogram drains the ring and restarts the channel.
    block = {mscal(0), mscal(0), nop, nop};
    for (int k = 0; k < 24; k++)
        block.insert(block.end(), {nop, nop, nop, nop});
    block.insert(block.end(), {mark(0x43), nop, nop, nop});
    rig.put(0x2000, block);
    rig.set(1, dreg::madr, 0x2000);
    rig.set(1, dreg::qwc, uint32_t(block.size() / 4));
    rig.set(1, dreg::chcr, str_dir());
    EXPECT_TRUE(rig.reg(1, dreg::chcr) & dmac_chcr::str);
    EXPECT_EQ(rig.reg(1, dreg::qwc), 26u - 16u);
    EXPECT_EQ(rig.vif1.regs[vif_reg::stat] >> 24 & 0x1F, 16u);
    vu_run(rig.vu1, 100);
    EXPECT_EQ(rig.reg(1, dreg::chcr) & dmac_chcr::str, 0u);
    EXPECT_EQ(rig.vif1.regs[vif_reg::mark], 0x43u);
    EXPECT_EQ(rig.dmac.stat & 2, 2u);
}

TEST_F(vif_test, vif1_double_buffer)
{
    load_ending_program(rig.vu1);
    send(rig.vif1, {base(0x100), offset(0x80), itop(0x12), mscal(0)});
    EXPECT_EQ(rig.vif1.regs[vif_reg::top], 0x100u);
    EXPECT_EQ(rig.vif1.regs[vif_reg::tops], 0x180u);
    EXPECT_TRUE(rig.vif1.regs[vif_reg::stat] & vif_stat::dbf);
    EXPECT_EQ(rig.vif1.xitop(), 0x12u);
    vu_run(rig.vu1, 100);
    send(rig.vif1, {mscal(0)});
    EXPECT_EQ(rig.vif1.xtop(), 0x180u);
    EXPECT_EQ(rig.vif1.regs[vif_reg::tops], 0x100u);
    EXPECT_FALSE(rig.vif1.regs[vif_reg::stat] & vif_stat::dbf);
    vu_run(rig.vu1, 100);
    // UNPACK with FLG adds TOPS.
    send(rig.vif1, {stcycl(1, 1), unpack(0, 0, 1, 2, false, false, true), 9});
    EXPECT_EQ(quad(0x102)[0], 9u);
    // VIF0 has no double buffer.
    load_ending_program(rig.vu0);
    send(rig.vif0, {base(0x100), offset(0x80), mscal(0)});
    EXPECT_EQ(rig.vif0.regs[vif_reg::top], 0u);
    EXPECT_FALSE(rig.vif0.regs[vif_reg::stat] & vif_stat::dbf);
}

TEST_F(vif_test, microprogram_starts_hold_the_vu_when_asked)
{
    static int held;
    held = -1;
    rig.vif1.request_break = [](int processor) { held = processor; };
    load_ending_program(rig.vu1);
    send(rig.vif1, {mscal(0)});
    EXPECT_EQ(held, -1);
    vu_run(rig.vu1, 100);
    rig.vif1.break_on_run = true;
    send(rig.vif1, {mscal(0)});
    EXPECT_EQ(held, 3);
    vu_run(rig.vu1, 100);
    rig.vif1.break_on_run = false;
    held = -1;
    rig.vif1.break_at_start = true; // "-V"
    send(rig.vif1, {mscal(0)});
    EXPECT_EQ(held, 3);
}

TEST_F(vif_test, registers_and_the_state_chunks)
{
    rig.vif1.write32(0x10003C10, 0xFFFF); // FBRST only stores
    EXPECT_EQ(rig.vif1.read32(0x10003C10), 0xFFFFu);
    for (uint32_t a : {0x10003D80u, 0x10003DF0u, 0x10003F80u}) {
        rig.vif1.write32(a, 1);
        EXPECT_EQ(rig.vif1.read32(a), 0u) << std::hex << a;
    }
    EXPECT_EQ(rig.vif1.read32(0x10003E00), 0u);
    EXPECT_EQ(rig.vif1.read32(0x10003E10), 0xFFFFu); // the mirror of FBRST

    load_ending_program(rig.vu1);
    send(rig.vif1, {mscal(0), mscal(0), strow, 1, 2}); // left in the ring
    rig.vu1.regs.vf[3][1] = 0x1234;
    mem_outfile file;
    {
        chunk_outfile out(&file);
        rig.vif1.save_state(out);
    }
    std::vector<uint8_t> bytes(file.start, file.start + file.tell());
    auto load = [&](const std::vector<uint8_t>& b, vif& into) {
        for (state_pass pass : {state_pass::check, state_pass::apply}) {
            mem_infile in_file(b.data(), b.size());
            chunk_infile in(&in_file);
            for (uint32_t t; (t = in.open_chunk()) != no_chunk; in.close_chunk())
                if (into.load_state(t, in, pass) != chunk_result::accepted)
                    return false;
        }
        return true;
    };
    ps2_data_rig other;
    ASSERT_TRUE(load(bytes, other.vif1));
    EXPECT_EQ(other.vif1.ring_count, rig.vif1.ring_count);
    EXPECT_EQ(other.vif1.ring[1], mscal(0));
    EXPECT_EQ(other.vu1.regs.vf[3][1], 0x1234u);
    EXPECT_EQ(other.vu1.read32(4), vu_encode::upper_nop | vu_encode::e_bit);
    // The VF1 chunk: 12 bytes of header after the 4-byte magic; the decoder
    // state is its fourth word, the ring read index follows the ring.
    struct damage {
        size_t offset;
        uint32_t value;
    };
    for (damage d : {damage{16 + 12, 7}, damage{16 + 28, 4}, damage{16 + 404, 64}, damage{16 + 412, 65}}) {
        std::vector<uint8_t> bad = bytes;
        std::memcpy(bad.data() + d.offset, &d.value, 4);
        ps2_data_rig third;
        EXPECT_FALSE(load(bad, third.vif1)) << d.offset;
        EXPECT_EQ(third.vif1.ring_count, 0u);
    }
}

} // namespace
