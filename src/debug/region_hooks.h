#pragma once

#include "core/bus_device.h"

class cpu;
struct memory_region;

// Handlers the debugger puts in front of a memory region's own: each keeps
// the handler it displaced (none: the region's buffer) and passes accesses
// on to it. Several stack up; each is taken out where it stands.
class chained_reader : public bus_reader {
public:
    bus_reader* next_handler() override { return previous; }
    bus_reader* previous = nullptr;
};

class chained_writer : public bus_writer {
public:
    bus_writer* next_handler() override { return previous; }
    bus_writer* previous = nullptr;
};

// Puts the handler in front of the region's reads or writes.
void link_reader(memory_region& region, chained_reader& hook);
void link_writer(memory_region& region, chained_writer& hook);
// Takes it out of the region's chain: the handler above it (or the region)
// takes over what it displaced. A region left without handlers loses its
// handler flag.
void unlink_reader(memory_region& region, chained_reader& hook);
void unlink_writer(memory_region& region, chained_writer& hook);

// A write that no handler takes: into the region's buffer (in host order,
// never past its end). Code compiled over main RAM is compiled again.
void write_region_buffer(memory_region& region, cpu& c, uint32_t masked, uint64_t value, uint32_t width);
