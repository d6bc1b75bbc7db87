#pragma once

#include "core/bus_device.h"

// The RAM-size register at 0x1F801060: one word that the BIOS writes and reads
// back; byte and halfword accesses see nothing.
class ram_size_reg : public bus_device {
public:
    static constexpr state_tag state = make_state_tag('R', 'C', 'R', 0);

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t) override { return value; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t v) override { value = v; }
    state_tag tag() const override { return state; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    uint32_t value = 0xB88;
};
