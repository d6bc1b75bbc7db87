#pragma once

#include "core/bus_device.h"

#include <cstdint>

// The RDRAM controller at 0x1000F400-0x1000F5FF, as far as the BIOS's memory
// initialisation asks it: MCH_RICM holds a word that a reset command clears,
// MCH_DRD answers the two reads of its handshake, and D_ENABLER (0x1000F520,
// which lies in this range) reads 0x1201.
class rdram_ctl : public bus_device {
public:
    static constexpr state_tag rdram_tag = make_state_tag('R', 'D', 'R', 1);

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t address) override;
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t address, uint32_t value) override;
    void write64(uint32_t, uint64_t) override {}

    state_tag tag() const override { return rdram_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    uint32_t ricm = 0;      // MCH_RICM as read
    uint32_t drd_reads = 0; // MCH_DRD reads so far
};
