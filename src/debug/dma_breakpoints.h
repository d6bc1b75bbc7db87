#pragma once

#include "core/dma_watch.h"
#include "debug/breakpoint.h"

#include <cstdint>

class cpu;

extern const char* const dma_channel_names[dma_channel_count];

// The overlap of the last DMA breakpoint hit.
extern std::uint32_t dma_hit_first;
extern std::uint32_t dma_hit_last;

// Watches the transfers of one channel, over a range or all of them. Every
// DMA breakpoint is on its debugger's list and on the program's one list.
class dma_breakpoint : public breakpoint {
public:
    static constexpr std::uint32_t no_range = 0xFFFFFFFF;
    // A size of 0 has no bytes to overlap; it means no range, as
    // no_range does.
    dma_breakpoint(debugger& d, std::uint32_t address, std::uint32_t channel, std::uint32_t size);
    ~dma_breakpoint() override;
    void on_hit() override;
    std::string describe() const override;
    const char* kind() const override { return kind_dma; }

    std::uint32_t channel;
    std::uint32_t address;
    std::uint32_t size;
    dma_breakpoint* next_dma = nullptr;
    ::cpu* watched = nullptr; // the processor kept interpreting while this exists
};

extern dma_breakpoint* dma_breakpoint_list;
