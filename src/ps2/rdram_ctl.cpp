/*
 * Answers 32-bit register reads, chosen by the low nine address bits, from constants and two saved
 * words: a value that a write can clear and a read counter.
 */
#include "ps2/rdram_ctl.h"

#include "ps2/chunk_room.h"

uint32_t rdram_ctl::read32(uint32_t address)
{
    switch (address & 0x1FF) {
    case 0x030: // MCH_RICM
        return ricm;
    case 0x040: { // MCH_DRD: the first two reads of the handshake answer 0x1F
        uint32_t n = drd_reads;
        // Stops at the maximum, since a wrap to 0 would bring the 0x1F answers back.
        if (n != 0xFFFFFFFF)
            drd_reads++;
        return n < 2 ? 0x1F : 0;
    }
    case 0x120: // D_ENABLER
        return 0x1201;
    default:
        return 0;
    }
}

void rdram_ctl::write32(uint32_t address, uint32_t value)
{
    if ((address & 0x1FF) == 0x040 && (value & 0x1F))
        ricm = 0;
}

void rdram_ctl::save_state(chunk_outfile& out)
{
    out.open_chunk(rdram_tag);
    out.write32(ricm);
    out.write32(drd_reads);
    out.close_chunk();
}

chunk_result rdram_ctl::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != rdram_tag)
        return chunk_result::not_mine;
    uint32_t word, reads;
    // Both words go into locals first, so a refused chunk or a checking pass changes nothing.
    if (!chunk_holds(in, 8) || !in.read32(&word) || !in.read32(&reads))
        return chunk_result::refused;
    if (pass == state_pass::apply) {
        ricm = word;
        drd_reads = reads;
    }
    return chunk_result::accepted;
}
