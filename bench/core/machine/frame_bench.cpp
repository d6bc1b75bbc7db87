// Emulated frames per host second of the whole PS1 machine with the R3000
// interpreted (argument 0) and recompiled (argument 1), on a guest program that idles in a loop with the vblank and a
// root-counter interrupt enabled: the cost of the frame machinery (slices,
// events, counters, interrupts and the display update) when the guest does
// almost nothing.
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"
#include "log/log.h"
#include "log/log_store.h"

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

#if defined(KEL_GUEST_IO_POLL) && defined(KEL_GUEST_BUSY_MACHINE)
// A machine on a guest, with "-l" off (argument 1 is 0) and on (1): the cost
// of the log when every register access, interrupt and exception of the
// machine makes an entry. Argument 0 is the R3000's mode as above.
void logged_frames(benchmark::State& state, const char* guest)
{
    machine_settings = machine_config{};
    machine_settings.bios_path[0] = guest;
    machine_settings.r3000_exec_mode = int(state.range(0));
    if (!build_ps1_machine()) {
        state.SkipWithError("the machine could not be built on the guest image");
        return;
    }
    if (state.range(1) && !set_log_enabled(true)) {
        state.SkipWithError("the log store could not be made");
        destroy_machine();
        return;
    }
    log_time_source = [](int) { return int(frame_counter << 16); };
    log_store* store = state.range(1) ? get_log_store() : nullptr;
    uint32_t first_entry = store ? store->entry_count : 0;
    int64_t frames = 0;
    for (auto _ : state) {
        run_frame();
        frame_counter++;
        frames++;
    }
    if (store)
        state.counters["entries_per_frame"] = double(store->entry_count - first_entry) / double(frames);
    set_log_enabled(false);
    log_time_source = nullptr;
    destroy_machine();
    state.SetItemsProcessed(frames);
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// The worst case: a guest that reads a status register of every device in
// a loop, nine accesses in eleven instructions.
void ps1_polling_frames(benchmark::State& state)
{
    logged_frames(state, KEL_GUEST_IO_POLL);
}
// A guest that keeps the machine busy as a game does: drawing by DMA,
// root-counter interrupts, CD commands (no disc here) and its own work.
void ps1_busy_frames(benchmark::State& state)
{
    logged_frames(state, KEL_GUEST_BUSY_MACHINE);
}
BENCHMARK(ps1_polling_frames)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(ps1_busy_frames)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
#endif

} // namespace

BENCHMARK(ps1_idle_frames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
