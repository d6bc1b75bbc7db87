#include "gpu/d3d/gpu_d3d.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

// The OpenGL driver on the GL at hand (Mesa's software GL under Xvfb): the
// fill rate of the software renderer's benchmark triangles, and the cost of
// reading the whole render target back into VRAM.

namespace {

uint32_t xy(int x, int y) { return uint32_t(x & 0x7FF) | uint32_t(y & 0x7FF) << 16; }

class offscreen_host : public gpu_gl_host {
public:
    offscreen_host()
    {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        made = context.create();
    }
    bool gl_make_current() override { return made && context.makeCurrent(&surface); }
    void gl_present(uint32_t, float, float, float, float) override {}

    QOffscreenSurface surface;
    QOpenGLContext context;
    bool made = false;
};

bool gui_ready()
{
    static bool ready = [] {
        if (!std::getenv("DISPLAY"))
            return false;
        static int argc = 1;
        static char name[] = "bench_gpu";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
        return true;
    }();
    return ready;
}

enum kind { flat, gouraud, textured_gouraud_blend };

std::vector<uint32_t> triangle_packet(kind k, int n)
{
    switch (k) {
    case flat:
        return {0x20806040, xy(0, 0), xy(n, 0), xy(0, n)};
    case gouraud:
        return {0x300000FF, xy(0, 0), 0x0000FF00, xy(n, 0), 0x00FF0000, xy(0, n)};
    default:
        return {0x363080FF, xy(0, 0), uint32_t(500 << 6) << 16 | 0x0000, 0x0080FF30, xy(n, 0),
                uint32_t(1 | 1 << 4 | 1 << 5) << 16 | uint32_t(std::min(n, 255)), 0x00FF3080, xy(0, n),
                uint32_t(std::min(n, 255)) << 8};
    }
}

// Each iteration draws a batch of triangles and waits for them (a one-block
// read-back), so that the GL's queue cannot hide the work.
void gl_fill_rate(benchmark::State& state, kind k)
{
    if (!gui_ready()) {
        state.SkipWithError("no X display: run under xvfb-run -a");
        return;
    }
    offscreen_host host;
    gpu_d3d gpu(host);
    if (!gpu.ready()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE1000000u})
        gpu.gp0_write(w);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x)
            gpu.vram[(256 + y) * 1024 + 64 + x] = uint16_t((x * 7 + y * 13) * 0x1111);
    for (int i = 0; i < 16; ++i)
        gpu.vram[500 * 1024 + i] = uint16_t(0x1084 * (i + 1) | (i & 1) << 15);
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
    if (!gui_ready()) {
        state.SkipWithError("no X display: run under xvfb-run -a");
        return;
    }
    offscreen_host host;
    gpu_d3d gpu(host);
    if (!gpu.ready()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    gpu.sync_vram(0, 0, 1024, 512);
    for (auto _ : state) {
        gpu.gpu_d3d_flag_drawn(0, 0, 1024, 512);
        gpu.sync_vram(0, 0, 1024, 512);
    }
}

}  // namespace

BENCHMARK_CAPTURE(gl_fill_rate, flat, flat)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK_CAPTURE(gl_fill_rate, gouraud, gouraud)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK_CAPTURE(gl_fill_rate, textured_gouraud_semi_transparent_4bit, textured_gouraud_blend)
    ->RangeMultiplier(2)
    ->Range(16, 256);
BENCHMARK(gl_full_sync)->Unit(benchmark::kMillisecond);
