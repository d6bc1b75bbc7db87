#include "ps1/intc.h"

#include "cpu/r3000.h"
#include "log/log.h"
#include "win/chunk_stream.h"

namespace {

constexpr const char* line_names[32] = {
    "rcnt3", "iopsbus", "cdrom", "dmac", "rcnt0", "rcnt1", "rcnt2", "sio",
    "?",     "spu",     "?",     "?",    "?",     "?",     "ioprcnt4", "ioprcnt5",
    "ioprcnt6", "sio2", "?",     "sif1", "?",     "?",     "?",     "?",
    "?",     "?",       "?",     "?",    "?",     "?",     "?",     "?",
};

} // namespace

intc::intc(r3000& processor) : processor(processor)
{
}

const char* intc_line_name(int line)
{
    return line >= 0 && line < 32 ? line_names[line] : "?";
}

void intc_update(intc& c)
{
    std::uint32_t& cause = c.processor.regs.cop0[cop0_reg::cause];
    if (c.i_stat & c.i_mask) {
        if (!(cause & cause_bit::interrupt)) {
            cause |= cause_bit::interrupt;
            r3000_check_interrupts(c.processor);
        }
    } else {
        cause &= ~cause_bit::interrupt;
    }
}

bool intc_raise(intc& c, int line)
{
    KEL_LOG(log_intc, "intc: raise %d", line);
    c.i_stat |= 1u << (line & 31);
    intc_update(c);
    return true;
}

std::uint8_t intc::read8(std::uint32_t address)
{
    return static_cast<std::uint8_t>(read32(address & ~3u) >> (8 * (address & 3)));
}

std::uint16_t intc::read16(std::uint32_t address)
{
    return static_cast<std::uint16_t>(read32(address & ~3u) >> (8 * (address & 2)));
}

std::uint32_t intc::read32(std::uint32_t address)
{
    switch (address & 0x0F) {
    case 0x0:
        return i_stat;
    case 0x4:
        return i_mask;
    case 0x8:
        return intc_control;
    default:
        return 0;
    }
}

void intc::write8(std::uint32_t address, std::uint8_t value)
{
    write_lane(address, value, 1);
}

void intc::write16(std::uint32_t address, std::uint16_t value)
{
    write_lane(address, value, 2);
}

// The registers take the whole bus word: a narrow store writes the source
// register's value, moved to the lane of its address, as a word store (a
// halfword store of a zero-extended value to I_STAT acknowledges lines 16-31).
void intc::write_lane(std::uint32_t address, std::uint32_t value, std::uint32_t)
{
    write32(address & ~3u, value << (8 * (address & 3)));
}

void intc::write32(std::uint32_t address, std::uint32_t value)
{
    switch (address & 0x0F) {
    case 0x0:
        // Lines written as 0 are acknowledged; lines written as 1 stay.
        i_stat &= value;
        break;
    case 0x4:
        i_mask = value & mask_bits;
        break;
    case 0x8:
        intc_control = value;
        break;
    default:
        break;
    }
    intc_update(*this);
}

void intc::save_state(chunk_outfile& out)
{
    out.open_chunk(intc_tag);
    out.write32(i_stat);
    out.write32(i_mask);
    out.write32(intc_control);
    out.close_chunk();
}

// The Cause register comes back with the processor's own state, so the load
// does not update it.
chunk_result intc::load_state(state_tag tag, chunk_infile& in, state_pass pass)
{
    if (tag != intc_tag)
        return chunk_result::not_mine;
    std::uint32_t v[3];
    if (!in.read32(&v[0]) || !in.read32(&v[1]) || !in.read32(&v[2]))
        return chunk_result::refused;
    if (pass == state_pass::apply) {
        i_stat = v[0];
        i_mask = v[1];
        intc_control = v[2];
    }
    return chunk_result::accepted;
}
