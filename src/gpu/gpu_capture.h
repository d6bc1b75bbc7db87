#pragma once

#include <cstddef>
#include <cstdint>

class gpu_base;

// The GPU debugger's recording of GPU traffic: a snapshot of the GPU, then
// every GP1 write, GP0 packet and image-load data word written by the CPU,
// every DMA transfer into the GPU and every vblank, over a number of frames.
// The recording is a list of nodes handed to a listener when its last frame
// ends; the listener owns it from then on and frees it with gpu_capture_free.

namespace capture_kind {
constexpr uint32_t snapshot = 0;    // data: a chunked state stream with the 'GPU' chunk
constexpr uint32_t gp1 = 1;         // value: the GP1 word
constexpr uint32_t packet = 2;      // data: the packet's words (a polyline's terminator included)
constexpr uint32_t image_word = 3;  // value: the image-load data word
constexpr uint32_t dma = 4;         // data: the DMA record
constexpr uint32_t vblank = 6;
}  // namespace capture_kind

// A DMA record: {madr & 0x7FFFFFF, bcr, chcr}, then in block mode every word
// of the transfer, in linked-list mode each node's header word and its words
// in the order of the walk.
constexpr uint32_t dma_record_header = 12;

struct gpu_capture_node {
    uint64_t time = 0;   // current_cycle when recorded
    uint32_t kind = 0;
    uint32_t value = 0;
    uint32_t length = 0;  // bytes of data
    uint8_t* data = nullptr;  // owned, from std::malloc
    gpu_capture_node* next = nullptr;
};

class gpu_capture_listener {
public:
    virtual ~gpu_capture_listener() = default;
    // The requested frames are recorded: the list is the listener's now.
    virtual void capture_finished(gpu_capture_node* first) = 0;
};

// Asks for a capture of `frames` frames (at least 1) from the next vblank on.
// A request replaces one not yet started; a capture still running when the
// new one starts is dropped and freed.
void gpu_request_capture(gpu_base& gpu, uint32_t frames, gpu_capture_listener* listener);
// The listener goes away: its request is withdrawn, and a capture it would
// receive stops and is freed.
void gpu_withdraw_capture(gpu_base& gpu, gpu_capture_listener* listener);
// At every vblank: records the vblank of a running capture, then starts a
// requested one.
void gpu_capture_vblank(gpu_base& gpu);

void gpu_capture_begin(gpu_base& gpu);
void gpu_capture_add_value(gpu_base& gpu, uint32_t kind, uint32_t value);
void gpu_capture_add_data(gpu_base& gpu, uint32_t kind, const void* bytes, uint32_t length);
// One node whose data is the pieces one after another.
void gpu_capture_add_dma(gpu_base& gpu, uint32_t kind, size_t count, const void* const* pieces,
                         const uint32_t* lengths);
void gpu_capture_free(gpu_capture_node* first);

// Replays the list from its first node up to and including `last` into
// another GPU, then shows its display. When `last` is a DMA transfer and
// `limit` the byte offset of one of its items (a packet, or a run of image
// data), the transfer is fed up to that item and the item whole; a limit of
// 0 feeds it all.
void gpu_capture_replay(const gpu_capture_node* first, gpu_base& target, const gpu_capture_node* last,
                        uint32_t limit);
void gpu_replay_dma(uint32_t limit, const uint8_t* record, uint32_t length, gpu_base& target);
// Puts a snapshot's state into a GPU.
void gpu_capture_restore(const gpu_capture_node& snapshot, gpu_base& target);
// Writes into the GPU's VRAM the pixels of `after` that differ from `before`
// and, where they agree, the pixel with each channel scaled by factor / 256
// (0 to 256; bit 15 kept); then shows its display.
void gpu_show_vram_changes(const uint16_t* after, gpu_base& gpu, uint32_t factor, const uint16_t* before);
