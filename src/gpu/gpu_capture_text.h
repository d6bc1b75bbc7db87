#pragma once

#include <cstddef>
#include <cstdint>

class gpu_base;
class text_sink;

// The texts of captured GPU traffic that the GPU debugger cuts into its
// tree: "{" opens the item written last, "}" closes it, line feeds separate
// items, and "$%08x$%08x$%08x$" before each packet of a DMA transfer gives
// its byte offset in the DMA record, its guest address and its length.

// Describes one packet at `packet` (words before `end`); a fixed-size packet
// cut short reads zeros for its missing words. Returns the position just
// past it, never beyond `end`.
const uint32_t* gpu_packet_text(gpu_base& gpu, const uint32_t* packet, const uint32_t* end, text_sink& out);

// A packet captured from CPU writes; `owed` receives the image data words its
// image load announced (0 for other packets).
void gpu_capture_text(const uint32_t* packet, const uint32_t* end, text_sink& out, gpu_base& gpu, uint32_t& owed);

// A DMA record of `length` bytes. `owed` carries image data words still to
// come over from the packets before; flags bit 0 leaves out transfers and
// list nodes without words.
void gpu_dma_text(gpu_base& gpu, text_sink& out, uint32_t& owed, uint32_t flags, const uint8_t* record,
                  uint32_t length);
// The items of a run of words: `offset` is the byte offset of its first word
// in the DMA record, `address` its guest address.
void gpu_dma_words_text(gpu_base& gpu, text_sink& out, uint32_t& owed, const uint32_t* words, uint32_t count,
                        uint32_t address, uint32_t offset);

// The drawing mode of GPUSTAT.
void gpu_texpage_text(const gpu_base& gpu, char* buffer, size_t size);
