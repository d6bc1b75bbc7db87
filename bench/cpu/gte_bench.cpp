// GTE commands per second, RTPT (three vertices transformed, divided and
// projected) and NCDT (three normals lit and depth-cued) on a typical scene's
// registers: through the entry points alone, and as instruction words run by
// the R3000 interpreter's COP2 path.

#include "cpu/gte.h"
#include "cpu/r3000.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void load_scene(uint32_t* data, uint32_t* ctrl)
{
    // A rotation of about 30 degrees around Y, a translation into the screen,
    // a light matrix and colours of ordinary magnitude.
    ctrl[gte_r11r12] = 0x00000DDB;
    ctrl[gte_r13r21] = 0x00000800;
    ctrl[gte_r22r23] = 0x00001000;
    ctrl[gte_r31r32] = 0x0000F800;
    ctrl[gte_r33] = 0x00000DDB;
    ctrl[gte_trz] = 0x800;
    ctrl[gte_l11l12] = 0x08000800;
    ctrl[gte_l13l21] = 0x00000800;
    ctrl[gte_l33] = 0x1000;
    ctrl[gte_lr1lr2] = 0x1000;
    ctrl[gte_lg2lg3] = 0x1000;
    ctrl[gte_lb3] = 0x1000;
    ctrl[gte_rbk] = 0x200;
    ctrl[gte_gbk] = 0x200;
    ctrl[gte_bbk] = 0x200;
    ctrl[gte_rfc] = 0x400;
    ctrl[gte_ofx] = 160u << 16;
    ctrl[gte_ofy] = 120u << 16;
    ctrl[gte_h] = 0x100;
    ctrl[gte_dqa] = 0xFFFFFF80u;
    ctrl[gte_dqb] = 0x01400000;
    data[gte_vxy0] = 0x00400040;
    data[gte_vz0] = 0x40;
    data[gte_vxy1] = 0xFFC00040;
    data[gte_vz1] = 0xFFC0;
    data[gte_vxy2] = 0x0040FFC0;
    data[gte_vz2] = 0x20;
    data[gte_rgb] = 0x30808080;
    data[gte_ir0] = 0x800;
}

void bench_command(benchmark::State& state, uint32_t word)
{
    uint32_t data[32] = {};
    uint32_t ctrl[32] = {};
    load_scene(data, ctrl);
    for (auto _ : state) {
        gte_command(data, ctrl, word);
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations());
}

void gte_rtpt(benchmark::State& state) { bench_command(state, 0x4A280030u); }
void gte_ncdt(benchmark::State& state) { bench_command(state, 0x4AE80416u); }

BENCHMARK(gte_rtpt);
BENCHMARK(gte_ncdt);

// 256 copies of the command word and a jump back over them: one slice of 258
// instructions (26 ticks each) runs them all once.
void bench_interpreted(benchmark::State& state, uint32_t word)
{
    constexpr uint32_t ram_size = 0x200000;
    constexpr uint32_t commands = 256;
    std::vector<uint8_t> ram(ram_size);
    memory_window w{};
    w.ram = ram.data();
    w.ram_limit = ram_size;
    w.ram_mask = ram_size - 1;
    w.addr_mask = 0x1FFFFFFFu;
    w.write_mask = w.addr_mask;
    w.write_ram = w.ram;
    r3000 cpu(w);
    cpu.set_exec_mode(0);
    r3000_reset(cpu);
    for (uint32_t i = 0; i < commands; ++i) std::memcpy(&ram[4 * i], &word, 4);
    const uint32_t jump_to_0 = 0x08000000u, nop = 0;
    std::memcpy(&ram[4 * commands], &jump_to_0, 4);
    std::memcpy(&ram[4 * commands + 4], &nop, 4);
    load_scene(cpu.regs.gte_data, cpu.regs.gte_ctrl);
    cpu.regs.pc = 0;
    const uint32_t cycles = ((commands + 2) * 26 + 15) / 16;
    for (auto _ : state) {
        cpu.regs.slice.ticks_used = 0;
        r3000_run(cpu, cycles);
    }
    if (cpu.regs.pc != 0) state.SkipWithError("the slice did not end at the loop's start");
    state.SetItemsProcessed(state.iterations() * commands);
}

void gte_rtpt_interpreted(benchmark::State& state) { bench_interpreted(state, 0x4A280030u); }
void gte_ncdt_interpreted(benchmark::State& state) { bench_interpreted(state, 0x4AE80416u); }

BENCHMARK(gte_rtpt_interpreted);
BENCHMARK(gte_ncdt_interpreted);

} // namespace

