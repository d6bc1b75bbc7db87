// Guest instructions per host second of the R3000 interpreter on a CPU-bound
// guest program (CRC-32 over 64 KB and a heap sort of 10,000 words, compiled
// -O2 for the R3000).
#include "core/null_device.h"
#include "cpu/r3000.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct bench_machine {
    bench_machine() : ram(0x200000), scratchpad(0x400), bios(0x80000)
    {
        memory_window w{};
        w.ram = ram.data();
        w.bios = bios.data();
        w.ram_limit = 0x800000;
        w.ram_mask = 0x1FFFFF;
        w.bios_base = 0x7C00000;
        w.bios_size = uint32_t(bios.size());
        w.addr_mask = 0x7FFFFFF;
        c = std::make_unique<r3000>(w);
        cpu_map_region(*c, 0x1F800000, 0x1F8003FF, 0x3FF, 3, scratchpad.data(), nullptr, nullptr);
        cpu_map_region(*c, 0xBFC00000, 0xBFC7FFFF, 0x7FFFF, 1, bios.data(), nullptr, nullptr);
        cpu_map_region(*c, 0, 0x7FFFFF, 0x1FFFFF, 0x13, ram.data(), nullptr, nullptr);
        cpu_map_region(*c, 0x1F000000, 0x1FFFFFFF, 0xFFFFFFFF, 15, nullptr, &catch_all_r3000, &catch_all_r3000);
    }
    std::vector<uint8_t> ram, scratchpad, bios;
    std::unique_ptr<r3000> c;
};

void r3000_interpreter_crc_and_sort(benchmark::State& state)
{
#ifndef KEL_GUEST_CPU_BENCH
    state.SkipWithError("no MIPS cross toolchain: guest program not built");
    return;
#else
    bench_machine m;
    FILE* f = std::fopen(KEL_GUEST_CPU_BENCH, "rb");
    if (!f || std::fread(m.bios.data(), 1, m.bios.size(), f) == 0) {
        state.SkipWithError("guest image missing");
        return;
    }
    std::fclose(f);
    r3000& c = *m.c;
    c.set_exec_mode(0);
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
BENCHMARK(r3000_interpreter_crc_and_sort)->Unit(benchmark::kMillisecond);
