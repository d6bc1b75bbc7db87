/*
 * Holds the pending and mask bits of the EE interrupt lines and mirrors them into the processor's
 * int0 cause bit. Raising a line or writing a register ends in ee_intc_update, which sets the bit
 * while any pending line is unmasked and clears it otherwise.
 */
#include "ps2/ee_intc.h"

#include "ps2/chunk_room.h"
#include "ps2/r5900.h"

void ee_intc_update(ee_intc& c)
{
    if (!c.processor)
        return;
    r5900& p = *c.processor;
    uint32_t& cause = p.regs.cop0[r5900_cop0::cause];
    if (c.i_stat & c.i_mask) {
        // The processor checks for interrupts only when the bit becomes set, not for each further
        // line.
        if (!(cause & r5900_cause::int0)) {
            cause |= r5900_cause::int0;
            r5900_check_interrupts(p);
        }
    } else {
        cause &= ~r5900_cause::int0;
    }
}

void ee_intc_raise(ee_intc& c, int line)
{
    // The line stays pending until acknowledged, even while masked, so unmasking it later raises
    // the interrupt.
    c.i_stat |= 1u << (line & 31);
    ee_intc_update(c);
}

uint32_t ee_intc::read32(uint32_t address)
{
    switch (address & 0xFF) {
    case 0x00:
        return i_stat;
    case 0x10:
        return i_mask;
    default:
        return 0;
    }
}

void ee_intc::write32(uint32_t address, uint32_t value)
{
    switch (address & 0xFF) {
    case 0x00:
        // Lines written as 1 are acknowledged.
        i_stat &= ~value;
        break;
    case 0x10:
        // Mask bits written as 1 flip.
        i_mask ^= value;
        break;
    default:
        break;
    }
    ee_intc_update(*this);
}

void ee_intc::save_state(chunk_outfile& out)
{
    out.open_chunk(ee_intc_tag);
    out.write32(i_stat);
    out.write32(i_mask);
    out.close_chunk();
}

// Cause comes back with the processor's own registers, so the load leaves it.
chunk_result ee_intc::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != ee_intc_tag)
        return chunk_result::not_mine;
    uint32_t stat, mask;
    // Both words are read before either is stored, so a refused chunk changes nothing.
    if (!chunk_holds(in, 8) || !in.read32(&stat) || !in.read32(&mask))
        return chunk_result::refused;
    if (pass == state_pass::apply) {
        i_stat = stat;
        i_mask = mask;
    }
    return chunk_result::accepted;
}
