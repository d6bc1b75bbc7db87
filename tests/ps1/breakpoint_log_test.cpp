#include "breakpoint_log.h"

#include "debug/dma_breakpoints.h"

std::vector<dma_breakpoint_call> dma_breakpoint_calls;

void check_dma_breakpoints(uint32_t first, uint32_t last, uint32_t kind)
{
    dma_breakpoint_calls.push_back({first, last, kind});
}
