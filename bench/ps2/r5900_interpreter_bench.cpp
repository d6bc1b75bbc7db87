// Guest instructions per host second of the R5900, interpreted and
// recompiled, on a CPU-bound guest program (CRC-32 over 64 KB and a heap
// sort of 10,000 words, compiled -O2 for the R5900).
#include "jit/r5900_recompiler.h"
#include "ps2/ee_test_machine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

void crc_and_sort(benchmark::State& state, int exec_mode)
{
#ifndef KEL_GUEST_CPU_BENCH_R5900
    (void)exec_mode;
    state.SkipWithError("no MIPS cross toolchain: guest program not built");
    return;
#else
    ee_test_machine m;
    if (!m.load_bios(KEL_GUEST_CPU_BENCH_R5900)) {
        state.SkipWithError("guest image missing");
        return;
    }
    ee_test_cpu& c = *m.cpu;
    if (exec_mode == 1) {
        if (!attach_r5900_recompiler(c)) {
            state.SkipWithError("no executable memory for the recompiler");
            return;
        }
        c.pass_on = true;
    }
    c.set_exec_mode(exec_mode);
    uint64_t instructions = 0;
    for (auto _ : state) {
        // The guest's data and stack lie in the first 2 MB.
        std::memset(m.ram.data(), 0, 0x200000);
        instructions += m.run_to_stop_counting(0xBFC00000);
    }
    if (m.ram32(0x1008) != 1)
        state.SkipWithError("the guest's sort failed");
    state.SetItemsProcessed(int64_t(instructions));
    state.counters["guest_instructions_per_s"] =
        benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
#endif
}

void r5900_interpreter_crc_and_sort(benchmark::State& state) { crc_and_sort(state, 0); }
void r5900_recompiler_crc_and_sort(benchmark::State& state) { crc_and_sort(state, 1); }

} // namespace

BENCHMARK(r5900_interpreter_crc_and_sort)->Unit(benchmark::kMillisecond);
BENCHMARK(r5900_recompiler_crc_and_sort)->Unit(benchmark::kMillisecond);
