/*
 * Exchanges each byte sent to the controller with the serial port at once and queues the answers
 * until they are read. Byte writes and DMA input both end in sio2_transfer_byte, which walks the
 * SEND3 entries stored in words; byte reads and DMA output both pop through take_answer. An entry
 * is looked up when its first byte arrives, so the list must be stored before the data. A CTRL
 * write without bit 0 rewinds the list and empties the FIFO, while one with bit 0 only raises the
 * interrupt, since no exchange waits for it.
 */
#include "ps2/sio2.h"

#include "cpu/cpu.h"
#include "ps1/dma_memory.h"
#include "ps1/intc.h"
#include "ps1/sio.h"
#include "ps2/chunk_room.h"

#include <cstring>

namespace {

constexpr int sio2_line = 17;
// The PS1 serial port's data and control registers.
constexpr uint32_t sio_data = 0x1F801040;
constexpr uint32_t sio_control_reg = 0x1F80104A;

// An address below 0x8200 wraps to a huge offset, so the callers' upper limit alone rejects it.
// 0x1F808268 gives 0x68, which is CTRL.
uint32_t offset_of(uint32_t address)
{
    return (address & 0xFFFF) - 0x8200;
}

} // namespace

sio2::sio2(sio* port, intc* interrupts, cpu* memory) : port(port), interrupts(interrupts), memory(memory)
{
    words[sio2_reg::recv1 / 4] = sio2_reg::recv1_idle;
}

uint32_t sio2::read32(uint32_t address)
{
    uint32_t offset = offset_of(address);
    // Offset 0x80 selects words[32], the last element of the array.
    return offset <= 0x80 ? words[offset / 4] : 0;
}

uint8_t sio2::read8(uint32_t address)
{
    return offset_of(address) == sio2_reg::dataout ? take_answer() : 0;
}

void sio2::write8(uint32_t address, uint8_t value)
{
    if (offset_of(address) == sio2_reg::datain)
        sio2_transfer_byte(value);
}

void sio2::write32(uint32_t address, uint32_t value)
{
    // Offset 0x84 and beyond are no registers.
    uint32_t offset = offset_of(address);
    if (offset > 0x80)
        return;
    words[offset / 4] = value;
    if (offset != sio2_reg::ctrl)
        return;
    if (value & 1) {
        // The start bit reads back as 0 straight away, because there is no transfer in progress to
        // report.
        words[sio2_reg::ctrl / 4] &= ~1u;
        if (interrupts)
            intc_raise(*interrupts, sio2_line);
    } else {
        reset_transfer();
    }
}

void sio2::reset_transfer()
{
    // The FIFO positions do not wrap as bytes come and go, so apart from a state load only this
    // makes room again after 1024 answers.
    send3_index = remaining = fifo_read = fifo_length = 0;
    if (port)
        port->end_selection();
    words[sio2_reg::recv1 / 4] = sio2_reg::recv1_idle;
}

// Every command starts a new exchange on its port: /CS goes up and down
// again, so that its first byte is an address byte even when the command
// before it used the same port.
void sio2::select_port(int n)
{
    if (!port)
        return;
    port->write16(sio_control_reg, 0);
    port->write16(sio_control_reg, uint16_t(sio_control::select_line | (n << 13)));
}

void sio2::sio2_transfer_byte(uint8_t byte)
{
    if (remaining == 0) {
        // After the sixteenth entry the index is 16, which is treated like an empty entry instead
        // of reading on into the other registers.
        uint32_t entry = send3_index < 16 ? words[send3_index] : 0;
        if (entry == 0)
            return; // no command: the byte is dropped
        // An entry of 0x0501 means five bytes on port 1: bits 8-16 hold the length and bit 0 the
        // port.
        remaining = (entry >> 8) & 0x1FF;
        select_port(int(entry & 1));
    }
    if (remaining == 0)
        return;
    remaining--;
    if (port) {
        port->write8(sio_data, byte);
        if (port->selected)
            words[sio2_reg::recv1 / 4] = sio2_reg::recv1_answered;
        // A full FIFO leaves the answer unread.
        if (fifo_length < fifo_size)
            fifo[fifo_length++] = port->read8(sio_data);
    }
    // The next byte then loads the following entry and selects its port afresh.
    if (remaining == 0)
        send3_index++;
}

uint8_t sio2::take_answer()
{
    return fifo_read < fifo_length ? fifo[fifo_read++] : 0;
}

void sio2::sio2_dma_in(uint32_t bcr, uint32_t madr)
{
    if (!memory)
        return;
    // The product needs 64 bits, as two full 16-bit counts times 4 exceed 32 bits. A BCR of
    // 0x00020010 gives 2 x 16 x 4 = 128 bytes.
    uint64_t bytes = uint64_t(bcr >> 16) * (bcr & 0xFFFF) * 4;
    for_each_guest_span(*memory, madr, bytes, [&](const guest_span& span) {
        for (uint32_t i = 0; i < span.length; i++)
            sio2_transfer_byte(span.host[i]);
    });
}

void sio2::sio2_dma_out(uint32_t bcr, uint32_t madr)
{
    if (!memory)
        return;
    uint64_t bytes = uint64_t(bcr >> 16) * (bcr & 0xFFFF) * 4;
    for_each_guest_span(*memory, madr, bytes, [&](const guest_span& span) {
        // Once the FIFO is exhausted, take_answer supplies zeros, so the whole span is
        // overwritten.
        for (uint32_t i = 0; i < span.length; i++)
            span.host[i] = take_answer();
        // Compiled code over the answers goes.
        invalidate_code_range(*memory, span.address, span.address + span.length);
    });
}

void sio2::save_state(chunk_outfile& out)
{
    out.open_chunk(sio2_tag);
    out.write(words, sizeof words);
    out.write(fifo, sizeof fifo);
    out.write32(fifo_length);
    out.write32(fifo_read);
    out.write32(remaining);
    out.write32(send3_index);
    out.close_chunk();
}

chunk_result sio2::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != sio2_tag)
        return chunk_result::not_mine;
    uint32_t loaded_words[word_count];
    uint8_t loaded_fifo[fifo_size];
    uint32_t length, read, left, index;
    // The 16 bytes are the four counters. Reading into locals keeps a refused chunk from changing
    // the controller.
    if (!chunk_holds(in, sizeof loaded_words + sizeof loaded_fifo + 16) ||
        !in.read(loaded_words, sizeof loaded_words) || !in.read(loaded_fifo, sizeof loaded_fifo) ||
        !in.read32(&length) || !in.read32(&read) || !in.read32(&left) || !in.read32(&index))
        return chunk_result::refused;
    // Positions inside the FIFO and the command list.
    if (length > fifo_size || read > length || index > 16 || left > 0x1FF)
        return chunk_result::refused;
    if (pass == state_pass::apply) {
        std::memcpy(words, loaded_words, sizeof words);
        std::memcpy(fifo, loaded_fifo, sizeof fifo);
        fifo_length = length;
        fifo_read = read;
        remaining = left;
        send3_index = index;
    }
    return chunk_result::accepted;
}
