#include "gpu/d3d/offscreen_host.h"
#include "ps2/gs/d3d/gs_d3d.h"
#include "ps2/gs/gs_fill_rate_triangles.h"

#include <QOpenGLFunctions_3_3_Core>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

// The GS's OpenGL renderer on the GL at hand (Mesa's software GL under Xvfb):
// the software rasteriser's benchmark triangles, and the cost of writing a
// whole drawn frame back into local memory.

namespace {

struct rig {
    ps2gs gs;
    std::unique_ptr<offscreen_host> host;
    std::unique_ptr<gs_d3d> renderer;
};

// The renderer on an off-screen context, or null with the benchmark skipped.
std::unique_ptr<rig> make_rig(benchmark::State& state)
{
    if (!offscreen_app_ready()) {
        state.SkipWithError("no X display: run under xvfb-run -a");
        return nullptr;
    }
    auto r = std::make_unique<rig>();
    r->host = std::make_unique<offscreen_host>();
    r->gs.use_d3d = 1;
    r->renderer = std::make_unique<gs_d3d>(r->gs, *r->host);
    if (!r->renderer->ready()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return nullptr;
    }
    gs_bench_setup(r->gs);
    return r;
}

void write_back_all(gs_d3d& renderer)
{
    for (uint32_t b = 0; b < gs_block_count; b++)
        renderer.block_read(b);
}

// Each iteration draws a batch of triangles and waits for them, so that the
// GL's queue cannot hide the work.
void gl_fill_rate(benchmark::State& state, gs_bench_kind k)
{
    std::unique_ptr<rig> r = make_rig(state);
    if (!r)
        return;
    const int n = int(state.range(0));
    gs_bench_triangle(r->gs, k, n);
    write_back_all(*r->renderer);
    int64_t pixels = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            pixels += gs_read_pixel(r->gs, gs_psm::psmct32, x, y, 0, 10) != 0;
    constexpr int per_iteration = 64;
    for (auto _ : state) {
        for (int i = 0; i < per_iteration; ++i)
            gs_bench_triangle(r->gs, k, n);
        r->renderer->gl->glFinish();
    }
    state.counters["pixels/s"] =
        benchmark::Counter(double(pixels * per_iteration), benchmark::Counter::kIsIterationInvariantRate);
}

// A sprite over the whole 640 x 480 frame, then every block of it written
// back into local memory.
void gl_full_write_back(benchmark::State& state)
{
    std::unique_ptr<rig> r = make_rig(state);
    if (!r)
        return;
    ps2gs& gs = r->gs;
    auto sprite = [&] {
        gs_bench_reg(gs, gs_reg::prim, 6);
        gs_bench_reg(gs, gs_reg::rgbaq, 0x80336699);
        gs_bench_reg(gs, gs_reg::xyz2, 0);
        gs_bench_reg(gs, gs_reg::xyz2, 640 * 16 | 480 * 16 << 16);
    };
    sprite();
    write_back_all(*r->renderer);
    for (auto _ : state) {
        state.PauseTiming();
        sprite();
        r->renderer->gl->glFinish();
        state.ResumeTiming();
        write_back_all(*r->renderer);
    }
}

} // namespace

BENCHMARK_CAPTURE(gl_fill_rate, flat, flat)->RangeMultiplier(2)->Range(16, 256)->UseRealTime();
BENCHMARK_CAPTURE(gl_fill_rate, gouraud, gouraud)->RangeMultiplier(2)->Range(16, 256)->UseRealTime();
BENCHMARK_CAPTURE(gl_fill_rate, textured_bilinear_psmt8, textured_bilinear_psmt8)
    ->RangeMultiplier(2)
    ->Range(16, 256)
    ->UseRealTime();
BENCHMARK(gl_full_write_back)->Unit(benchmark::kMillisecond)->UseRealTime();
