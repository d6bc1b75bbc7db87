// The SPU interface's CD-audio functions, acting on the test's queues.

#include "cdrom_support.h"

#include <algorithm>

// Stands in for the SPU side of CD audio with in-memory queues. double_play_xa finds its queue
// through active_spu_double, so an spu_double must be alive when it is called. Pushes, consumption
// from the front, discards from the back and resets change lbas, blocks and fill together, which
// keeps fill at one block_size per queued entry.
spu_double* active_spu_double = nullptr;

namespace {

spu_double_queue& double_of(cd_audio_queue* queue)
{
    return *static_cast<spu_double_queue*>(queue);
}

} // namespace

spu_double::spu_double()
{
    xa.block_size = 8064;
    cdda.block_size = 2352;
    for (spu_double_queue* q : {&xa, &cdda}) {
        q->capacity = 16 * q->block_size;
        q->fill = 0;
    }
    active_spu_double = this;
}

spu_double::~spu_double()
{
    if (active_spu_double == this)
        active_spu_double = nullptr;
}

void spu_double::consume(cd_audio_stream which)
{
    spu_double_queue& q = of(which);
    if (q.lbas.empty())
        return;
    q.lbas.erase(q.lbas.begin());
    q.blocks.erase(q.blocks.begin());
    q.fill -= q.block_size;
}

std::uint8_t* double_queue_push(cd_audio_queue* queue, std::uint32_t lba)
{
    spu_double_queue& q = double_of(queue);
    q.lbas.push_back(lba);
    q.blocks.emplace_back(q.block_size);
    q.fill += q.block_size;
    return q.blocks.back().data();
}

void double_queue_discard_from(cd_audio_queue* queue, std::uint32_t lba)
{
    spu_double_queue& q = double_of(queue);
    q.calls.push_back("discard " + std::to_string(lba));
    // An lba of 0 empties the queue. Otherwise entries leave from the back until one lies below
    // lba: with 10, 11 and 12 queued, 11 leaves just 10.
    while (!q.lbas.empty() && (lba == 0 || q.lbas.back() >= lba)) {
        q.lbas.pop_back();
        q.blocks.pop_back();
        q.fill -= q.block_size;
    }
}

void double_queue_reset(cd_audio_queue* queue)
{
    spu_double_queue& q = double_of(queue);
    q.calls.push_back("reset");
    q.lbas.clear();
    q.blocks.clear();
    q.fill = 0;
}

bool double_play_xa(std::uint32_t lba, const std::uint8_t* subheader)
{
    spu_double& s = *active_spu_double;
    // Without room for a whole XA block, nothing is recorded or queued.
    if (s.queue_room(cd_audio_stream::xa) < 8064)
        return false;
    s.xa_lbas.push_back(lba);
    std::uint8_t* block = double_queue_push(&s.xa, lba);
    std::copy(subheader, subheader + 8, block);
    return true;
}
