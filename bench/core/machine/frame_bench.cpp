// Emulated frames per host second of the whole PS1 machine with the R3000
// interpreted (argument 0) and recompiled (argument 1), on a guest program that idles in a loop with the vblank and a
// root-counter interrupt enabled: the cost of the frame machinery (slices,
// events, counters, interrupts and the display update) when the guest does
// almost nothing.
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"

#include <benchmark/benchmark.h>

namespace {

void ps1_idle_frames(benchmark::State& state)
{
#ifndef KEL_GUEST_VBLANK_COUNT
    state.SkipWithError("no MIPS cross toolchain: guest program not built");
    return;
#else
    machine_settings = machine_config{};
    machine_settings.bios_path[0] = KEL_GUEST_VBLANK_COUNT;
    machine_settings.r3000_exec_mode = int(state.range(0));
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
    destroy_machine();
    state.SetItemsProcessed(frames);
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
#endif
}

} // namespace

BENCHMARK(ps1_idle_frames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
