#pragma once

// A VU0 and a VU1 on their own memory blocks with a recording VIF.

#include "ps2/vu/vu.h"

#include <bit>
#include <cstring>
#include <vector>

struct recording_host : vu_host {
    int stopped = 0;
    int interrupts = 0;
    std::vector<uint32_t> kicks; // offset of each packet in data memory
    const uint8_t* data_begin = nullptr;
    uint32_t top = 0x123;
    uint32_t itop = 0x45;

    void xgkick(const uint8_t* packet, const uint8_t* end, const uint8_t* begin) override
    {
        data_begin = begin;
        kicks.push_back(uint32_t(packet - begin));
        kick_end = end;
    }
    uint32_t xtop() override { return top; }
    uint32_t xitop() override { return itop; }
    void vu_interrupt() override { interrupts++; }
    void vif_vu_stopped() override { stopped++; }
    const uint8_t* kick_end = nullptr;
};

struct vu_rig {
    std::vector<uint8_t> block0 = std::vector<uint8_t>(8192);
    std::vector<uint8_t> block1 = std::vector<uint8_t>(32768);
    recording_host host0, host1;
    vu vu0{block0.data(), 8192, "vu0", &host0};
    vu vu1{block1.data(), 32768, "vu1", &host1, &vu0};

    // Writes pairs (lower, upper) into a unit's micro memory from `address`.
    static void load(vu& u, uint32_t address, std::initializer_list<std::pair<uint32_t, uint32_t>> pairs)
    {
        for (auto [lower, upper] : pairs) {
            u.write32(address, lower);
            u.write32(address + 4, upper);
            address += 8;
        }
    }
};

inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float flt(uint32_t b) { return std::bit_cast<float>(b); }
inline void set_vf(vu& u, int n, float x, float y, float z, float w)
{
    u.regs.vf[n][0] = bits(x);
    u.regs.vf[n][1] = bits(y);
    u.regs.vf[n][2] = bits(z);
    u.regs.vf[n][3] = bits(w);
}
