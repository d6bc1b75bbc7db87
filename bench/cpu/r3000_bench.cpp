// Guest instructions per host second of the R3000 on a CPU-bound guest
// program (CRC-32 over 64 KB and a heap sort of 10,000 words, compiled -O2
// for the R3000), interpreted (argument 0) and recompiled (argument 1).
#include "cpu/r3000.h"
#include "cpu/test_machine.h"
#include "jit/r3000_recompiler.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

void r3000_crc_and_sort(benchmark::State& state)
{
#ifndef KEL_GUEST_CPU_BENCH
    state.SkipWithError("no MIPS cross toolchain: guest program not built");
    return;
#else
    test_machine m;
    if (!m.load_guest(KEL_GUEST_CPU_BENCH)) {
        state.SkipWithError("guest image missing");
        return;
    }
    r3000& c = *m.cpu;
    int mode = int(state.range(0));
    if (mode && !attach_r3000_recompiler(c)) {
        state.SkipWithError("no executable memory for the recompiler");
        return;
    }
    c.set_exec_mode(mode);
    uint64_t instructions = 0;
    for (auto _ : state) {
        std::memset(m.ram.data(), 0, m.ram.size());
        r3000_reset(c);
        uint64_t ticks = 0;
        // Slices of one frame's worth of cycles, as the run loop gives them.
        for (;;) {
            c.regs.slice.ticks_used = 0;
            bool running = r3000_run(c, 564466);
            ticks += c.regs.slice.ticks_used;
            if (!running)
                break;
        }
        instructions += ticks / 26;
    }
    uint32_t sorted;
    std::memcpy(&sorted, m.ram.data() + 0x1008, 4);
    if (sorted != 1)
        state.SkipWithError("the guest's sort failed");
    state.SetItemsProcessed(int64_t(instructions));
    state.counters["guest_instructions_per_s"] =
        benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
#endif
}

} // namespace

// bench_cpu's main() is the one of gte_bench.cpp.
BENCHMARK(r3000_crc_and_sort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
