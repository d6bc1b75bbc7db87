#pragma once

#include "core/bus_device.h"

#include <cstdint>

// The IOP configuration register at 0x1F801450: a word read back as stored.
// Writes are ignored, so it reads 0.
class icfg : public bus_device {
public:
    static constexpr state_tag icfg_tag = make_state_tag('I', 'C', 'F', 1);

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t address) override { return (address & 0xFFFF) == 0x1450 ? word : 0; }
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t) override {}
    void write64(uint32_t, uint64_t) override {}

    state_tag tag() const override { return icfg_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    uint32_t word = 0;
};
