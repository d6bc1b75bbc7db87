// Guest instructions per host second of the R5900 interpreter on a CPU-bound
// guest program (CRC-32 over 64 KB and a heap sort of 10,000 words, compiled
// -O2 for the R5900).
#include "ps2/ee_test_machine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

void r5900_interpreter_crc_and_sort(benchmark::State& state)
{
#ifndef KEL_GUEST_CPU_BENCH_R5900
    state.SkipWithError("no MIPS cross toolchain: guest program not built");
    return;
#else
    ee_test_machine m;
    if (!m.load_bios(KEL_GUEST_CPU_BENCH_R5900)) {
        state.SkipWithError("guest image missing");
        return;
    }
    r5900& c = *m.cpu;
    c.set_exec_mode(0);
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

} // namespace

BENCHMARK(r5900_interpreter_crc_and_sort)->Unit(benchmark::kMillisecond);
