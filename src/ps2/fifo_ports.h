#pragma once

#include "core/bus_device.h"

#include <cstdint>
#include <functional>

class vif;
class gif;

// The FIFO ports' own chunk. Files that tagged it "GIF" like the GIF's chunk
// are told apart by its size.
constexpr state_tag fifo_ports_tag = make_state_tag('F', 'I', 'F', 1);
constexpr uint32_t fifo_ports_state_size = 64;

// The EE's FIFO ports at 0x10004000-0x10007FFF (VIF0, VIF1, GIF, IPU): two
// 64-bit stores make a quadword, which the upper store delivers.
class fifo_ports : public bus_device {
public:
    fifo_ports() = default;

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t) override { return 0; }
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t) override {}
    void write64(uint32_t address, uint64_t value) override;

    state_tag tag() const override { return fifo_ports_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    vif* vifs[2] = {nullptr, nullptr};
    gif* gif_unit = nullptr;
    // The IPU's input FIFO, connected by the machine; quadwords for it are
    // dropped while it is not.
    std::function<void(const uint8_t* quadword)> ipu_fifo_write;
    // VIF0, VIF1, GIF, IPU.
    uint64_t buffers[4][2] = {};
};
