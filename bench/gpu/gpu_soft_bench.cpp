#include "gpu/soft/gpu_soft.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// Fill rate of the software back end: right triangles of n x n pixels drawn
// through GP0 packets, reported in pixels per second.

namespace {

uint32_t xy(int x, int y) { return uint32_t(x & 0x7FF) | uint32_t(y & 0x7FF) << 16; }

enum kind { flat, gouraud, textured_gouraud_blend };

std::vector<uint32_t> triangle_packet(kind k, int n)
{
    switch (k) {
    case flat:
        return {0x20806040, xy(0, 0), xy(n, 0), xy(0, n)};
    case gouraud:
        return {0x300000FF, xy(0, 0), 0x0000FF00, xy(n, 0), 0x00FF0000, xy(0, n)};
    default:
        // Semi-transparent (mode 1), modulated, 4-bit page at (64, 256), CLUT at (0, 500).
        return {0x363080FF, xy(0, 0), uint32_t(500 << 6) << 16 | 0x0000, 0x0080FF30, xy(n, 0),
                uint32_t(1 | 1 << 4 | 1 << 5) << 16 | uint32_t(std::min(n, 255)), 0x00FF3080, xy(0, n),
                uint32_t(std::min(n, 255)) << 8};
    }
}

void fill_rate(benchmark::State& state, kind k)
{
    gpu_soft gpu;
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE1000200u})
        gpu.gp0_write(w);
    // A texture of every index, and a CLUT of colours with and without STP.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x)
            gpu.vram[(256 + y) * 1024 + 64 + x] = uint16_t((x * 7 + y * 13) * 0x1111);
    for (int i = 0; i < 16; ++i)
        gpu.vram[500 * 1024 + i] = uint16_t(0x1084 * (i + 1) | (i & 1) << 15);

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

