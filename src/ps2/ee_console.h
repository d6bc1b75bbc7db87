#pragma once

#include "core/bus_device.h"

#include <cstdint>

// The EE's debug console port at 0x1000F100-0x1000F1FF: a byte or word store
// to 0x1000F180 prints its low byte as one character on the console; every
// other access does nothing. It has no state and saves no chunk.
class ee_console : public bus_device {
public:
    static constexpr state_tag ee_console_tag = make_state_tag('C', 'O', 'N', 1);

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t) override { return 0; }
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t address, uint8_t value) override { put(address, value); }
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t address, uint32_t value) override { put(address, value); }
    void write64(uint32_t, uint64_t) override {}

    state_tag tag() const override { return ee_console_tag; }
    void save_state(chunk_outfile&) override {}
    chunk_result load_state(state_tag, chunk_infile&, state_pass) override { return chunk_result::not_mine; }

private:
    void put(uint32_t address, uint32_t value);
};
