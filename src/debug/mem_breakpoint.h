#pragma once

#include "core/bus_device.h"
#include "debug/breakpoint.h"
#include "debug/region_hooks.h"

struct memory_region;
class cpu;

// Watches reads, writes or both of a range through hooks in front of its
// region's handlers. A hit plants a temporary execute breakpoint at the
// program counter, so the processor stops at its next instruction.
class mem_breakpoint : public breakpoint {
public:
    // mode: 1 read, 2 write, 3 both. Without a region the breakpoint exists
    // and never fires.
    mem_breakpoint(debugger& d, uint32_t mode, uint32_t address, uint32_t length);
    ~mem_breakpoint() override;
    void on_hit() override;
    std::string describe() const override;
    const char* kind() const override { return kind_memory; }

    struct read_hook : chained_reader {
        mem_breakpoint* owner = nullptr;
        uint8_t read8(uint32_t address) override;
        uint16_t read16(uint32_t address) override;
        uint32_t read32(uint32_t address) override;
        uint64_t read64(uint32_t address) override;
    };
    struct write_hook : chained_writer {
        mem_breakpoint* owner = nullptr;
        void write8(uint32_t address, uint8_t value) override;
        void write16(uint32_t address, uint16_t value) override;
        void write32(uint32_t address, uint32_t value) override;
        void write64(uint32_t address, uint64_t value) override;
    };

    read_hook mem_read_hook;
    write_hook mem_write_hook;
    uint32_t mode;
    uint32_t address; // masked
    uint32_t length;
    memory_region* region = nullptr;
    cpu* watched = nullptr; // the processor kept interpreting while the hooks stand
    bool big_endian = false;

    // The occurrence of an access at a masked address, when the range holds it.
    void access(uint32_t masked, uint32_t mode_bit);
    uint64_t read_buffer(uint32_t masked, uint32_t width) const;
    void write_buffer(uint32_t masked, uint64_t value, uint32_t width);
};

mem_breakpoint* add_mem_breakpoint(debugger& d, uint32_t mode, uint32_t address, uint32_t length);
