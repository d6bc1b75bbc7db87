#pragma once

// The fill-rate benchmark's scene: right triangles of n x n pixels at (0, 0)
// drawn by register writes into a 640 x 480 PSMCT32 frame, flat, gouraud or
// bilinear-textured from a 256 x 256 PSMT8 texture.
#include "ps2/gs/gs.h"

#include <cstring>

enum gs_bench_kind { flat, gouraud, textured_bilinear_psmt8 };

inline void gs_bench_reg(ps2gs& gs, uint32_t r, uint64_t v)
{
    gs_write_register(r, gs, uint32_t(v), uint32_t(v >> 32));
}

// Frame, Z buffer (masked), scissor, the texture and its CLUT.
inline void gs_bench_setup(ps2gs& gs)
{
    constexpr uint32_t texture_block = 0x2000;
    gs_bench_reg(gs, gs_reg::prmodecont, 1);
    gs_bench_reg(gs, gs_reg::frame_1, uint64_t(10) << 16);
    gs_bench_reg(gs, gs_reg::zbuf_1, 150 | uint64_t(1) << 32);
    gs_bench_reg(gs, gs_reg::scissor_1, 639 << 16 | uint64_t(479) << 48);
    for (uint32_t y = 0; y < 256; y++)
        for (uint32_t x = 0; x < 256; x++)
            gs_write_pixel(gs, gs_psm::psmt8, x, y, texture_block, 4, (x * 7 + y * 13) & 0xFF, true);
    for (uint32_t i = 0; i < 256; i++)
        gs.clut[i] = 0x80000000u | i * 0x010307u;
    gs_bench_reg(gs, gs_reg::tex0_1, texture_block | uint64_t(4) << 14 | uint64_t(gs_psm::psmt8) << 20 |
                                         uint64_t(8) << 26 | uint64_t(8) << 30 | uint64_t(1) << 34);
    gs_bench_reg(gs, gs_reg::tex1_1, 1 << 5 | 1 << 6);
    std::memset(gs.local_memory, 0, 640 * 480 * 4);
}

inline void gs_bench_triangle(ps2gs& gs, gs_bench_kind k, int n)
{
    auto vertex = [&](uint32_t rgba, int x, int y) {
        uint32_t q;
        float one = 1.0f;
        std::memcpy(&q, &one, 4);
        gs_bench_reg(gs, gs_reg::rgbaq, rgba | uint64_t(q) << 32);
        if (k == textured_bilinear_psmt8)
            gs_bench_reg(gs, gs_reg::uv, uint32_t(x * 16) | uint32_t(y * 16) << 16);
        gs_bench_reg(gs, gs_reg::xyz2, uint32_t(x * 16) | uint32_t(y * 16) << 16 | uint64_t(0x1000) << 32);
    };
    uint64_t prim = 3 | (k != flat ? 1 << 3 : 0) | (k == textured_bilinear_psmt8 ? 1 << 4 | 1 << 8 : 0);
    gs_bench_reg(gs, gs_reg::prim, prim);
    vertex(0x80FF4020, 0, 0);
    vertex(0x8020FF40, n, 0);
    vertex(0x804020FF, 0, n);
}
