#include "ps2/gs/gs.h"
#include "ps2/gs/gs_fill_rate_triangles.h"

#include <benchmark/benchmark.h>

// Fill rate of the GS's software rasteriser: right triangles of n x n pixels
// at (0, 0) drawn by register writes, reported in pixels per second.

namespace {

void fill_rate(benchmark::State& state, gs_bench_kind k)
{
    ps2gs gs;
    gs_bench_setup(gs);
    const int n = int(state.range(0));
    gs_bench_triangle(gs, k, n);
    int64_t pixels = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            pixels += gs_read_pixel(gs, gs_psm::psmct32, x, y, 0, 10) != 0;
    for (auto _ : state) {
        gs_bench_triangle(gs, k, n);
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK_CAPTURE(fill_rate, flat, flat)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK_CAPTURE(fill_rate, gouraud, gouraud)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK_CAPTURE(fill_rate, textured_bilinear_psmt8, textured_bilinear_psmt8)->RangeMultiplier(2)->Range(16, 256);
