#pragma once

#include <cstddef>
#include <cstdint>

class gpu_base;
class text_sink;

// The GPU's command vocabulary. A GP0 packet's class is its first word >> 29;
// a GP1 word's command is its top byte (commands above 0x10 are ignored).

struct gp0_class {
    // Runs the packet (first word, its words) and returns the pointer just past it.
    const uint32_t* (*execute)(gpu_base& gpu, uint32_t word, const uint32_t* packet);
    // Words that follow the first word, or -1 for a packet that runs up to its
    // polyline terminator.
    int (*length)(uint32_t word);
    const char* name;
    // Describes the packet for the GPU debugger and returns the pointer just
    // past it; words at or past `end` are never read (a polyline without its
    // terminator ends there). Fixed-size packets must lie whole before `end`.
    const uint32_t* (*text)(gpu_base& gpu, uint32_t word, const uint32_t* packet, const uint32_t* end,
                            text_sink& out);
};

struct gp1_command {
    void (*handler)(gpu_base& gpu, uint32_t word);
    const char* name;
    // Describes the command; null for the commands without a description.
    void (*text)(uint32_t word, text_sink& out);
};

extern const gp0_class gp0_class_table[8];
extern const gp1_command gp1_table[17];
