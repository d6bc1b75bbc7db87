#pragma once

// A DMA chain for VIF1 that draws sprites through the whole data path: the GS
// set up by DIRECT, a VU1 microprogram loaded by MPG, and per sprite an
// UNPACK of its colour and corners followed by MSCAL. The microprogram copies
// them into a GIF packet in data memory and kicks it to the GIF. FLUSH keeps
// the next sprite's UNPACK from overwriting the input of a running program.

#include "gif_packet.h"
#include "ps2/gs/gs.h"
#include "vif_code.h"
#include "vu/vu_encode.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct sprite_rect {
    uint32_t rgba;
    int x0, y0, x1, y1;
};

// Data memory quadwords: the sprite's input at 0-2, the packet at 16-19.
constexpr uint32_t sprite_input = 0, sprite_packet = 16;

inline std::vector<std::pair<uint32_t, uint32_t>> sprite_microprogram()
{
    using namespace vu_encode;
    return {
        {lower_op(op::lq, "xyzw", 1, 0, sprite_input), upper_nop},
        {lower_op(op::lq, "xyzw", 2, 0, sprite_input + 1), upper_nop},
        {lower_op(op::lq, "xyzw", 3, 0, sprite_input + 2), upper_nop},
        {lower_op(op::sq, "xyzw", 0, 1, sprite_packet + 1), upper_nop},
        {lower_op(op::sq, "xyzw", 0, 2, sprite_packet + 2), upper_nop},
        {lower_op(op::sq, "xyzw", 0, 3, sprite_packet + 3), upper_nop},
        {lower_imm15(op::iaddiu, 1, 0, sprite_packet), upper_nop},
        {lower(op::xgkick, "", 0, 1), upper_nop | e_bit},
        {lower_nop, upper_nop},
    };
}

// The chain's words, to be placed at physical address `base`: a cnt tag with
// everything, then an end tag.
inline std::vector<uint32_t> sprite_chain(uint32_t base, const std::vector<sprite_rect>& sprites)
{
    using namespace vif_code;
    std::vector<uint32_t> data;
    auto push64 = [&](uint64_t v) {
        data.push_back(uint32_t(v));
        data.push_back(uint32_t(v >> 32));
    };
    // The drawing environment through path 2.
    std::vector<uint64_t> setup;
    push_gif_tag(setup, {.nloop = 4, .eop = true});
    push_ad(setup, gs_reg::prmodecont, 1);
    push_ad(setup, gs_reg::frame_1, uint64_t(10) << 16);
    push_ad(setup, gs_reg::scissor_1, 639 << 16 | uint64_t(479) << 48);
    push_ad(setup, gs_reg::zbuf_1, uint64_t(1) << 32);
    data.insert(data.end(), {nop, nop, nop, direct(uint32_t(setup.size() / 2))});
    for (uint64_t v : setup)
        push64(v);
    // The microprogram, its data starting on a doubleword.
    auto program = sprite_microprogram();
    data.insert(data.end(), {nop, mpg(uint32_t(program.size()), 0)});
    for (auto [lower, upper] : program)
        data.insert(data.end(), {lower, upper});
    while (data.size() % 4)
        data.push_back(nop);
    // The packet's GIFtag: one sprite with its colour and two corners.
    std::vector<uint64_t> tag;
    push_gif_tag(tag, {.nloop = 1, .nreg = 3, .regs = gs_reg::rgbaq | gs_reg::xyz2 << 4 | gs_reg::xyz2 << 8,
                       .eop = true, .pre = true, .prim = 6});
    data.insert(data.end(), {nop, nop, stcycl(1, 1), unpack(3, 0, 1, sprite_packet)});
    push64(tag[0]);
    push64(tag[1]);
    for (const sprite_rect& s : sprites) {
        data.insert(data.end(), {nop, nop, flush, unpack(3, 0, 3, sprite_input)});
        data.insert(data.end(), {s.rgba & 0xFF, s.rgba >> 8 & 0xFF, s.rgba >> 16 & 0xFF, s.rgba >> 24});
        data.insert(data.end(), {uint32_t(s.x0 * 16), uint32_t(s.y0 * 16), 0, 0});
        data.insert(data.end(), {uint32_t(s.x1 * 16), uint32_t(s.y1 * 16), 0, 0});
        data.insert(data.end(), {mscal(0), nop, nop, nop});
    }
    uint32_t qwc = uint32_t(data.size() / 4);
    std::vector<uint32_t> chain = {qwc | 1u << 28, 0, 0, 0};
    chain.insert(chain.end(), data.begin(), data.end());
    chain.insert(chain.end(), {7u << 28, 0, 0, 0});
    (void)base;
    return chain;
}
