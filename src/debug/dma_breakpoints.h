#pragma once

#include "debug/breakpoint.h"

#include <cstdint>

class cpu;

// Kinds of PS1 DMA transfer, as DMA breakpoints select them.
enum dma_transfer_kind : std::uint32_t {
    dma_mdec_in = 0,    // "MDEC In"
    dma_mdec_out = 1,   // "MDEC Out"
    dma_gpu_in = 2,     // "GPU In", RAM to GPU
    dma_gpu_out = 3,    // "GPU Out", VRAM to RAM
    dma_cdrom = 4,      // "CDROM"
    dma_spu_in = 5,     // "SPU In", RAM to sound RAM
    dma_spu_out = 6,    // "SPU Out"
    dma_ordering_table = 7, // "ClearOTagR"
};
constexpr int dma_channel_count = 8;
extern const char* const dma_channel_names[dma_channel_count];

// Every PS1 DMA transfer calls this before it moves data, with its first and
// last guest address (inclusive, both AND 0x7FFFFFF) and its kind. The debugger
// stops on a DMA breakpoint of that kind whose range overlaps the transfer; with
// no DMA breakpoints nothing happens. The transfer goes on in every case.
void check_dma_breakpoints(std::uint32_t first, std::uint32_t last, std::uint32_t kind);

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
