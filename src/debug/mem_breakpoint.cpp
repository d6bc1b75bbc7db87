/*
 * Implements memory breakpoints by putting a read hook, a write hook or both in front of a
 * region's handlers. An accessed address enters through a hook, which passes the access on to the
 * handler it displaced, or to the region's buffer if there was none, and calls access to test the
 * range. A match goes to breakpoint_hit, and on_hit plants the execute breakpoint that does the
 * stopping. Construction links the hooks and destruction unlinks them, so the object must outlive
 * every access that can reach them.
 */
#include "debug/mem_breakpoint.h"

#include "cpu/cpu.h"
#include "debug/debug_target.h"
#include "debug/debugger.h"

#include <cstdio>
#include <cstring>

namespace {

// The width is in bytes; a single byte comes back unchanged.
uint64_t swap_bytes(uint64_t v, uint32_t width)
{
    switch (width) {
    case 2: return __builtin_bswap16(uint16_t(v));
    case 4: return __builtin_bswap32(uint32_t(v));
    // Each half is swapped and the halves change places.
    case 8: return __builtin_bswap64(v);
    default: return v;
    }
}

} // namespace

mem_breakpoint::mem_breakpoint(debugger& d, uint32_t m, uint32_t a, uint32_t n) : breakpoint(d), mode(m), length(n)
{
    debug_target& t = *d.target;
    address = a & t.memory_descriptor().addr_mask;
    big_endian = t.cpu()->is_big_endian();
    // The owners are set before linking, because a linked hook dereferences its owner on every
    // access.
    mem_read_hook.owner = this;
    mem_write_hook.owner = this;
    region = t.find_region(address);
    if (!region)
        return;
    watched = t.cpu();
    // A count rather than a flag, so several breakpoints can hold the same processor; the
    // destructor gives back exactly this one.
    watched->access_watches++;
    if (mode & 1)
        link_reader(*region, mem_read_hook);
    if (mode & 2)
        link_writer(*region, mem_write_hook);
}

mem_breakpoint::~mem_breakpoint()
{
    // A null region means the constructor neither linked a hook nor raised the count, so there is
    // nothing to undo.
    if (!region)
        return;
    watched->access_watches--;
    // Each hook is unlinked where it stands in its chain: later breakpoints
    // on the region may sit in front of it.
    if (mode & 1)
        unlink_reader(*region, mem_read_hook);
    if (mode & 2)
        unlink_writer(*region, mem_write_hook);
}

void mem_breakpoint::on_hit()
{
    debugger& d = *owner;
    char text[64];
    std::snprintf(text, sizeof text, "Breakpoint on memory %s (%04x)", mode == 1 ? "read" : "write", address);
    add_exec_breakpoint(d, d.target->continuation_pc(), nullptr, nullptr, text,
                        breakpoint_flag::temporary | breakpoint_flag::no_status);
}

std::string mem_breakpoint::describe() const
{
    char text[40];
    // The end shown is inclusive: address 0x1000 with length 4 and mode 3 reads "RW
    // v00001000-00001003".
    std::snprintf(text, sizeof text, "%c%c v%08x-%08x", mode & 1 ? 'R' : ' ', mode & 2 ? 'W' : ' ', address,
                  address + length - 1);
    return text;
}

void mem_breakpoint::access(uint32_t masked, uint32_t mode_bit)
{
    // The first byte of the access decides.
    uint32_t a = masked & owner->target->memory_descriptor().addr_mask;
    // The unsigned subtraction checks both ends at once. For address 0x1000 and length 4, 0x1003
    // gives 3 and hits, while 0x0FFF wraps to 0xFFFFFFFF and misses.
    if ((mode & mode_bit) && a - address < length) {
        break_addr = a;
        breakpoint_hit(*this);
    }
}

uint64_t mem_breakpoint::read_buffer(uint32_t masked, uint32_t width) const
{
    uint32_t offset = (masked - region->start) & region->mask;
    // Comparing the remaining bytes with the width avoids an overflowing sum. In a buffer of
    // 0x1000 bytes, a 4-byte read at offset 0xFFE has 2 left and yields 0.
    if (!region->buffer || offset >= region->buffer_size || region->buffer_size - offset < width)
        return 0;
    const uint8_t* p = region->buffer + offset;
    uint64_t v = 0;
    std::memcpy(&v, p, width);
    // On a little-endian host the bytes 12 34 load as 0x3412; for a big-endian processor the swap
    // makes that 0x1234.
    return big_endian ? swap_bytes(v, width) : v;
}

void mem_breakpoint::write_buffer(uint32_t masked, uint64_t value, uint32_t width)
{
    write_region_buffer(*region, *owner->target->cpu(), masked, big_endian ? swap_bytes(value, width) : value, width);
}

namespace {

// The read hook fires before the read, which goes through the displaced
// handler when there was one.
template <typename T, T (bus_reader::*read)(uint32_t)>
T hooked_read(mem_breakpoint& b, bus_reader* previous, uint32_t a)
{
    b.access(a, 1);
    // The member pointer still dispatches virtually, so when the displaced handler is another
    // breakpoint's hook, that one tests its own range too.
    return previous ? (previous->*read)(a) : T(b.read_buffer(a, sizeof(T)));
}

// The write hook writes first, then fires.
template <typename T, void (bus_writer::*write)(uint32_t, T)>
void hooked_write(mem_breakpoint& b, bus_writer* previous, uint32_t a, T v)
{
    if (previous)
        (previous->*write)(a, v);
    else
        b.write_buffer(a, v, sizeof(T));
    b.access(a, 2);
}

} // namespace

uint8_t mem_breakpoint::read_hook::read8(uint32_t a)
{
    return hooked_read<uint8_t, &bus_reader::read8>(*owner, previous, a);
}
uint16_t mem_breakpoint::read_hook::read16(uint32_t a)
{
    return hooked_read<uint16_t, &bus_reader::read16>(*owner, previous, a);
}
uint32_t mem_breakpoint::read_hook::read32(uint32_t a)
{
    return hooked_read<uint32_t, &bus_reader::read32>(*owner, previous, a);
}
uint64_t mem_breakpoint::read_hook::read64(uint32_t a)
{
    return hooked_read<uint64_t, &bus_reader::read64>(*owner, previous, a);
}
void mem_breakpoint::write_hook::write8(uint32_t a, uint8_t v)
{
    hooked_write<uint8_t, &bus_writer::write8>(*owner, previous, a, v);
}
void mem_breakpoint::write_hook::write16(uint32_t a, uint16_t v)
{
    hooked_write<uint16_t, &bus_writer::write16>(*owner, previous, a, v);
}
void mem_breakpoint::write_hook::write32(uint32_t a, uint32_t v)
{
    hooked_write<uint32_t, &bus_writer::write32>(*owner, previous, a, v);
}
void mem_breakpoint::write_hook::write64(uint32_t a, uint64_t v)
{
    hooked_write<uint64_t, &bus_writer::write64>(*owner, previous, a, v);
}

mem_breakpoint* add_mem_breakpoint(debugger& d, uint32_t mode, uint32_t address, uint32_t length)
{
    // The hooks are already live when the constructor returns, before link_breakpoint runs.
    auto* b = new mem_breakpoint(d, mode, address, length);
    link_breakpoint(*b, d);
    return b;
}
