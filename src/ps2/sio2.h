#pragma once

#include "core/bus_device.h"

#include <cstdint>

class cpu;
class intc;
class sio;

// The IOP's SIO2 controller at 0x1F808200-0x1F8082FF. It reaches the pads
// and memory cards through the PS1 serial port: each SEND3 entry of its
// command list chooses a port and a byte count, every byte sent is exchanged
// with the device of that port at once, and the answers gather in a FIFO
// read byte by byte or by DMA channel 12. Bytes come by byte writes or DMA
// channel 11; a start through CTRL raises IOP interrupt line 17.
class sio2 : public bus_device {
public:
    static constexpr state_tag sio2_tag = make_state_tag('S', 'I', '2', 1);
    static constexpr uint32_t fifo_size = 1024;
    static constexpr uint32_t word_count = 33;

    // `memory` is the IOP's, which the DMA channels reach.
    sio2(sio* port, intc* interrupts, cpu* memory);

    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t address, uint32_t value) override;

    state_tag tag() const override { return sio2_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    // DMA channel 11: (BCR bits 16-31) x (BCR bits 0-15) words from IOP
    // memory at MADR, sent byte by byte; channel 12: as many answer bytes into
    // IOP memory. Both stop at the end of the memory region holding MADR.
    void sio2_dma_in(uint32_t bcr, uint32_t madr);
    void sio2_dma_out(uint32_t bcr, uint32_t madr);

    void sio2_transfer_byte(uint8_t byte);
    uint8_t take_answer();

    sio* port;
    intc* interrupts;
    cpu* memory;
    // SEND3[0-15], SEND1/SEND2, DATAIN, DATAOUT, CTRL, RECV1, RECV2, RECV3 and
    // the rest, as stored.
    uint32_t words[word_count] = {};
    uint8_t fifo[fifo_size] = {};
    uint32_t fifo_length = 0;
    uint32_t fifo_read = 0;
    uint32_t remaining = 0;   // bytes left in the current command
    uint32_t send3_index = 0; // the current SEND3 entry

private:
    void select_port(int n);
    void reset_transfer();
};

namespace sio2_reg {
enum : uint32_t { send3 = 0x00, datain = 0x60, dataout = 0x64, ctrl = 0x68, recv1 = 0x6C };
constexpr uint32_t recv1_idle = 0x1D100, recv1_answered = 0x1100;
} // namespace sio2_reg
