#pragma once

#include "core/bus_device.h"

#include <string>

// Answers 0 to every read and ignores every write. Mapped last as the catch-all
// regions of the R3000 side; it is not a bus_device (no list, state or events).
class null_device : public bus_reader, public bus_writer {
public:
    explicit null_device(const char* name) : name(name) {}

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t) override { return 0; }
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t) override {}
    void write64(uint32_t, uint64_t) override {}
    using bus_reader::next_handler;

    std::string name;
};

// The two instances, named "r3000" and "r5900", alive for the whole run.
extern null_device catch_all_r3000;
extern null_device catch_all_r5900;
