/*
 * Holds the program's one list of DMA breakpoints and the hook that tests each reported transfer
 * against it. The constructor links a breakpoint in and installs the hook; the destructor unlinks
 * it and removes the hook once the list is empty. A hit leaves the overlapping range in
 * dma_hit_first and dma_hit_last, which on_hit puts in its message.
 */
#include "debug/dma_breakpoints.h"

#include "cpu/cpu.h"
#include "debug/debug_target.h"
#include "debug/debugger.h"

#include <cstdio>

const char* const dma_channel_names[dma_channel_count] = {
    "MDEC In", "MDEC Out", "GPU In", "GPU Out", "CDROM", "SPU In", "SPU Out", "ClearOTagR",
};
dma_breakpoint* dma_breakpoint_list = nullptr;
std::uint32_t dma_hit_first = 0;
std::uint32_t dma_hit_last = 0;

namespace {

void hit_dma_breakpoints(std::uint32_t first, std::uint32_t last, std::uint32_t kind)
{
    for (dma_breakpoint* b = dma_breakpoint_list; b; b = b->next_dma) {
        if (b->channel != kind)
            continue;
        // Both ends are inclusive: 0x100 bytes at 0x1000 end at 0x10FF, and a transfer of
        // 0x10F0-0x11FF overlaps in 0x10F0-0x10FF.
        std::uint32_t end = b->address + b->size - 1;
        if (end < first || last < b->address)
            continue;
        dma_hit_first = first > b->address ? first : b->address;
        dma_hit_last = last < end ? last : end;
        breakpoint_hit(*b);
        // One transfer reports one breakpoint, the newest that matches, as new ones go to the head
        // of the list.
        return;
    }
}

} // namespace

dma_breakpoint::dma_breakpoint(debugger& d, std::uint32_t a, std::uint32_t c, std::uint32_t n)
    : breakpoint(d), channel(c), address(a & 0x7FFFFFF), size(n)
{
    // Starting at 0 keeps the end from wrapping: it comes to 0xFFFFFFFE.
    if (size == 0 || size == no_range) {
        address = 0;
        size = no_range;
    }
    next_dma = dma_breakpoint_list;
    dma_breakpoint_list = this;
    dma_watch = hit_dma_breakpoints;
    // The processor is remembered so that the destructor lowers the same counter.
    watched = d.target->cpu();
    if (watched)
        watched->access_watches++;
}

dma_breakpoint::~dma_breakpoint()
{
    for (dma_breakpoint** p = &dma_breakpoint_list; *p; p = &(*p)->next_dma)
        if (*p == this) {
            *p = next_dma;
            break;
        }
    if (!dma_breakpoint_list)
        dma_watch = nullptr;
    if (watched)
        watched->access_watches--;
}

void dma_breakpoint::on_hit()
{
    debugger& d = *owner;
    char text[80];
    std::snprintf(text, sizeof text, "Breakpoint on %s DMA (addr=%08x-%08x)",
                  channel < dma_channel_count ? dma_channel_names[channel] : "", dma_hit_first, dma_hit_last);
    add_exec_breakpoint(d, d.target->continuation_pc(), nullptr, nullptr, text,
                        breakpoint_flag::temporary | breakpoint_flag::no_status);
}

std::string dma_breakpoint::describe() const
{
    char text[64];
    std::snprintf(text, sizeof text, "%08x-%08x  DMA %s", address, address + size,
                  channel < dma_channel_count ? dma_channel_names[channel] : "");
    return text;
}

