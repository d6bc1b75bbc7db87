#pragma once

#include "core/bus_device.h"

#include <cstdint>

class r5900;

// The EE's interrupt controller at 0x1000F000-0x1000F01F: I_STAT collects the
// lines of the EE devices, I_MASK enables them, and together they drive the
// R5900's INT0 (Cause bit 10) as a level: the bit is set while any enabled
// line is up and cleared once none is.
class ee_intc : public bus_device {
public:
    static constexpr state_tag ee_intc_tag = make_state_tag('I', 'C', '2', 1);

    // The machine builds the controller before the processor and links the
    // two afterwards; without a processor the line goes nowhere.
    explicit ee_intc(r5900* processor = nullptr) : processor(processor) {}

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t address) override;
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t address, uint32_t value) override;
    void write64(uint32_t, uint64_t) override {}
    void write_lane(uint32_t, uint32_t, uint32_t) override {}

    state_tag tag() const override { return ee_intc_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    r5900* processor;
    uint32_t i_stat = 0; // I_STAT, 0x1000F000
    uint32_t i_mask = 0; // I_MASK, 0x1000F010
};

// The lines of the EE devices.
namespace ee_line {
enum : int { gs = 0, vbon = 2, vbof = 3, ipu = 8, timer0 = 9 };
}

// Sets a line's bit in I_STAT and updates INT0.
void ee_intc_raise(ee_intc& intc, int line);
// Makes INT0 follow I_STAT AND I_MASK; on its rising edge the processor
// checks for an interrupt.
void ee_intc_update(ee_intc& intc);
