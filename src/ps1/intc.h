#pragma once

#include "core/bus_device.h"

#include <cstdint>

class r3000;

// The interrupt controller of the PS1 (and of the IOP in PS2 mode) at
// 0x1F801070-0x1F80107F: I_STAT holds one bit per interrupt line, set by the
// devices and acknowledged by the program; I_MASK enables lines. Together they
// drive Cause bit 10 (0x400) of the R3000, the pending bit of its hardware
// interrupt 0: the bit follows I_STAT AND I_MASK after every raise and every
// 32-bit register write.
class intc : public bus_device {
public:
    static constexpr state_tag intc_tag = make_state_tag('I', 'N', 'T', 1);

    explicit intc(r3000& processor);

    std::uint8_t read8(std::uint32_t address) override;
    std::uint16_t read16(std::uint32_t address) override;
    std::uint32_t read32(std::uint32_t address) override;
    void write8(std::uint32_t address, std::uint8_t value) override;
    void write16(std::uint32_t address, std::uint16_t value) override;
    void write32(std::uint32_t address, std::uint32_t value) override;
    void write_lane(std::uint32_t address, std::uint32_t value, std::uint32_t width) override;

    state_tag tag() const override { return intc_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    r3000& processor;
    std::uint32_t i_stat = 0;       // I_STAT, 0x1F801070
    std::uint32_t i_mask = 0;       // I_MASK, 0x1F801074
    std::uint32_t intc_control = 0; // 0x1F801078: stored and read back, no effect
    // The lines I_MASK keeps: the PS1's eleven; the machine widens it for the
    // IOP's lines in PS2 mode.
    std::uint32_t mask_bits = 0x7FF;
};

// Interrupt lines.
enum intc_line : int {
    intc_vblank = 0,
    intc_cdrom = 2,
    intc_dma = 3,
    intc_rcnt0 = 4,
    intc_rcnt1 = 5,
    intc_rcnt2 = 6,
    intc_sio = 7,
    intc_spu = 9,
    intc_ioprcnt4 = 14,
    intc_ioprcnt5 = 15,
    intc_ioprcnt6 = 16,
    intc_sio2 = 17,
};

// Sets a line's bit in I_STAT and updates the R3000's pending bit.
bool intc_raise(intc& controller, int line);

// Makes Cause bit 0x400 follow I_STAT AND I_MASK; when it becomes set, the R3000
// checks for an interrupt at once.
void intc_update(intc& controller);

// The short name of a line in the system's tables ("rcnt3", "cdrom", "dmac",
// ...; "?" for lines without one).
const char* intc_line_name(int line);
