/*
 * Records GPU traffic as a linked list of nodes and plays such a list back into another GPU. A
 * request only leaves its fields and a flag on the GPU; the next vblank saves the GPU state as the
 * first node, and traffic passed in while recording is appended behind it. The vblank that uses up
 * the frame count detaches the list and passes it to the listener. Replay walks the nodes in
 * order, restoring the snapshot and then feeding the recorded words through the target's own entry
 * points, so the outcome depends on starting from the snapshot.
 */
#include "gpu/gpu_capture.h"

#include "core/event.h"
#include "gpu/gpu_base.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t vram_pixels = 1024 * 512;

gpu_capture_node* new_node(uint32_t kind)
{
    auto* node = new gpu_capture_node;
    node->kind = kind;
    node->time = current_cycle();
    return node;
}

// Links a node after the tail. The vblank that ends the last frame hands
// the whole list to its listener.
void gpu_capture_add(gpu_base& gpu, gpu_capture_node* node)
{
    if (gpu.capture_tail)
        gpu.capture_tail->next = node;
    else
        gpu.capture_head = node;
    gpu.capture_tail = node;
    // The count drops only for vblank nodes, since the kind is tested first. With frames_left at
    // 2, the first vblank leaves 1 and returns, and the second reaches 0 and delivers the list.
    if (node->kind != capture_kind::vblank || --gpu.frames_left != 0)
        return;
    // List and listener are copied out and the GPU's fields cleared before the callback, so the
    // listener already finds the GPU idle and may free the list at once.
    gpu_capture_node* list = gpu.capture_head;
    gpu_capture_listener* listener = gpu.receiver;
    gpu.capturing = false;
    gpu.capture_head = gpu.capture_tail = nullptr;
    gpu.receiver = nullptr;
    if (listener)
        listener->capture_finished(list);
    else
        gpu_capture_free(list);
}

// Stops the capture being recorded and frees what it holds.
void drop_recording(gpu_base& gpu)
{
    // The receiver gets no callback for a dropped recording.
    gpu_capture_free(gpu.capture_head);
    gpu.capture_head = gpu.capture_tail = nullptr;
    gpu.capturing = false;
    gpu.receiver = nullptr;
}

// Runs a recorded packet; one cut short reads zeros for its missing words.
void execute_recorded_packet(gpu_base& target, const uint8_t* data, uint32_t length)
{
    const auto* words = reinterpret_cast<const uint32_t*>(data);
    const uint32_t count = length / 4;
    // Only the first word lies before the end, so exactly one packet starts, while the limit lets
    // it read the rest of its recorded words.
    if (count != 0)
        target.gpu_feed_words(words, words + 1, words + count);
}

}  // namespace

void gpu_request_capture(gpu_base& gpu, uint32_t frames, gpu_capture_listener* listener)
{
    // The request's fields are published before the flag that announces them.
    gpu.capture_frames = frames ? frames : 1;
    gpu.capture_listener = listener;
    // This release store pairs with the acquire load in gpu_capture_vblank: a vblank that sees the
    // flag also sees the frame count and listener.
    gpu.capture_requested.store(true, std::memory_order_release);
}

void gpu_withdraw_capture(gpu_base& gpu, gpu_capture_listener* listener)
{
    // A request made since by another listener stays in place.
    if (gpu.capture_listener == listener) {
        gpu.capture_requested.store(false, std::memory_order_relaxed);
        gpu.capture_listener = nullptr;
    }
    if (gpu.capturing && gpu.receiver == listener)
        drop_recording(gpu);
}

void gpu_capture_vblank(gpu_base& gpu)
{
    // Recording comes first, so a capture ending here is delivered before a new one starts, and
    // the vblank that starts a capture isn't counted among its frames.
    if (gpu.capturing)
        gpu_capture_add_value(gpu, capture_kind::vblank, 0);
    if (gpu.capture_requested.load(std::memory_order_acquire))
        gpu_capture_begin(gpu);
}

void gpu_capture_begin(gpu_base& gpu)
{
    gpu.capture_requested.store(false, std::memory_order_relaxed);
    // A capture still running is dropped for the new one.
    if (gpu.capturing)
        drop_recording(gpu);
    gpu.frames_left = gpu.capture_frames ? gpu.capture_frames : 1;
    gpu.receiver = gpu.capture_listener;
    gpu.capture_listener = nullptr;

    mem_outfile memory;
    {
        // The inner scope destroys the chunk writer before the stream's length is taken.
        chunk_outfile chunks(&memory);
        gpu.save_state(chunks);
    }
    gpu_capture_node* node = new_node(capture_kind::snapshot);
    node->length = uint32_t(memory.tell());
    node->data = memory.start;
    // The node now owns the buffer, which gpu_capture_free releases, so the stream must let go of
    // it.
    memory.start = memory.written_end = memory.capacity_end = memory.cur = nullptr;
    gpu.capture_head = gpu.capture_tail = node;
    gpu.capturing = true;
}

void gpu_capture_add_value(gpu_base& gpu, uint32_t kind, uint32_t value)
{
    gpu_capture_node* node = new_node(kind);
    node->value = value;
    gpu_capture_add(gpu, node);
}

void gpu_capture_add_data(gpu_base& gpu, uint32_t kind, const void* bytes, uint32_t length)
{
    const uint32_t lengths[1] = {length};
    gpu_capture_add_dma(gpu, kind, 1, &bytes, lengths);
}

void gpu_capture_add_dma(gpu_base& gpu, uint32_t kind, size_t count, const void* const* pieces,
                         const uint32_t* lengths)
{
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += lengths[i];
    gpu_capture_node* node = new_node(kind);
    node->length = uint32_t(total);
    // With no bytes the data pointer stays null, which std::free accepts.
    if (total) {
        node->data = static_cast<uint8_t*>(std::malloc(total));
        uint8_t* at = node->data;
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(at, pieces[i], lengths[i]);
            at += lengths[i];
        }
    }
    gpu_capture_add(gpu, node);
}

void gpu_capture_free(gpu_capture_node* first)
{
    while (first) {
        gpu_capture_node* next = first->next;
        std::free(first->data);
        delete first;
        first = next;
    }
}

void gpu_capture_restore(const gpu_capture_node& snapshot, gpu_base& target)
{
    mem_infile memory(snapshot.data, snapshot.length);
    chunk_infile chunks(&memory);
    const uint32_t tag = chunks.open_chunk();
    if (tag != no_chunk)
        target.load_state(tag, chunks, state_pass::apply);
}

void gpu_replay_dma(uint32_t limit, const uint8_t* record, uint32_t length, gpu_base& target)
{
    if (length < dma_record_header)
        return;
    const auto* words = reinterpret_cast<const uint32_t*>(record);
    const uint32_t total = length / 4;
    const uint32_t bcr = words[1], chcr = words[2];
    // A limit of 20 bytes gives word 5. Items start at word 3 or later, so 0 matches no range and
    // everything is fed.
    const uint32_t stop = limit / 4;  // word index of the last item; 0 none

    // Feeds `count` words from word index `first`; true when the last item
    // lay among them and was fed.
    auto feed = [&](uint32_t first, uint32_t count) {
        const uint32_t* begin = words + first;
        const uint32_t* end = begin + count;
        if (!(stop >= first && stop < first + count)) {
            target.gpu_feed_words(begin, end, end);
            return false;
        }
        const uint32_t* at = words + stop;
        target.gpu_feed_words(begin, at, end);
        // The item at the limit, whole: the run of image data it starts, or
        // one packet.
        uint32_t item = 1;
        // Tested only after the earlier words have run, since they may have started or finished an
        // image load. With 10 words left in the range and 4 still owed to the load, the item is 4
        // words.
        if (target.transfer_left != 0 && target.transfer_dir == 0)
            item = uint32_t(std::min<ptrdiff_t>(end - at, target.transfer_left));
        target.gpu_feed_words(at, at + item, end);
        return true;
    };

    if (chcr & (1u << 9)) {
        // For example, bcr 0x00040010 gives 16 x 4 = 64 words, cut to what the record holds after
        // its three header words.
        const uint64_t block = uint64_t(bcr & 0xFFFF) * (bcr >> 16);
        feed(3, uint32_t(std::min<uint64_t>(block, total - 3)));
    } else if (chcr & (1u << 10)) {
        // Nodes lie back to back in the record, so the walk steps by size and uses the address
        // only to detect the end. Header 0x03001000 at word 3 feeds words 4 to 6 and moves on to
        // word 7.
        for (uint32_t p = 3; p < total;) {
            const uint32_t header = words[p];
            const uint32_t n = header >> 24;
            if (feed(p + 1, std::min(n, total - p - 1)))
                return;
            p += 1 + n;
            const uint32_t next = header & 0xFFFFFF;
            if (next == 0xFFFFFF || next == 0)
                break;
        }
    }
}

void gpu_capture_replay(const gpu_capture_node* first, gpu_base& target, const gpu_capture_node* last,
                        uint32_t limit)
{
    for (const gpu_capture_node* node = first; node; node = node->next) {
        switch (node->kind) {
        case capture_kind::snapshot:
            gpu_capture_restore(*node, target);
            break;
        case capture_kind::gp1:
            target.gp1_write(node->value);
            break;
        case capture_kind::packet:
            execute_recorded_packet(target, node->data, node->length);
            break;
        case capture_kind::image_word:
            target.gpu_vram_write(&node->value, 1);
            break;
        case capture_kind::dma:
            // Earlier DMA nodes are fed whole; the limit applies to the last one alone.
            gpu_replay_dma(node == last ? limit : 0, node->data, node->length, target);
            break;
        default:
            break;
        }
        if (node == last)
            break;
    }
    target.update_display();
}

void gpu_show_vram_changes(const uint16_t* after, gpu_base& gpu, uint32_t factor, const uint16_t* before)
{
    // Capping at 256 keeps a scaled channel within its 5 bits; 31 at factor 128 becomes 3968 >> 8
    // = 15.
    factor = std::min<uint32_t>(factor, 256);
    for (uint32_t i = 0; i < vram_pixels; ++i) {
        const uint16_t pixel = after[i];
        if (pixel != before[i]) {
            gpu.vram[i] = pixel;
            continue;
        }
        const uint32_t r = ((pixel & 0x1F) * factor) >> 8;
        const uint32_t g = (((pixel >> 5) & 0x1F) * factor) >> 8;
        const uint32_t b = (((pixel >> 10) & 0x1F) * factor) >> 8;
        gpu.vram[i] = uint16_t((pixel & 0x8000) | r | g << 5 | b << 10);
    }
    // The loop wrote to vram directly, so the back end has to be told before the display is shown.
    gpu.vram_written(0, 0, 1024, 512);
    gpu.update_display();
}
