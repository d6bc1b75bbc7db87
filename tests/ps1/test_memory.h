#pragma once

#include "cpu/r3000.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// An R3000 with the PS1's main RAM (2 MB seen four times in 8 MB) and
// scratchpad mapped as the machine maps them, which records every range of
// guest memory reported as written.
class recording_r3000 : public r3000 {
public:
    explicit recording_r3000(const memory_window& w) : r3000(w)
    {
        // invalidate_code_range forwards only while a code cache exists; this
        // processor takes the ranges itself and never touches the cache.
        cache = reinterpret_cast<code_cache*>(this);
    }
    ~recording_r3000() override { cache = nullptr; }

    void invalidate_code(uint32_t start, uint32_t end) override { written.emplace_back(start, end); }

    std::vector<std::pair<uint32_t, uint32_t>> written;
};

struct test_memory {
    static constexpr uint32_t ram_size = 0x200000;

    // Without mirrors, main RAM is mapped once, so that the end of its region
    // can be reached.
    explicit test_memory(bool mirrors = true)
        : ram(ram_size), scratchpad(0x400),
          window{ram.data(), nullptr, 0x800000, 0x1FFFFF, 0x7C00000, 0, 0x7FFFFFF, 0x7FFFFFF, ram.data()},
          processor(window)
    {
        cpu_map_region(processor, 0x1F800000, 0x1F8003FF, 0xFFFFFFFF, 3, scratchpad.data(), nullptr, nullptr);
        cpu_map_region(processor, 0x00000000, mirrors ? 0x007FFFFF : 0x001FFFFF, 0x1FFFFF, 0x13, ram.data(), nullptr,
                       nullptr);
    }

    uint32_t word(uint32_t offset) const
    {
        uint32_t v;
        std::memcpy(&v, &ram[offset], 4);
        return v;
    }
    void set_word(uint32_t offset, uint32_t v) { std::memcpy(&ram[offset], &v, 4); }
    void put(uint32_t offset, const void* data, size_t n) { std::memcpy(&ram[offset], data, n); }

    std::vector<uint8_t> ram;
    std::vector<uint8_t> scratchpad;
    memory_window window;
    recording_r3000 processor;
};
