/*
 * Resolves a processor's guest memory accesses, to host bytes where a buffer lies and to device
 * handlers elsewhere, over a sorted-by-insertion region list that ends in an entry with end 0.
 * Debug accesses mask the address and use buffers alone, while the helpers for compiled code try
 * the RAM window first and fall back to the region list. Both paths meet in one bounds check
 * before a buffer is touched. A slice may set the window's RAM limit to 0, which turns RAM
 * accesses over to the region list until the slice ends.
 */
#include "cpu/cpu.h"

#include "cpu/code_cache.h"
#include "log/log.h"

namespace {

// The buffer bytes of a region at a masked address, when `width` bytes lie
// within the buffer; null otherwise.
uint8_t* buffer_at(const memory_region* r, uint32_t masked, uint32_t width)
{
    if (!r || !r->buffer)
        return nullptr;
    uint32_t offset = (masked - r->start) & r->mask;
    // The order matters: once offset is known to be below buffer_size, the subtraction cannot
    // wrap, whereas offset + width could. With a buffer of 0x400 bytes, offset 0x3FE leaves 2
    // bytes, so width 2 passes and width 4 gives null.
    if (offset >= r->buffer_size || r->buffer_size - offset < width)
        return nullptr;
    return r->buffer + offset;
}

uint8_t* debug_pointer(const cpu& c, uint32_t address, uint32_t width)
{
    uint32_t a = address & c.window.addr_mask;
    return buffer_at(cpu_find_region(c, a), a, width);
}

} // namespace

uint8_t* cpu_region_bytes(const memory_region* r, uint32_t masked, uint32_t width)
{
    return buffer_at(r, masked, width);
}

cpu::cpu(const memory_window& w, cpu_info& i) : window(w), info(&i)
{
    // Only empty slots are filled, so a processor kind that brings its own helpers keeps them. The
    // record is written through the reference, so the defaults stay in it after this object is
    // gone.
    if (!info->compiled_read8)
        info->compiled_read8 = compiled_read8;
    if (!info->compiled_read16)
        info->compiled_read16 = compiled_read16;
    if (!info->compiled_read32)
        info->compiled_read32 = compiled_read32;
    if (!info->compiled_write8)
        info->compiled_write8 = compiled_write8;
    if (!info->compiled_write16)
        info->compiled_write16 = compiled_write16;
    if (!info->compiled_write32)
        info->compiled_write32 = compiled_write32;
}

cpu::~cpu()
{
    // The region array is owned here, but the buffers, readers and writers its entries point to
    // are not freed.
    delete cache;
    delete[] regions;
}

void cpu::invalidate_code(uint32_t start, uint32_t end)
{
    if (cache)
        invalidate_code_range(*cache, start, end);
}

uint8_t cpu::read8(uint32_t address)
{
    const uint8_t* p = debug_pointer(*this, address, 1);
    return p ? *p : 0xFF;
}

uint16_t cpu::read16(uint32_t address)
{
    const uint8_t* p = debug_pointer(*this, address, 2);
    return p ? load16(p) : 0xFFFF;
}

uint32_t cpu::read32(uint32_t address)
{
    const uint8_t* p = debug_pointer(*this, address, 4);
    return p ? load32(p) : 0xFFFFFFFF;
}

uint64_t cpu::read64(uint32_t address)
{
    // Each half is looked up by itself, so a half without a buffer reads as 0xFFFFFFFF while the
    // other still gives its bytes.
    return read32(address) | uint64_t(read32(address + 4)) << 32;
}

void cpu::write8(uint32_t address, uint8_t value)
{
    if (uint8_t* p = debug_pointer(*this, address, 1))
        *p = value;
}

void cpu::write16(uint32_t address, uint16_t value)
{
    if (uint8_t* p = debug_pointer(*this, address, 2))
        store16(p, value);
}

void cpu::write32(uint32_t address, uint32_t value)
{
    if (uint8_t* p = debug_pointer(*this, address, 4))
        store32(p, value);
}

void cpu::write64(uint32_t address, uint64_t value)
{
    write32(address, uint32_t(value));
    write32(address + 4, uint32_t(value >> 32));
}

void cpu_map_region(cpu& c, uint32_t start, uint32_t end, uint32_t mask, uint32_t flags, uint8_t* buffer,
                    bus_reader* reader, bus_writer* writer, uint32_t buffer_size)
{
    uint32_t count = 0;
    if (c.regions)
        while (c.regions[count].end)
            count++;
    // Room for the old entries, the new one and the terminator, which count leaves out.
    auto* list = new memory_region[count + 2];
    uint32_t from = 0, to = 0;
    // Lookup takes the first match, so where regions overlap the earlier entry wins. With 0 to
    // 0x1FFFFF present, adding 0x1000 to 0x1FFF stops at once, and the new region goes in front
    // and shadows that part.
    while (from < count && c.regions[from].end < start)
        list[to++] = c.regions[from++];
    memory_region& r = list[to++];
    r.start = start & c.window.addr_mask;
    r.end = end & c.window.addr_mask;
    r.mask = mask;
    r.flags = flags;
    r.buffer = buffer;
    r.reader = reader;
    r.writer = writer;
    if (buffer && !buffer_size) {
        // end is inclusive, hence the + 1. A region from 0x1000 to 0x1FFF gets 0x1000 bytes under
        // a full mask, but 0x400 under mask 0x3FF, since no offset can then go higher.
        uint32_t extent = r.end - r.start;
        buffer_size = (extent < mask ? extent : mask) + 1;
    }
    r.buffer_size = buffer ? buffer_size : 0;
    while (from < count)
        list[to++] = c.regions[from++];
    list[to] = memory_region{};
    delete[] c.regions;
    c.regions = list;
    // The entries have moved to a new array, so pointers into the old one are dead and this one
    // must be found again. If several regions carry the flag, the last is kept.
    c.main_ram_region = nullptr;
    for (memory_region* p = list; p->end; p++)
        if (p->flags & region_flag::main_ram)
            c.main_ram_region = p;
}

bool cpu_host_pointer(const cpu& c, uint32_t address, uint8_t** out, uint32_t* bytes_left)
{
    uint32_t a = address & c.window.addr_mask;
    const memory_region* r = cpu_find_region(c, a);
    uint8_t* p = buffer_at(r, a, 1);
    if (!p)
        return false;
    *out = p;
    if (bytes_left)
        *bytes_left = uint32_t(r->buffer + r->buffer_size - p);
    return true;
}

uint32_t cpu_region_read(cpu& c, uint32_t masked, uint32_t width)
{
    memory_region* r = cpu_find_region(c, masked);
    if (!r || !(r->flags & region_flag::readable))
        return 0;
    // The handler flag is tested before the buffer, so a region that has both sends its reads to
    // the handler. The handler receives the whole masked address, not an offset into the region.
    if (r->flags & region_flag::read_handler) {
        uint32_t v = width == 1   ? r->reader->read8(masked)
                     : width == 2 ? r->reader->read16(masked)
                                  : r->reader->read32(masked);
        if (r->log_channel != 0xFF)
            KEL_LOG(r->log_channel, "read%u %08x=%08x", width * 8, masked, v);
        return v;
    }
    const uint8_t* p = buffer_at(r, masked, width);
    if (!p)
        return 0;
    return load_width(p, width);
}

void cpu_region_write(cpu& c, uint32_t masked, uint32_t value, uint32_t width)
{
    memory_region* r = cpu_find_region(c, masked);
    if (!r || !(r->flags & region_flag::writable))
        return;
    if (r->flags & region_flag::write_handler) {
        if (r->log_channel != 0xFF)
            KEL_LOG(r->log_channel, "write%u %08x=%08x", width * 8, masked, value);
        if (width < 4)
            r->writer->write_lane(masked, value, width);
        else
            r->writer->write32(masked, value);
        return;
    }
    if (uint8_t* p = buffer_at(r, masked, width))
        store_width(p, value, width);
}

uint32_t cpu_begin_slice(cpu& c, slice_counters& s, uint32_t cycles)
{
    s.slice_ticks = cycles * 16;
    s.ticks_left = int32_t(cycles * 16);
    s.ticks_deferred = 0;
    uint32_t saved = c.window.ram_limit;
    // No unsigned address is below 0, so a zero limit makes every window test for RAM fail. The
    // old limit was saved first and must be handed to cpu_end_slice.
    if (c.main_ram_region && (c.main_ram_region->flags & (region_flag::read_handler | region_flag::write_handler)))
        c.window.ram_limit = 0;
    return saved;
}

void cpu_end_slice(cpu& c, slice_counters& s, uint32_t saved_ram_limit)
{
    // Deferred ticks replace ticks_left and so count as unspent: of 1600 granted with 600
    // deferred, 1000 are added to ticks_used.
    if (s.ticks_deferred) {
        s.ticks_left = int32_t(s.ticks_deferred);
        s.ticks_deferred = 0;
    }
    s.ticks_used += s.slice_ticks - uint32_t(s.ticks_left);
    s.ticks_left = 0;
    s.slice_ticks = 0;
    c.window.ram_limit = saved_ram_limit;
}

uint64_t cpu_region_read64(cpu& c, uint32_t masked)
{
    memory_region* r = cpu_find_region(c, masked);
    if (!r || !(r->flags & region_flag::readable))
        return 0;
    if (r->flags & region_flag::read_handler)
        return r->reader->read64(masked);
    const uint8_t* p = buffer_at(r, masked, 8);
    if (!p)
        return 0;
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void cpu_region_write64(cpu& c, uint32_t masked, uint64_t value)
{
    memory_region* r = cpu_find_region(c, masked);
    if (!r || !(r->flags & region_flag::writable))
        return;
    if (r->flags & region_flag::write_handler) {
        r->writer->write64(masked, value);
        return;
    }
    if (uint8_t* p = buffer_at(r, masked, 8))
        std::memcpy(p, &value, 8);
}

namespace {

template <uint32_t width> uint32_t compiled_read(cpu* c, uint32_t address)
{
    // For width 4 the test mask is 3, so 0x1002 is refused; for width 1 it is 0 and every address
    // passes.
    if (address & (width - 1))
        return 0;
    const memory_window& w = c->window;
    uint32_t a = address & w.addr_mask;
    // ram_mask folds mirrors together: with a limit of 0x800000 and a mask of 0x1FFFFF, address
    // 0x200010 reads RAM byte 0x10.
    if (a < w.ram_limit)
        return load_width(w.ram + (a & w.ram_mask), width);
    return cpu_region_read(*c, a, width);
}

template <uint32_t width> void compiled_write(cpu* c, uint32_t address, uint32_t value)
{
    if (address & (width - 1))
        return;
    const memory_window& w = c->window;
    uint32_t a = address & w.write_mask;
    if (a < w.ram_limit) {
        store_width(w.write_ram + (a & w.ram_mask), value, width);
        // With write_mask 0 every address becomes 0, which no longer tells where the store was
        // aimed, so no code page is marked for it.
        if (c->cache && w.write_mask)
            note_code_write(*c->cache, a);
        return;
    }
    cpu_region_write(*c, a, value, width);
}

} // namespace

uint32_t compiled_read8(cpu* c, uint32_t a) { return compiled_read<1>(c, a); }
uint32_t compiled_read16(cpu* c, uint32_t a) { return compiled_read<2>(c, a); }
uint32_t compiled_read32(cpu* c, uint32_t a) { return compiled_read<4>(c, a); }
void compiled_write8(cpu* c, uint32_t a, uint32_t v) { compiled_write<1>(c, a, v); }
void compiled_write16(cpu* c, uint32_t a, uint32_t v) { compiled_write<2>(c, a, v); }
void compiled_write32(cpu* c, uint32_t a, uint32_t v) { compiled_write<4>(c, a, v); }
