// The saved form of the event queues and of devices' references to their
// pending events.
#include "core/event.h"

#include "win/chunk_stream.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The table doubles from 64 entries and keeps its memory between loads; an entry's index is the
// record's position in the saved queue.
void remember_loaded(event_queue& q, event_node* node)
{
    if (q.loaded_count == q.loaded_capacity) {
        uint32_t capacity = q.loaded_capacity ? q.loaded_capacity * 2 : 64;
        auto* grown = static_cast<event_node**>(std::realloc(q.loaded, capacity * sizeof(event_node*)));
        if (!grown)
            return;
        q.loaded = grown;
        q.loaded_capacity = capacity;
    }
    q.loaded[q.loaded_count++] = node;
}

} // namespace

bool event_queue_save(const event_queue& queue, chunk_outfile& out)
{
    bool ok = true;
    for (const event_node* n = queue.head; n; n = n->next) {
        // 4 bytes of tag, 4 of kind, 8 of due and 64 of payload make 80, in the host's byte order.
        uint8_t record[80];
        uint32_t tag = n->target->tag();
        std::memcpy(record, &tag, 4);
        std::memcpy(record + 4, &n->kind, 4);
        std::memcpy(record + 8, &n->due, 8);
        std::memcpy(record + 16, n->payload, 64);
        // The write comes before ok in the expression, so later records are still written after
        // one fails.
        ok = out.write(record, sizeof record) && ok;
    }
    return out.write32(0) && ok;
}

bool event_queue_load(event_queue& queue, chunk_infile& in)
{
    while (event_node* n = queue.head) {
        event_queue_remove(n, queue);
        event_pool_free(n);
    }
    queue.loaded_count = 0;
    queue.was_loaded = true;
    event_node* tail = nullptr;
    for (;;) {
        uint32_t tag;
        if (!in.read32(&tag))
            return false;
        if (tag == 0)
            return true;
        // The 76 bytes after the tag, so offsets are 4 less than in event_queue_save: due is at 4,
        // not 8.
        uint8_t rest[76];
        if (!in.read(rest, sizeof rest))
            return false;
        event_target* target = queue.resolver ? queue.resolver->find_device_by_tag(tag) : nullptr;
        if (!target) {
            // The null holds the dropped record's place, so later references keep their positions.
            remember_loaded(queue, nullptr);
            continue;
        }
        event_node* n = event_pool_alloc();
        n->owner = &queue;
        n->target = target;
        std::memcpy(&n->kind, rest, 4);
        std::memcpy(&n->due, rest + 4, 8);
        std::memcpy(n->payload, rest + 12, 64);
        n->next = nullptr;
        // Appended in file order without event_queue_insert, whose windows could shift the saved
        // due times.
        if (tail)
            tail->next = n;
        else
            queue.head = n;
        tail = n;
        remember_loaded(queue, n);
    }
}

bool save_event_ref(chunk_outfile& out, const event_node* node)
{
    return out.write32(event_ref_of(node));
}

// Null stands for both no event and a failed read; load_own_event_ref tells the two apart.
event_node* load_event_ref(chunk_infile& in)
{
    uint32_t ref;
    if (!in.read32(&ref))
        return nullptr;
    return event_from_ref(ref);
}

bool load_own_event_ref(chunk_infile& in, const event_target& owner, event_node** node)
{
    uint32_t ref;
    *node = nullptr;
    if (!in.read32(&ref))
        return false;
    if (ref == 0xFFFFFFFF)
        return true;
    *node = event_from_ref(ref);
    return *node && (*node)->target == &owner;
}

void event_queue_exchange(event_queue& a, event_queue& b)
{
    std::swap(a.head, b.head);
    std::swap(a.loaded, b.loaded);
    std::swap(a.loaded_count, b.loaded_count);
    std::swap(a.loaded_capacity, b.loaded_capacity);
    std::swap(a.was_loaded, b.was_loaded);
    // Firing, windows and resolver stay with their queue. The owners must be corrected because
    // reschedule_event finds a node's queue through them.
    for (event_node* n = a.head; n; n = n->next)
        n->owner = &a;
    for (event_node* n = b.head; n; n = n->next)
        n->owner = &b;
}

void event_queue_clear(event_queue& queue)
{
    while (event_node* n = queue.head) {
        event_queue_remove(n, queue);
        event_pool_free(n);
    }
    // References go back to walking the list, and the table's memory is kept for the next load.
    queue.loaded_count = 0;
    queue.was_loaded = false;
}
