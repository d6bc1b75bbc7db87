#pragma once

// The interpreter's memory path of the R5900, inline for the handlers: one
// translation per access, then RAM through the window or the region list.

#include "ps2/r5900.h"

#include <cstring>

// The masked physical address of an access of `width` bytes; false when the
// translation failed (its exception raised) or the address is not aligned to
// the access, which reads 0 and drops the write without an exception.
template <uint32_t width> inline bool r5900_data_address(r5900& c, uint32_t address, uint32_t flags, uint32_t* out)
{
    uint32_t physical;
    if (((c.regs.segment_map >> (address >> 29 << 1)) & 3) == 0)
        physical = address & 0x1FFFFFFF;
    else if (!r5900_translate(c, address, flags, &physical))
        return false;
    if (physical & (width - 1))
        return false;
    *out = physical & c.window.addr_mask;
    return true;
}

// Stores into main RAM, through any of its views, mark the written bytes for
// the code cache.
inline void r5900_note_ram_write(r5900& c, uint32_t a, uint32_t bytes)
{
    if (!c.cache)
        return;
    uint32_t offset = a;
    if (a >= c.window.ram_limit) {
        const memory_region* r = cpu_find_region(c, a);
        if (!r || !(r->flags & region_flag::main_ram))
            return;
        offset = (a - r->start) & r->mask;
    }
    offset &= ~3u;
    invalidate_code_range(c, offset, offset + bytes);
}

template <uint32_t width> inline uint64_t r5900_physical_read(r5900& c, uint32_t a)
{
    const memory_window& w = c.window;
    if (a < w.ram_limit) {
        uint64_t v = 0;
        std::memcpy(&v, w.ram + (a & w.ram_mask), width);
        return v;
    }
    if constexpr (width == 8)
        return cpu_region_read64(c, a);
    else
        return cpu_region_read(c, a, width);
}

template <uint32_t width> inline void r5900_physical_write(r5900& c, uint32_t a, uint64_t value)
{
    r5900_note_ram_write(c, a, width == 8 ? 8 : 4);
    const memory_window& w = c.window;
    if (a < w.ram_limit) {
        std::memcpy(w.ram + (a & w.ram_mask), &value, width);
        return;
    }
    if constexpr (width == 8)
        cpu_region_write64(c, a, value);
    else
        cpu_region_write(c, a, uint32_t(value), width);
}

template <uint32_t width> inline uint64_t r5900_load(r5900& c, uint32_t address)
{
    uint32_t a;
    return r5900_data_address<width>(c, address, 0, &a) ? r5900_physical_read<width>(c, a) : 0;
}

template <uint32_t width> inline void r5900_store(r5900& c, uint32_t address, uint64_t value)
{
    uint32_t a;
    if (r5900_data_address<width>(c, address, r5900_access::store, &a))
        r5900_physical_write<width>(c, a, value);
}
