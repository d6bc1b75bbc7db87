#pragma once

#include "core/bus_device.h"

#include <cstdint>

// The SPU2's 2 KB of 16-bit registers on the IOP's bus at
// 0x1F900000-0x1F9007FF (core 0 at 0x000, core 1 at 0x400), kept so that the
// IOP's sound driver reads back what it wrote: no sound is made and no data
// moves. Setting bit 15 of a core's ATTR resets the core's STATUS; the IOP's
// DMA channels 4 and 7 mark their core's transfer done.
class spu2_regs : public bus_device {
public:
    static constexpr state_tag spu2_tag = make_state_tag('S', 'P', '2', 1);
    static constexpr uint32_t size = 0x800;

    spu2_regs();

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t address, uint16_t value) override;
    void write32(uint32_t address, uint32_t value) override;

    state_tag tag() const override { return spu2_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    // DMA channel 4 (core 0) or 7 (core 1) started: STATUS bit 7 set, ATTR
    // bits 4 and 5 cleared.
    void dma_done(int core);

    uint16_t reg(uint32_t offset) const;
    void set_reg(uint32_t offset, uint16_t value);

    uint8_t bytes[size];
};

namespace spu2_offset {
constexpr uint32_t attr = 0x19A, status = 0x344, core1 = 0x400;
}
