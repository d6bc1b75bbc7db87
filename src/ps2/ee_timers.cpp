/*
 * Counts four 16-bit timers from elapsed EE cycles: register accesses and the queue event first
 * bring the counts up to now and only then work on them. Compare and overflow hits found on the
 * way are gathered in pending_interrupts, and on_event alone passes them to the interrupt
 * controller. Writes and events end in ee_timers_schedule, which keeps at most one queue node,
 * held in `pending`.
 */
#include "ps2/ee_timers.h"

#include "core/event.h"
#include "ps2/chunk_room.h"
#include "ps2/ee_intc.h"

#include <algorithm>
#include <cstring>

namespace m = ee_timer_mode;

ee_timers::~ee_timers()
{
    // The queued node's target is this object, so it has to leave the queue before the object
    // goes.
    cancel_events_of(ee_event_queue, this);
}

uint32_t ee_timer_divider(uint32_t clks)
{
    // The bus clock is half the EE's; CLKS 3 counts H-blanks.
    static constexpr uint32_t dividers[4] = {2, 32, 512, 18760};
    return dividers[clks & 3];
}

void ee_timers_update(ee_timers& t)
{
    uint64_t now = ee_current_cycle();
    uint64_t delta = now - t.last_update;
    t.last_update = now;
    for (int n = 0; n < 4; n++) {
        ee_timer& timer = t.timers[n];
        // last_update has already moved on, so cycles that pass while a timer is stopped are not
        // counted later. A divider of 0 belongs to a timer whose mode was never written; skipping
        // it avoids a division by zero.
        if (!(timer.mode & m::cue) || !timer.divider)
            continue;
        // The remainder carries over between updates: with divider 32, fraction 20 and delta 50,
        // elapsed is 70, which gives 2 counts and leaves a fraction of 6.
        uint64_t elapsed = delta + timer.fraction;
        uint64_t counts = elapsed / timer.divider;
        timer.fraction = uint32_t(elapsed % timer.divider);
        uint32_t old = timer.count;
        timer.count = uint32_t((old + counts) & 0xFFFF);
        // A count of a whole turn or more wraps too.
        bool wrapped = old > timer.count || counts >= 0x10000;
        // A compare hits when the count passes comp from below. From 0xFFF0 with comp 0xFFF8, 0x20
        // counts end at 0x10, which is below comp again, so the wrap has to count as a hit too.
        if ((timer.mode & m::cmpe) && old < timer.comp && (wrapped || timer.count >= timer.comp)) {
            timer.mode |= m::equf;
            t.pending_interrupts |= 1u << n;
            // The counts past comp are kept: from 90 with comp 100, 15 counts reach 105 and leave
            // 5. The return to zero took the place of the overflow, so none is reported.
            if (timer.mode & m::zret) {
                // Kept to 16 bits when the same update also wrapped.
                timer.count = (timer.count - timer.comp) & 0xFFFF;
                wrapped = false;
            }
        }
        if ((timer.mode & m::ovfe) && wrapped) {
            timer.mode |= m::ovff;
            t.pending_interrupts |= 1u << n;
        }
    }
}

void ee_timers_schedule(ee_timers& t)
{
    ee_timers_update(t);
    uint64_t best = UINT64_MAX;
    for (const ee_timer& timer : t.timers) {
        if (!(timer.mode & m::cue))
            continue;
        uint64_t delay = UINT64_MAX;
        // comp is at most 0xFFFF, so below it the compare comes before the overflow. Count 100,
        // comp 150 and divider 32 give 1600 cycles.
        if ((timer.mode & m::cmpe) && timer.count < timer.comp)
            delay = uint64_t(timer.comp - timer.count) * timer.divider;
        else if (timer.mode & m::ovfe)
            delay = uint64_t(0x10000 - timer.count) * timer.divider;
        best = std::min(best, delay);
    }
    if (best == UINT64_MAX)
        return;
    uint64_t due = t.last_update + best;
    if (t.pending) {
        // The event is only ever moved earlier. One that has become too early finds no hit and
        // places the next one itself.
        if (t.pending->due > due)
            reschedule_event(t.pending, due);
        return;
    }
    event_node* node = event_pool_alloc();
    node->due = due;
    node->kind = 0;
    node->target = &t;
    std::memset(node->payload, 0, sizeof node->payload);
    t.pending = node;
    add_ee_event(node);
}

void ee_timers::on_event(event_node& node)
{
    // The delivered node is used up; were `pending` still set, the schedule call would move it
    // instead of allocating a new one.
    if (&node == pending)
        pending = nullptr;
    // The update inside this call finds the hit the event was placed for, so it has to run before
    // the lines are raised.
    ee_timers_schedule(*this);
    for (int n = 0; n < 4; n++)
        if (intc && (pending_interrupts & (1u << n)))
            ee_intc_raise(*intc, ee_line::timer0 + n);
    pending_interrupts = 0;
}

uint32_t ee_timers::read32(uint32_t address)
{
    ee_timers_update(*this);
    // Bits 11-12 pick the timer and bits 4-5 the register: offset 0x810 is timer 1's MODE.
    const ee_timer& timer = timers[(address >> 11) & 3];
    switch ((address >> 4) & 3) {
    case 0:
        return timer.count;
    case 1:
        return timer.mode;
    case 2:
        return timer.comp;
    default:
        return timer.hold;
    }
}

void ee_timers::write32(uint32_t address, uint32_t value)
{
    // The cycles before the write count under the old values.
    ee_timers_update(*this);
    ee_timer& timer = timers[(address >> 11) & 3];
    switch ((address >> 4) & 3) {
    case 0:
        // The partial count is dropped, so the next count comes a full divider after the write.
        timer.fraction = 0;
        timer.count = value & 0xFFFF;
        break;
    case 1: {
        // EQUF and OVFF clear where written as 1.
        uint32_t flags = timer.mode & (m::equf | m::ovff) & ~value;
        timer.mode = (value & ~(m::equf | m::ovff)) | flags;
        // The fraction stays, so after a change to a smaller divider it can yield whole counts at
        // the next update.
        timer.divider = ee_timer_divider(value & m::clks);
        break;
    }
    case 2:
        timer.comp = value & 0xFFFF;
        break;
    default:
        timer.hold = value;
        break;
    }
    ee_timers_schedule(*this);
}

void ee_timers::save_state(chunk_outfile& out)
{
    out.open_chunk(ee_timers_tag);
    out.write(timers, sizeof timers);
    out.write(&last_update, 8);
    save_event_ref(out, pending);
    out.write32(pending_interrupts);
    out.close_chunk();
}

chunk_result ee_timers::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != ee_timers_tag)
        return chunk_result::not_mine;
    // Everything is read into locals, so a refused chunk or a check pass leaves the timers' own
    // fields as they were.
    ee_timer loaded[4];
    uint64_t time;
    event_node* node = nullptr;
    uint32_t mask;
    if (!chunk_holds(in, sizeof loaded + 16) || !in.read(loaded, sizeof loaded) || !in.read(&time, 8) ||
        !load_own_event_ref(in, *this, &node) || !in.read32(&mask))
        return chunk_result::refused;
    // The divider is the one its CLKS gives; anything else (0 above all)
    // would break the counting.
    for (const ee_timer& timer : loaded)
        if (timer.divider != ee_timer_divider(timer.mode & m::clks) && !(timer.divider == 0 && timer.mode == 0))
            return chunk_result::refused;
    if (pass == state_pass::apply) {
        std::memcpy(timers, loaded, sizeof timers);
        last_update = time;
        pending = node;
        pending_interrupts = mask & 15;
    }
    return chunk_result::accepted;
}
