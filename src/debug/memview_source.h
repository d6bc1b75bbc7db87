#pragma once

#include <cstdint>

// What a HEXEDIT shows and edits. Multi-byte accesses are little-endian.
class memview_source {
public:
    virtual ~memview_source() = default;
    // Every address the control shows is ANDed with it; it also bounds the
    // cursor.
    virtual uint32_t address_mask() = 0;
    virtual uint32_t read32(uint32_t address) = 0;
    virtual uint16_t read16(uint32_t address) = 0;
    virtual uint8_t read8(uint32_t address) = 0;
    virtual void write32(uint32_t address, uint32_t value) = 0;
    virtual void write16(uint32_t address, uint16_t value) = 0;
    virtual void write8(uint32_t address, uint8_t value) = 0;
    // The control's cursor moved (by a key, a character or a click).
    virtual void cursor_moved(uint32_t address) = 0;
    // Whether the byte at an address may be read at all: device registers
    // are not, since reading them takes data out of FIFOs and clears
    // status. The control shows such bytes as "??" and never reads them.
    virtual bool readable(uint32_t address)
    {
        (void)address;
        return true;
    }
};
