// The memory routines of compiled R5900 code: one page-table read for
// mapped and user addresses, one comparison with the RAM limit for kseg0 and
// kseg1, the region list only for kernel addresses outside RAM. They raise
// no exceptions: compiled code has no way back into the exception logic, so
// an access that cannot be made reads 0 or is dropped. As in the
// interpreter, an access not aligned to its width is one of those.
#include "cpu/code_cache.h"
#include "ps2/r5900.h"

#include <cstring>

namespace {

// Where failed translations read and write.
uint64_t dummy_sink;

inline r5900& R(cpu* p) { return *static_cast<r5900*>(p); }

r5900_fast_target failed()
{
    dummy_sink = 0;
    return {reinterpret_cast<uint8_t*>(&dummy_sink), 0, nullptr};
}

// Stores into RAM through a host address tell the code cache what they
// wrote; other buffers hold no code.
template <uint32_t width> inline void note_ram_store(r5900& c, const uint8_t* host)
{
    const memory_window& w = c.window;
    if (!c.cache || host < w.ram || host >= w.ram + w.ram_limit)
        return;
    uint32_t offset = uint32_t(host - w.ram);
    if (width == 8)
        note_code_write64(*c.cache, offset);
    else
        note_code_write(*c.cache, offset);
}

template <uint32_t width> uint64_t read(cpu* p, uint32_t address)
{
    if (address & (width - 1))
        return 0;
    r5900_fast_target t = r5900_translate_fast(R(p), address);
    const uint8_t* bytes = t.host;
    if (!bytes) {
        const memory_region* r = t.region;
        if (!(r->flags & region_flag::readable))
            return 0;
        if (r->flags & region_flag::read_handler) {
            bus_reader& d = *r->reader;
            return width == 1 ? d.read8(t.physical)
                   : width == 2 ? d.read16(t.physical)
                   : width == 4 ? d.read32(t.physical)
                                : d.read64(t.physical);
        }
        bytes = cpu_region_bytes(r, t.physical, width);
        if (!bytes)
            return 0;
    }
    uint64_t v = 0;
    std::memcpy(&v, bytes, width);
    return v;
}

template <uint32_t width> void write(cpu* p, uint32_t address, uint64_t value)
{
    if (address & (width - 1))
        return;
    r5900& c = R(p);
    r5900_fast_target t = r5900_translate_fast(c, address);
    uint8_t* bytes = t.host;
    if (bytes) {
        std::memcpy(bytes, &value, width);
        note_ram_store<width>(c, bytes);
        return;
    }
    const memory_region* r = t.region;
    if (!(r->flags & region_flag::writable))
        return;
    if (r->flags & region_flag::write_handler) {
        bus_writer& d = *r->writer;
        if (width == 8)
            d.write64(t.physical, value);
        else if (width == 4)
            d.write32(t.physical, uint32_t(value));
        else
            d.write_lane(t.physical, uint32_t(value), width);
        return;
    }
    if ((bytes = cpu_region_bytes(r, t.physical, width)))
        std::memcpy(bytes, &value, width);
}

} // namespace

r5900_fast_target r5900_translate_fast(r5900& c, uint32_t address)
{
    uint32_t segment = (c.regs.segment_map >> (address >> 29 << 1)) & 3;
    if (segment == 0) {
        const memory_window& w = c.window;
        uint32_t physical = address & 0x1FFFFFFF & w.addr_mask;
        if (physical < w.ram_limit)
            return {w.ram + (physical & w.ram_mask), physical, nullptr};
        if (const memory_region* r = cpu_find_region(c, physical))
            return {nullptr, physical, r};
        return failed();
    }
    // Segments of address errors translate to nothing.
    if (segment != 1)
        return failed();
    uintptr_t entry = c.page_table[address >> 12];
    uint32_t offset = address & 0xFFF;
    switch (entry & 3) {
    case page_tag::direct: return {reinterpret_cast<uint8_t*>(entry) + offset, 0, nullptr};
    case page_tag::record: {
        const uintptr_t* rec = reinterpret_cast<const uintptr_t*>(entry - page_tag::record);
        return {nullptr, uint32_t(rec[0]) | offset, reinterpret_cast<const memory_region*>(rec[1])};
    }
    case page_tag::record_list: {
        const uintptr_t* rec = reinterpret_cast<const uintptr_t*>(entry - page_tag::record_list);
        uint32_t physical = uint32_t(rec[0]) | offset;
        for (const uintptr_t* p = rec + 1; *p; p++) {
            const memory_region* r = reinterpret_cast<const memory_region*>(*p);
            if (r->end >= physical)
                return r->start <= physical ? r5900_fast_target{nullptr, physical, r} : failed();
        }
        return failed();
    }
    default: return failed();
    }
}

uint32_t r5900_stub_read8(cpu* c, uint32_t a) { return uint32_t(read<1>(c, a)); }
uint32_t r5900_stub_read16(cpu* c, uint32_t a) { return uint32_t(read<2>(c, a)); }
uint32_t r5900_stub_read32(cpu* c, uint32_t a) { return uint32_t(read<4>(c, a)); }
uint64_t r5900_stub_read64(cpu* c, uint32_t a) { return read<8>(c, a); }
void r5900_stub_write8(cpu* c, uint32_t a, uint32_t v) { write<1>(c, a, v); }
void r5900_stub_write16(cpu* c, uint32_t a, uint32_t v) { write<2>(c, a, v); }
void r5900_stub_write32(cpu* c, uint32_t a, uint32_t v) { write<4>(c, a, v); }
void r5900_stub_write64(cpu* c, uint32_t a, uint64_t v) { write<8>(c, a, v); }
