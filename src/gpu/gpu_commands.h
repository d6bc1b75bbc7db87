#pragma once

#include <cstddef>
#include <cstdint>

class gpu_base;

// The GPU's command vocabulary. A GP0 packet's class is its first word >> 29;
// a GP1 word's command is its top byte (commands above 0x10 are ignored).

struct gp0_class {
    // Runs the packet (first word, its words) and returns the pointer just past it.
    const uint32_t* (*execute)(gpu_base& gpu, uint32_t word, const uint32_t* packet);
    // Words that follow the first word, or -1 for a packet that runs up to its
    // polyline terminator.
    int (*length)(uint32_t word);
    const char* name;
};

struct gp1_command {
    void (*handler)(gpu_base& gpu, uint32_t word);
    const char* name;
};

extern const gp0_class gp0_class_table[8];
extern const gp1_command gp1_table[17];
