#pragma once

// Run-length streams for the MDEC as an encoder writes them, and the tables
// programs upload, shared by the decoder's tests and its guest program test.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace mdec_stream {

inline constexpr uint8_t zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The IDCT matrix programs upload: row u holds c(u) cos((2x + 1) u pi / 16) in
// units of 1/32768, with c(0) = 1/sqrt(2).
inline std::vector<int16_t> idct_matrix()
{
    std::vector<int16_t> t(64);
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            double c = u == 0 ? std::sqrt(0.5) : 1.0;
            t[u * 8 + x] = int16_t(std::lround(32768.0 * c * std::cos((2 * x + 1) * u * M_PI / 16)));
        }
    return t;
}

// Quantisation steps in zigzag order: luminance then chrominance.
inline std::vector<uint8_t> quant_bytes()
{
    std::vector<uint8_t> q(128);
    for (int j = 0; j < 64; ++j) {
        q[j] = uint8_t(2 + j / 2);
        q[64 + j] = uint8_t(3 + j / 3);
    }
    return q;
}

// One block of a macroblock as an encoder writes it.
struct block_spec {
    int scale;
    int dc;
    std::vector<std::pair<int, int>> ac; // (run of zeros, value)
    int padding = 0;      // 0xFE00 halfwords before the block
    bool overrun = false; // ends with a run past the last position instead of 0xFE00
};
using macroblock_spec = std::array<block_spec, 6>; // Cr, Cb, Y0-Y3

inline uint16_t pack(int high6, int value10)
{
    return uint16_t((high6 << 10) | (value10 & 0x3FF));
}

inline void encode(const macroblock_spec& mb, std::vector<uint16_t>& out)
{
    for (const block_spec& b : mb) {
        out.insert(out.end(), b.padding, 0xFE00);
        out.push_back(pack(b.scale, b.dc));
        int k = 0;
        for (auto [run, value] : b.ac) {
            out.push_back(pack(run, value));
            k += run + 1;
        }
        if (b.overrun)
            out.push_back(pack(63, 5));
        else if (k != 63) // a block that reaches the last position needs no end code
            out.push_back(0xFE00);
    }
}

inline block_spec flat(int dc)
{
    return {1, dc, {}};
}

// Macroblocks that exercise the stream's edges, then random ones in the range
// of real movies, saturating ones among them.
inline std::vector<macroblock_spec> sample_macroblocks()
{
    std::vector<macroblock_spec> mbs;
    // A block that reaches position 63 needs no end code; padding before a
    // block is skipped; a run past the end directly after the DC ends the block.
    std::vector<std::pair<int, int>> to_63 = {{0, 12}, {10, -7}, {20, 3}, {29, -20}};
    mbs.push_back({block_spec{4, 40, to_63}, block_spec{3, -60, {{1, 9}}, 2},
                   block_spec{2, 100, {}, 0, true}, block_spec{5, -100, to_63, 1},
                   block_spec{1, 0, {{62, 100}}}, block_spec{8, 300, {{0, -40}, {0, 35}}, 0, true}});
    std::mt19937 rng(1234);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int m = 0; m < 60; ++m) {
        macroblock_spec mb;
        for (int b = 0; b < 6; ++b) {
            block_spec& s = mb[b];
            s.scale = pick(1, 16);
            s.dc = b < 2 ? pick(-300, 300) : pick(-512, 511);
            s.padding = pick(0, 5) == 0 ? pick(1, 2) : 0;
            int k = 0;
            int count = pick(0, 24);
            for (int i = 0; i < count; ++i) {
                int run = pick(0, 6);
                if (k + run + 1 > 63)
                    break;
                int big = pick(0, 9) == 0;
                s.ac.push_back({run, big ? pick(-400, 400) : pick(-24, 24)});
                k += run + 1;
            }
            if (pick(0, 7) == 0 && k < 63) {
                s.ac.push_back({63 - k - 1, pick(-20, 20)});
                k = 63;
            }
            if (k < 63 && pick(0, 9) == 0)
                s.overrun = true;
        }
        mbs.push_back(mb);
    }
    return mbs;
}

// The stream of some of the sample macroblocks, padded to whole words.
inline std::vector<uint16_t> sample_stream(std::initializer_list<int> which)
{
    const std::vector<macroblock_spec> samples = sample_macroblocks();
    std::vector<uint16_t> stream;
    for (int i : which)
        encode(samples[size_t(i)], stream);
    stream.resize((stream.size() + 1) & ~size_t(1), 0xFE00);
    return stream;
}

}  // namespace mdec_stream
