/*
 * Drives SIO2 through its registers and DMA entry points, with scripted devices and with a real
 * pad and memory card behind the PS1 port object. The command list at offset 0x00 gives a port and
 * a byte count for each transfer. Bytes written to datain are exchanged with the device on that
 * port, and each reply enters a FIFO read back through dataout. The list must be in place before
 * data is sent, because bytes without a command are dropped.
 */
#include "ps2/sio2.h"

#include "core/event.h"
#include "ps1/intc.h"
#include "ps1/memory_card.h"
#include "ps1/normal_pad.h"
#include "ps1/sio.h"
#include "ps1/test_memory.h"
#include "ps2/device_chunk.h"
#include "win/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t reg(uint32_t offset) { return 0x07808200 + offset; } // as the IOP's bus hands it

// A device that answers to one address byte and replies with `base` plus the
// position of each byte after it, recording what it was sent.
struct scripted_device : sio_device {
    explicit scripted_device(uint8_t address, uint8_t base) : address(address), base(base) {}
    // Restarts the reply sequence on every address byte, matching or not, so the first reply of
    // each transfer is base itself.
    bool select(uint8_t byte) override
    {
        sent.push_back(byte);
        position = 0;
        return byte == address;
    }
    // Accepts every byte, so the count in the command list alone decides where a transfer ends.
    bool exchange(uint8_t byte, uint8_t& reply) override
    {
        sent.push_back(byte);
        reply = uint8_t(base + position++);
        return true;
    }
    void deselect() override { deselects++; }
    uint8_t address, base;
    int position = 0;
    int deselects = 0;
    std::vector<uint8_t> sent;
};

class sio2_test : public testing::Test {
protected:
    // The IOP event queue is shared by all tests, so events left over from one must not remain for
    // the next, when the devices they belong to are gone.
    void TearDown() override { event_queue_clear(iop_event_queue); }
    void send(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            device.write8(reg(sio2_reg::datain), b);
    }
    std::vector<uint8_t> answers()
    {
        std::vector<uint8_t> out;
        // Ends because each read of dataout advances fifo_read.
        while (device.fifo_read < device.fifo_length)
            out.push_back(device.read8(reg(sio2_reg::dataout)));
        return out;
    }

    // The order of these members matters: each is built from references or pointers to the ones
    // above it, and they are destroyed in reverse.
    test_memory mem;
    intc interrupts{mem.processor};
    sio port{&interrupts};
    sio2 device{&port, &interrupts, &mem.processor};
};

TEST_F(sio2_test, the_command_list_chooses_port_and_length)
{
    scripted_device a(0x01, 0x10), b(0x01, 0x20);
    sio_plug(0, port, &a);
    sio_plug(1, port, &b);
    // Bits 8 and up hold the byte count and the low bits the port: 0x500 is 5 bytes on port 0, and
    // 0x301 below is 3 bytes on port 1.
    device.write32(reg(0x00), 0x00000500);
    device.write32(reg(0x04), 0x00000301);
    // A reset returns to the first command but keeps the list, so it may follow the writes above.
    device.write32(reg(sio2_reg::ctrl), 0); // reset
    EXPECT_EQ(device.read32(reg(sio2_reg::recv1)), sio2_reg::recv1_idle);
    send({0x01, 2, 3, 4, 5, 0x01, 7, 8, 9});
    EXPECT_EQ(a.sent, (std::vector<uint8_t>{0x01, 2, 3, 4, 5}));
    EXPECT_EQ(b.sent, (std::vector<uint8_t>{0x01, 7, 8})) << "the ninth byte is dropped";
    EXPECT_EQ(device.read32(reg(sio2_reg::recv1)), sio2_reg::recv1_answered);
    std::vector<uint8_t> got = answers();
    // The address bytes are answered too, so the replies of a begin at index 1 and those of b at
    // index 6, after its address at index 5.
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[1], 0x10);
    EXPECT_EQ(got[4], 0x13);
    EXPECT_EQ(got[6], 0x20);
    EXPECT_EQ(device.read8(reg(sio2_reg::dataout)), 0u) << "after the last answer";
    // The extra read returned 0 and did not move the read position past the end.
    EXPECT_EQ(device.fifo_read, 8u);
}

TEST_F(sio2_test, without_a_command_or_a_device)
{
    send({1, 2, 3});
    EXPECT_EQ(device.fifo_length, 0u) << "SEND3[0] = 0: every byte dropped";
    device.write32(reg(0x00), 0x00000200);
    send({0x01, 0x42});
    EXPECT_EQ(device.read32(reg(sio2_reg::recv1)), sio2_reg::recv1_idle) << "nothing plugged";
    // Each byte of a command yields an answer even when no device replies.
    EXPECT_EQ(device.fifo_length, 2u);
}

TEST_F(sio2_test, ctrl_start_raises_line_17_and_a_reset_deselects)
{
    scripted_device a(0x01, 0);
    sio_plug(0, port, &a);
    device.write32(reg(0x00), 0x00000400);
    // Two of four bytes, so the transfer is still open and the device stays selected.
    send({0x01, 1});
    EXPECT_EQ(port.selected, &a);
    device.write32(reg(sio2_reg::ctrl), 0x0C1);
    // Bit 0 is the start bit: it raises the interrupt and is not kept. Writing the same value
    // without it, as below, is a reset.
    EXPECT_EQ(device.read32(reg(sio2_reg::ctrl)), 0x0C0u);
    EXPECT_TRUE(interrupts.i_stat & (1u << 17));
    device.write32(reg(sio2_reg::ctrl), 0x0C0);
    EXPECT_EQ(port.selected, nullptr);
    EXPECT_GE(a.deselects, 1);
    EXPECT_EQ(device.fifo_length, 0u);
    EXPECT_EQ(device.send3_index, 0u);
    EXPECT_EQ(device.read32(reg(sio2_reg::recv1)), sio2_reg::recv1_idle);
    // Offset 0x84 is no register; 16-bit accesses do nothing.
    device.write32(reg(0x84), 5);
    device.write16(reg(0x00), 5);
    EXPECT_EQ(device.read32(reg(0x84)), 0u);
    EXPECT_EQ(device.read32(reg(0x00)), 0x400u);
}

TEST_F(sio2_test, the_fifo_keeps_1024_answers)
{
    scripted_device a(0x01, 0);
    sio_plug(0, port, &a);
    for (int i = 0; i < 3; i++)
        device.write32(reg(4 * i), 0x1FF00); // 511 bytes each
    // Positions 0, 511 and 1022 begin the three commands, so they must carry the address byte for
    // the device to be selected again.
    for (int i = 0; i < 1025; i++)
        device.write8(reg(sio2_reg::datain), i == 0 || i == 511 || i == 1022 ? 0x01 : 0x55);
    EXPECT_EQ(device.fifo_length, 1024u);
    EXPECT_EQ(a.sent.size(), 1025u) << "the 1025th byte is still exchanged";
}

// DMA channel 11 sends from IOP memory, channel 12 answers into it; both stop
// at the end of the region that holds MADR, and the answers written are
// reported to the code cache.
TEST_F(sio2_test, dma_in_and_out_within_their_region)
{
    scripted_device a(0x01, 0x30);
    sio_plug(0, port, &a);
    device.write32(reg(0x00), 0x00000800);
    const uint8_t command[8] = {0x01, 1, 2, 3, 4, 5, 6, 7};
    mem.put(0x100, command, 8);
    // The high half of the word counts blocks and the low half the words in each: 1 * 2 * 4 bytes
    // is 8.
    device.sio2_dma_in(0x00010002, 0x100); // 1 block of 2 words
    EXPECT_EQ(a.sent.size(), 8u);
    device.sio2_dma_out(0x00010003, 0x200); // 12 bytes: 8 answers, then zeros
    // The answer to the address byte is at 0x200, so the first scripted reply comes one byte
    // later.
    EXPECT_EQ(mem.ram[0x201], 0x30);
    EXPECT_EQ(mem.ram[0x207], 0x36);
    EXPECT_EQ(mem.ram[0x208], 0x00);
    ASSERT_FALSE(mem.processor.written.empty());
    // The reported range excludes its end and covers all 12 bytes written, the zeros included.
    EXPECT_EQ(mem.processor.written.back(), (std::pair<uint32_t, uint32_t>{0x200, 0x20C}));
    // A count far past IOP RAM stops at its end (the 8 MB of mirrors).
    mem.processor.written.clear();
    // 65535 blocks of 65535 words are more bytes than 32 bits can count. From 0x7FFF00 only 0x100
    // bytes remain before 0x800000.
    device.sio2_dma_out(0xFFFFFFFF, 0x7FFF00);
    uint64_t total = 0;
    // Summed, because the write may be reported in several pieces.
    for (auto [start, end] : mem.processor.written)
        total += end - start;
    EXPECT_EQ(total, 0x100u);
    device.sio2_dma_in(0xFFFFFFFF, 0x1F000000); // no memory there
}

// The PS1 pads and memory cards answer through SIO2: a pad read and a card
// read, one after the other on port 0.
TEST_F(sio2_test, a_pad_and_a_card_through_sio2)
{
    binding_table bindings;
    std::memset(bindings, 0xFF, sizeof bindings);
    normal_pad pad(bindings);
    pad.buttons = 0xFFFE;
    temp_dir dir;
    testing::internal::CaptureStdout();
    std::unique_ptr<memory_card> card(memory_card::open(dir.file("card.mcr")));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(card);
    // Both devices share port 0, and the first byte of a transfer selects between them: 0x01 for
    // the pad, 0x81 for the card.
    sio_plug(0, port, &pad);
    sio_plug(0, port, card.get());
    device.write32(reg(0x00), 5u << 8);
    device.write32(reg(0x04), 140u << 8);
    device.write32(reg(sio2_reg::ctrl), 0);
    send({0x01, 0x42, 0x00, 0x00, 0x00});
    // A card read takes 140 bytes in all. After 0x81 and 'R' the rest are zeros, which also makes
    // the sector number 0.
    std::vector<uint8_t> read(140, 0);
    read[0] = 0x81;
    read[1] = 'R';
    for (uint8_t b : read)
        device.write8(reg(sio2_reg::datain), b);
    device.write32(reg(sio2_reg::ctrl), 1);
    std::vector<uint8_t> got = answers();
    // 5 pad answers and 140 card answers, so the card's begin at index 5.
    ASSERT_EQ(got.size(), 145u);
    EXPECT_EQ(got[1], 0x41) << "a normal pad";
    EXPECT_EQ(got[2], 0x5A);
    // The buttons word 0xFFFE arrives low byte first.
    EXPECT_EQ(got[3], 0xFE);
    EXPECT_EQ(got[4], 0xFF);
    EXPECT_EQ(got[5 + 3], 0x5D);
    EXPECT_EQ(got.back(), 'G') << "the card's read ends well";
    sio_unplug(0, port, &pad);
    sio_unplug(0, port, card.get());
}

TEST_F(sio2_test, state_chunk)
{
    scripted_device a(0x01, 0x40);
    sio_plug(0, port, &a);
    device.write32(reg(0x00), 0x00000600);
    // Three of six bytes, so the state is saved in the middle of a command and remaining is 3.
    send({0x01, 1, 2});
    std::vector<uint8_t> bytes = saved_chunk(device);
    EXPECT_EQ(payload_size(bytes), 1172u);
    sio2 other(&port, &interrupts, &mem.processor);
    EXPECT_EQ(load_saved_chunk(other, bytes), chunk_result::accepted);
    EXPECT_EQ(saved_chunk(other), bytes);
    EXPECT_EQ(other.remaining, 3u);
    // Skips 16 bytes that precede the payload, then 132 bytes and the 1024-byte FIFO. The last 16
    // bytes of the 1172-byte payload are four words, of which those at 0, 4 and 12 are damaged in
    // turn.
    size_t positions = 16 + 132 + 1024;
    for (size_t field : {0, 4, 12}) {
        std::vector<uint8_t> bad = bytes;
        // Setting the second byte of a little-endian word makes it at least 0x1000, beyond the
        // FIFO's 1024 bytes. Loading must refuse it rather than keep it as a position.
        bad[positions + field + 1] = 0x10; // 4096 or more
        EXPECT_EQ(load_saved_chunk(other, bad), chunk_result::refused) << field;
    }
}

} // namespace
