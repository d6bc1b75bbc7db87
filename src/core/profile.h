#pragma once

#include <cstdint>
#include <x86intrin.h>

// Time-stamp-counter ticks that the subsystems add their work to; the status
// overlay reads and clears them every 16 frames.
struct profile_counters {
    uint64_t render; // GPU and GS drawing, GPU DMA
    uint64_t show;   // display output and present
    uint64_t sound;  // SPU mixing
    uint64_t recomp; // block compilation
    uint64_t rcnt;   // root counters
    uint64_t serv;   // event service without the root counters
};

extern profile_counters profile;

inline uint64_t profile_now()
{
    return __rdtsc();
}
