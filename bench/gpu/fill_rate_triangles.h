#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// The fill-rate benchmarks' triangles: right triangles of n x n pixels at
// (0, 0) as GP0 packets.

inline uint32_t bench_xy(int x, int y) { return uint32_t(x & 0x7FF) | uint32_t(y & 0x7FF) << 16; }

enum kind { flat, gouraud, textured_gouraud_blend };

inline std::vector<uint32_t> triangle_packet(kind k, int n)
{
    switch (k) {
    case flat:
        return {0x20806040, bench_xy(0, 0), bench_xy(n, 0), bench_xy(0, n)};
    case gouraud:
        return {0x300000FF, bench_xy(0, 0), 0x0000FF00, bench_xy(n, 0), 0x00FF0000, bench_xy(0, n)};
    default:
        // Semi-transparent (mode 1), modulated, 4-bit page at (64, 256), CLUT at (0, 500).
        return {0x363080FF, bench_xy(0, 0), uint32_t(500 << 6) << 16 | 0x0000, 0x0080FF30, bench_xy(n, 0),
                uint32_t(1 | 1 << 4 | 1 << 5) << 16 | uint32_t(std::min(n, 255)), 0x00FF3080, bench_xy(0, n),
                uint32_t(std::min(n, 255)) << 8};
    }
}

// The texture of every index and the CLUT of colours with and without STP
// that the textured triangle reads.
inline void fill_rate_textures(uint16_t* vram)
{
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x)
            vram[(256 + y) * 1024 + 64 + x] = uint16_t((x * 7 + y * 13) * 0x1111);
    for (int i = 0; i < 16; ++i)
        vram[500 * 1024 + i] = uint16_t(0x1084 * (i + 1) | (i & 1) << 15);
}
