/*
 * Measures how fast the time-stamp counter runs by reading it and the monotonic clock on both
 * sides of a sleep.
 */
#include "app/tsc_calibration.h"

#include <chrono>
#include <ctime>
#include <thread>
#include <x86intrin.h>

uint64_t qpc_frequency = 1'000'000'000;
uint64_t tsc_frequency = 0;

uint64_t read_performance_counter()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

uint64_t tsc_ticks_per_second(uint64_t tsc_delta, uint64_t qpc_delta, uint64_t qpc_ticks_per_second)
{
    if (qpc_delta == 0)
        return 0;
    // For example, 1,500,000,000 ticks over 500,000,000 ns is a ratio of 3, giving 3,000,000,000
    // per second.
    return uint64_t(double(tsc_delta) / double(qpc_delta) * double(qpc_ticks_per_second));
}

void calibrate_tsc()
{
    qpc_frequency = 1'000'000'000;
    // The elapsed time is measured, not assumed to be 500 ms, so oversleeping does no harm.
    uint64_t qpc0 = read_performance_counter();
    uint64_t tsc0 = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint64_t qpc1 = read_performance_counter();
    uint64_t tsc1 = __rdtsc();
    tsc_frequency = tsc_ticks_per_second(tsc1 - tsc0, qpc1 - qpc0, qpc_frequency);
}
