#include "breakpoint_log.h"

#include "core/dma_watch.h"

std::vector<dma_breakpoint_call> dma_breakpoint_calls;

namespace {

void record_dma(uint32_t first, uint32_t last, uint32_t kind)
{
    dma_breakpoint_calls.push_back({first, last, kind});
}

// The recorder watches DMA from the start of the test program.
const bool recording = (dma_watch = record_dma, true);

} // namespace
