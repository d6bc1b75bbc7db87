#include "ps1/rcnt.h"

#include "core/event.h"
#include "core/profile.h"
#include "log/log.h"
#include "ps1/intc.h"
#include "win/chunk_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Interrupt line of each counter.
constexpr unsigned counter_line[7] = {4, 5, 6, 0, 14, 15, 16};

constexpr int64_t one_per_cycle = int64_t(1) << 31;

unsigned counter_of(uint32_t address)
{
    unsigned n = (address >> 4) & 3;
    if ((address & 0xFFFF) >= 0x1480)
        n += 4;
    return n;
}

// Counts and targets in cycles of any saved machine lie far inside this range;
// within it the counting never overflows.
constexpr double cycle_range = 0x1p62;

bool cycles_in_range(int64_t cycles)
{
    return cycles > -int64_t(cycle_range) && cycles < int64_t(cycle_range);
}

// Mode bits: 3 reset at the target, 4 interrupt at the target, 5 interrupt
// at 0xFFFF, 6 repeat (clear: one interrupt per mode write); 10 reads 1 (no
// interrupt pulse pending); 11 and 12 the target and 0xFFFF reached since the
// last mode read. Bit 31 is kept here: the one interrupt of a one-shot mode
// has come.
constexpr uint32_t mode_reset = 0x08;
constexpr uint32_t mode_irq_target = 0x10;
constexpr uint32_t mode_irq_ffff = 0x20;
constexpr uint32_t mode_repeat = 0x40;
constexpr uint32_t mode_no_pulse = 0x400;
constexpr uint32_t mode_hit_target = 0x800;
constexpr uint32_t mode_hit_ffff = 0x1000;
constexpr uint32_t mode_fired = 0x80000000;

bool raises(const rcnt_counter& c)
{
    return (c.mode & (mode_irq_target | mode_irq_ffff)) && ((c.mode & mode_repeat) || !(c.mode & mode_fired));
}

// Counter 2's sync modes 0 and 3 stop it; 1 and 2 let it run.
bool stopped(unsigned n, const rcnt_counter& c)
{
    if (n != 2 || !(c.mode & 1))
        return false;
    uint32_t sync = (c.mode >> 1) & 3;
    return sync == 0 || sync == 3;
}

} // namespace

rcnt::rcnt(bool iop_mode) : clock(iop_mode ? iop_clock : ps1_clock)
{
    set_timing();
    counters[3].mode = 0xFFFF;
    counters[3].target = 1;
    for (unsigned n = 0; n < 7; n++)
        if (n != 3)
            recompute_target(n);
}

rcnt::~rcnt()
{
    if (pending_event) {
        event_queue_remove(pending_event, *pending_event->owner);
        event_pool_free(pending_event);
    }
}

void rcnt::set_timing()
{
    lines_per_frame = frame_rate == 60 ? 262 : 312;
    cycles_per_frame = float(clock) / float(frame_rate);
    cycles_per_line = float(clock) / float(lines_per_frame * frame_rate);
    int64_t scaled = int64_t(clock) << 31;
    frame_period = scaled / frame_rate;
    line_period = scaled / (int64_t(lines_per_frame) * frame_rate);
    dot_period = scaled / (int64_t(lines_per_frame) * frame_rate * 450);
}

int64_t rcnt::rate(unsigned n) const
{
    uint32_t mode = counters[n].mode;
    if (n == 5 || n == 6) {
        static constexpr int64_t prescale[4] = {1, 8, 16, 256};
        return prescale[(mode >> 13) & 3] * one_per_cycle;
    }
    if (!(mode & 0x300))
        return one_per_cycle;
    switch (n) {
    case 0: return dot_period;
    case 1: return line_period;
    case 2: return 8 * one_per_cycle;
    case 3: return frame_period;
    default: return one_per_cycle;
    }
}

void rcnt::recompute_target(unsigned n)
{
    counters[n].target_cycles = int64_t((uint64_t(counters[n].target) * uint64_t(rate(n))) >> 31);
}

// Cycles of one pass of the count: to target + 1 with a reset at the target,
// to 0x10000 otherwise; 0 for the IOP's counters, which run on without a
// wrap unless reset at their target.
int64_t rcnt::period_cycles(unsigned n) const
{
    const rcnt_counter& c = counters[n];
    // The frame counter slot counts frames whatever its mode.
    if ((c.mode & mode_reset) && n != 3)
        return int64_t(((uint64_t(c.target) + 1) * uint64_t(rate(n))) >> 31);
    return n <= 3 ? rate(n) >> 15 : 0;
}

int64_t rcnt::ffff_cycles(unsigned n) const
{
    return n <= 3 ? int64_t((uint64_t(0xFFFF) * uint64_t(rate(n))) >> 31) : -1;
}

void rcnt::fire(unsigned n)
{
    rcnt_counter& c = counters[n];
    if (!raises(c))
        return;
    pending_mask |= 1u << n;
    if (!(c.mode & mode_repeat))
        c.mode |= mode_fired;
}

void rcnt::advance(unsigned n, uint64_t cycles)
{
    rcnt_counter& c = counters[n];
    if (stopped(n, c))
        return;
    int64_t before = c.count;
    // A gap that would carry the count out of the counting range (a counter
    // that never wraps, brought up to date from a stamp far off the machine's
    // time, which only a damaged state holds) stops it at the range's edge, so
    // the addition cannot overflow and a state saved afterwards loads again.
    const int64_t room = int64_t(cycle_range) - 1 - std::max<int64_t>(c.count, 0);
    if (room <= 0)
        cycles = 0;
    else if (cycles > uint64_t(room))
        cycles = uint64_t(room);
    c.count += int64_t(cycles);
    int64_t period = period_cycles(n);
    // A value is reached when the count passes it in this pass, or in a later
    // one.
    auto reaches = [&](int64_t at) {
        return at >= 0 && ((before < at && c.count >= at) || (period > 0 && at < period && c.count >= period + at));
    };
    bool hit_target = reaches(c.target_cycles);
    bool hit_ffff = reaches(ffff_cycles(n));
    if (period > 0 && c.count >= period)
        c.count %= period;
    if (hit_target) {
        c.mode |= mode_hit_target;
        if (c.mode & mode_irq_target)
            fire(n);
    }
    if (hit_ffff) {
        c.mode |= mode_hit_ffff;
        if (c.mode & mode_irq_ffff)
            fire(n);
    }
}

void rcnt::bring_up_to_date(unsigned n)
{
    uint64_t now = current_cycle();
    rcnt_counter& c = counters[n];
    if (now > c.stamp) {
        // The whole difference, not its low 32 bits: a counter nobody looked
        // at for more than 2^32 cycles still counts right.
        advance(n, now - c.stamp);
        c.stamp = now;
    }
}

void rcnt::bring_all_up_to_date()
{
    for (unsigned n : {0u, 1u, 2u, 4u, 5u, 6u})
        bring_up_to_date(n);
}

void rcnt::schedule()
{
    profile_scope scope(profile.rcnt);
    bring_all_up_to_date();

    // Candidates are computed in 64 bits; a far target is approached in steps
    // of at most 2^31 - 1 cycles, the event then finding nothing pending and
    // scheduling again.
    constexpr int64_t longest_wait = 0x7FFFFFFF;
    int64_t best = -1;
    auto consider = [&](int64_t candidate) {
        if (candidate <= 0)
            return;
        candidate = std::min(candidate, longest_wait);
        if (best < 0 || candidate < best)
            best = candidate;
    };
    for (unsigned n = 0; n < 7; n++) {
        const rcnt_counter& c = counters[n];
        if (n == 3 || stopped(n, c) || !raises(c))
            continue;
        int64_t period = period_cycles(n);
        // The next time the count reaches a value: ahead in this pass, or in
        // the next one.
        auto next = [&](int64_t at) {
            if (c.count < at)
                return at - c.count;
            return period > 0 && at < period ? period - c.count + at : int64_t(-1);
        };
        if (c.mode & mode_irq_target)
            consider(next(c.target_cycles));
        if ((c.mode & mode_irq_ffff) && ffff_cycles(n) >= 0)
            consider(next(ffff_cycles(n)));
    }
    if (best < 0)
        return;

    uint64_t due = current_cycle() + uint64_t(best);
    if (pending_event) {
        if (due < pending_event->due)
            reschedule_event(pending_event, due);
        return;
    }
    event_node* node = event_pool_alloc();
    node->target = this;
    node->kind = 0;
    node->due = due;
    pending_event = node;
    add_event(node);
}

void rcnt::on_event(event_node&)
{
    pending_event = nullptr;
    schedule();
    for (unsigned n = 0; n < 7; n++)
        if ((pending_mask & (1u << n)) && interrupts) {
            KEL_LOG(log_rcnt, "rcnt: counter %u interrupt", n);
            intc_raise(*interrupts, int(counter_line[n]));
        }
    pending_mask = 0;
}

uint32_t rcnt::read32(uint32_t address)
{
    unsigned n = counter_of(address);
    rcnt_counter& c = counters[n];
    switch (address & 0xF) {
    case 0x0: {
        profile_scope scope(profile.rcnt);
        bring_up_to_date(n);
        int64_t r = rate(n);
        // In 128 bits: counters 4-6 never wrap, and a count of 2^33 cycles or
        // more would lose its high bits when shifted in 64.
        return r > 0 ? uint32_t((static_cast<unsigned __int128>(uint64_t(c.count)) << 31) / uint64_t(r)) : 0;
    }
    case 0x4: {
        if (n == 3)
            return c.mode;
        // The flags of the targets reached show once, up to this read.
        bring_up_to_date(n);
        uint32_t value = (c.mode & ~mode_fired) | mode_no_pulse;
        c.mode &= ~(mode_hit_target | mode_hit_ffff);
        return value;
    }
    case 0x8: return c.target;
    default: return 0;
    }
}

void rcnt::write32(uint32_t address, uint32_t value)
{
    unsigned n = counter_of(address);
    rcnt_counter& c = counters[n];
    switch (address & 0xF) {
    case 0x0:
        c.count = int64_t((uint64_t(value) * uint64_t(rate(n))) >> 31);
        c.stamp = current_cycle();
        break;
    case 0x4:
        // The flags and the one-shot interrupt start again.
        c.mode = n <= 2 ? value & 0x3FF : n == 3 ? value : value & ~(mode_hit_target | mode_hit_ffff | mode_fired);
        recompute_target(n);
        c.count = 0;
        c.stamp = current_cycle();
        break;
    case 0x8:
        bring_up_to_date(n);
        c.target = value;
        recompute_target(n);
        break;
    default:
        break;
    }
    schedule();
}

void rcnt::save_state(chunk_outfile& out)
{
    out.open_chunk(state);
    out.write(counters, sizeof counters);
    save_event_ref(out, pending_event);
    out.write32(pending_mask);
    out.close_chunk();
}

namespace {

// A counter saved by versions 1 to 3: 32 bytes with a float count.
struct old_counter {
    float count;
    uint32_t unused0[2];
    uint32_t mode;
    uint32_t target;
    uint32_t unused1;
    uint64_t stamp;
};
static_assert(sizeof(old_counter) == 32);

// A counter saved by version 0: 12 bytes.
struct old_small_counter {
    uint16_t unused0;
    uint16_t mode;
    uint16_t target;
    uint16_t unused1;
    float count;
};
static_assert(sizeof(old_small_counter) == 12);

} // namespace

chunk_result rcnt::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if ((t & 0xFFFFFF00) != (state & 0xFFFFFF00) || (t & 0xFF) > 4)
        return chunk_result::not_mine;
    unsigned version = t & 0xFF;
    // Every version is read into `loaded`, converted where it is older; the
    // counters change only once all of it was read and holds.
    rcnt_counter loaded[7];
    std::memcpy(loaded, counters, sizeof loaded);
    event_node* node = nullptr;
    uint32_t mask = pending_mask;

    if (version == 4) {
        if (!in.read(loaded, sizeof loaded) || !load_own_event_ref(in, *this, &node) || !in.read32(&mask))
            return chunk_result::refused;
        // Counts or targets out of range would overflow the counting.
        for (const rcnt_counter& c : loaded)
            if (!cycles_in_range(c.count) || !cycles_in_range(c.target_cycles))
                return chunk_result::refused;
    } else {
        // Older versions: convert each counter, taking its mode, target and
        // stamp as they are and its count from the float.
        unsigned count = version >= 2 ? 7 : 4;
        struct converted {
            uint32_t mode, target;
            uint64_t stamp;
            float count;
        } conv[7];
        if (version == 0) {
            old_small_counter small[4];
            uint64_t stamp;
            if (!in.read(small, sizeof small) || !in.read(&stamp, 8))
                return chunk_result::refused;
            for (unsigned n = 0; n < 4; n++)
                conv[n] = {small[n].mode, small[n].target, stamp, small[n].count};
        } else {
            old_counter old[7];
            if (!in.read(old, sizeof(old_counter) * count))
                return chunk_result::refused;
            for (unsigned n = 0; n < count; n++)
                conv[n] = {old[n].mode, old[n].target, old[n].stamp, old[n].count};
        }
        // Version 1 keeps no event: the counters schedule their own anew.
        if (version != 1 && !load_own_event_ref(in, *this, &node))
            return chunk_result::refused;
        if (version == 3 && !in.read32(&mask))
            return chunk_result::refused;
        // The float counts are converted in double under the loaded mode; one
        // that is not a number or out of range refuses the chunk.
        for (unsigned n = 0; n < count; n++) {
            uint32_t mode = counters[n].mode;
            counters[n].mode = conv[n].mode; // the rate under the loaded mode, for a moment
            int64_t loaded_rate = rate(n);
            counters[n].mode = mode;
            double cycles = double(loaded_rate) * double(conv[n].count);
            if (!(std::fabs(cycles) < cycle_range))
                return chunk_result::refused;
            rcnt_counter& c = loaded[n];
            c.mode = conv[n].mode;
            c.target = conv[n].target;
            c.stamp = conv[n].stamp;
            c.target_cycles = int64_t((uint64_t(c.target) * uint64_t(loaded_rate)) >> 31);
            c.count = int64_t(cycles) >> 4;
        }
    }
    if (pass == state_pass::check)
        return chunk_result::accepted;
    std::memcpy(counters, loaded, sizeof counters);
    pending_mask = mask;
    // The event queue was loaded before the devices and holds the node; the
    // one queued before the load went with the old queue.
    pending_event = node;
    if (version == 1)
        schedule();
    return chunk_result::accepted;
}
