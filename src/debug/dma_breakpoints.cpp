#include "debug/dma_breakpoints.h"

// No DMA breakpoints can be set yet, so no transfer stops.
void check_dma_breakpoints(std::uint32_t, std::uint32_t, std::uint32_t)
{
}
