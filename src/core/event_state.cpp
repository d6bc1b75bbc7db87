// The saved form of the event queues and of devices' references to their
// pending events.
#include "core/event.h"

#include "win/chunk_stream.h"

#include <cstdlib>
#include <cstring>

namespace {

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
        uint8_t record[80];
        uint32_t tag = n->target->tag();
        std::memcpy(record, &tag, 4);
        std::memcpy(record + 4, &n->kind, 4);
        std::memcpy(record + 8, &n->due, 8);
        std::memcpy(record + 16, n->payload, 64);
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
        uint8_t rest[76];
        if (!in.read(rest, sizeof rest))
            return false;
        event_target* target = queue.resolver ? queue.resolver->find_device_by_tag(tag) : nullptr;
        if (!target) {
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

event_node* load_event_ref(chunk_infile& in)
{
    uint32_t ref;
    if (!in.read32(&ref))
        return nullptr;
    return event_from_ref(ref);
}
