#pragma once

#include <cstdint>

// Ticks per second of the host's performance counter (the monotonic clock in
// nanoseconds) and of the processor's time-stamp counter, measured at start-up.
// The frame pacing and the profile overlay convert with them.
extern uint64_t qpc_frequency;
extern uint64_t tsc_frequency;

// The performance counter: monotonic nanoseconds.
uint64_t read_performance_counter();

// Time-stamp ticks per second from the two counters' deltas over the same
// interval, in floating point and truncated toward zero.
uint64_t tsc_ticks_per_second(uint64_t tsc_delta, uint64_t qpc_delta, uint64_t qpc_ticks_per_second);

// Measures `tsc_frequency` over a sleep of 500 ms.
void calibrate_tsc();
