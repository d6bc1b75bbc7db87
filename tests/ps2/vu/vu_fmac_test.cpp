/*
 * Checks the VU's upper (FMAC) instructions bit by bit: the result, the MAC flags and the status
 * register. Most cases are rows of one table, run by a single parameterised test that fills the
 * registers, executes one word and reads back the destination. The tests after it cover what one
 * row can't show: a pair of instructions linked through ACC, the history kept in the clip
 * register, and independence from the host's SSE control register. Values are compared as raw
 * bits, so the sign of a zero and the exact rounding count.
 */
#include "vu_encode.h"
#include "vu_rig.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <array>
#include <cstdio>

using namespace vu_encode;

namespace {

using quad = std::array<uint32_t, 4>;

constexpr uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }
constexpr uint32_t keep = 0xDEADBEEF; // what a destination holds before the case
constexpr uint32_t max_pos = 0x7F7FFFFF;
constexpr uint32_t max_neg = 0xFF7FFFFF;
constexpr uint32_t nan = 0x7FC00000;
constexpr uint32_t pos_inf = 0x7F800000;
constexpr uint32_t neg_inf = 0xFF800000;
constexpr uint32_t tiny_denormal = 0x00000001;
// The conversions to integer must leave this value and status_before as they are; the other rows
// expect both registers to be rewritten.
constexpr uint32_t mac_before = 0x1234;
// D from an earlier division by zero, and its sticky copy DS.
constexpr uint32_t status_before = 0x820;

// One upper instruction with vf1 = s, vf2 = t, ACC, I and Q set, vf3 and the
// rest of the registers holding `keep`; the result is read from the register
// the word names (fd, ft, or ACC).
struct fmac_case {
    const char* name;
    uint32_t word;
    quad s, t, acc;
    uint32_t i, q;
    // Must agree with the word: the test takes the register number from the field this letter
    // selects, so a wrong letter checks a register the instruction never wrote.
    char result_in; // 'd' VF[fd], 't' VF[ft], 'a' ACC
    quad expected;
    // MAC holds four nibbles, from the top: overflow, underflow, sign, zero, each with x as 8 and
    // w as 1. Status holds zero, sign, underflow and overflow in bits 0 to 3 and their sticky
    // copies in bits 6 to 9. So 0xC043 means x and y overflowed, y is negative, z and w are zero,
    // and status gets 0x2CB. The 0x800 in the rows is DS surviving from status_before while D is
    // cleared.
    uint32_t mac, status;
};

// Gives fd = vf3, fs = vf1 and ft = vf2, the registers the test loads with s and t.
uint32_t vec(uint32_t code, const char* d) { return upper(code, d, 2, 1, 3); }

const quad ones = {f(1), f(1), f(1), f(1)};
const quad none = {0, 0, 0, 0};

// Rows give operands in x, y, z, w order, and `keep` marks components the dest mask must leave
// alone. The unrounded madd row squares 1 + 2^-12, which is 1 + 2^-11 + 2^-24. Adding -1 leaves
// 2^-11 + 2^-24, or 0x3A000400; a product rounded first would lose the last term and give
// 0x3A000000.
const fmac_case fmac_cases[] = {
    {"add clamps both infinities, zero keeps no sign", vec(op::add, "xyzw"),
     {f(3e38f), f(-3e38f), 0, 0x80000000}, {f(3e38f), f(-3e38f), 0, 0}, none, 0, 0, 'd',
     {max_pos, max_neg, 0, 0}, 0xC043, 0x2CB | 0x800},
    {"mul.x underflows to +0 and leaves y, z, w", vec(op::mul, "x"), {f(1e-30f), f(5), f(5), f(5)},
     {f(1e-10f), f(5), f(5), f(5)}, none, 0, 0, 'd', {0, keep, keep, keep}, 0x808, 0x145 | 0x800},
    {"sub signs", vec(op::sub, "xyzw"), {f(1), f(2), f(3), f(4)}, {f(4), f(3), f(2), f(1)}, none, 0, 0, 'd',
     {f(-3), f(-1), f(1), f(3)}, 0x00C0, 0x082 | 0x800},
    {"madd adds the unrounded product", vec(op::madd, "x"), {f(1 + 0x1p-12f), 0, 0, 0},
     {f(1 + 0x1p-12f), 0, 0, 0}, {f(-1), 0, 0, 0}, 0, 0, 'd', {0x3A000400, keep, keep, keep}, 0, 0x800},
    {"msub", vec(op::msub, "yw"), {0, f(2), 0, f(2)}, {0, f(3), 0, f(0.5f)}, {0, f(10), 0, f(1)}, 0, 0, 'd',
     {keep, f(4), keep, 0}, 0x0001, 0x041 | 0x800},
    {"max takes t on NaN and ties", vec(op::max, "xyzw"), {nan, f(5), 0, f(-2)}, {f(1), nan, 0x80000000, f(-3)},
     none, 0, 0, 'd', {f(1), nan, 0x80000000, f(-2)}, 0x0012, 0x0C3 | 0x800},
    {"mini", vec(op::mini, "xyzw"), {f(1), f(-5), f(7), nan}, {f(2), f(3), f(-7), f(4)}, none, 0, 0, 'd',
     {f(1), f(-5), f(-7), f(4)}, 0x0060, 0x082 | 0x800},
    {"addw broadcasts one component", upper(op::addbc | 3, "xyzw", 2, 1, 3), ones, {0, 0, 0, f(2)}, none, 0, 0,
     'd', {f(3), f(3), f(3), f(3)}, 0, 0x800},
    {"addx with fd = ft reads the new x", upper(op::addbc, "xyzw", 2, 1, 2), ones, {f(1), f(10), f(20), f(30)},
     none, 0, 0, 'd', {f(2), f(3), f(3), f(3)}, 0, 0x800},
    {"muli and mulq", vec(op::muli, "xy"), {f(3), f(-3), 0, 0}, none, none, f(0.5f), 0, 'd',
     {f(1.5f), f(-1.5f), keep, keep}, 0x0040, 0x082 | 0x800},
    {"mulq", vec(op::mulq, "z"), {0, 0, f(3), 0}, none, none, 0, f(4), 'd', {keep, keep, f(12), keep}, 0, 0x800},
    {"addi", vec(op::addi, "w"), {0, 0, 0, f(1)}, none, none, f(-1), 0, 'd', {keep, keep, keep, 0}, 0x0001,
     0x041 | 0x800},
    {"mula.w writes ACC", upper_ext(op::mulabc | 3, "xyzw", 2, 1), {f(1), f(2), f(3), f(4)}, {0, 0, 0, f(2)},
     none, 0, 0, 'a', {f(2), f(4), f(6), f(8)}, 0, 0x800},
    {"maddax", upper_ext(op::maddabc, "xy", 2, 1), {f(1), f(2), 0, 0}, {f(10), 0, 0, 0}, {f(1), f(1), f(9), f(9)},
     0, 0, 'a', {f(11), f(21), f(9), f(9)}, 0, 0x800},
    {"denormal source flushed in the result", vec(op::add, "x"), {tiny_denormal, 0, 0, 0}, none, none, 0, 0, 'd',
     {0, keep, keep, keep}, 0x0808, 0x145 | 0x800},
    {"itof0 and the sign flag", upper_ext(op::itof0, "xyzw", 2, 1), {uint32_t(-5), 0, 7, 0x80000000}, none, none,
     0, 0, 't', {f(-5), 0, f(7), f(-2147483648.0f)}, 0x0094, 0x0C3 | 0x800},
    {"itof12 of 4096 is 1", upper_ext(op::itof12, "x", 2, 1), {4096, 0, 0, 0}, none, none, 0, 0, 't',
     {f(1), 0, 0, 0}, 0, 0x800},
    {"ftoi4 and ftoi0 truncate and wrap, NaN gives 0", upper_ext(op::ftoi4, "x", 2, 1), {f(1.5f), 0, 0, 0}, none,
     none, 0, 0, 't', {24, 0, 0, 0}, mac_before, status_before},
    {"ftoi0", upper_ext(op::ftoi0, "xyzw", 2, 1), {f(-2.7f), f(3.0e9f), nan, f(1e30f)}, none, none, 0, 0, 't',
     {0xFFFFFFFE, 0xB2D05E00, 0, 0}, mac_before, status_before},
    {"abs clamps an infinity", upper_ext(op::abs, "xyzw", 2, 1), {f(-1), 0x80000000, f(2), neg_inf}, none, none,
     0, 0, 't', {f(1), 0, f(2), max_pos}, 0x1004, 0x249 | 0x800},
    {"plus infinity from an operand", vec(op::mul, "y"), {0, pos_inf, 0, 0}, {0, f(2), 0, 0}, none, 0, 0, 'd',
     {keep, max_pos, keep, keep}, 0x4000, 0x208 | 0x800},
};

class vu_fmac : public testing::TestWithParam<fmac_case> {};

void set_quad(uint32_t* r, const quad& q) { std::copy(q.begin(), q.end(), r); }

} // namespace

TEST_P(vu_fmac, case)
{
    const fmac_case& c = GetParam();
    vu_rig rig;
    vu& u = rig.vu0;
    // Starts at 1, so vf0 stays as the rig made it. The fill must come before vf1 and vf2 are set,
    // or it would overwrite the operands.
    for (int n = 1; n < 32; n++)
        set_quad(u.regs.vf[n], {keep, keep, keep, keep});
    set_quad(u.regs.vf[1], c.s);
    set_quad(u.regs.vf[2], c.t);
    set_quad(u.regs.acc, c.acc);
    u.regs.ctrl[vu_slot::i] = c.i;
    u.regs.ctrl[vu_slot::q] = c.q;
    u.regs.ctrl[vu_slot::mac] = mac_before;
    u.regs.ctrl[vu_slot::status] = status_before;
    vu_execute(u, c.word);
    // ft sits in bits 16-20 and fd in bits 6-10. For the addx row with fd = 2 this reads vf2,
    // which was also a source.
    const uint32_t* out = c.result_in == 'a' ? u.regs.acc
                          : c.result_in == 't' ? u.regs.vf[(c.word >> 16) & 31]
                                               : u.regs.vf[(c.word >> 6) & 31];
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(out[i], c.expected[i]) << "component " << "xyzw"[i];
    EXPECT_EQ(u.regs.ctrl[vu_slot::mac], c.mac);
    EXPECT_EQ(u.regs.ctrl[vu_slot::status], c.status);
}

INSTANTIATE_TEST_SUITE_P(cases, vu_fmac, testing::ValuesIn(fmac_cases),
                         [](const testing::TestParamInfo<fmac_case>& info) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, so other characters become underscores: "mula.w writes ACC"
                             // turns into mula_w_writes_ACC. Names must stay distinct after this
                             // change, not just before it.
                             std::string n;
                             for (const char* p = info.param.name; *p; p++)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(vu_fmac_more, opmula_then_opmsub_give_the_cross_product)
{
    vu_rig rig;
    set_vf(rig.vu0, 1, 1, 2, 3, 0);
    set_vf(rig.vu0, 2, 4, 5, 6, 0);
    set_vf(rig.vu0, 3, 0, 0, 0, 9);
    vu_execute(rig.vu0, upper_ext(op::opmula, "xyz", 2, 1));
    // Needs the first product that the line above left in ACC, and takes the sources the other way
    // round to get the second. For x that is 2*6 - 3*5 = -3, for y 3*4 - 1*6 = 6, for z 1*5 - 2*4
    // = -3. w is outside the mask and keeps its 9.
    vu_execute(rig.vu0, upper(op::opmsub, "xyz", 1, 2, 3)); // acc - ft.yzx * fs.zxy, operands swapped
    EXPECT_EQ(flt(rig.vu0.regs.vf[3][0]), -3.0f);
    EXPECT_EQ(flt(rig.vu0.regs.vf[3][1]), 6.0f);
    EXPECT_EQ(flt(rig.vu0.regs.vf[3][2]), -3.0f);
    EXPECT_EQ(flt(rig.vu0.regs.vf[3][3]), 9.0f);
    EXPECT_EQ(rig.vu0.regs.ctrl[vu_slot::mac], 0x00A0u); // x and z negative
}

TEST(vu_fmac_more, clip_keeps_the_last_four_judgements)
{
    vu_rig rig;
    vu& u = rig.vu0;
    set_vf(u, 2, 0, 0, 0, -1); // |w| = 1
    // Each point lies outside on one side only, so each clip sets a single bit, in the order +x,
    // -x, +y, -y, +z from bit 0. Every clip first moves the older results up by 6 bits, and the
    // 24-bit register has room for four.
    const float points[][3] = {{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 2}};
    for (const auto& p : points) {
        set_vf(u, 1, p[0], p[1], p[2], 0);
        vu_execute(u, upper_ext(op::clip, "xyz", 2, 1));
    }
    // The first (+x, bit 0) has been shifted out; -x, +y, -y, +z remain.
    EXPECT_EQ(u.regs.ctrl[vu_slot::clip], (0x02u << 18) | (0x04u << 12) | (0x08u << 6) | 0x10u);
    // A marker to show that clip does not write MAC. The NaN in x counts as inside, as do 0.5 and
    // -0.5 against |w| = 1, so the newest six bits are zero.
    u.regs.ctrl[vu_slot::mac] = 0x55;
    set_vf(u, 1, flt(nan), 0.5f, -0.5f, 0);
    vu_execute(u, upper_ext(op::clip, "xyz", 2, 1));
    EXPECT_EQ(u.regs.ctrl[vu_slot::clip] & 0x3F, 0u);
    EXPECT_EQ(u.regs.ctrl[vu_slot::mac], 0x55u);
}

// The VU rounds to nearest and keeps denormals whatever the host mode was
// before; the mode is given back afterwards.
TEST(vu_fmac_more, host_rounding_mode_does_not_reach_vu_code)
{
    vu_rig rig;
    vu& u = rig.vu0;
    unsigned saved = _mm_getcsr();
    unsigned toward_zero_flushing = (saved & ~0x6000u) | 0x6000u | 0x8040u; // RZ, FTZ, DAZ
    _mm_setcsr(toward_zero_flushing);
    // y is a denormal plus zero. With the host's DAZ still in force it would enter as a plain
    // zero, and the underflow flag expected below would not be raised.
    set_vf(u, 1, 3e38f, flt(tiny_denormal), 1, 0);
    set_vf(u, 2, 3e38f, 0, 0x1p-24f, 0);
    vu_execute(u, upper(op::add, "xyz", 2, 1, 3));
    // Read before the restore, so it shows the mode vu_execute left behind. The restore comes
    // before the checks so that a failing one does not leave the altered mode to later tests.
    unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after, toward_zero_flushing);
    EXPECT_EQ(u.regs.vf[3][0], max_pos);
    EXPECT_EQ(u.regs.vf[3][2], f(1.0f)); // 1 + 2^-24 ties to even, not truncated
    EXPECT_EQ(u.regs.ctrl[vu_slot::mac], 0x8404u); // x overflow, y underflow and zero
}
