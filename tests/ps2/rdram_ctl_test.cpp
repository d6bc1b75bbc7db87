/*
 * Checks, by direct register access, how many reads of drd answer 0x1F before it falls to 0, that
 * a saved state keeps this count, and which writes to drd clear ricm.
 */
#include "ps2/rdram_ctl.h"

#include "ps2/device_chunk.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t ricm = 0x1000F430, drd = 0x1000F440, enabler = 0x1000F520;

TEST(rdram_ctl, the_handshake_reads)
{
    rdram_ctl c;
    EXPECT_EQ(c.read32(drd), 0x1Fu);
    std::vector<uint8_t> after_one = saved_chunk(c);
    EXPECT_EQ(c.read32(drd), 0x1Fu);
    EXPECT_EQ(c.read32(drd), 0u);
    EXPECT_EQ(c.read32(drd), 0u);
    EXPECT_EQ(c.read32(enabler), 0x1201u);
    EXPECT_EQ(c.read16(enabler), 0u);
    EXPECT_EQ(c.read32(0x1000F400), 0u);
    // A state saved after the first read restores a count of one.
    rdram_ctl other;
    EXPECT_EQ(payload_size(after_one), 8u);
    EXPECT_EQ(load_saved_chunk(other, after_one), chunk_result::accepted);
    EXPECT_EQ(other.read32(drd), 0x1Fu);
    EXPECT_EQ(other.read32(drd), 0u);
}

TEST(rdram_ctl, a_command_with_bits_0_to_4_clears_ricm)
{
    rdram_ctl c;
    c.ricm = 0x1234;
    // 0x20 has bits 0-4 clear, so ricm stays. The 16-bit write of 0x1F is ignored for its width,
    // and the 32-bit 0x01 finally clears it.
    c.write32(drd, 0x20);
    EXPECT_EQ(c.read32(ricm), 0x1234u);
    c.write16(drd, 0x1F);
    EXPECT_EQ(c.read32(ricm), 0x1234u);
    c.write32(drd, 0x01);
    EXPECT_EQ(c.read32(ricm), 0u);
}

} // namespace
