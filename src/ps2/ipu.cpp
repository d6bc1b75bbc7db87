/*
 * Runs each IPU command to completion inside the 32-bit write to offset 0x00 that issues it. Words
 * pushed by ipu_fifo_write wait in a 16-word ring, and table-loading commands pull them out
 * through take_word, so the data must be queued before the command is written.
 */
#include "ps2/ipu.h"

#include "ps2/chunk_room.h"
#include "ps2/ee_intc.h"

#include <cstring>

namespace {

constexpr uint32_t ctrl_writable = 0x07F30000;

} // namespace

uint32_t ipu::read32(uint32_t address)
{
    switch (address & 0xFFF) {
    case 0x10:
        return r.ctrl;
    case 0x30:
        return r.top;
    default:
        return 0;
    }
}

uint64_t ipu::read64(uint32_t address)
{
    switch (address & 0xFFF) {
    case 0x00:
        return r.cmd;
    case 0x10:
        return r.ctrl64;
    default:
        return 0;
    }
}

// Reading an empty FIFO answers the stale word at the read index.
uint64_t ipu::take_word()
{
    uint64_t word = r.fifo[r.read_index];
    r.read_index = (r.read_index + 1) & 15;
    r.count--;
    return word;
}

void ipu::write32(uint32_t address, uint32_t value)
{
    switch (address & 0xFFF) {
    case 0x10:
        // Bits outside the mask keep their old value: writing 0xFFFFFFFF over 0 leaves 0x07F30000.
        r.ctrl = (r.ctrl & ~ctrl_writable) | (value & ctrl_writable);
        return;
    case 0x00:
        break;
    default:
        return;
    }
    uint32_t command = value >> 28;
    if (command >= 0x1 && command <= 0x5) {
        // For example, 0x58000000 is command 5 with bit 27 set, so eight words (64 bytes) fill
        // table 1.
        uint8_t* table = r.table[(value >> 27) & 1];
        for (int i = 0; i < 8; i++) {
            uint64_t word = take_word();
            std::memcpy(table + 8 * i, &word, 8);
        }
    } else if (command == 0x6) {
        for (int i = 0; i < 4; i++) {
            uint64_t word = take_word();
            std::memcpy(r.vq_table + 8 * i, &word, 8);
        }
    } else if (command >= 0x7 && command <= 0x9) {
        r.parameter[0] = value & 0xFF;
        r.parameter[1] = (value >> 16) & 0xFF;
    }
    // Codes that match no branch above raise the interrupt too.
    if (intc)
        ee_intc_raise(*intc, ee_line::ipu);
}

void ipu::ipu_fifo_write(uint32_t count, const uint64_t* data)
{
    // Each of the count quadwords is two words, so a count of 8 fills the ring exactly.
    for (uint32_t i = 0; i < 2 * count; i++) {
        r.fifo[r.write_index] = data[i];
        r.write_index = (r.write_index + 1) & 15;
        r.count++;
    }
}

void ipu::save_state(chunk_outfile& out)
{
    out.open_chunk(ipu_tag);
    out.write(&r, sizeof r);
    out.close_chunk();
}

chunk_result ipu::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != ipu_tag)
        return chunk_result::not_mine;
    // Reading into a local copy leaves the live registers untouched when the chunk is refused or
    // the pass only checks it.
    registers loaded;
    if (!chunk_holds(in, sizeof loaded) || !in.read(&loaded, sizeof loaded))
        return chunk_result::refused;
    // The FIFO's positions index its 16 words.
    if (loaded.read_index > 15 || loaded.write_index > 15)
        return chunk_result::refused;
    if (pass == state_pass::apply)
        r = loaded;
    return chunk_result::accepted;
}
