#pragma once

// GIF packets for tests: a GIFtag and its data as 64-bit words.

#include <cstdint>
#include <vector>

namespace gif_flg {
constexpr uint32_t packed = 0, reglist = 1, image = 2;
}

struct gif_tag_fields {
    uint32_t nloop;
    uint32_t flg = gif_flg::packed;
    uint32_t nreg = 1;
    uint64_t regs = 0xE; // A+D
    bool eop = false;
    bool pre = false;
    uint32_t prim = 0;
};

inline void push_gif_tag(std::vector<uint64_t>& words, const gif_tag_fields& t)
{
    words.push_back(uint64_t(t.nloop & 0x7FFF) | uint64_t(t.eop) << 15 | uint64_t(t.pre) << 46 |
                    uint64_t(t.prim & 0x7FF) << 47 | uint64_t(t.flg) << 58 | uint64_t(t.nreg & 15) << 60);
    words.push_back(t.regs);
}

// A PACKED A+D quadword writing `value` to GS register `reg`.
inline void push_ad(std::vector<uint64_t>& words, uint32_t reg, uint64_t value)
{
    words.push_back(value);
    words.push_back(reg);
}
