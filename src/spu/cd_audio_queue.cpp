#include "spu/cd_audio_queue.h"

#include "jit/node_pool.h"

namespace {

// The stamps of both queues come from one pool of 64 nodes, grown 64 at a
// time; it lives until the program ends.
struct stamp_pool {
    node_pool pool;
    stamp_pool() { node_pool_init(pool, sizeof(cd_audio_stamp), 64, 64); }
    ~stamp_pool() { node_pool_free_all(pool); }
};

node_pool& stamps()
{
    static stamp_pool pool;
    return pool.pool;
}

void free_stamp(cd_audio_stamp* stamp)
{
    node_pool_release(stamps(), stamp);
}

} // namespace

void cd_audio_queue_init(cd_audio_queue* queue, std::uint32_t block_size, std::uint32_t block_count)
{
    cd_audio_queue_reset(queue);
    queue->block_size = block_size;
    queue->block_count = block_count;
    queue->capacity = block_size * block_count;
    queue->buffer.assign(queue->capacity, 0);
}

std::uint8_t* cd_audio_queue_push(cd_audio_queue* queue, std::uint32_t lba)
{
    if (queue->capacity - queue->fill < queue->block_size || queue->buffer.size() < queue->capacity)
        return nullptr;
    auto* stamp = static_cast<cd_audio_stamp*>(node_pool_alloc(stamps()));
    *stamp = {lba, queue->write_offset, nullptr, queue->newest};
    if (queue->newest)
        queue->newest->newer = stamp;
    else
        queue->oldest = stamp;
    queue->newest = stamp;
    std::uint8_t* block = queue->buffer.data() + queue->write_offset;
    queue->fill += queue->block_size;
    queue->write_offset = (queue->write_offset + queue->block_size) % queue->capacity;
    return block;
}

void cd_audio_queue_discard_from(cd_audio_queue* queue, std::uint32_t lba)
{
    bool discarded = false;
    while (queue->newest && queue->newest->lba >= lba) {
        cd_audio_stamp* stamp = queue->newest;
        queue->write_offset = stamp->offset;
        queue->newest = stamp->older;
        if (queue->newest)
            queue->newest->newer = nullptr;
        free_stamp(stamp);
        discarded = true;
    }
    if (!queue->newest)
        queue->oldest = nullptr;
    // A full queue has its write offset back at the read offset: when nothing
    // was taken back, its fill stands as it is.
    if (!discarded)
        return;
    std::int64_t fill = std::int64_t(queue->write_offset) - queue->read_offset;
    if (fill < 0)
        fill += queue->capacity;
    queue->fill = std::uint32_t(fill);
}

void cd_audio_queue_reset(cd_audio_queue* queue)
{
    while (cd_audio_stamp* stamp = queue->oldest) {
        queue->oldest = stamp->newer;
        free_stamp(stamp);
    }
    queue->newest = nullptr;
    queue->write_offset = queue->read_offset = queue->fill = 0;
}

void cd_audio_queue_release(cd_audio_queue* queue, std::uint32_t old_read)
{
    auto distance = [queue](std::uint32_t from, std::uint32_t to) {
        return (std::uint64_t(to) + queue->capacity - from) % queue->capacity;
    };
    while (cd_audio_stamp* stamp = queue->oldest) {
        std::uint64_t d_old = distance(old_read, stamp->offset);
        std::uint64_t d_new = distance(queue->read_offset, stamp->offset);
        // The block is still ahead of the read offset; one that began exactly
        // at the old read offset is passed as soon as the offset moved.
        bool ahead = (d_old != 0 || d_new == 0) && d_new <= d_old;
        if (ahead)
            break;
        queue->oldest = stamp->newer;
        if (queue->oldest)
            queue->oldest->older = nullptr;
        free_stamp(stamp);
    }
    if (!queue->oldest)
        queue->newest = nullptr;
}

std::uint32_t cd_audio_queue_stamps(const cd_audio_queue* queue)
{
    std::uint32_t n = 0;
    for (const cd_audio_stamp* s = queue->oldest; s; s = s->newer)
        ++n;
    return n;
}
