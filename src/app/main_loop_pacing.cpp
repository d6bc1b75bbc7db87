// Frame pacing, frame skipping, refresh measurement and the status overlay.
#include "app/main_loop_pacing.h"

#include "app/config.h"
#include "app/main_loop.h"
#include "app/tsc_calibration.h"
#include "win/keyboard.h"
#include "win/osd.h"
#include "win/video.h"

#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <cmath>
#include <thread>
#include <x86intrin.h>


frame_pacer pacer;
bool status_display = false;

namespace {

uint64_t host_tsc()
{
    return __rdtsc();
}

void host_sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Rounds the primary screen's rate to whole Hz, so 59.94 gives 60. Without a GUI application or a
// screen the answer is 0, which pace_frame matches to neither 50 nor 60.
uint32_t host_refresh()
{
    QScreen* screen = nullptr;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        screen = app->primaryScreen();
    return screen ? static_cast<uint32_t>(screen->refreshRate() + 0.5) : 0;
}

uint32_t emulated_frame_rate()
{
    return machine.frame_rate ? machine.frame_rate() : 60;
}

float absolute(float x)
{
    return x < 0 ? -x : x;
}

// Averages the ring of the last 64 frames for the top line; slots not yet filled count as 0, so
// the figures settle only after 64 frames.
void draw_overlay()
{
    uint64_t sum = 0;
    int skipped = 0;
    for (int i = 0; i < 64; i++) {
        sum += static_cast<uint64_t>(pacer.durations[i]);
        skipped += pacer.skipped[i];
    }
    double mean = sum / 64.0;
    double fps = mean > 0 ? static_cast<double>(qpc_frequency) / mean : 0.0;
    double rate = emulated_frame_rate();
    uint32_t width = 640, height = 480, depth = 16;
    if (machine.gpu_display_size)
        machine.gpu_display_size(&width, &height, &depth);
    bool vsync = video_vsync;
    osd_printf(10, 10, "%0.2ffps [%0.2f%%] %0.2frfps adj=%0.2ffps[%d] skipscore=%d\n%dx%dx%d vsync=%d", fps,
               fps / rate * 100, rate * (64 - skipped) / 64, pacer.pace_rate, pacer.rate_locked,
               static_cast<int>(pacer.skipscore), static_cast<int>(width), static_cast<int>(height),
               static_cast<int>(depth), vsync);
    const frame_pacer& p = pacer;
    float other = 100 - (p.render.percent + p.show.percent + p.recomp.percent + p.sound.percent + p.idle.percent);
    // The code cache and the GS transfer counters join as their subsystems come.
    int code_size = 0, original_size = 0;
    int uploads = 0, writebacks = 0, copies = 0;
    osd_printf(10, 26,
               "render=%0.2f%% (%0.2fms)\nshow=%0.2f%% (%0.2fms)\nrecomp=%0.2f%% (%0.2fms, tot=%0.2fms)\nsound=%0.2f%% "
               "(%0.2fms)\nidle=%0.2f%% (%0.2fms, over=%0.2f)\nother=%0.2f%% (%0.2fms)\nrcnt=%0.2f%% "
               "(%0.2fms)\nserv=%0.2f%% (%0.2fms)\ncodesz=%dk orig=%dk (%0.2f%%)\nup=%d down=%d copy=%d\n",
               p.render.percent, p.render.ms, p.show.percent, p.show.ms, p.recomp.percent, p.recomp.ms,
               p.recomp_total_ms, p.sound.percent, p.sound.ms, p.idle.percent, p.idle.ms, p.over, other, 0.0,
               p.rcnt.percent, p.rcnt.ms, p.serv.percent, p.serv.ms, code_size / 1024, original_size / 1024,
               original_size ? 100.0 * code_size / original_size : 0.0, uploads, writebacks, copies);
}

// Turns the cycles counted over 16 frames into milliseconds per frame and a share of the window.
// The factor 62.5 is 1000 / 16: 160,000,000 cycles at 3.2 GHz are 50 ms in total and 3.125 ms a
// frame. The counter is zeroed here, so it can be read only once per window.
frame_pacer::figure profile_figure(uint64_t& counter, uint64_t window)
{
    frame_pacer::figure f;
    if (tsc_frequency)
        f.ms = static_cast<float>(static_cast<double>(counter) / static_cast<double>(tsc_frequency) * 62.5);
    if (window)
        f.percent = static_cast<float>(static_cast<double>(counter) / static_cast<double>(window) * 100);
    counter = 0;
    return f;
}

} // namespace

pacing_clock host_pacing_clock()
{
    return {read_performance_counter, host_tsc, host_sleep, host_refresh};
}

pacing_clock pace_clock = host_pacing_clock();

void reset_pacer()
{
    pacer = frame_pacer();
}

// Runs once per main loop pass, before the emulated frame. The time is read before the wait, so
// the duration recorded by a call includes the wait of the previous call.
void pace_frame()
{
    frame_pacer& p = pacer;
    uint64_t tsc_now = pace_clock.tsc();
    uint64_t now = pace_clock.counter();
    // The first call is exactly on its deadline: it does not wait, and the next deadline lies one
    // period ahead.
    if (!p.started) {
        p.started = true;
        p.deadline = now;
        p.last_now = now;
        p.last_tsc = tsc_now;
    }
    // Fixed point with 8 fraction bits keeps rates such as 59.94 apart from 60: at 10,000,000
    // ticks per second, 60.0 gives 2,560,000,000 / 15360 = 166,666 ticks.
    uint64_t period = qpc_frequency * 256 / static_cast<uint64_t>(p.pace_rate * 256);

    bool fast_forward = key_down(settings.hotkeys[hotkey_fast_forward]);
    // Fast forward turns vertical sync off, as waiting for the display would hold the frames back.
    // The device is reset only when the choice changes.
    bool vsync = fast_forward ? false : video_windowed ? settings.windowed_sync : settings.fullscreen_vsync;
    if (vsync != static_cast<bool>(video_vsync)) {
        video_vsync = vsync;
        if (video_device)
            video_reset();
    }

    p.skip_frame = false;
    // Two thresholds keep skipping from flickering on and off: it starts above 16 and ends below
    // 8, so a score of 12 keeps the present state.
    if (p.skipping && p.skipscore < 8)
        p.skipping = false;
    else if (!p.skipping && p.skipscore > 16)
        p.skipping = true;

    if (now > p.deadline) {
        if (p.skipping) {
            // In a run of late frames the first is skipped only if it is over an eighth of a
            // period late, the following ones regardless. The ninth moves the deadline to now,
            // which drops the backlog instead of catching it up.
            p.skip_frame = now - p.deadline > period / 8 || p.late_count != 0;
            if (++p.late_count > 8) {
                p.deadline = now;
                p.late_count = 0;
            }
        }
        p.skipscore++;
    } else {
        p.late_count = 0;
        if (p.skipscore)
            p.skipscore--;
        // Once the rate is locked, presentation with vertical sync does the waiting, and only the
        // deadline moves on.
        if (!p.rate_locked) {
            if (fast_forward) {
                // Restarts the deadline at now, so that the time gained does not pile up as a long
                // wait once the key is released.
                p.deadline = now;
            } else {
                if (settings.sleep_when_idle) {
                    p.idle_total += p.deadline - now;
                    // Whole milliseconds are slept and the loop below spins out the rest: 5.7 ms
                    // left gives a sleep of 5 ms.
                    uint64_t ms = (p.deadline - now) * 1000 / qpc_frequency;
                    if (ms) {
                        pace_clock.sleep_ms(static_cast<uint32_t>(ms));
                        uint64_t woke = pace_clock.counter();
                        if (woke > p.deadline)
                            p.oversleep_total += woke - p.deadline;
                    }
                }
                while (pace_clock.counter() < p.deadline)
                    _mm_pause();
            }
        }
    }
    p.deadline += period;

    // gpu_take_display_moved clears what it reports, so it is called last, once both hooks are
    // known to exist.
    if (!settings.frame_skip)
        p.skip_frame = false;
    else if (machine.gpu_take_display_moved && machine.gpu_set_skip_next && machine.gpu_take_display_moved())
        machine.gpu_set_skip_next(p.skip_frame);

    uint64_t duration = now - p.last_now;
    p.last_now = now;
    p.tsc_window += tsc_now - p.last_tsc;
    p.last_tsc = tsc_now;

    // Presentation interval and the display's refresh.
    uint32_t interval = 1;
    float fps = static_cast<float>(emulated_frame_rate());
    if (vsync) {
        float refresh = static_cast<float>(pace_clock.display_refresh());
        float x = refresh;
        // A display at twice the frame rate shows each frame for two refreshes: 120 Hz against 60
        // gives 120 / 2 = 60, so interval 2 and x 60.
        if (absolute(refresh / 2 - fps) <= 1) {
            interval = 2;
            x = refresh / 2;
        }
        uint32_t current = video_fullscreen_interval <= 4 ? video_fullscreen_interval : 1;
        if (interval != current) {
            p.pace_rate = fps;
            p.rate_locked = false;
        }
        if (absolute(x - fps) <= 1) {
            // A change of more than a tenth between two frames restarts the count, so that only 60
            // even frames in a row make a sample.
            if (p.previous_duration &&
                (duration > p.previous_duration ? duration - p.previous_duration : p.previous_duration - duration) >
                    p.previous_duration / 10) {
                p.refresh_sum = 0;
                p.refresh_count = 0;
            }
            p.refresh_sum += duration;
            if (++p.refresh_count == 60) {
                float sample = static_cast<float>(static_cast<double>(qpc_frequency) / (p.refresh_sum / 60.0));
                uint32_t slot = p.refresh_sample_count % 8;
                // Running sum over a ring of 8: the new sample replaces the oldest. The mean is
                // used from the ninth sample on; before that the newest sample stands alone.
                p.refresh_sample_sum += sample - p.refresh_samples[slot];
                p.refresh_samples[slot] = sample;
                p.refresh_sample_count++;
                p.pace_rate = p.refresh_sample_count > 8 ? p.refresh_sample_sum / 8 : sample;
                if (absolute(p.pace_rate - fps) <= 1) {
                    p.rate_locked = true;
                } else {
                    p.pace_rate = fps;
                    p.rate_locked = false;
                }
                p.refresh_sum = 0;
                p.refresh_count = 0;
            }
        } else {
            p.pace_rate = fps;
            p.rate_locked = false;
        }
    } else {
        p.pace_rate = fps;
        p.rate_locked = false;
    }
    uint32_t clamped = interval < 1 ? 1 : interval > 4 ? 4 : interval;
    if (clamped != video_fullscreen_interval) {
        video_fullscreen_interval = clamped;
        if (video_device)
            video_reset();
    }
    p.previous_duration = duration;

    // The profile counters are turned into figures on every sixteenth frame, and the cycle window
    // starts anew with them.
    if (++p.sixteen == 16) {
        uint64_t window = p.tsc_window;
        p.render = profile_figure(profile.render, window);
        p.show = profile_figure(profile.show, window);
        p.sound = profile_figure(profile.sound, window);
        p.recomp = profile_figure(profile.recomp, window);
        p.rcnt = profile_figure(profile.rcnt, window);
        p.serv = profile_figure(profile.serv, window);
        p.recomp_total_ms += p.recomp.ms;
        // Idle time is counted in performance-counter ticks.
        double idle_tsc = static_cast<double>(p.idle_total) * tsc_frequency / qpc_frequency;
        p.idle.ms = static_cast<float>(static_cast<double>(p.idle_total) / qpc_frequency * 62.5);
        p.idle.percent = window ? static_cast<float>(idle_tsc / static_cast<double>(window) * 100) : 0.0f;
        p.idle_total = 0;
        p.tsc_window = 0;
        p.sixteen = 0;
    }
    p.over = static_cast<float>(static_cast<double>(p.oversleep_total) / qpc_frequency * 62.5);
    p.oversleep_total = 0;
    p.durations[p.ring_position] = static_cast<float>(duration);
    p.skipped[p.ring_position] = p.skip_frame;
    p.ring_position = (p.ring_position + 1) % 64;

    if (status_display)
        draw_overlay();
}
