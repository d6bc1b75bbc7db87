#pragma once

#include "core/bus_device.h"

#include <cstdint>

class ee_intc;

// The IPU (the MPEG decoder) at 0x10002000-0x10002FFF, as far as programs
// need it to run past it: commands take their words from the input FIFO
// into the tables they load and raise the IPU's interrupt line; nothing is
// decoded.
class ipu : public bus_device {
public:
    static constexpr state_tag ipu_tag = make_state_tag('I', 'P', 'U', 1);

    explicit ipu(ee_intc* intc = nullptr) : intc(intc) {}

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t address) override;
    uint64_t read64(uint32_t address) override;
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t address, uint32_t value) override;
    void write64(uint32_t, uint64_t) override {}

    state_tag tag() const override { return ipu_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    // Appends 2 x count 64-bit words to the input FIFO (the FIFO port, one
    // quadword at a time): a ring of 16 that overwrites its oldest words.
    void ipu_fifo_write(uint32_t count, const uint64_t* data);

    ee_intc* intc;
    // The stored form of the "IPU" chunk, in its order, without padding.
#pragma pack(push, 4)
    struct registers {
        uint64_t cmd;    // IPU_CMD as read; never given a value
        uint64_t ctrl64; // IPU_CTRL's 64-bit read; never given a value
        uint32_t ctrl;   // IPU_CTRL as 32-bit accesses see it
        uint32_t top;    // IPU_TOP; never given a value
        uint64_t fifo[16];
        uint8_t table[2][64]; // loaded by IDEC-SETIQ, chosen by command bit 27
        uint8_t vq_table[32]; // loaded by SETVQ
        uint32_t read_index;
        uint32_t write_index;
        uint32_t count;
        uint32_t parameter[2]; // CSC, PACK, SETTH
    } r{};
#pragma pack(pop)
    static_assert(sizeof(registers) == 332);

private:
    uint64_t take_word();
};
