// Saving and loading a whole PS1 state, as quicksave and quickload do: the
// state written to a file (made durable and renamed into place) and read back
// from it, and the state's size. The machine runs the idle guest for a few
// frames first, so that RAM, VRAM and the event queue hold what a running
// machine holds; every device's chunk is in the file.
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"
#include "core/machine/save_state.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

#ifdef KEL_GUEST_VBLANK_COUNT
// Time and the event queue start afresh: a machine built before in this
// program may have left its events behind.
void reset_time()
{
    event_queue_clear(iop_event_queue);
    time_base = 0;
    frame_start_cycle = frame_end_cycle = 0;
    r3000_leftover = 0;
}

bool build_running_machine()
{
    reset_time();
    machine_settings = machine_config{};
    machine_settings.bios_path[0] = KEL_GUEST_VBLANK_COUNT;
    machine_settings.r3000_exec_mode = 0;
    if (!build_ps1_machine())
        return false;
    for (int i = 0; i < 10; i++)
        run_frame();
    return true;
}

std::string state_path()
{
    return (std::filesystem::temp_directory_path() / ("kel_state_bench_" + std::to_string(getpid()) + ".kev"))
        .string();
}
#endif

// Runs one state operation over a state file of the running machine: writing
// it (save) or reading it back (load); the file's size as a counter.
void state_file_round(benchmark::State& state, bool save)
{
#ifndef KEL_GUEST_VBLANK_COUNT
    (void)save;
    state.SkipWithError("no MIPS cross toolchain: guest program not built");
#else
    if (!build_running_machine()) {
        state.SkipWithError("the machine could not be built on the guest image");
        return;
    }
    std::string path = state_path();
    if (!save_state_file(path.c_str())) {
        state.SkipWithError("the state could not be written");
        return;
    }
    for (auto _ : state)
        if (!(save ? save_state_file(path.c_str()) : load_state_file(path.c_str())))
            state.SkipWithError("the state could not be written or loaded");
    state.counters["file_bytes"] = double(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    destroy_machine();
    reset_time();
#endif
}

void save_state_to_file(benchmark::State& state)
{
    state_file_round(state, true);
}

void load_state_from_file(benchmark::State& state)
{
    state_file_round(state, false);
}

} // namespace

BENCHMARK(save_state_to_file)->Unit(benchmark::kMillisecond);
BENCHMARK(load_state_from_file)->Unit(benchmark::kMillisecond);
