#pragma once

// A memory window of the EE's own for processor tests: 32 MB of RAM at 0, a
// second view of it at 0x20000000, the 16 KB scratchpad at 0x70000000, a
// 4 KB buffer seen four times over 16 KB at 0x11000000, a recording device at
// 0x10000000 and the BIOS at 0x1FC00000.

#include "cpu/test_machine.h"
#include "ps2/r5900.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Answers reads with the address and keeps the last write; `on_read` and
// `on_write` run after each read and each write.
struct ee_test_device : bus_reader, bus_writer {
    uint32_t last_address = 0;
    uint64_t last_value = 0;
    int writes = 0;
    std::function<void()> on_read, on_write;
    uint8_t read8(uint32_t a) override { return uint8_t(answer(a)); }
    uint32_t read32(uint32_t a) override { return uint32_t(answer(a)); }
    uint64_t read64(uint32_t a) override { return answer(a) << 32 | a; }
    uint64_t answer(uint32_t a)
    {
        if (on_read)
            on_read();
        return a;
    }
    void write8(uint32_t a, uint8_t v) override { record(a, v); }
    void write32(uint32_t a, uint32_t v) override { record(a, v); }
    void write64(uint32_t a, uint64_t v) override { record(a, v); }
    void record(uint32_t a, uint64_t v)
    {
        last_address = a;
        last_value = v;
        writes++;
        if (on_write)
            on_write();
    }
};

// The processor with the code cache's notices recorded, and passed on to a
// real code cache when `pass_on` is set.
struct ee_test_cpu : r5900 {
    using r5900::r5900;
    void invalidate_code(uint32_t start, uint32_t end) override
    {
        invalidated.emplace_back(start, end);
        if (pass_on)
            r5900::invalidate_code(start, end);
    }
    bool pass_on = false;
    std::vector<std::pair<uint32_t, uint32_t>> invalidated;
};

struct ee_test_machine {
    static constexpr uint32_t ram_size = 32 * 1024 * 1024;

    ee_test_machine() : ram(ram_size), scratchpad(0x4000), mirrored(0x1000), bios(4 * 1024 * 1024)
    {
        memory_window w{};
        w.ram = ram.data();
        w.bios = bios.data();
        w.ram_limit = ram_size;
        w.ram_mask = ram_size - 1;
        w.bios_base = 0x1FC00000;
        w.bios_size = uint32_t(bios.size());
        w.addr_mask = 0xFFFFFFFF;
        cpu = std::make_unique<ee_test_cpu>(w);
        cpu_map_region(*cpu, 0, ram_size - 1, ram_size - 1, 0x13, ram.data(), nullptr, nullptr);
        cpu_map_region(*cpu, 0x10000000, 0x1000FFFF, 0xFFFFFFFF, 15, nullptr, &device, &device);
        cpu_map_region(*cpu, 0x11000000, 0x11003FFF, 0xFFF, 3, mirrored.data(), nullptr, nullptr);
        // Two devices sharing one 4 KB page.
        cpu_map_region(*cpu, 0x12000000, 0x120007FF, 0xFFFFFFFF, 15, nullptr, &device, &device);
        cpu_map_region(*cpu, 0x12000800, 0x12000FFF, 0xFFFFFFFF, 15, nullptr, &device, &device);
        cpu_map_region(*cpu, 0x1FC00000, 0x1FFFFFFF, 0x3FFFFF, 1, bios.data(), nullptr, nullptr);
        cpu_map_region(*cpu, 0x20000000, 0x21FFFFFF, ram_size - 1, 0x13, ram.data(), nullptr, nullptr);
        cpu_map_region(*cpu, 0x70000000, 0x70003FFF, 0x3FFF, 3, scratchpad.data(), nullptr, nullptr);
        r5900_reset(*cpu);
    }

    // Places instruction words at a kseg0 or kseg1 address of RAM.
    void program(uint32_t address, const std::vector<uint32_t>& words)
    {
        std::memcpy(ram.data() + (address & 0x1FFFFFFF), words.data(), words.size() * 4);
    }
    // Reads a guest image into the BIOS; false when the file is missing or empty.
    bool load_bios(const char* path) { return load_guest_image(path, bios); }
    uint32_t ram32(uint32_t physical) const
    {
        uint32_t v;
        std::memcpy(&v, ram.data() + physical, 4);
        return v;
    }
    // Runs one slice as the run loop does, answering the cycles it used.
    uint32_t run(uint32_t cycles, bool* running = nullptr)
    {
        r5900_registers& r = cpu->regs;
        r.slice.ticks_used = 0;
        bool ok = r5900_run(*cpu, cycles);
        if (running)
            *running = ok;
        return (r.slice.slice_ticks + r.slice.ticks_used - r.slice.ticks_deferred - uint32_t(r.slice.ticks_left)) / 16;
    }
    // Runs slices from `pc` until the breakpoint word stops the processor;
    // false when it did not stop.
    bool run_to_stop(uint32_t pc, uint32_t max_slices = 100)
    {
        cpu->regs.pc = pc;
        for (uint32_t i = 0; i < max_slices; i++) {
            bool running;
            run(1000, &running);
            if (!running)
                return true;
        }
        return false;
    }
    // Runs frame-sized slices from `pc` until the breakpoint word stops the
    // processor, as the run loop gives them; answers the instructions run.
    uint64_t run_to_stop_counting(uint32_t pc)
    {
        r5900_registers& r = cpu->regs;
        r.pc = pc;
        uint64_t ticks = 0;
        for (;;) {
            r.slice.ticks_used = 0;
            bool running = r5900_run(*cpu, 4915200);
            ticks += r.slice.ticks_used;
            if (!running)
                return ticks / 16;
        }
    }
    // Fills TLB entry `index` through TLBWI, as a guest does.
    void write_tlb(uint32_t index, uint32_t page_mask, uint32_t entry_hi, uint32_t lo0, uint32_t lo1)
    {
        cop0(r5900_cop0::index) = index;
        cop0(r5900_cop0::page_mask) = page_mask;
        cop0(r5900_cop0::entry_hi) = entry_hi;
        cop0(r5900_cop0::entry_lo0) = lo0;
        cop0(r5900_cop0::entry_lo1) = lo1;
        r5900_tlbwi(*cpu);
    }
    uint32_t& cop0(int index) { return cpu->regs.cop0[index]; }
    uint64_t& gpr(int index) { return cpu->regs.gpr[index].lo; }

    std::vector<uint8_t> ram, scratchpad, mirrored, bios;
    ee_test_device device;
    std::unique_ptr<ee_test_cpu> cpu;
};

// Instruction encodings for the tables of cases.
namespace ee_asm {
constexpr uint32_t r(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr uint32_t i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
constexpr uint32_t regimm(uint32_t fn, uint32_t rs, uint32_t imm) { return i(1, rs, fn, imm); }
constexpr uint32_t j(uint32_t op, uint32_t target) { return op << 26 | (target & 0x3FFFFFF); }
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd) { return 0x40000000 | rt << 16 | rd << 11; }
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return 0x40800000 | rt << 16 | rd << 11; }
constexpr uint32_t c0(uint32_t fn) { return 0x42000000 | fn; }
constexpr uint32_t nop = 0;
constexpr uint32_t stop = r5900_breakpoint_word;
// EntryLo of a valid global page at a physical address.
constexpr uint32_t entry_lo(uint32_t physical) { return (physical >> 12) << 6 | 3; }
constexpr uint32_t syscall_word = 12;
constexpr uint32_t eret = c0(24), ei = c0(56), di = c0(57), tlbwi = c0(2), tlbp = c0(8), tlbr = c0(1), tlbwr = c0(6);
} // namespace ee_asm
