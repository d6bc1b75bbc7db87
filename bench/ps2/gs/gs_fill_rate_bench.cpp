#include "ps2/gs/gs.h"

#include <benchmark/benchmark.h>

#include <cstring>

// Fill rate of the GS's software rasteriser: right triangles of n x n pixels
// at (0, 0) drawn by register writes, reported in pixels per second.

namespace {

enum kind { flat, gouraud, textured_bilinear_psmt8 };

constexpr uint32_t texture_block = 0x2000;

void reg(ps2gs& gs, uint32_t r, uint64_t v)
{
    gs_write_register(r, gs, uint32_t(v), uint32_t(v >> 32));
}

uint32_t float_bits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

void vertex(ps2gs& gs, kind k, uint32_t rgba, int x, int y)
{
    reg(gs, gs_reg::rgbaq, rgba | uint64_t(float_bits(1.0f)) << 32);
    if (k == textured_bilinear_psmt8)
        reg(gs, gs_reg::uv, uint32_t(x * 16) | uint32_t(y * 16) << 16);
    reg(gs, gs_reg::xyz2, uint32_t(x * 16) | uint32_t(y * 16) << 16 | uint64_t(0x1000) << 32);
}

void fill_rate(benchmark::State& state, kind k)
{
    ps2gs gs;
    reg(gs, gs_reg::prmodecont, 1);
    reg(gs, gs_reg::frame_1, uint64_t(10) << 16);
    reg(gs, gs_reg::zbuf_1, 150 | uint64_t(1) << 32);
    reg(gs, gs_reg::scissor_1, 639 << 16 | uint64_t(479) << 48);
    // A 256 x 256 PSMT8 texture of every index, a CLUT of 256 colours, bilinear.
    for (uint32_t y = 0; y < 256; y++)
        for (uint32_t x = 0; x < 256; x++)
            gs_write_pixel(gs, gs_psm::psmt8, x, y, texture_block, 4, (x * 7 + y * 13) & 0xFF);
    for (uint32_t i = 0; i < 256; i++)
        gs.clut[i] = 0x80000000u | i * 0x010307u;
    reg(gs, gs_reg::tex0_1, texture_block | uint64_t(4) << 14 | uint64_t(gs_psm::psmt8) << 20 | uint64_t(8) << 26 |
                                uint64_t(8) << 30 | uint64_t(1) << 34);
    reg(gs, gs_reg::tex1_1, 1 << 5 | 1 << 6);
    uint64_t prim = 3 | (k != flat ? 1 << 3 : 0) | (k == textured_bilinear_psmt8 ? 1 << 4 | 1 << 8 : 0);

    const int n = int(state.range(0));
    auto draw = [&] {
        reg(gs, gs_reg::prim, prim);
        vertex(gs, k, 0x80FF4020, 0, 0);
        vertex(gs, k, 0x8020FF40, n, 0);
        vertex(gs, k, 0x804020FF, 0, n);
    };
    std::memset(gs.local_memory, 0, 640 * 480 * 4);
    draw();
    int64_t pixels = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            pixels += gs_read_pixel(gs, gs_psm::psmct32, x, y, 0, 10) != 0;
    for (auto _ : state) {
        draw();
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK_CAPTURE(fill_rate, flat, flat)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK_CAPTURE(fill_rate, gouraud, gouraud)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK_CAPTURE(fill_rate, textured_bilinear_psmt8, textured_bilinear_psmt8)->RangeMultiplier(2)->Range(16, 256);
