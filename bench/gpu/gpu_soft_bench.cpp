#include "gpu/fill_rate_triangles.h"
#include "gpu/soft/gpu_soft.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// Fill rate of the software back end: right triangles of n x n pixels drawn
// through GP0 packets, reported in pixels per second.

namespace {

void fill_rate(benchmark::State& state, kind k)
{
    gpu_soft gpu;
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE1000200u})
        gpu.gp0_write(w);
    fill_rate_textures(gpu.vram);

    const int n = int(state.range(0));
    const std::vector<uint32_t> packet = triangle_packet(k, n);
    // Pixels one triangle covers, counted once on a cleared page.
    std::fill(gpu.vram, gpu.vram + 256 * 1024, uint16_t(0));
    gpu.gpu_execute_packet(packet.data());
    int64_t pixels = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            pixels += gpu.vram[y * 1024 + x] != 0;
    for (auto _ : state) {
        gpu.gpu_execute_packet(packet.data());
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK_CAPTURE(fill_rate, flat, flat)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK_CAPTURE(fill_rate, gouraud, gouraud)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK_CAPTURE(fill_rate, textured_gouraud_semi_transparent_4bit, textured_gouraud_blend)
    ->RangeMultiplier(2)
    ->Range(16, 256);

