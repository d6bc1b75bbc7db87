#pragma once

#include "core/bus_device.h"

#include <cstdint>

// The SIF registers through which the EE and the IOP signal each other:
// mailboxes, flag words and CTRL. One device on both buses, at EE
// 0x1000F200-0x1000F2FF and at 0x1D000000-0x1D0000FF for the IOP (and the EE
// through its copy of the IOP's map). The flag words act by the writer's
// side, which the address tells: the IOP's region list hands the device its
// addresses reduced to 27 bits (0x050000xx), so only IOP accesses have 0x05 in
// the top byte.
class sif : public bus_device {
public:
    static constexpr state_tag sif_tag = make_state_tag('S', 'I', 'F', 1);

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t address) override { return words[(address >> 4) & 15]; }
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t address, uint32_t value) override;
    void write64(uint32_t, uint64_t) override {}
    void write_lane(uint32_t, uint32_t, uint32_t) override {}

    state_tag tag() const override { return sif_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    // The end of EE DMA channel 5, 6 or 7 clears that channel's CTRL pair.
    void channel_end(int ee_channel);

    // MSCOM, SMCOM, MSFLG, SMFLG, CTRL, then stored words.
    uint32_t words[16] = {0, 0, 0, 0, 0xF0000002};
};

namespace sif_word {
enum : int { mscom = 0, smcom = 1, msflg = 2, smflg = 3, ctrl = 4 };
}
