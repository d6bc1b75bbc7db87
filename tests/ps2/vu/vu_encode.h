#pragma once

// Builds VU instruction words from their fields, as the field tables lay them
// out (GNU as has no micro-mode assembler). Dest letters are given as text,
// "xyzw" or any subset.

#include <cstdint>
#include <cstring>

namespace vu_encode {

constexpr uint32_t dest(const char* letters)
{
    uint32_t d = 0;
    for (const char* p = letters; *p; p++)
        d |= *p == 'x' ? 8 : *p == 'y' ? 4 : *p == 'z' ? 2 : *p == 'w' ? 1 : 0;
    return d << 21;
}

// Upper word: dest 21-24, ft 16-20, fs 11-15, fd 6-10, code 0-5 or 0-10.
constexpr uint32_t upper(uint32_t code, const char* d, uint32_t ft, uint32_t fs, uint32_t fd = 0)
{
    return dest(d) | ft << 16 | fs << 11 | fd << 6 | code;
}
// An extended upper code (bits 6-10 part of the code): no fd field.
constexpr uint32_t upper_ext(uint32_t code, const char* d, uint32_t ft, uint32_t fs)
{
    return dest(d) | ft << 16 | fs << 11 | code;
}

// Lower word of the register group (opcode 0x40).
constexpr uint32_t lower(uint32_t function, const char* d, uint32_t ft, uint32_t fs, uint32_t fd = 0)
{
    return 0x40u << 25 | dest(d) | ft << 16 | fs << 11 | fd << 6 | function;
}
// Lower word of the group with fsf and ftf in place of dest.
constexpr uint32_t lower_f(uint32_t function, uint32_t fsf, uint32_t ftf, uint32_t ft, uint32_t fs)
{
    return 0x40u << 25 | ftf << 23 | fsf << 21 | ft << 16 | fs << 11 | function;
}
// A direct lower instruction with an 11-bit immediate.
constexpr uint32_t lower_op(uint32_t opcode, const char* d, uint32_t t, uint32_t s, int32_t imm11)
{
    return opcode << 25 | dest(d) | t << 16 | s << 11 | (uint32_t(imm11) & 0x7FF);
}
// IADDIU and ISUBIU: the 15-bit immediate split over bits 21-24 and 0-10.
constexpr uint32_t lower_imm15(uint32_t opcode, uint32_t t, uint32_t s, uint32_t imm15)
{
    return opcode << 25 | (imm15 >> 11) << 21 | t << 16 | s << 11 | (imm15 & 0x7FF);
}

constexpr uint32_t lower_nop = 0x8000033C; // move. vf0,vf0
constexpr uint32_t upper_nop = 0x000002FF;
constexpr uint32_t e_bit = 0x40000000;
constexpr uint32_t i_bit = 0x80000000;
constexpr uint32_t d_bit = 0x10000000;
constexpr uint32_t t_bit = 0x08000000;

// Codes used by the tests.
namespace op {
constexpr uint32_t add = 0x28, mul = 0x2A, madd = 0x29, sub = 0x2C, msub = 0x2D, max = 0x2B, mini = 0x2F;
constexpr uint32_t addbc = 0x00, mulbc = 0x18, maddbc = 0x08, addi = 0x22, muli = 0x1E, mulq = 0x1C;
constexpr uint32_t opmsub = 0x2E, opmula = 0x2FE, mulabc = 0x1BC, maddabc = 0x0BC;
constexpr uint32_t itof0 = 0x13C, itof12 = 0x13E, ftoi0 = 0x17C, ftoi4 = 0x17D, abs = 0x1FD, clip = 0x1FF;
constexpr uint32_t callms = 0x38, callmsr = 0x39;
// Lower
constexpr uint32_t lq = 0x00, sq = 0x01, ilw = 0x04, isw = 0x05, iaddiu = 0x08, isubiu = 0x09;
constexpr uint32_t fcand = 0x12, fcor = 0x13, fsor = 0x17, fcget = 0x1C;
constexpr uint32_t b = 0x20, bal = 0x21, jr = 0x24, jalr = 0x25, ibeq = 0x28, ibne = 0x29;
constexpr uint32_t iadd = 0x30, isub = 0x31, iaddi = 0x32, iand = 0x34, ior = 0x35;
constexpr uint32_t move = 0x33C, mr32 = 0x33D, lqi = 0x37C, lqd = 0x37E, div = 0x3BC, sqrt = 0x3BD, rsqrt = 0x3BE;
constexpr uint32_t mfir = 0x3FD, ilwr = 0x3FE, iswr = 0x3FF;
constexpr uint32_t rnext = 0x43C, rget = 0x43D, rinit = 0x43E, xgkick = 0x6FC;
constexpr uint32_t esum = 0x77E, eexp = 0x7FE, esin = 0x7FC, eatan = 0x7FD;
} // namespace op

} // namespace vu_encode
