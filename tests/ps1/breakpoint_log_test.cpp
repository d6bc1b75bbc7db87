#include "breakpoint_log.h"

#include "core/dma_watch.h"

std::vector<dma_breakpoint_call> dma_breakpoint_calls;

namespace {

void record(uint32_t first, uint32_t last, uint32_t kind)
{
    dma_breakpoint_calls.push_back({first, last, kind});
}

// The recorder watches every transfer from before the first test; no test of
// the program sets a DMA breakpoint, which would take the watch.
const bool recording = (dma_watch = record, true);

} // namespace
