/*
 * Drives the device through its mapped registers and its FIFO, then checks what that leaves in its
 * register struct. Data goes in as quadwords of two 64-bit words; a command written to cmd takes
 * its words from the ring at the read index and signals the attached interrupt controller. The
 * later tests run without a controller and cover access widths, the ring's wrap and the saved
 * state.
 */
#include "ps2/ipu.h"

#include "ps2/device_chunk.h"
#include "ps2/ee_intc.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint32_t cmd = 0x10002000, ctrl = 0x10002010, top = 0x10002030;

uint64_t table_word(const uint8_t* table, int i)
{
    uint64_t v;
    std::memcpy(&v, table + 8 * i, 8);
    return v;
}

TEST(ipu, commands_take_their_words_from_the_fifo_and_raise_line_8)
{
    ee_intc intc;
    ipu device(&intc);
    for (uint64_t i = 0; i < 16; i++)
        device.r.fifo[i] = 0xA0 + i; // what an earlier use left
    const uint64_t quads[2][2] = {{1, 2}, {3, 4}};
    device.ipu_fifo_write(1, quads[0]);
    device.ipu_fifo_write(1, quads[1]);
    EXPECT_EQ(device.r.count, 4u);
    device.write32(cmd, 0x50000000); // SETIQ into the first table
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(table_word(device.r.table[0], i), uint64_t(i + 1));
    for (int i = 4; i < 8; i++)
        EXPECT_EQ(table_word(device.r.table[0], i), 0xA0u + i) << "stale words of an empty FIFO";
    // The command took 8 words though 4 were queued, so the unsigned count wraps: 4 - 8 is
    // 0xFFFFFFFC.
    EXPECT_EQ(device.r.count, uint32_t(-4));
    EXPECT_EQ(intc.i_stat, 1u << 8);
    EXPECT_EQ(device.read64(cmd), 0u);

    struct {
        uint32_t command;
        uint32_t read_after;
    } takes[] = {{0x18000000, 8}, {0x60000000, 4}, {0x00000000, 0}, {0x70010002, 0}, {0xA0000000, 0}};
    for (auto c : takes) {
        // Back to slot 0, where the words 1, 2, 3, 4 still lie, so read_after is the number of
        // words this command takes.
        device.r.read_index = 0;
        device.write32(cmd, c.command);
        EXPECT_EQ(device.r.read_index, c.read_after) << std::hex << c.command;
    }
    EXPECT_EQ(table_word(device.r.table[1], 0), 1u) << "bit 27 chose the second table";
    EXPECT_EQ(table_word(device.r.vq_table, 3), 4u);
    EXPECT_EQ(device.r.parameter[0], 0x02u);
    EXPECT_EQ(device.r.parameter[1], 0x01u);
}

TEST(ipu, registers_of_each_width)
{
    ipu device;
    device.write32(ctrl, 0xFFFFFFFF);
    EXPECT_EQ(device.read32(ctrl), 0x07F30000u);
    EXPECT_EQ(device.read64(ctrl), 0u);
    // Writes of 16 and 64 bits leave the value set by the 32-bit write in place.
    device.write16(ctrl, 0);
    device.write64(ctrl, 0);
    EXPECT_EQ(device.read32(ctrl), 0x07F30000u);
    EXPECT_EQ(device.read32(top), 0u);
    EXPECT_EQ(device.read16(ctrl), 0u);
    // The FIFO is a ring: the 17th word overwrites the first.
    uint64_t words[18] = {};
    for (int i = 0; i < 18; i++)
        words[i] = uint64_t(i + 1);
    device.ipu_fifo_write(9, words);
    EXPECT_EQ(device.r.fifo[0], 17u);
    EXPECT_EQ(device.r.fifo[1], 18u);
    // 18 words into 16 slots: 18 - 16 = 2.
    EXPECT_EQ(device.r.write_index, 2u);
}

TEST(ipu, state_chunk)
{
    ipu device;
    const uint64_t quad[2] = {5, 6};
    device.ipu_fifo_write(1, quad);
    device.write32(cmd, 0x80110022);
    std::vector<uint8_t> bytes = saved_chunk(device);
    EXPECT_EQ(payload_size(bytes), 332u);
    ipu other;
    EXPECT_EQ(load_saved_chunk(other, bytes), chunk_result::accepted);
    EXPECT_EQ(saved_chunk(other), bytes);
    // A FIFO position past its 16 words is refused.
    bytes[16 + offsetof(ipu::registers, write_index)] = 16;
    EXPECT_EQ(load_saved_chunk(other, bytes), chunk_result::refused);
}

} // namespace
