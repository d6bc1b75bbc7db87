/*
 * Drives the SPU2 register file and the one-word ICFG register through bus reads and writes, then
 * saves each as a state chunk and loads it into a second object. The tests build their own
 * objects, so none depends on another's writes.
 */
#include "ps2/spu2_regs.h"

#include "ps2/device_chunk.h"
#include "ps2/icfg.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t spu2(uint32_t offset) { return 0x07900000 + offset; } // as the IOP's bus hands it

// Nothing is written first. Core 1's registers start at 0x400 with 0x10 between voices, so 0x43A,
// the fourth voice, answers 4, while core 0's 0x00A reads 0.
TEST(spu2_regs, core_1_voices_answer_their_numbers)
{
    spu2_regs r;
    EXPECT_EQ(r.read16(spu2(0x40A)), 1u);
    EXPECT_EQ(r.read16(spu2(0x41A)), 2u);
    EXPECT_EQ(r.read16(spu2(0x42A)), 3u);
    EXPECT_EQ(r.read16(spu2(0x43A)), 4u);
    EXPECT_EQ(r.read16(spu2(0x00A)), 0u);
}

TEST(spu2_regs, attr_bit_15_resets_the_core_status)
{
    struct {
        uint32_t attr, status;
    } cores[] = {{0x19A, 0x344}, {0x59A, 0x744}};
    for (auto c : cores) {
        spu2_regs r;
        r.write32(spu2(c.status), 0xFFFFFFFF);
        r.write16(spu2(c.attr), 0x8000);
        EXPECT_EQ(r.read16(spu2(c.attr)), 0u);
        EXPECT_EQ(r.read32(spu2(c.status)), 0u);
        r.write16(spu2(c.attr), 0x0031);
        // Bit 10 of the offset picks the core: 0x19A gives 0 and 0x59A gives 1. The finished DMA
        // takes 0x0030 out of the 0x0031 just written.
        r.dma_done(c.attr >> 10);
        EXPECT_EQ(r.read16(spu2(c.attr)), 0x0001u);
        EXPECT_EQ(r.read16(spu2(c.status)), 0x0080u);
    }
}

TEST(spu2_regs, accesses_of_each_width_stay_inside_the_file)
{
    spu2_regs r;
    r.write32(spu2(0x100), 0x12345678);
    EXPECT_EQ(r.read16(spu2(0x100)), 0x5678u);
    EXPECT_EQ(r.read16(spu2(0x102)), 0x1234u);
    EXPECT_EQ(r.read64(spu2(0x100)), 0x12345678u) << "two words";
    // Byte accesses do not reach the file: the write changes nothing and the read gives 0,
    // although 0x78 is stored there.
    r.write8(spu2(0x100), 0);
    EXPECT_EQ(r.read8(spu2(0x100)), 0u);
    EXPECT_EQ(r.read32(spu2(0x100)), 0x12345678u);
    // The last register: a word there keeps to the file's end.
    r.write32(spu2(0x7FE), 0xAABBCCDD);
    EXPECT_EQ(r.read16(spu2(0x7FE)), 0xCCDDu);
    EXPECT_EQ(r.read32(spu2(0x7FE)), 0xCCDDu);
    // The bytes 0x44, 0x33 and 0x22 fill 0x7FD to 0x7FF, and 0x11 is dropped past the end.
    r.write32(spu2(0x7FD), 0x11223344);
    EXPECT_EQ(r.read32(spu2(0x7FD)), 0x00223344u);
    EXPECT_EQ(r.read16(spu2(0x7FE)), 0x2233u);
}

TEST(spu2_regs, state_chunk)
{
    spu2_regs r;
    r.write16(spu2(0x222), 0x4242);
    std::vector<uint8_t> bytes = saved_chunk(r);
    EXPECT_EQ(payload_size(bytes), 2048u);
    spu2_regs other;
    other.write16(spu2(0x222), 1);
    EXPECT_EQ(load_saved_chunk(other, bytes), chunk_result::accepted);
    EXPECT_EQ(other.read16(spu2(0x222)), 0x4242u);
}

TEST(icfg, reads_0_whatever_was_written)
{
    icfg c;
    c.write32(0x07801450, 0xFFFFFFFF);
    EXPECT_EQ(c.read32(0x07801450), 0u);
    c.word = 7; // as a state may hold it
    EXPECT_EQ(c.read32(0x1F801450), 7u);
    EXPECT_EQ(c.read32(0x1F801454), 0u);
    std::vector<uint8_t> bytes = saved_chunk(c);
    EXPECT_EQ(payload_size(bytes), 4u);
    icfg other;
    EXPECT_EQ(load_saved_chunk(other, bytes), chunk_result::accepted);
    EXPECT_EQ(other.word, 7u);
}

} // namespace
