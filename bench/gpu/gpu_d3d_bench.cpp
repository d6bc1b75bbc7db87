#include "gpu/d3d/gpu_d3d.h"
#include "gpu/d3d/offscreen_host.h"
#include "gpu/fill_rate_triangles.h"


#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

// The OpenGL driver on the GL at hand (Mesa's software GL under Xvfb): the
// fill rate of the software renderer's benchmark triangles, and the cost of
// reading the whole render target back into VRAM.

namespace {

// The driver on an off-screen context, or null with the benchmark skipped.
std::unique_ptr<gpu_d3d> make_driver(benchmark::State& state, std::unique_ptr<offscreen_host>& host)
{
    if (!offscreen_app_ready()) {
        state.SkipWithError("no X display: run under xvfb-run -a");
        return nullptr;
    }
    host = std::make_unique<offscreen_host>();
    auto gpu = std::make_unique<gpu_d3d>(*host);
    if (!gpu->ready()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return nullptr;
    }
    return gpu;
}

// Each iteration draws a batch of triangles and waits for them (a one-block
// read-back), so that the GL's queue cannot hide the work.
void gl_fill_rate(benchmark::State& state, kind k)
{
    std::unique_ptr<offscreen_host> host;
    std::unique_ptr<gpu_d3d> driver = make_driver(state, host);
    if (!driver)
        return;
    gpu_d3d& gpu = *driver;
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE1000000u})
        gpu.gp0_write(w);
    fill_rate_textures(gpu.vram);
    gpu.vram_written(0, 0, 1024, 512);

    const int n = int(state.range(0));
    const std::vector<uint32_t> packet = triangle_packet(k, n);
    constexpr int per_iteration = 64;
    // Pixels one triangle covers: n (n + 1) / 2 less the far edge, as counted
    // by drawing one.
    std::fill(gpu.vram, gpu.vram + 256 * 1024, uint16_t(0));
    gpu.vram_written(0, 0, 1024, 256);
    gpu.gpu_execute_packet(packet.data());
    gpu.sync_vram(0, 0, 1024, 256);
    int64_t pixels = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            pixels += gpu.vram[y * 1024 + x] != 0;
    for (auto _ : state) {
        for (int i = 0; i < per_iteration; ++i)
            gpu.gpu_execute_packet(packet.data());
        gpu.sync_vram(0, 0, 1, 1);
    }
    state.counters["pixels/s"] =
        benchmark::Counter(double(pixels * per_iteration), benchmark::Counter::kIsIterationInvariantRate);
}

// The whole render target drawn over and read back into the VRAM array.
void gl_full_sync(benchmark::State& state)
{
    std::unique_ptr<offscreen_host> host;
    std::unique_ptr<gpu_d3d> driver = make_driver(state, host);
    if (!driver)
        return;
    gpu_d3d& gpu = *driver;
    gpu.sync_vram(0, 0, 1024, 512);
    for (auto _ : state) {
        gpu.gpu_d3d_flag_drawn(0, 0, 1024, 512);
        gpu.sync_vram(0, 0, 1024, 512);
    }
}

}  // namespace

BENCHMARK_CAPTURE(gl_fill_rate, flat, flat)->RangeMultiplier(2)->Range(16, 256)->UseRealTime();
BENCHMARK_CAPTURE(gl_fill_rate, gouraud, gouraud)->RangeMultiplier(2)->Range(16, 256)->UseRealTime();
BENCHMARK_CAPTURE(gl_fill_rate, textured_gouraud_semi_transparent_4bit, textured_gouraud_blend)
    ->RangeMultiplier(2)
    ->Range(16, 256)
    ->UseRealTime();
BENCHMARK(gl_full_sync)->Unit(benchmark::kMillisecond)->UseRealTime();
