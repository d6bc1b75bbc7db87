// Frame pacing: waits for the next frame's deadline against the host clock,
// decides which frames the GPU leaves undrawn when the host falls behind,
// measures the display's refresh to follow it with vertical sync, and keeps
// the figures of the status overlay.
#pragma once

#include "core/profile.h"

#include <cstdint>

// The clocks pacing reads: the performance counter (qpc_frequency ticks per
// second), the time-stamp counter, a sleep, and the refresh rate of the
// window's display in Hz (0 when unknown). Tests put their own in.
struct pacing_clock {
    uint64_t (*counter)();
    uint64_t (*tsc)();
    void (*sleep_ms)(uint32_t ms);
    uint32_t (*display_refresh)();
};
extern pacing_clock pace_clock;
// The host's own clocks.
pacing_clock host_pacing_clock();


struct frame_pacer {
    uint64_t deadline = 0;
    float pace_rate = 60.0f;
    bool rate_locked = false;
    uint32_t skipscore = 0;
    bool skipping = false;
    uint32_t late_count = 0;
    bool skip_frame = false;

    bool started = false;
    uint64_t last_now = 0;
    uint64_t last_tsc = 0;
    uint64_t previous_duration = 0;
    uint64_t refresh_sum = 0;
    uint32_t refresh_count = 0;
    float refresh_samples[8] = {};
    float refresh_sample_sum = 0;
    uint32_t refresh_sample_count = 0;

    float durations[64] = {};
    bool skipped[64] = {};
    uint32_t ring_position = 0;
    uint64_t tsc_window = 0;
    uint64_t idle_total = 0;
    uint64_t oversleep_total = 0;
    uint32_t sixteen = 0;

    // The figures of the last 16 frames.
    struct figure {
        float percent = 0, ms = 0;
    } render, show, recomp, sound, idle, rcnt, serv;
    float recomp_total_ms = 0;
    float over = 0;
};
extern frame_pacer pacer;
// The status overlay: drawn by pace_frame while on.
extern bool status_display;

void pace_frame();
// Back to the state at start (tests).
void reset_pacer();
