/*
 * Keeps the scheduled events of two processor sides and runs their handlers when emulated time
 * reaches them. A node comes from a shared pool, is filled by the caller and linked in due order;
 * once fired, it returns to the pool unless its handler kept it. When an event is added or
 * rescheduled, that side's running slice is cut to end at the queue's head. The owner and firing
 * pointers together settle who holds a node while its handler runs.
 */
#include "core/event.h"

#include "core/profile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

event_pool the_event_pool;
event_queue iop_event_queue{&device_tag_resolver};
event_queue ee_event_queue{&device_tag_resolver};
uint64_t time_base = 0;
uint64_t ee_time_base = 0;
slice_counters* r3000_slice = nullptr;
slice_counters* r5900_slice = nullptr;

namespace {

// Frees every recorded block at exit; the pool starts with one block.
struct pool_owner {
    pool_owner() { event_pool_grow(the_event_pool.grow_count); }
    ~pool_owner()
    {
        while (event_pool::block* b = the_event_pool.blocks) {
            the_event_pool.blocks = b->next;
            delete[] b->nodes;
            delete b;
        }
        the_event_pool.free_list = nullptr;
        the_event_pool.free_count = 0;
        std::free(iop_event_queue.loaded);
        std::free(ee_event_queue.loaded);
    }
} the_pool_owner;

uint64_t consumed_cycles(const slice_counters* s)
{
    return s ? slice_ticks_consumed(*s) >> 4 : 0;
}

void clamp_slice(slice_counters* s, uint64_t base, uint64_t limit)
{
    if (!s)
        return;
    uint64_t used = consumed_cycles(s);
    int64_t end = int64_t(base + used) + (s->ticks_left >> 4);
    if (end <= int64_t(limit))
        return;
    // Negative when the limit has already passed: 10 cycles behind gives -160 ticks. With 100
    // cycles left to run and a limit 40 cycles ahead, 1600 ticks become 640.
    int32_t new_left = int32_t(uint32_t(limit - base - used) * 16);
    // The 960 ticks cut off in that case are booked as deferred, which leaves
    // slice_ticks_consumed, and so the current cycle, unchanged.
    s->ticks_deferred += uint32_t(s->ticks_left) - uint32_t(new_left);
    s->ticks_left = new_left;
}

uint64_t head_limit(const event_queue& q)
{
    // INT64_MAX, not the largest unsigned value: clamp_slice compares signed, where all ones would
    // read as -1 and cut the slice at once.
    return q.head ? q.head->due : uint64_t(INT64_MAX);
}

void clamp_side(const event_queue& q)
{
    if (&q == &iop_event_queue)
        clamp_r3000_slice(head_limit(q));
    else
        clamp_r5900_slice(head_limit(q));
}

} // namespace

// count must be at least 1, because the last node is reached through index count - 1. That node
// links to the old free list, so growing early loses no free nodes.
void event_pool_grow(uint32_t count)
{
    auto* b = new event_pool::block{new event_node[count], the_event_pool.blocks};
    the_event_pool.blocks = b;
    for (uint32_t i = 0; i + 1 < count; i++)
        b->nodes[i].next = &b->nodes[i + 1];
    b->nodes[count - 1].next = the_event_pool.free_list;
    the_event_pool.free_list = b->nodes;
    the_event_pool.free_count += count;
}

// Only owner and next are reset; due, target, kind and payload are left as they were, so the
// caller sets them before queueing.
event_node* event_pool_alloc()
{
    if (!the_event_pool.free_list)
        event_pool_grow(the_event_pool.grow_count);
    event_node* n = the_event_pool.free_list;
    the_event_pool.free_list = n->next;
    the_event_pool.free_count--;
    n->owner = nullptr;
    n->next = nullptr;
    return n;
}

void event_pool_free(event_node* node)
{
    // A handler that returns its own firing node takes it from the queue's
    // hands, so that the queue does not return it a second time.
    if (iop_event_queue.firing == node)
        iop_event_queue.firing = nullptr;
    if (ee_event_queue.firing == node)
        ee_event_queue.firing = nullptr;
    node->owner = nullptr;
    // The node must already be out of its queue, since its next link now serves the free list.
    node->next = the_event_pool.free_list;
    the_event_pool.free_list = node;
    the_event_pool.free_count++;
}

uint64_t current_cycle()
{
    return time_base + consumed_cycles(r3000_slice);
}

uint64_t ee_current_cycle()
{
    return ee_time_base + consumed_cycles(r5900_slice);
}

void event_queue_insert(event_queue& q, event_node* node)
{
    event_node* pred = nullptr;
    event_node* succ = q.head;
    while (succ && succ->due <= node->due) {
        pred = succ;
        succ = succ->next;
    }
    int64_t gap_before;
    if (pred) {
        pred->next = node;
        gap_before = int64_t(node->due - pred->due);
    } else {
        q.head = node;
        // With no predecessor the gap counts as just wide enough, so a new head is not pushed
        // later.
        gap_before = int64_t(q.window_before);
    }
    uint64_t shift_before = 0;
    if (q.windows_enabled && gap_before < int64_t(q.window_before))
        shift_before = q.window_before - uint64_t(gap_before);
    node->next = succ;
    uint64_t shift_after = 0;
    if (succ && q.windows_enabled) {
        uint64_t gap_after = succ->due - node->due;
        if (gap_after < q.window_after)
            shift_after = q.window_after - gap_after;
    }
    // With windows of 10 before and 20 after, a node at 104 between 100 and 110 needs shifts of 6
    // and 14: it lands at 110 and its successor at 130. Later nodes move by the same 20, which
    // keeps their order and spacing.
    node->due += shift_before;
    if (uint64_t shift = shift_before + shift_after)
        for (event_node* n = succ; n; n = n->next)
            n->due += shift;
    node->owner = &q;
}

// The node must be in q or in no queue: its links are cleared even when the walk does not find it.
void event_queue_remove(event_node* node, event_queue& q)
{
    if (q.head == node) {
        q.head = node->next;
    } else {
        for (event_node* n = q.head; n; n = n->next) {
            if (n->next == node) {
                n->next = node->next;
                break;
            }
        }
    }
    // Removing the node that is firing means its handler keeps it.
    if (q.firing == node)
        q.firing = nullptr;
    node->owner = nullptr;
    node->next = nullptr;
}

void event_queue_fire_due(event_queue& q, uint64_t now)
{
    // The node leaves the queue before its handler runs, so the handler may
    // re-add it, reschedule it, cancel it or move other nodes anywhere.
    q.was_loaded = false;
    // The head is read afresh each round, so an event that a handler adds at or before now still
    // fires in this call.
    while (q.head && q.head->due <= now) {
        event_node* node = q.head;
        q.head = node->next;
        node->next = nullptr;
        node->owner = nullptr;
        q.firing = node;
        node->target->on_event(*node);
        // Still firing and without an owner means the handler neither freed, removed nor queued
        // the node again.
        if (q.firing == node && !node->owner)
            event_pool_free(node);
        q.firing = nullptr;
    }
}

namespace {

// Queues a node on one side's queue; a node due before that side's present
// cycle is logged and moved to 100 cycles from now.
void add_to_side(event_queue& q, event_node* node, uint64_t now, const char* late_message)
{
    if (node->due < now) {
        std::fputs(late_message, stdout);
        node->due = now + 100;
    }
    event_queue_insert(q, node);
    clamp_side(q);
}

} // namespace

void add_event(event_node* node)
{
    add_to_side(iop_event_queue, node, current_cycle(), "tried to add event in past..\n");
}

void add_ee_event(event_node* node)
{
    add_to_side(ee_event_queue, node, ee_current_cycle(), "[ps2] tried to add event in past..\n");
}

void reschedule_event(event_node* node, uint64_t due)
{
    // A node taken out of its queue to fire belongs to that queue still; a node
    // in no queue at all goes to the R3000 side.
    event_queue* q = node->owner;
    if (!q)
        q = node == ee_event_queue.firing ? &ee_event_queue : &iop_event_queue;
    // Taken out before due changes, since the list is sorted by it. For a firing node this also
    // clears firing, so event_queue_fire_due will not free it.
    event_queue_remove(node, *q);
    node->due = due;
    event_queue_insert(*q, node);
    clamp_side(*q);
}

void run_due_events()
{
    // The event service's time, less what the root counters booked to their
    // own counter meanwhile.
    uint64_t start = profile_now();
    uint64_t rcnt_before = profile.rcnt;
    event_queue_fire_due(iop_event_queue, time_base);
    uint64_t elapsed = profile_now() - start;
    uint64_t counters = profile.rcnt - rcnt_before;
    if (elapsed > counters)
        profile.serv += elapsed - counters;
}

void clamp_r3000_slice(uint64_t limit)
{
    clamp_slice(r3000_slice, time_base, limit);
}

void clamp_r5900_slice(uint64_t limit)
{
    clamp_slice(r5900_slice, ee_time_base, limit);
}

// The third node of the R5900 queue gives 0x80000002. A node being fired is in neither list and
// gives 0xFFFFFFFF.
uint32_t event_ref_of(const event_node* node)
{
    if (!node)
        return 0xFFFFFFFF;
    uint32_t i = 0;
    for (const event_node* n = iop_event_queue.head; n; n = n->next, i++)
        if (n == node)
            return i;
    i = 0;
    for (const event_node* n = ee_event_queue.head; n; n = n->next, i++)
        if (n == node)
            return i | 0x80000000;
    return 0xFFFFFFFF;
}

event_node* event_from_ref(uint32_t ref)
{
    if (ref == 0xFFFFFFFF)
        return nullptr;
    event_queue& q = (ref & 0x80000000) ? ee_event_queue : iop_event_queue;
    uint32_t pos = ref & 0x7FFFFFFF;
    // After a load, positions are those of the saved records: if record 1 was dropped, reference 2
    // is still loaded[2], though that node is now second in the list. The next
    // event_queue_fire_due ends this.
    if (q.was_loaded)
        return pos < q.loaded_count ? q.loaded[pos] : nullptr;
    event_node* n = q.head;
    while (n && pos--)
        n = n->next;
    return n;
}

void cancel_events_of(event_queue& queue, const event_target* target)
{
    event_node* n = queue.head;
    while (n) {
        // Read before the node is freed, as event_pool_free overwrites next.
        event_node* next = n->next;
        if (n->target == target) {
            event_queue_remove(n, queue);
            event_pool_free(n);
        }
        n = next;
    }
}
