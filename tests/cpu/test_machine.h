#pragma once

// A minimal R3000 machine for tests: 2 MB of RAM seen four times below 8 MB,
// the 1 KB scratchpad, a BIOS buffer at 0xBFC00000 and the catch-all regions,
// mapped as the PS1 maps them.

#include "core/null_device.h"
#include "cpu/r3000.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The R3000's window onto 2 MB of RAM seen four times below 8 MB and the
// BIOS buffer, as the PS1 sees them.
inline memory_window ps1_test_window(std::vector<uint8_t>& ram, std::vector<uint8_t>& bios)
{
    memory_window w{};
    w.ram = ram.data();
    w.bios = bios.data();
    w.ram_limit = 0x800000;
    w.ram_mask = 0x1FFFFF;
    w.bios_base = 0x1FC00000 & 0x7FFFFFF;
    w.bios_size = uint32_t(bios.size());
    w.addr_mask = 0x7FFFFFF;
    w.write_mask = w.addr_mask;
    w.write_ram = w.ram;
    return w;
}

// Reads a guest image into the BIOS buffer; false when the file is missing
// or empty.
inline bool load_guest_image(const char* path, std::vector<uint8_t>& bios)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    size_t n = std::fread(bios.data(), 1, bios.size(), f);
    std::fclose(f);
    return n > 0;
}

struct test_machine {
    // `devices` are mapped over their I/O ranges before the catch-all regions.
    struct device_range {
        uint32_t start, end;
        bus_device* device;
    };
    explicit test_machine(std::vector<uint8_t> bios_image = std::vector<uint8_t>(512 * 1024),
                          std::vector<device_range> devices = {})
        : ram(0x200000), scratchpad(0x400), bios(std::move(bios_image))
    {
        cpu = std::make_unique<r3000>(ps1_test_window(ram, bios));
        cpu_map_region(*cpu, 0x1F800000, 0x1F8003FF, 0x3FF, 3, scratchpad.data(), nullptr, nullptr);
        cpu_map_region(*cpu, 0xBFC00000, 0xBFC7FFFF, 0x7FFFF, 1, bios.data(), nullptr, nullptr,
                       uint32_t(bios.size()));
        cpu_map_region(*cpu, 0, 0x7FFFFF, 0x1FFFFF, 0x13, ram.data(), nullptr, nullptr);
        for (const device_range& d : devices)
            cpu_map_region(*cpu, d.start, d.end, 0xFFFFFFFF, 15, nullptr, d.device, d.device);
        cpu_map_region(*cpu, 0x1F000000, 0x1FFFFFFF, 0xFFFFFFFF, 15, nullptr, &catch_all_r3000, &catch_all_r3000);
        cpu_map_region(*cpu, 0xFFFE0000, 0xFFFEFFFF, 0xFFFFFFFF, 15, nullptr, &catch_all_r3000, &catch_all_r3000);
        r3000_reset(*cpu);
        // The GTE usable, as the BIOS leaves it.
        cpu->regs.cop0[cop0_reg::sr] |= 0x40000000;
    }

    // Loads a guest image into the BIOS buffer; false when the file is missing.
    bool load_guest(const char* path) { return load_guest_image(path, bios); }

    // Places instruction words in the BIOS at the reset vector.
    void program(const std::vector<uint32_t>& words, uint32_t offset = 0)
    {
        std::memcpy(bios.data() + offset, words.data(), words.size() * 4);
    }

    // Runs slices until the guest stops with the breakpoint word.
    bool run_to_stop(uint32_t max_slices = 100000, uint32_t slice_cycles = 10000)
    {
        for (uint32_t i = 0; i < max_slices; i++) {
            cpu->regs.slice.ticks_used = 0;
            if (!r3000_run(*cpu, slice_cycles))
                return true;
        }
        return false;
    }

    uint32_t ram_word(uint32_t address) const
    {
        uint32_t v;
        std::memcpy(&v, ram.data() + (address & 0x1FFFFF), 4);
        return v;
    }

    std::vector<uint8_t> ram, scratchpad, bios;
    std::unique_ptr<r3000> cpu;
};

// Instruction encoders for hand-written test code.
namespace mips {
inline uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
inline uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
inline uint32_t addiu(uint32_t rt, uint32_t rs, int imm) { return i_type(9, rs, rt, uint32_t(imm)); }
inline uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(13, rs, rt, imm); }
inline uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(15, 0, rt, imm); }
inline uint32_t lw(uint32_t rt, int off, uint32_t rs) { return i_type(35, rs, rt, uint32_t(off)); }
inline uint32_t sw(uint32_t rt, int off, uint32_t rs) { return i_type(43, rs, rt, uint32_t(off)); }
inline uint32_t beq(uint32_t rs, uint32_t rt, int off) { return i_type(4, rs, rt, uint32_t(off)); }
inline uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 33); }
inline uint32_t mtc0(uint32_t rt, uint32_t rd) { return 0x40800000 | rt << 16 | rd << 11; }
inline uint32_t mfc2(uint32_t rt, uint32_t rd) { return 0x48000000 | rt << 16 | rd << 11; }
inline uint32_t mtc2(uint32_t rt, uint32_t rd) { return 0x48800000 | rt << 16 | rd << 11; }
constexpr uint32_t nop = 0;
} // namespace mips
