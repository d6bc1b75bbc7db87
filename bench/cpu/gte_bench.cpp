// GTE commands per second through the entry points: RTPT (three vertices
// transformed, divided and projected) and NCDT (three normals lit and
// depth-cued), on a typical scene's registers.

#include "cpu/gte.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void load_scene(uint32_t* data, uint32_t* ctrl) {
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

void bench_command(benchmark::State& state, uint32_t word) {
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

}  // namespace

BENCHMARK_MAIN();
