/*
 * Defines the program's one DMA watcher pointer, null at startup.
 */
#include "core/dma_watch.h"

dma_watch_function dma_watch = nullptr;
