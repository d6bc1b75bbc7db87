#pragma once

#include "core/bus_device.h"

#include <cstdint>

class ee_intc;

// One EE timer; a save state stores the six words in this order.
struct ee_timer {
    uint32_t count;    // 16 bits
    uint32_t mode;     // CLKS 0-1, gate 2-5, ZRET 6, CUE 7, CMPE 8, OVFE 9, EQUF 10, OVFF 11
    uint32_t comp;     // 16 bits
    uint32_t hold;     // stored only
    uint32_t fraction; // EE cycles counted toward the next count
    uint32_t divider;  // EE cycles per count, from CLKS
};
static_assert(sizeof(ee_timer) == 24);

namespace ee_timer_mode {
constexpr uint32_t clks = 3u, zret = 1u << 6, cue = 1u << 7, cmpe = 1u << 8, ovfe = 1u << 9, equf = 1u << 10,
                   ovff = 1u << 11;
}

// The EE's four 16-bit timers at 0x10000000-0x10001FFF (timer n at
// 0x10000000 + 0x800 n; COUNT, MODE, COMP and HOLD at 0x00, 0x10, 0x20, 0x30).
// They are counted from elapsed EE cycles whenever they are looked at, never
// stepped; one event on the EE queue falls on the nearest compare or
// overflow, and raises the interrupt lines 9-12.
class ee_timers : public bus_device {
public:
    static constexpr state_tag ee_timers_tag = make_state_tag('T', 'M', 'R', 1);

    explicit ee_timers(ee_intc* intc = nullptr) : intc(intc) {}
    ~ee_timers() override;

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t address) override { return uint16_t(read32(address)); }
    uint32_t read32(uint32_t address) override;
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t address, uint32_t value) override;
    void write64(uint32_t, uint64_t) override {}
    void write_lane(uint32_t, uint32_t, uint32_t) override {}

    void on_event(event_node& node) override;
    state_tag tag() const override { return ee_timers_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    ee_intc* intc;
    ee_timer timers[4] = {};
    uint64_t last_update = 0;
    event_node* pending = nullptr;
    uint32_t pending_interrupts = 0; // bit n: timer n compared or overflowed
};

// EE cycles per count of a CLKS value.
uint32_t ee_timer_divider(uint32_t clks);
// Counts every running timer up to the current EE time.
void ee_timers_update(ee_timers& t);
// Updates, then places the event on the nearest compare or overflow.
void ee_timers_schedule(ee_timers& t);
