/*
 * Keeps a register file as raw bytes and adds three behaviours to plain storage: preset voice
 * numbers, the reset through ATTR and the completion mark of dma_done. Accesses first reduce the
 * bus address to an offset in the 2 KB block; halfwords then go through reg and set_reg, while
 * words are copied directly and so never trigger the reset.
 */
#include "ps2/spu2_regs.h"

#include "ps2/chunk_room.h"

#include <cstring>

namespace {

uint32_t offset_of(uint32_t address)
{
    return address & (spu2_regs::size - 1);
}

} // namespace

spu2_regs::spu2_regs()
{
    std::memset(bytes, 0, sizeof bytes);
    // Core 1's first four voices read their numbers in CURVOL, which the
    // driver's start-up probe looks for.
    for (uint32_t voice = 0; voice < 4; voice++)
        set_reg(spu2_offset::core1 + 0x0A + 0x10 * voice, uint16_t(voice + 1));
}

// The mask 0x7FE both wraps the offset and clears its lowest bit, so the two bytes copied always
// lie inside the block.
uint16_t spu2_regs::reg(uint32_t offset) const
{
    uint16_t v;
    std::memcpy(&v, bytes + (offset & (size - 2)), 2);
    return v;
}

void spu2_regs::set_reg(uint32_t offset, uint16_t value)
{
    std::memcpy(bytes + (offset & (size - 2)), &value, 2);
}

uint16_t spu2_regs::read16(uint32_t address)
{
    return reg(offset_of(address));
}

// A word at the last register of the file takes its first half from there
// and reads 0 above the end.
uint32_t spu2_regs::read32(uint32_t address)
{
    uint32_t offset = offset_of(address);
    uint8_t word[4] = {};
    // At offset 0x7FE only two bytes remain, and the upper half of the word stays 0.
    std::memcpy(word, bytes + offset, offset + 4 <= size ? 4 : size - offset);
    uint32_t v;
    std::memcpy(&v, word, 4);
    return v;
}

void spu2_regs::write16(uint32_t address, uint16_t value)
{
    uint32_t offset = offset_of(address);
    set_reg(offset, value);
    // The mask drops the core bit, so 0x19A and 0x59A both match ATTR; bit 10 then picks the core
    // whose two STATUS halfwords are cleared.
    if ((offset & 0x3FE) == spu2_offset::attr && (value & 0x8000)) {
        uint32_t core = offset & spu2_offset::core1;
        set_reg(core + spu2_offset::status, 0);
        set_reg(core + spu2_offset::status + 2, 0);
        // Bit 15 is stored as 0, so a driver reading ATTR back finds the reset finished.
        set_reg(offset, value & 0x7FFF);
    }
}

void spu2_regs::write32(uint32_t address, uint32_t value)
{
    uint32_t offset = offset_of(address);
    std::memcpy(bytes + offset, &value, offset + 4 <= size ? 4 : size - offset);
}

void spu2_regs::dma_done(int core)
{
    uint32_t base = core ? spu2_offset::core1 : 0;
    set_reg(base + spu2_offset::status, reg(base + spu2_offset::status) | 0x80);
    set_reg(base + spu2_offset::attr, reg(base + spu2_offset::attr) & ~0x30);
}

void spu2_regs::save_state(chunk_outfile& out)
{
    out.open_chunk(spu2_tag);
    out.write(bytes, sizeof bytes);
    out.close_chunk();
}

chunk_result spu2_regs::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != spu2_tag)
        return chunk_result::not_mine;
    uint8_t loaded[size];
    if (!chunk_holds(in, size) || !in.read(loaded, size))
        return chunk_result::refused;
    if (pass == state_pass::apply)
        std::memcpy(bytes, loaded, size);
    return chunk_result::accepted;
}
