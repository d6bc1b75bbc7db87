#pragma once

#include <cstdint>
#include <vector>

// Every call of check_dma_breakpoints the ps1 tests made: the test program
// sets a recorder as the DMA watch in place of the debugger's.
struct dma_breakpoint_call {
    uint32_t first, last, kind;
    bool operator==(const dma_breakpoint_call&) const = default;
};

extern std::vector<dma_breakpoint_call> dma_breakpoint_calls;
