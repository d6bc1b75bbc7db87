// Emulated frames per host second of the PS2 machine with both processors
// interpreted, on the test image that, once its two halves have talked
// through the SIF, idles in a loop on each processor with the EE's timer 0
// and the GS's vsync interrupt enabled: the cost of the 64 slice pairs, both
// event queues, the vector units' catch-up and the GS's frame events when
// the guest does almost nothing.
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

void ps2_idle_frames(benchmark::State& state)
{
#ifndef KEL_GUEST_PS2_SIF
    state.SkipWithError("no MIPS cross toolchain: guest program not built");
    return;
#else
    machine_settings = machine_config{};
    machine_mode = 1;
    machine_settings.bios_path[1] = KEL_GUEST_PS2_SIF;
    machine_settings.r3000_exec_mode = 0;
    machine_settings.r5900_exec_mode = 0;
    if (!build_ps1_machine()) {
        state.SkipWithError("the machine could not be built on the guest image");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        run_frame();
        frame_counter++;
        frames++;
    }
    std::fflush(stdout);
    destroy_machine();
    event_queue_clear(iop_event_queue);
    event_queue_clear(ee_event_queue);
    machine_mode = 0;
    state.SetItemsProcessed(frames);
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
#endif
}

} // namespace

BENCHMARK(ps2_idle_frames)->Unit(benchmark::kMillisecond);
