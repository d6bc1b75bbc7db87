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

// Adds the time from its making to its end to one bucket.
class profile_scope {
public:
    explicit profile_scope(uint64_t& bucket) : bucket(bucket), start(profile_now()) {}
    ~profile_scope() { bucket += profile_now() - start; }
    profile_scope(const profile_scope&) = delete;
    profile_scope& operator=(const profile_scope&) = delete;

private:
    uint64_t& bucket;
    uint64_t start;
};
