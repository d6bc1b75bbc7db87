#pragma once

#include "core/bus_device.h"
#include "core/event.h"
#include "cpu/opcode_table.h"

#include <cstdint>
#include <cstring>

class cpu;
class code_cache;
class emitter;

// The fast path to main RAM and the BIOS that every access tries first.
struct memory_window {
    uint8_t* ram;
    uint8_t* bios;
    uint32_t ram_limit;  // a masked address below this is RAM
    uint32_t ram_mask;   // applied to a masked RAM address before indexing ram
    uint32_t bios_base;  // masked address of the BIOS
    uint32_t bios_size;  // bytes of the BIOS image
    uint32_t addr_mask;  // every guest address is ANDed with this first
    uint32_t write_mask; // used by the compiled-code stores in place of addr_mask
    uint8_t* write_ram;  // RAM pointer of the compiled-code stores
};

namespace region_flag {
constexpr uint32_t readable = 0x01;
constexpr uint32_t writable = 0x02;
constexpr uint32_t read_handler = 0x04;
constexpr uint32_t write_handler = 0x08;
constexpr uint32_t main_ram = 0x10;
} // namespace region_flag

// One entry of a processor's region list; an entry with end 0 ends the list.
struct memory_region {
    uint32_t start = 0;    // masked first address
    uint32_t end = 0;      // masked last address, inclusive
    uint32_t flags = 0;
    uint32_t mask = 0xFFFFFFFF; // ANDed with (address - start) to index buffer
    uint8_t* buffer = nullptr;  // backing bytes, null for device regions
    bus_reader* reader = nullptr;
    bus_writer* writer = nullptr;
    uint32_t buffer_size = 0;   // bytes of buffer; no access reaches beyond them
    uint8_t log_channel = 0xFF; // the log channel of a device's register accesses, 0xFF none
};

// Plain data accesses of a processor kind: (processor, address[, value]).
using cpu_read_fn = uint32_t (*)(cpu*, uint32_t);
using cpu_write_fn = void (*)(cpu*, uint32_t, uint32_t);

// Static record of a processor kind.
struct cpu_info {
    uint32_t max_run_ticks;
    uint32_t ticks_per_instruction;
    uint32_t flags;
    const opcode_table* tables;
    bool (*translate)(void* self, uint32_t address, uint32_t* physical, uint32_t flags);
    uint32_t translate_this;
    uint32_t reserved[2];
    cpu_read_fn read8, read16, read32;
    cpu_write_fn write8, write16, write32;
    uint32_t gpr_offset;
    uint32_t gpr_shift;
    uint32_t hi_offset;
    uint32_t lo_offset;
    cpu_read_fn compiled_read8, compiled_read16, compiled_read32;
    uint64_t (*compiled_read64)(cpu*, uint32_t);
    cpu_write_fn compiled_write8, compiled_write16, compiled_write32;
    void (*compiled_write64)(cpu*, uint32_t, uint64_t);
};

struct call_stack_entry {
    uint32_t address;
    uint32_t ra_offset;
    uint32_t frame_size;
};

// Base of every emulated processor: its view of guest memory (the window and
// the region list), its kind's record, its execution mode, and the debugger's
// view of it. Its bus reads and writes are the debug accesses, which reach
// only buffer regions and never a device.
class cpu : public bus_reader, public bus_writer {
public:
    cpu(const memory_window& window, cpu_info& info);
    ~cpu() override;
    cpu(const cpu&) = delete;
    cpu& operator=(const cpu&) = delete;

    // Debug reads answer all ones where no buffer lies, debug writes do
    // nothing there; a 64-bit access is the low word at the address and the
    // high word 4 bytes above.
    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    uint64_t read64(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t address, uint16_t value) override;
    void write32(uint32_t address, uint32_t value) override;
    void write64(uint32_t address, uint64_t value) override;
    using bus_reader::next_handler;

    virtual const char* name() const = 0;
    virtual uint32_t get_pc() const = 0;
    virtual void set_pc(uint32_t pc) = 0;
    virtual int register_count() const = 0;
    virtual const char* register_name(int index) const = 0;
    virtual uint32_t register_type(int index) const = 0;
    virtual void get_register(int index, double* out) const = 0;
    virtual void get_register(int index, float* out) const = 0;
    virtual void get_register(int index, uint64_t* out) const = 0;
    virtual void get_register(int index, uint32_t* out) const = 0;
    virtual void set_register(int index, double value) = 0;
    virtual void set_register(int index, float value) = 0;
    virtual void set_register(int index, uint64_t value) = 0;
    virtual void set_register(int index, uint32_t value) = 0;
    virtual void* register_pointer(int index) { (void)index; return nullptr; }
    virtual uint32_t debug_translate(uint32_t address) const = 0;
    virtual bool is_big_endian() const = 0;
    virtual void invalidate_code(uint32_t start, uint32_t end);

    void set_exec_mode(int mode) { exec_mode = mode; }

    memory_window window;
    memory_region* regions = nullptr;
    memory_region* main_ram_region = nullptr;
    code_cache* cache = nullptr; // compiled code of this processor, none while only interpreted
    emitter* emit = nullptr;
    int exec_mode = 1;           // 0 interpreter, 1 recompiler
    // Debugger hooks armed on this processor's accesses (memory and DMA
    // breakpoints). A hit stops at the instruction after the access, whose
    // address only the interpreter keeps while it runs: compiled code stays
    // off while any is armed.
    int access_watches = 0;
    cpu_info* info;
    call_stack_entry call_stack_cache[256] = {};
};

// Adds a region: start and end are stored masked, and the region goes before
// the first one whose stored end is not below the unmasked start, else last.
// buffer_size bounds buffer accesses (0: the region's extent).
void cpu_map_region(cpu& c, uint32_t start, uint32_t end, uint32_t mask, uint32_t flags, uint8_t* buffer,
                    bus_reader* reader, bus_writer* writer, uint32_t buffer_size = 0);

// The first region that contains a masked address, or null.
inline memory_region* cpu_find_region(const cpu& c, uint32_t masked)
{
    if (!c.regions)
        return nullptr;
    for (memory_region* r = c.regions; r->end; r++)
        if (r->start <= masked && masked <= r->end)
            return r;
    return nullptr;
}

// Host memory behind a guest address of a buffer region (RAM, BIOS,
// scratchpad); false for device regions and unmapped addresses, leaving out
// untouched. bytes_left, when given, receives the bytes from the address to
// the end of the buffer.
bool cpu_host_pointer(const cpu& c, uint32_t address, uint8_t** out, uint32_t* bytes_left = nullptr);

// The buffer bytes of a region at a masked address when `width` bytes lie
// within its buffer; null otherwise (and for a device region).
uint8_t* cpu_region_bytes(const memory_region* r, uint32_t masked, uint32_t width);

// The region list's side of a data access at a masked address: a device
// region's handler or a buffer region's bytes. Reads answer 0 where nothing
// readable lies or the access would run past the buffer; such writes are
// dropped.
uint32_t cpu_region_read(cpu& c, uint32_t masked, uint32_t width);
void cpu_region_write(cpu& c, uint32_t masked, uint32_t value, uint32_t width);
// The same for 64-bit accesses (a device region's read64 and write64).
uint64_t cpu_region_read64(cpu& c, uint32_t masked);
void cpu_region_write64(cpu& c, uint32_t masked, uint64_t value);

// The bracket of one slice of `cycles` cycles (16 ticks each) over a
// processor's slice counters. Beginning grants the ticks and, while memory
// breakpoints watch main RAM, sets the window's RAM limit to 0 so that every
// access takes the region list; it answers the limit to restore. Ending takes
// back the ticks a cut set aside, adds what the slice spent to ticks_used and
// restores the limit.
uint32_t cpu_begin_slice(cpu& c, slice_counters& s, uint32_t cycles);
void cpu_end_slice(cpu& c, slice_counters& s, uint32_t saved_ram_limit);

// Marks guest memory [start, end) as written, so that compiled code over it is
// compiled again before it runs. Nothing to do while no code is compiled.
inline void invalidate_code_range(cpu& c, uint32_t start, uint32_t end)
{
    if (c.cache)
        c.invalidate_code(start, end);
}

// The base's memory helpers for compiled code. Misaligned accesses answer 0
// or are dropped, as in the interpreter, so no access crosses a buffer's end.
uint32_t compiled_read8(cpu* c, uint32_t address);
uint32_t compiled_read16(cpu* c, uint32_t address);
uint32_t compiled_read32(cpu* c, uint32_t address);
void compiled_write8(cpu* c, uint32_t address, uint32_t value);
void compiled_write16(cpu* c, uint32_t address, uint32_t value);
void compiled_write32(cpu* c, uint32_t address, uint32_t value);

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// An access of `width` bytes (1, 2 or 4) to host memory of the guest.
inline uint32_t load_width(const uint8_t* p, uint32_t width)
{
    return width == 1 ? *p : width == 2 ? load16(p) : load32(p);
}
inline void store_width(uint8_t* p, uint32_t value, uint32_t width)
{
    if (width == 1)
        *p = uint8_t(value);
    else if (width == 2)
        store16(p, uint16_t(value));
    else
        store32(p, value);
}
