// GTE commands through the entry points, case by case: each case writes its
// inputs with the transfer rules (MTC2, CTC2), runs one command word and reads
// the registers it names back (MFC2, CFC2). The expected values are worked out
// by hand from the unit's arithmetic: the 44-bit MAC sums with their flags, the
// sf shift and lm bound in every command, the reciprocal divider.

#include "cpu/gte.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// Registers 0-31 are data registers, 32-63 control registers.
constexpr unsigned c(gte_ctrl_index index) { return 32 + index; }

using reg_list = std::vector<std::pair<unsigned, uint32_t>>;

reg_list join(std::initializer_list<reg_list> parts)
{
    reg_list all;
    for (const reg_list& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct command_case {
    const char* name;
    uint32_t word;
    reg_list in;
    reg_list out;
};

uint32_t pair16(int32_t low, int32_t high)
{
    return (static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16);
}

// Command words: bits 0-5 the command, bit 19 sf, bit 10 lm, MVMVA's matrix,
// vector and translation in bits 17-18, 15-16 and 13-14.
constexpr uint32_t cop2 = 0x4A000000u;
constexpr uint32_t sf = 1u << 19;
constexpr uint32_t lm = 1u << 10;
constexpr uint32_t mvmva(unsigned mx, unsigned v, unsigned cv)
{
    return cop2 | 0x12u | (mx << 17) | (v << 15) | (cv << 13);
}

// The three matrices: rotation the identity (1.0 = 0x1000), light 2.0, light
// colour 0.5 on the diagonal.
const reg_list rotation_identity = {
    {c(gte_r11r12), 0x1000}, {c(gte_r13r21), 0}, {c(gte_r22r23), 0x1000}, {c(gte_r31r32), 0}, {c(gte_r33), 0x1000}};
const reg_list light_double = {
    {c(gte_l11l12), 0x2000}, {c(gte_l13l21), 0}, {c(gte_l22l23), 0x2000}, {c(gte_l31l32), 0}, {c(gte_l33), 0x2000}};
const reg_list colour_half = {
    {c(gte_lr1lr2), 0x800}, {c(gte_lr3lg1), 0}, {c(gte_lg2lg3), 0x800}, {c(gte_lb1lb2), 0}, {c(gte_lb3), 0x800}};
const reg_list light_identity = {
    {c(gte_l11l12), 0x1000}, {c(gte_l13l21), 0}, {c(gte_l22l23), 0x1000}, {c(gte_l31l32), 0}, {c(gte_l33), 0x1000}};
const reg_list colour_identity = {
    {c(gte_lr1lr2), 0x1000}, {c(gte_lr3lg1), 0}, {c(gte_lg2lg3), 0x1000}, {c(gte_lb1lb2), 0}, {c(gte_lb3), 0x1000}};

const reg_list mvmva_operands = join({rotation_identity, light_double, colour_half,
    {{gte_vxy0, pair16(0x10, 0x20)}, {gte_vz0, 0x30}, {gte_vxy1, pair16(0x40, 0x50)}, {gte_vz1, 0x60},
        {gte_vxy2, pair16(0x70, 0x80)}, {gte_vz2, 0x90}, {gte_ir1, 0x100}, {gte_ir2, 0x200}, {gte_ir3, 0x300},
        {c(gte_trx), 1}, {c(gte_try), 2}, {c(gte_trz), 3}, {c(gte_rbk), 4}, {c(gte_gbk), 5}, {c(gte_bbk), 6},
        {c(gte_rfc), 7}, {c(gte_gfc), 8}, {c(gte_bfc), 9}, {c(gte_flag), 0xFFFFFFFFu}}});

reg_list macs(int32_t m1, int32_t m2, int32_t m3)
{
    return {{gte_mac1, static_cast<uint32_t>(m1)}, {gte_mac2, static_cast<uint32_t>(m2)},
        {gte_mac3, static_cast<uint32_t>(m3)}};
}
reg_list irs(int32_t i1, int32_t i2, int32_t i3)
{
    return {{gte_ir1, static_cast<uint32_t>(i1)}, {gte_ir2, static_cast<uint32_t>(i2)},
        {gte_ir3, static_cast<uint32_t>(i3)}};
}
reg_list flag(uint32_t value) { return {{c(gte_flag), value}}; }

const command_case mvmva_cases[] = {
    {"rotation x V0", mvmva(0, 0, 3) | sf, mvmva_operands,
        join({macs(0x10, 0x20, 0x30), irs(0x10, 0x20, 0x30), flag(0)})},
    {"light x V0", mvmva(1, 0, 3) | sf, mvmva_operands, join({macs(0x20, 0x40, 0x60), flag(0)})},
    {"light colour x V0", mvmva(2, 0, 3) | sf, mvmva_operands, join({macs(0x8, 0x10, 0x18), flag(0)})},
    {"V1", mvmva(0, 1, 3) | sf, mvmva_operands, macs(0x40, 0x50, 0x60)},
    {"V2", mvmva(0, 2, 3) | sf, mvmva_operands, macs(0x70, 0x80, 0x90)},
    {"IR as the vector", mvmva(0, 3, 3) | sf, mvmva_operands, macs(0x100, 0x200, 0x300)},
    {"plus TR", mvmva(0, 0, 0) | sf, mvmva_operands, macs(0x11, 0x22, 0x33)},
    {"plus BK", mvmva(0, 0, 1) | sf, mvmva_operands, macs(0x14, 0x25, 0x36)},
    // With FC the far colour and the first column are dropped.
    {"FC drops the first column", mvmva(0, 0, 2) | sf, mvmva_operands,
        join({macs(0, 0x20, 0x30), irs(0, 0x20, 0x30), flag(0)})},
    {"FC's dropped column still flags", mvmva(0, 0, 2) | sf, join({mvmva_operands, {{c(gte_rfc), 0x7FFFFFFFu}}}),
        join({macs(0, 0x20, 0x30), flag(0xC1000000u)})},
    // mx = 3: rows [-R x 16, R x 16, IR0], [R13 x 3], [R22 x 3], R the red byte.
    {"matrix 3", mvmva(3, 0, 3) | sf,
        join({mvmva_operands, {{gte_rgb, 0x10}, {gte_ir0, 0x1000}, {c(gte_r13r21), 0x800}}}), macs(0x31, 0x30, 0x60)},
    {"sf clear: unshifted, IR clamped", mvmva(0, 0, 0), mvmva_operands,
        join({macs(0x11000, 0x22000, 0x33000), irs(0x7FFF, 0x7FFF, 0x7FFF), flag(0x81C00000u)})},
    {"lm: a negative IR clamps at 0", mvmva(0, 3, 3) | sf | lm, join({mvmva_operands, {{gte_ir1, 0xFFFFFF00u}}}),
        join({macs(-0x100, 0x200, 0x300), irs(0, 0x200, 0x300), flag(0x81000000u)})},
    {"no lm: a negative IR stays", mvmva(0, 3, 3) | sf, join({mvmva_operands, {{gte_ir1, 0xFFFFFF00u}}}),
        join({irs(-0x100, 0x200, 0x300), flag(0)})},
    // 44-bit sums: TR x 4096 + 0x1000 x 0x7FFF passes 2^43 - 1, wraps to a
    // negative sum, and MAC1 takes its low 32 bits unsaturated.
    {"44-bit positive overflow wraps", mvmva(0, 0, 0) | sf,
        join({mvmva_operands, {{c(gte_trx), 0x7FFFFFFFu}, {gte_vxy0, pair16(0x7FFF, 0x20)}}}),
        join({{{gte_mac1, 0x80007FFEu}, {gte_ir1, 0xFFFF8000u}}, flag(0xC1000000u)})},
    {"44-bit negative overflow wraps", mvmva(0, 0, 0) | sf,
        join({mvmva_operands, {{c(gte_trx), 0x80000000u}, {gte_vxy0, pair16(-0x8000, 0x20)}}}),
        join({{{gte_mac1, 0x7FFF8000u}, {gte_ir1, 0x7FFF}}, flag(0x89000000u)})},
    // The translation enters first: it overflows with the first product and
    // comes back with the second, setting both flags.
    {"flags after each addition", mvmva(0, 0, 0) | sf,
        join({mvmva_operands,
            {{c(gte_trx), 0x7FFFFFFFu}, {c(gte_r11r12), pair16(0x1000, 0x1000)}, {gte_vxy0, pair16(0x7FFF, -0x7FFF)}}}),
        join({{{gte_mac1, 0x7FFFFFFFu}, {gte_ir1, 0x7FFF}}, flag(0xC9000000u)})},
};

// RTPS/RTPT operands: identity rotation, H = 0x100.
const reg_list rtp_operands = join({rotation_identity, {{c(gte_h), 0x100}, {c(gte_flag), 0xFFFFFFFFu}}});

const command_case rtp_cases[] = {
    {"identity projection", cop2 | sf | 0x01,
        join({rtp_operands, {{gte_vxy0, pair16(0x100, 0x200)}, {gte_vz0, 0x400}}}),
        join({macs(0x100, 0x200, 0x400), irs(0x100, 0x200, 0x400),
            {{gte_sz3, 0x400}, {gte_sxy2, pair16(64, 128)}, {gte_mac0, 0}, {gte_ir0, 0}}, flag(0)})},
    {"the customary RTPS word", 0x4A180001u, join({rtp_operands, {{gte_vxy0, pair16(0x100, 0x200)}, {gte_vz0, 0x400}}}),
        join({{{gte_sxy2, pair16(64, 128)}}, flag(0)})},
    // Divider: H < 2 x SZ3 divides (0x7F / 0x40 -> 0x1FC00), H = 2 x SZ3
    // already saturates at 0x1FFFF with flag 17.
    {"divider below the limit", cop2 | sf | 0x01,
        join({rtp_operands, {{c(gte_h), 0x7F}, {gte_vxy0, pair16(0x100, 0)}, {gte_vz0, 0x40}}}),
        join({{{gte_sxy2, pair16(0x1FC, 0)}}, flag(0)})},
    {"divider at the limit", cop2 | sf | 0x01,
        join({rtp_operands, {{c(gte_h), 0x80}, {gte_vxy0, pair16(0x100, 0)}, {gte_vz0, 0x40}}}),
        join({{{gte_sxy2, pair16(0x1FF, 0)}}, flag(0x80020000u)})},
    {"H = SZ3 = 0 overflows", cop2 | sf | 0x01,
        join({rtp_operands,
            {{c(gte_h), 0}, {c(gte_ofx), 0x00050000u}, {c(gte_ofy), 0xFFFD0000u}, {c(gte_dqb), 0x00800000u}}}),
        join({{{gte_sxy2, pair16(5, -3)}, {gte_mac0, 0x00800000u}, {gte_ir0, 0x800}}, flag(0x80020000u)})},
    // Divider by the table: H = 3, SZ3 = 3 gives 1.0 exactly.
    {"divider through the table", cop2 | 0x01, join({rtp_operands, {{c(gte_h), 3}, {gte_vz0, 3}, {c(gte_dqa), 0x100}}}),
        join({macs(0, 0, 0x3000), irs(0, 0, 0x3000), {{gte_sz3, 3}, {gte_mac0, 0x01000000u}, {gte_ir0, 0x1000}},
            flag(0)})},
    // Screen clamps, with V0 = (0, 0, 0x1000) and H = 0x1000 (factor 1.0).
    {"SX2 0x3FF kept", cop2 | sf | 0x01,
        join({rtp_operands, {{c(gte_h), 0x1000}, {gte_vz0, 0x1000}, {c(gte_ofx), 0x03FF0000u}}}),
        join({{{gte_sxy2, 0x3FF}}, flag(0)})},
    {"SX2 0x400 clamped", cop2 | sf | 0x01,
        join({rtp_operands, {{c(gte_h), 0x1000}, {gte_vz0, 0x1000}, {c(gte_ofx), 0x04000000u}}}),
        join({{{gte_sxy2, 0x3FF}}, flag(0x80004000u)})},
    {"SX2 -0x401 clamped", cop2 | sf | 0x01,
        join({rtp_operands, {{c(gte_h), 0x1000}, {gte_vz0, 0x1000}, {c(gte_ofx), 0xFBFF0000u}}}),
        join({{{gte_sxy2, 0xFC00}}, flag(0x80004000u)})},
    {"SY2 clamped", cop2 | sf | 0x01,
        join({rtp_operands, {{c(gte_h), 0x1000}, {gte_vz0, 0x1000}, {c(gte_ofy), 0x80000000u}}}),
        join({{{gte_sxy2, 0xFC000000u}}, flag(0x80002000u)})},
    // n x IR1 + OFX leaves the 32-bit range: MAC0's flag 16.
    {"projection sum overflow", cop2 | sf | 0x01,
        join({rtp_operands, {{c(gte_h), 0x1000}, {gte_vxy0, 0x1000}, {gte_vz0, 0x1000}, {c(gte_ofx), 0x7FFF0000u}}}),
        join({{{gte_sxy2, 0x3FF}}, flag(0x80014000u)})},
    // IR flags stay; the projection multiplies the clamped IR1.
    {"IR1 flag kept", cop2 | sf | 0x01,
        join({rtp_operands, {{c(gte_h), 0x1000}, {c(gte_trx), 0x10}, {gte_vxy0, 0x7FFF}, {gte_vz0, 0x1000}}}),
        join({{{gte_mac1, 0x800F}, {gte_ir1, 0x7FFF}, {gte_sxy2, 0x3FF}}, flag(0x81004000u)})},
    {"lm clamps IR and the projection", cop2 | sf | lm | 0x01,
        join({rtp_operands, {{c(gte_h), 0x1000}, {gte_vxy0, pair16(-0x100, 0)}, {gte_vz0, 0x1000}}}),
        join({{{gte_mac1, 0xFFFFFF00u}, {gte_ir1, 0}, {gte_sxy2, 0}}, flag(0x81000000u)})},
    {"no lm: negative IR projects", cop2 | sf | 0x01,
        join({rtp_operands, {{c(gte_h), 0x1000}, {gte_vxy0, pair16(-0x100, 0)}, {gte_vz0, 0x1000}}}),
        join({{{gte_ir1, 0xFFFFFF00u}, {gte_sxy2, 0xFF00}}, flag(0)})},
    // sf clear: MAC3 unshifted but SZ3 still the shifted depth; IR3 clamps at
    // 0 for lm, but flag 22 only follows MAC3 >> 12.
    {"sf clear, lm, small negative depth", cop2 | lm | 0x01, join({rtp_operands, {{c(gte_h), 0}, {gte_vz0, 0xFFFD}}}),
        join({{{gte_mac3, 0xFFFFD000u}, {gte_ir3, 0}, {gte_sz3, 0}}, flag(0x80060000u)})},
    {"sf clear, depth beyond IR range", cop2 | 0x01, join({rtp_operands, {{c(gte_h), 0}, {c(gte_trz), 0x10000}}}),
        join({{{gte_mac3, 0x10000000u}, {gte_ir3, 0x7FFF}, {gte_sz3, 0xFFFF}}, flag(0x80440000u)})},
    // H is unsigned in the divider: 0xFFFF / 0xFFFF is 1.0 (0xFFFF), not a
    // negative factor; IR3's clamp alone leaves bit 31 clear.
    {"H above 0x7FFF", cop2 | sf | 0x01,
        join({rtp_operands, {{c(gte_h), 0xFFFF}, {c(gte_trz), 0xFFFF}, {gte_vxy0, 0x100}}}),
        join({{{gte_sz3, 0xFFFF}, {gte_ir3, 0x7FFF}, {gte_sxy2, 0xFF}}, flag(0x00400000u)})},
    // MAC0 keeps the low word of n x DQA + DQB, IR0 comes from the whole sum.
    {"depth cue sum overflow", cop2 | sf | 0x01,
        join({rtp_operands, {{c(gte_h), 0}, {c(gte_dqa), 0x4000}, {c(gte_dqb), 0x7FFFFFFFu}}}),
        join({{{gte_mac0, 0xFFFFBFFFu}, {gte_ir0, 0x1000}}, flag(0x80031000u)})},
    // RTPT: the FIFOs take V0, V1, V2; MAC0 and IR0 come from V2 alone.
    {"RTPT fills the FIFOs", cop2 | sf | 0x30,
        join({rtp_operands,
            {{gte_vxy0, pair16(0x100, 0x200)}, {gte_vz0, 0x400}, {gte_vxy1, pair16(0x200, 0x100)}, {gte_vz1, 0x400},
                {gte_vxy2, pair16(0x100, 0x100)}, {gte_vz2, 0x800}, {c(gte_dqa), 0x100}, {gte_sz3, 0x1234}}}),
        join({{{gte_sxy0, pair16(64, 128)}, {gte_sxy1, pair16(128, 64)}, {gte_sxy2, pair16(32, 32)}, {gte_sz0, 0x1234},
                  {gte_sz1, 0x400}, {gte_sz2, 0x400}, {gte_sz3, 0x800}, {gte_mac0, 0x200000}, {gte_ir0, 0x200}},
            macs(0x100, 0x100, 0x800), flag(0)})},
    {"RTPT depth cue from V2 only", cop2 | sf | 0x30,
        join({rtp_operands,
            {{gte_vz0, 0x100}, {gte_vz1, 0x100}, {gte_vz2, 0x4000}, {c(gte_dqa), 0x7FFF}, {c(gte_dqb), 0x7E000000u}}}),
        join({{{gte_mac0, 0x7FFFFC00u}, {gte_ir0, 0x1000}}, flag(0x00001000u)})},
};

const command_case misc_cases[] = {
    {"NCLIP", cop2 | 0x06,
        {{gte_sxy0, 0}, {gte_sxy1, pair16(10, 0)}, {gte_sxy2, pair16(0, 10)}, {c(gte_flag), 0xFFFFFFFFu}},
        {{gte_mac0, 100}, {c(gte_flag), 0}}},
    {"NCLIP overflow flags", 0x4B400006u, {{gte_sxy0, 0x80008000u}, {gte_sxy1, 0x80007FFFu}, {gte_sxy2, 0x7FFF7FFFu}},
        {{gte_mac0, 0xFFFE0001u}, {c(gte_flag), 0x80010000u}}},
    {"AVSZ3", cop2 | 0x2D,
        {{c(gte_zsf3), 0x155}, {gte_sz1, 0x100}, {gte_sz2, 0x200}, {gte_sz3, 0x300}, {c(gte_flag), 0xFFFFFFFFu}},
        {{gte_mac0, 0x7FE00}, {gte_otz, 0x7F}, {c(gte_flag), 0}}},
    {"AVSZ3 negative scale", cop2 | 0x2D, {{c(gte_zsf3), 0xFFFF}, {gte_sz1, 0x100}, {gte_sz2, 0x200}, {gte_sz3, 0x300}},
        {{gte_mac0, 0xFFFFFA00u}, {gte_otz, 0}, {c(gte_flag), 0x80040000u}}},
    // The product passes 0x7FFFFFFF: flag 16, MAC0 its low word, OTZ from the
    // whole product.
    {"AVSZ3 overflow", cop2 | 0x2D, {{c(gte_zsf3), 0x5555}, {gte_sz1, 0xFFFF}, {gte_sz2, 0xFFFF}, {gte_sz3, 0xFFFF}},
        {{gte_mac0, 0xFFFE0001u}, {gte_otz, 0xFFFF}, {c(gte_flag), 0x80050000u}}},
    {"AVSZ4", cop2 | 0x2E,
        {{c(gte_zsf4), 0x100}, {gte_sz0, 0x1000}, {gte_sz1, 0x1000}, {gte_sz2, 0x1000}, {gte_sz3, 0x1000}},
        {{gte_mac0, 0x400000}, {gte_otz, 0x400}, {c(gte_flag), 0}}},
    // OP takes the low halves of the diagonal words.
    {"OP", cop2 | sf | 0x0C,
        {{c(gte_r11r12), 0xAAAA1000u}, {c(gte_r22r23), 0x55551000u}, {c(gte_r33), 0xAAAA1000u}, {gte_ir1, 0x100},
            {gte_ir2, 0x200}, {gte_ir3, 0x300}},
        join({macs(0x100, -0x200, 0x100), irs(0x100, -0x200, 0x100), flag(0)})},
    {"OP lm", cop2 | sf | lm | 0x0C,
        {{c(gte_r11r12), 0xAAAA1000u}, {c(gte_r22r23), 0x55551000u}, {c(gte_r33), 0xAAAA1000u}, {gte_ir1, 0x100},
            {gte_ir2, 0x200}, {gte_ir3, 0x300}},
        join({irs(0x100, 0, 0x100), flag(0x80800000u)})},
    {"OP sf clear", cop2 | 0x0C,
        {{c(gte_r11r12), 0x1000}, {c(gte_r22r23), 0x1000}, {c(gte_r33), 0x1000}, {gte_ir1, 0x100}, {gte_ir2, 0x200},
            {gte_ir3, 0x300}},
        join({macs(0x100000, -0x200000, 0x100000), irs(0x7FFF, -0x8000, 0x7FFF), flag(0x81C00000u)})},
    // IR3's clamp (bit 22) leaves FLAG bit 31 clear.
    {"SQR", cop2 | sf | 0x28, irs(0x1000, -0x800, 0x7FFF),
        join({macs(0x1000, 0x400, 0x3FFF0), irs(0x1000, 0x400, 0x7FFF), flag(0x00400000u)})},
    {"SQR sf clear", cop2 | 0x28, irs(0x10, -0x20, 0x30),
        join({macs(0x100, 0x400, 0x900), irs(0x100, 0x400, 0x900), flag(0)})},
    {"GPF", cop2 | sf | 0x3D,
        join({irs(0x1000, 0x2000, -0x1000),
            {{gte_ir0, 0x800}, {gte_rgb, 0x7F000000u}, {gte_rgb1, 0x11111111u}, {gte_rgb2, 0x22222222u}}}),
        join({macs(0x800, 0x1000, -0x800), irs(0x800, 0x1000, -0x800),
            {{gte_rgb0, 0x11111111u}, {gte_rgb1, 0x22222222u}, {gte_rgb2, 0x7F00FF80u}}, flag(0x00180000u)})},
    {"GPF lm", cop2 | sf | lm | 0x3D, join({irs(0x1000, 0x2000, -0x1000), {{gte_ir0, 0x800}}}),
        join({irs(0x800, 0x1000, 0), flag(0x00580000u)})},
    {"GPL", cop2 | sf | 0x3E,
        join({macs(0x100, 0x200, 0x300), irs(0x10, 0x20, 0x30), {{gte_ir0, 0x1000}, {gte_rgb, 0x01000000u}}}),
        join({macs(0x110, 0x220, 0x330), irs(0x110, 0x220, 0x330), {{gte_rgb2, 0x01332211u}}, flag(0)})},
    {"GPL sf clear", cop2 | 0x3E, join({macs(0x100, 0x200, 0x300), irs(0x10, 0x20, 0x30), {{gte_ir0, 0x1000}}}),
        join({macs(0x10100, 0x20200, 0x30300), irs(0x7FFF, 0x7FFF, 0x7FFF), flag(0x81F80000u)})},
    // INTPL pushes MAC >> 4 like the other commands.
    {"INTPL with IR0 = 0", cop2 | sf | 0x11,
        join({irs(0xA80, 0x500, 0xA80), {{gte_ir0, 0}, {gte_rgb, 0x88000000u}, {c(gte_rfc), 0x100}}}),
        join({macs(0xA80, 0x500, 0xA80), {{gte_rgb2, 0x88A850A8u}}, flag(0)})},
    {"INTPL with IR0 = 1.0", cop2 | sf | 0x11,
        join({irs(0xA80, 0x500, 0xA80),
            {{gte_ir0, 0x1000}, {c(gte_rfc), 0x100}, {c(gte_gfc), 0x200}, {c(gte_bfc), 0x300}}}),
        join({macs(0x100, 0x200, 0x300), {{gte_rgb2, 0x00302010u}}, flag(0)})},
    // The difference term FC - IR is not raised to 0 by lm.
    {"INTPL lm keeps a negative difference", cop2 | sf | lm | 0x11, join({irs(0x100, 0, 0), {{gte_ir0, 0x800}}}),
        join({macs(0x80, 0, 0), irs(0x80, 0, 0), flag(0)})},
    {"INTPL difference clamped", cop2 | sf | 0x11,
        join({irs(0x7FFF, 0, 0), {{gte_ir0, 0x1000}, {c(gte_rfc), 0xFFFF0000u}}}),
        join({macs(-1, 0, 0), irs(-1, 0, 0), flag(0x81200000u)})},
    {"INTPL sf clear", cop2 | 0x11,
        join({irs(1, 2, 3), {{gte_ir0, 0x800}, {c(gte_rfc), 1}, {c(gte_gfc), 2}, {c(gte_bfc), 3}}}),
        join({macs(0x1000, 0x2000, 0x3000), irs(0x1000, 0x2000, 0x3000), flag(0x00380000u)})},
    {"DPCS", cop2 | sf | 0x10,
        {{gte_rgb, 0x30204080u}, {gte_ir0, 0x800}, {c(gte_rfc), 0x1000}, {c(gte_gfc), 0}, {c(gte_bfc), 0x200}},
        join({macs(0xC00, 0x200, 0x200), irs(0xC00, 0x200, 0x200), {{gte_rgb2, 0x302020C0u}}, flag(0)})},
    {"DPCS sf clear", cop2 | 0x10, {{gte_rgb, 0x01}, {gte_ir0, 0}, {c(gte_rfc), 0x10}},
        join({macs(0x10000, 0, 0), irs(0x7FFF, 0, 0), {{gte_rgb2, 0xFF}}, flag(0x81200000u)})},
    // DPCT takes RGB0 afresh on each pass and the CODE of RGB.
    {"DPCT", cop2 | sf | 0x2A,
        {{gte_rgb, 0xAB000000u}, {gte_rgb0, 0x10}, {gte_rgb1, 0x20}, {gte_rgb2, 0x30}, {gte_ir0, 0}},
        join(
            {{{gte_rgb0, 0xAB000010u}, {gte_rgb1, 0xAB000020u}, {gte_rgb2, 0xAB000030u}}, macs(0x300, 0, 0), flag(0)})},
    // DPCL's base keeps the fraction of RGB x IR: 0x81 x 0x18 x 16 = 0xC180.
    {"DPCL", cop2 | sf | 0x29, join({irs(0x18, 0, 0), {{gte_rgb, 0x81}, {gte_ir0, 0x1000}}}),
        join({macs(-1, 0, 0), irs(-1, 0, 0), {{gte_rgb2, 0}}, flag(0x00200000u)})},
    {"DPCL plain", cop2 | sf | 0x29, join({irs(0x1000, 0, 0), {{gte_rgb, 0x80}, {gte_ir0, 0}}}),
        join({macs(0x800, 0, 0), {{gte_rgb2, 0x80}}, flag(0)})},
};

// The lighting commands: light identity, light colour identity, BK 0, the
// normal (0x800, 0x400, 0x200), RGB grey 0x80 with CODE 0x5A, far colour 0x800
// and IR0 0.5.
const reg_list light_operands = join({light_identity, colour_identity,
    {{gte_vxy0, pair16(0x800, 0x400)}, {gte_vz0, 0x200}, {gte_vxy1, pair16(0x800, 0x400)}, {gte_vz1, 0x200},
        {gte_vxy2, pair16(0x800, 0x400)}, {gte_vz2, 0x200}, {gte_rgb, 0x5A808080u}, {gte_ir0, 0x800},
        {c(gte_rfc), 0x800}, {c(gte_gfc), 0x800}, {c(gte_bfc), 0x800}, {c(gte_flag), 0xFFFFFFFFu}}});

const command_case light_cases[] = {
    {"NCS", cop2 | sf | 0x1E, light_operands,
        join({macs(0x800, 0x400, 0x200), irs(0x800, 0x400, 0x200), {{gte_rgb2, 0x5A204080u}}, flag(0)})},
    {"NCS with BK", cop2 | sf | 0x1E, join({light_operands, {{c(gte_rbk), 0x100}}}),
        join({macs(0x900, 0x400, 0x200), {{gte_rgb2, 0x5A204090u}}})},
    {"NCS negative light, lm clear", cop2 | sf | 0x1E, join({light_operands, {{gte_vxy0, pair16(-0x800, 0x400)}}}),
        join({macs(-0x800, 0x400, 0x200), irs(-0x800, 0x400, 0x200), {{gte_rgb2, 0x5A204000u}}, flag(0x00200000u)})},
    {"NCS negative light, lm", cop2 | sf | lm | 0x1E, join({light_operands, {{gte_vxy0, pair16(-0x800, 0x400)}}}),
        join({macs(0, 0x400, 0x200), irs(0, 0x400, 0x200), {{gte_rgb2, 0x5A204000u}}, flag(0x81000000u)})},
    {"NCS sf clear", cop2 | 0x1E,
        join({light_operands,
            {{c(gte_l11l12), 1}, {c(gte_l22l23), 1}, {c(gte_l33), 1}, {c(gte_lr1lr2), 1}, {c(gte_lg2lg3), 1},
                {c(gte_lb3), 1}, {gte_vxy0, pair16(0x100, 0x80)}, {gte_vz0, 0x40}}}),
        join({macs(0x100, 0x80, 0x40), {{gte_rgb2, 0x5A040810u}}, flag(0)})},
    {"NCT", cop2 | sf | 0x20, light_operands,
        {{gte_rgb0, 0x5A204080u}, {gte_rgb1, 0x5A204080u}, {gte_rgb2, 0x5A204080u}, {c(gte_flag), 0}}},
    {"NCCS", cop2 | sf | 0x1B, light_operands,
        join({macs(0x400, 0x200, 0x100), irs(0x400, 0x200, 0x100), {{gte_rgb2, 0x5A102040u}}, flag(0)})},
    {"NCCT", cop2 | sf | 0x3F, light_operands,
        {{gte_rgb0, 0x5A102040u}, {gte_rgb1, 0x5A102040u}, {gte_rgb2, 0x5A102040u}, {c(gte_flag), 0}}},
    {"NCDS", cop2 | sf | 0x13, light_operands,
        join({macs(0x600, 0x500, 0x480), irs(0x600, 0x500, 0x480), {{gte_rgb2, 0x5A485060u}}, flag(0)})},
    {"NCDT", cop2 | sf | 0x16, light_operands,
        {{gte_rgb0, 0x5A485060u}, {gte_rgb1, 0x5A485060u}, {gte_rgb2, 0x5A485060u}, {c(gte_flag), 0}}},
    {"CC", cop2 | sf | 0x1C, join({light_operands, irs(0x800, 0x400, 0x200)}),
        join({macs(0x400, 0x200, 0x100), {{gte_rgb2, 0x5A102040u}}, flag(0)})},
    {"CDP", cop2 | sf | 0x14, join({light_operands, irs(0x800, 0x400, 0x200)}),
        join({macs(0x600, 0x500, 0x480), {{gte_rgb2, 0x5A485060u}}, flag(0)})},
    // lm applies to CDP's colour stage: IR1 = 0, so only the far colour remains.
    {"CDP lm", cop2 | sf | lm | 0x14, join({light_operands, irs(-0x800, 0x400, 0x200)}),
        join({macs(0x400, 0x500, 0x480), irs(0x400, 0x500, 0x480), {{gte_rgb2, 0x5A485040u}}, flag(0x81000000u)})},
};

// Command numbers come from bits 0-5 alone; a number without a command changes
// nothing, FLAG included.
const command_case decode_cases[] = {
    {"NCLIP under any upper bits", cop2 | 0x01F00006u,
        {{gte_sxy1, pair16(10, 0)}, {gte_sxy2, pair16(0, 10)}, {gte_vz0, 0x1000}},
        {{gte_mac0, 100}, {gte_sxy2, pair16(0, 10)}}},
    {"0x11 is INTPL", cop2 | sf | 0x00600011u, join({irs(0x100, 0, 0), {{gte_ir0, 0}}}),
        {{gte_mac1, 0x100}, {gte_rgb2, 0x10}}},
    {"unknown 0x00", cop2 | sf, {{c(gte_flag), 0x80400000u}, {gte_vz0, 0x1000}, {c(gte_r33), 0x1000}},
        {{gte_mac3, 0}, {c(gte_flag), 0x00400000u}}},
    {"unknown 0x02", cop2 | sf | 0x02, {{c(gte_flag), 0x00800000u}}, {{c(gte_flag), 0x80800000u}}},
};

void run_cases(const command_case* begin, const command_case* end)
{
    for (const command_case* k = begin; k != end; ++k) {
        uint32_t data[32] = {};
        uint32_t ctrl[32] = {};
        for (const auto& [index, value] : k->in) {
            if (index < 32)
                gte_write_data(data, ctrl, index, value);
            else
                gte_write_ctrl(ctrl, index - 32, value);
        }
        gte_command(data, ctrl, k->word);
        for (const auto& [index, value] : k->out) {
            uint32_t got = index < 32 ? gte_read_data(data, ctrl, index) : gte_read_ctrl(ctrl, index - 32);
            EXPECT_EQ(got, value) << k->name << ": register " << index << std::hex << " reads " << got << ", expected "
                                  << value;
        }
    }
}

TEST(gte_command, mvmva_matrices_vectors_translations_and_mac_sums)
{
    run_cases(std::begin(mvmva_cases), std::end(mvmva_cases));
}

TEST(gte_command, rtps_and_rtpt_transform_divide_and_project) { run_cases(std::begin(rtp_cases), std::end(rtp_cases)); }

TEST(gte_command, nclip_avsz_op_sqr_gpf_gpl_and_interpolation)
{
    run_cases(std::begin(misc_cases), std::end(misc_cases));
}

TEST(gte_command, lighting_commands) { run_cases(std::begin(light_cases), std::end(light_cases)); }

TEST(gte_command, decoding_by_the_low_six_bits) { run_cases(std::begin(decode_cases), std::end(decode_cases)); }

} // namespace
