#pragma once

#include "core/bus_device.h"

#include <cstdint>

struct event_queue;

// One scheduled event. Nodes come from event_pool and go back to it when they
// fire or are cancelled.
struct event_node {
    uint64_t due;           // cycles of the queue's side
    event_target* target;   // receives on_event
    uint32_t kind;          // which of the owner's events this is
    uint8_t payload[64];    // owner-defined
    event_queue* owner;     // the queue the node is in, null when in none
    event_node* next;       // next node of the queue; the free-list link in the pool
};

// Four 32-bit tick counters (1/16 cycle) that every processor driven by the run
// loops keeps, adjacent and in this order, at the start of its register block.
struct slice_counters {
    uint32_t ticks_used;     // ticks the last slice consumed
    uint32_t slice_ticks;    // ticks the running slice started with, 0 between slices
    int32_t ticks_left;      // still to run in the slice
    uint32_t ticks_deferred; // cut off the slice by a clamp or an interrupt
};

// Ticks the running slice has consumed so far.
inline uint32_t slice_ticks_consumed(const slice_counters& s)
{
    return s.slice_ticks + s.ticks_used - uint32_t(s.ticks_left) - s.ticks_deferred;
}

struct event_pool {
    struct block {
        event_node* nodes;
        block* next;
    };
    event_node* free_list = nullptr;
    block* blocks = nullptr;
    uint32_t grow_count = 256;
    uint32_t free_count = 0; // nodes on the free list
};

extern event_pool the_event_pool;

event_node* event_pool_alloc();
void event_pool_grow(uint32_t count);
// Puts a node back at the head of the free list.
void event_pool_free(event_node* node);

// Events sorted by due time, a new one going after those due at the same time.
struct event_queue {
    const tag_resolver* resolver = nullptr;
    event_node* head = nullptr;
    event_node* firing = nullptr; // the node whose on_event runs, null otherwise
    uint64_t window_before = 0;
    uint64_t window_after = 0;
    bool windows_enabled = false;
    // Nodes made by the last event_queue_load, by their saved position (null
    // for records whose owner was absent), so that event references saved
    // against the old positions find their nodes.
    event_node** loaded = nullptr;
    uint32_t loaded_count = 0;
    uint32_t loaded_capacity = 0;
    bool was_loaded = false;
};

extern event_queue iop_event_queue; // the R3000 side
extern event_queue ee_event_queue;  // the R5900 side

// Emulated time in cycles completed before the running slice of each side.
extern uint64_t time_base;
extern uint64_t ee_time_base;

// The slice counters of the processor of each side, or null while none runs.
extern slice_counters* r3000_slice;
extern slice_counters* r5900_slice;

// time_base plus the cycles the running R3000 slice has consumed.
uint64_t current_cycle();
uint64_t ee_current_cycle();

void event_queue_insert(event_queue& queue, event_node* node);
void event_queue_remove(event_node* node, event_queue& queue);
void event_queue_fire_due(event_queue& queue, uint64_t now);

// Queue a node whose due, target, kind and payload are set. A due time before
// the current time is moved to 100 cycles after it, with a console message.
void add_event(event_node* node);
void add_ee_event(event_node* node);
// Takes every event of a target out of the queue and frees it (a device that
// goes away before its events are due).
void cancel_events_of(event_queue& queue, const event_target* target);
// Moves a queued node to a new due time in its own queue.
void reschedule_event(event_node* node, uint64_t due);

// Fires the R3000 side's due events (now = time_base).
void run_due_events();

// Shortens the running slice so that it ends no later than `limit`.
void clamp_r3000_slice(uint64_t limit);
void clamp_r5900_slice(uint64_t limit);

// Saved form of a queue: records {u32 target tag, u32 kind, u64 due, 64 bytes
// payload} closed by a u32 0. Loading drops records of absent owners.
bool event_queue_save(const event_queue& queue, chunk_outfile& out);
bool event_queue_load(event_queue& queue, chunk_infile& in);

// A device's pending event as a u32: its position in iop_event_queue, or in
// ee_event_queue with bit 31 set, or 0xFFFFFFFF for none.
bool save_event_ref(chunk_outfile& out, const event_node* node);
event_node* load_event_ref(chunk_infile& in);
uint32_t event_ref_of(const event_node* node);
event_node* event_from_ref(uint32_t ref);
// Reads a reference to one of the owner's pending events: false when it cannot
// be read or names no node of that owner; *node is null for none.
bool load_own_event_ref(chunk_infile& in, const event_target& owner, event_node** node);

// Swaps the nodes of two queues, with what their last load remembered; each
// node then names its new queue. A state load checks the devices' chunks
// against the loaded queue while the old one waits aside.
void event_queue_exchange(event_queue& a, event_queue& b);
// Returns every node of the queue to the pool.
void event_queue_clear(event_queue& queue);
