/*
 * Keeps sixteen register words written by both the EE and the IOP, with the address's top byte
 * telling the sides apart. Writes set or clear flag bits, and the end of a DMA channel drops its
 * control bits again.
 */
#include "ps2/sif.h"

#include "ps2/chunk_room.h"

#include <cstring>

namespace {

bool from_iop(uint32_t address)
{
    return (address >> 24) == 0x05;
}

// CTRL bits 5, 6 and 7 each set a pair: 0x2020, 0x4040, 0x8080.
uint32_t ctrl_pairs(uint32_t value)
{
    uint32_t bits = value & 0xE0;
    return bits | bits << 8;
}

} // namespace

void sif::write32(uint32_t address, uint32_t value)
{
    switch (address & 0xFF) {
    case 0x20:
        // Each side can only set or only clear a flag word: the EE raises bits here and the IOP
        // clears them, and the next case is the reverse.
        if (from_iop(address))
            words[sif_word::msflg] &= ~value;
        else
            words[sif_word::msflg] |= value;
        break;
    case 0x30:
        if (from_iop(address))
            words[sif_word::smflg] |= value;
        else
            words[sif_word::smflg] &= ~value;
        break;
    case 0x40:
        words[sif_word::ctrl] |= ctrl_pairs(value);
        break;
    default:
        words[(address >> 4) & 15] = value;
        break;
    }
}

void sif::channel_end(int ee_channel)
{
    if (ee_channel >= 5 && ee_channel <= 7)
        words[sif_word::ctrl] &= ~ctrl_pairs(0x20u << (ee_channel - 5));
}

void sif::save_state(chunk_outfile& out)
{
    out.open_chunk(sif_tag);
    out.write(words, sizeof words);
    // Two fields the format keeps, always 0.
    const uint8_t zero[16] = {};
    out.write(zero, sizeof zero);
    out.close_chunk();
}

chunk_result sif::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != sif_tag)
        return chunk_result::not_mine;
    uint32_t loaded[16];
    // Room for the sixteen trailing bytes is required, though their contents are not read.
    if (!chunk_holds(in, sizeof loaded + 16) || !in.read(loaded, sizeof loaded))
        return chunk_result::refused;
    if (pass == state_pass::apply)
        std::memcpy(words, loaded, sizeof words);
    return chunk_result::accepted;
}
