#pragma once

// The R3000 interpreter's hot paths: instruction fetch and the data accesses
// through the memory window, with the region list as the slow path.

#include "cpu/code_cache.h"
#include "cpu/r3000.h"

uint32_t r3000_fetch_slow(r3000& c, uint32_t masked);
// Steps until the slice's ticks are used up.
void r3000_interpret(r3000& c);
// The same in compiled code where there is some.
void r3000_run_compiled(r3000& c);

// The word at pc when it lies in RAM or the BIOS, read straight from the
// buffer; false elsewhere, where a fetch goes through the address map.
inline bool r3000_fetch_direct(const r3000& c, uint32_t pc, uint32_t* word)
{
    const memory_window& w = c.window;
    uint32_t a = pc & w.addr_mask & ~3u;
    if (a < w.ram_limit) {
        *word = load32(w.ram + (a & w.ram_mask));
        return true;
    }
    uint32_t offset = a - w.bios_base;
    if (offset < w.bios_size && w.bios_size - offset >= 4) {
        *word = load32(w.bios + offset);
        return true;
    }
    return false;
}

// The word at pc. The low two bits of pc are ignored, so an unaligned pc still
// fetches a whole word of the buffer; where no buffer lies the word is 0 (a
// no-op).
inline uint32_t r3000_fetch(r3000& c, uint32_t pc)
{
    uint32_t word;
    if (r3000_fetch_direct(c, pc, &word))
        return word;
    return r3000_fetch_slow(c, pc & c.window.addr_mask & ~3u);
}

template <uint32_t width> inline uint32_t r3000_load(r3000& c, uint32_t address)
{
    if (address & (width - 1))
        return 0;
    const memory_window& w = c.window;
    uint32_t a = address & w.addr_mask;
    if (a < w.ram_limit)
        return load_width(w.ram + (a & w.ram_mask), width);
    return cpu_region_read(c, a, width);
}

template <uint32_t width> inline void r3000_store(r3000& c, uint32_t address, uint32_t value)
{
    if (c.regs.cop0[cop0_reg::sr] & sr_bit::isc)
        return;
    if (address & (width - 1))
        return;
    const memory_window& w = c.window;
    uint32_t a = address & w.addr_mask;
    if (a < w.ram_limit) {
        if (c.cache)
            note_code_write(*c.cache, a);
        store_width(w.ram + (a & w.ram_mask), value, width);
        return;
    }
    cpu_region_write(c, a, value, width);
}
