#pragma once

#include "core/bus_device.h"

#include <cstddef>
#include <cstdint>

class intc;

// One counter as the state chunk stores it (32 bytes, raw).
struct rcnt_counter {
    int64_t count;        // CPU cycles counted since the counter was last zero
    int64_t target_cycles; // target x rate >> 31
    uint32_t mode;        // as written, plus 0x800 once the target was reached
    uint32_t target;
    uint64_t stamp;       // current_cycle up to which count is brought
};
static_assert(sizeof(rcnt_counter) == 32);
static_assert(offsetof(rcnt_counter, count) == 0);
static_assert(offsetof(rcnt_counter, target_cycles) == 8);
static_assert(offsetof(rcnt_counter, mode) == 16);
static_assert(offsetof(rcnt_counter, target) == 20);
static_assert(offsetof(rcnt_counter, stamp) == 24);

// The root counters: the three PS1 timers, the frame counter slot, and in PS2
// mode the three IOP timers. They also hold the CPU clock and the video frame
// timing that the rest of the machine reads. Counters are never ticked: each
// keeps the cycles it has counted up to a time stamp and is brought up to date
// from current_cycle when it is read or written or its event fires. One event
// stands for the nearest target of all counters that can interrupt.
class rcnt : public bus_device {
public:
    static constexpr state_tag state = make_state_tag('R', 'C', 'T', 4);
    static constexpr uint32_t ps1_clock = 33868000;
    static constexpr uint32_t iop_clock = 36864000;

    explicit rcnt(bool iop_mode);
    ~rcnt() override;

    // Narrow reads answer the addressed part of the register; narrow stores
    // write the source register's whole value, moved to the lane of the
    // address, as a word store.
    uint8_t read8(uint32_t address) override { return uint8_t(read32(address & ~3u) >> (8 * (address & 3))); }
    uint16_t read16(uint32_t address) override { return uint16_t(read32(address & ~3u) >> (8 * (address & 2))); }
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override { write_lane(address, value, 1); }
    void write16(uint32_t address, uint16_t value) override { write_lane(address, value, 2); }
    void write_lane(uint32_t address, uint32_t value, uint32_t) override
    {
        write32(address & ~3u, value << (8 * (address & 3)));
    }
    void write32(uint32_t address, uint32_t value) override;

    void on_event(event_node& node) override;
    state_tag tag() const override { return state; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    // Recomputes the frame timing from clock and frame_rate.
    void set_timing();

    // Cycles per count of counter n under its current mode, 31 fraction bits.
    int64_t rate(unsigned n) const;

    uint32_t clock;
    uint32_t frame_rate = 60;
    uint32_t lines_per_frame = 262;
    float cycles_per_frame = 0;
    float cycles_per_line = 0;
    int64_t frame_period = 0;
    int64_t line_period = 0;
    int64_t dot_period = 0;

    rcnt_counter counters[7]{};
    event_node* pending_event = nullptr;
    uint32_t pending_mask = 0;
    intc* interrupts = nullptr; // the counters' lines are raised here

private:
    int64_t period_cycles(unsigned n) const;
    int64_t ffff_cycles(unsigned n) const;
    void fire(unsigned n);
    void advance(unsigned n, uint64_t cycles);
    void bring_up_to_date(unsigned n);
    void bring_all_up_to_date();
    void schedule();
    void recompute_target(unsigned n);
};
