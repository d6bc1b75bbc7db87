/*
 * Checks the registers shared by the EE and the IOP, where the address of an access tells the
 * device which side made it. The flag words treat a write differently for each side, the other
 * words simply store, and the control word pairs bits that finished DMA channels clear.
 */
#include "ps2/sif.h"

#include "ps2/device_chunk.h"

#include <gtest/gtest.h>

namespace {

// The same register as each side's bus hands it to the device.
constexpr uint32_t ee(uint32_t offset) { return 0x1000F200 + offset; }
constexpr uint32_t ee_via_iop_map(uint32_t offset) { return 0x1D000000 + offset; }
constexpr uint32_t iop(uint32_t offset) { return 0x05000000 + offset; }

// Word 0x20 has its bits set by EE writes and cleared by IOP writes; word 0x30 works the other way
// round. Setting adds to what is there, so 0x6 and then 0x1 read as 0x7.
TEST(sif, flag_words_act_by_the_writing_side)
{
    sif s;
    s.write32(ee(0x20), 0x10000);
    EXPECT_EQ(s.read32(iop(0x20)), 0x10000u);
    s.write32(iop(0x20), 0x10000);
    EXPECT_EQ(s.read32(ee(0x20)), 0u);
    s.write32(ee_via_iop_map(0x20), 0x3);
    EXPECT_EQ(s.read32(ee(0x20)), 0x3u) << "the EE's copy of the IOP map is still the EE";

    s.write32(iop(0x30), 0x1);
    EXPECT_EQ(s.read32(ee(0x30)), 0x1u);
    s.write32(ee(0x30), 0x1);
    EXPECT_EQ(s.read32(ee(0x30)), 0u);
    s.write32(iop(0x30), 0x6);
    s.write32(iop(0x30), 0x1);
    EXPECT_EQ(s.read32(ee_via_iop_map(0x30)), 0x7u);
}

TEST(sif, mailboxes_and_stored_words_have_no_side_rule)
{
    sif s;
    s.write32(iop(0x00), 0x12345678);
    EXPECT_EQ(s.read32(ee(0x00)), 0x12345678u);
    s.write32(ee(0x10), 0xCAFE);
    EXPECT_EQ(s.read32(iop(0x10)), 0xCAFEu);
    s.write32(ee(0x04), 0x99);
    EXPECT_EQ(s.read32(ee(0x00)), 0x99u) << "offset 0x04 stores into word 0";
    s.write32(iop(0x60), 7);
    EXPECT_EQ(s.read32(ee(0x60)), 7u);
    EXPECT_EQ(s.read16(ee(0x60)), 0u);
    // Accesses narrower than 32 bits have no effect, so the 7 stays.
    s.write16(ee(0x60), 1);
    s.write8(ee(0x60), 1);
    EXPECT_EQ(s.read32(ee(0x60)), 7u);
}

TEST(sif, ctrl_pairs_set_by_writes_and_cleared_by_channel_ends)
{
    struct {
        uint32_t value;
        // Bits 5-7 of the value appear twice, in place and 8 bits higher, over a fixed 0xF0000002:
        // 0x20 gives 0x2020 plus that base. Bits 0-4 are ignored.
        uint32_t want;
    } cases[] = {{0x20, 0xF0002022}, {0x40, 0xF0004042}, {0x80, 0xF0008082}, {0x1F, 0xF0000002}, {0xE0, 0xF000E0E2}};
    for (auto c : cases) {
        for (uint32_t side : {ee(0x40), iop(0x40)}) {
            sif s;
            s.write32(side, c.value);
            EXPECT_EQ(s.read32(ee(0x40)), c.want) << std::hex << c.value;
        }
    }
    sif s;
    s.write32(ee(0x40), 0xE0);
    // Channel n clears bits n and n + 8: ending channel 5 takes 0x2020 from 0xE0E2 and leaves
    // 0xC0C2.
    s.channel_end(5);
    EXPECT_EQ(s.read32(ee(0x40)), 0xF000C0C2u);
    s.channel_end(6);
    s.channel_end(7);
    s.channel_end(4);
    EXPECT_EQ(s.read32(ee(0x40)), 0xF0000002u);
}

TEST(sif, state_chunk)
{
    sif s;
    s.write32(ee(0x00), 1);
    s.write32(ee(0x20), 0x10);
    s.write32(iop(0xF0), 0xFFFF);
    std::vector<uint8_t> bytes = saved_chunk(s);
    EXPECT_EQ(payload_size(bytes), 80u);
    sif other;
    EXPECT_EQ(load_saved_chunk(other, bytes), chunk_result::accepted);
    EXPECT_EQ(saved_chunk(other), bytes);
    EXPECT_EQ(other.read32(ee(0xF0)), 0xFFFFu);
}

} // namespace
