#pragma once

#include <cstdint>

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

// The watcher of DMA transfers, none while no DMA breakpoint exists; the
// debugger sets it. The devices below the debugger reach it only through here.
using dma_watch_function = void (*)(std::uint32_t first, std::uint32_t last, std::uint32_t kind);
extern dma_watch_function dma_watch;

// Every PS1 DMA transfer calls this before it moves data, with its first and
// last guest address (inclusive, both AND 0x7FFFFFF) and its kind. The debugger
// stops on a DMA breakpoint of that kind whose range overlaps the transfer; with
// no DMA breakpoints nothing happens. The transfer goes on in every case.
inline void check_dma_breakpoints(std::uint32_t first, std::uint32_t last, std::uint32_t kind)
{
    if (dma_watch)
        dma_watch(first, last, kind);
}
