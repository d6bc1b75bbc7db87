// The R5900's FPU (coprocessor 1): single precision on the host's SSE
// arithmetic, with the console's rounding and its control registers.
#include "cpu/opcode_table_build.h"
#include "ps2/r5900_fields.h"
#include "ps2/r5900_memory.h"

#include <bit>
#include <cmath>
#include <type_traits>
#include <xmmintrin.h>

namespace {

using namespace r5900_fields;

// The console's FPU rounds its arithmetic toward zero and its square root to
// nearest, whatever a program writes to RM. The host mode is set around each
// operation and put back after it, so the VUs and the rest of the program
// never compute in the FPU's mode. Denormals are neither flushed nor read as
// zero; exceptions stay masked.
constexpr unsigned mxcsr_nearest = 0x1F80;
constexpr unsigned mxcsr_toward_zero = 0x7F80;

// Keeps the compiler from moving the arithmetic across the mode changes.
template <class T> inline void pin(T& v)
{
    if constexpr (std::is_floating_point_v<T>)
        asm volatile("" : "+x"(v));
    else
        asm volatile("" : "+r"(v));
}

template <unsigned mode, class F, class... T> inline auto rounded(F op, T... args)
{
    unsigned saved = _mm_getcsr();
    _mm_setcsr(mode);
    (pin(args), ...);
    auto result = op(args...);
    pin(result);
    _mm_setcsr(saved);
    return result;
}

inline uint32_t fd_of(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t fs_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t ft_of(uint32_t w) { return (w >> 16) & 31; }

inline uint32_t& F(cpu* p, uint32_t i) { return R(p).regs.fpr[i].value; }
inline uint32_t& ACC(cpu* p) { return R(p).regs.acc.value; }
inline float value(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
inline float FS(cpu* p, uint32_t w) { return value(F(p, fs_of(w))); }
inline float FT(cpu* p, uint32_t w) { return value(F(p, ft_of(w))); }

constexpr uint32_t condition_bit = 1u << 23;

template <class F> inline uint32_t toward_zero(cpu* p, uint32_t w, F op)
{
    return bits(rounded<mxcsr_toward_zero>(op, FS(p, w), FT(p, w)));
}
constexpr auto add = [](float a, float b) { return a + b; };
constexpr auto sub = [](float a, float b) { return a - b; };
constexpr auto mul = [](float a, float b) { return a * b; };
constexpr auto divide = [](float a, float b) { return a / b; };

void op_add(cpu* p, uint32_t w) { F(p, fd_of(w)) = toward_zero(p, w, add); }
void op_sub(cpu* p, uint32_t w) { F(p, fd_of(w)) = toward_zero(p, w, sub); }
void op_mul(cpu* p, uint32_t w) { F(p, fd_of(w)) = toward_zero(p, w, mul); }
void op_div(cpu* p, uint32_t w) { F(p, fd_of(w)) = toward_zero(p, w, divide); }
void op_adda(cpu* p, uint32_t w) { ACC(p) = toward_zero(p, w, add); }
void op_suba(cpu* p, uint32_t w) { ACC(p) = toward_zero(p, w, sub); }
void op_mula(cpu* p, uint32_t w) { ACC(p) = toward_zero(p, w, mul); }

void op_sqrt(cpu* p, uint32_t w)
{
    F(p, fd_of(w)) = bits(rounded<mxcsr_nearest>([](float a) { return std::sqrt(a); }, FS(p, w)));
}
// fs / sqrt(ft), both steps in double, the quotient rounded once to single
// toward zero.
void op_rsqrt(cpu* p, uint32_t w)
{
    auto op = [](double a, double b) { return float(a / std::sqrt(b)); };
    F(p, fd_of(w)) = bits(rounded<mxcsr_toward_zero>(op, double(FS(p, w)), double(FT(p, w))));
}

// The multiply-accumulates: the product is exact in double, the sum is
// rounded toward zero to double and then to single, which gives the sum
// rounded once toward zero.
template <int sign> inline uint32_t accumulate(cpu* p, uint32_t w)
{
    auto op = [](double acc, double a, double b) { return float(sign > 0 ? acc + a * b : acc - a * b); };
    return bits(rounded<mxcsr_toward_zero>(op, double(value(ACC(p))), double(FS(p, w)), double(FT(p, w))));
}
void op_madd(cpu* p, uint32_t w) { F(p, fd_of(w)) = accumulate<1>(p, w); }
void op_msub(cpu* p, uint32_t w) { F(p, fd_of(w)) = accumulate<-1>(p, w); }
void op_madda(cpu* p, uint32_t w) { ACC(p) = accumulate<1>(p, w); }
void op_msuba(cpu* p, uint32_t w) { ACC(p) = accumulate<-1>(p, w); }

void op_abs(cpu* p, uint32_t w) { F(p, fd_of(w)) = F(p, fs_of(w)) & 0x7FFFFFFF; }
void op_neg(cpu* p, uint32_t w) { F(p, fd_of(w)) = F(p, fs_of(w)) ^ 0x80000000; }
void op_mov(cpu* p, uint32_t w) { F(p, fd_of(w)) = F(p, fs_of(w)); }

// MAX.S and MIN.S order the words as sign-magnitude integers: -0 lies below
// +0, and every bit pattern has its place.
inline int64_t magnitude_order(uint32_t x)
{
    int64_t m = x & 0x7FFFFFFF;
    return x & 0x80000000 ? -m - 1 : m;
}
void op_max(cpu* p, uint32_t w)
{
    uint32_t a = F(p, fs_of(w)), b = F(p, ft_of(w));
    F(p, fd_of(w)) = magnitude_order(a) > magnitude_order(b) ? a : b;
}
void op_min(cpu* p, uint32_t w)
{
    uint32_t a = F(p, fs_of(w)), b = F(p, ft_of(w));
    F(p, fd_of(w)) = magnitude_order(a) < magnitude_order(b) ? a : b;
}

// CVT.W.S truncates and saturates: a magnitude of 2^31 or more, exponent 255
// included, gives the largest integer of its sign.
void op_cvt_w(cpu* p, uint32_t w)
{
    uint32_t x = F(p, fs_of(w));
    uint32_t& d = F(p, fd_of(w));
    if (((x >> 23) & 0xFF) >= 127 + 31)
        d = x & 0x80000000 ? 0x80000000 : 0x7FFFFFFF;
    else
        d = uint32_t(int32_t(value(x)));
}
void op_cvt_s(cpu* p, uint32_t w)
{
    auto op = [](int32_t n) { return float(n); };
    F(p, fd_of(w)) = bits(rounded<mxcsr_toward_zero>(op, int32_t(F(p, fs_of(w)))));
}

// C.cond.S: bits 0-2 of the word select unordered, equal and less than; C
// is set when a selected relation holds. The comparison raises nothing.
void op_compare(cpu* p, uint32_t w)
{
    float a = FS(p, w), b = FT(p, w);
    uint32_t relations = std::isunordered(a, b) ? 1 : a == b ? 2 : std::isless(a, b) ? 4 : 0;
    uint32_t& fcr31 = R(p).regs.fcr[31];
    fcr31 = relations & w & 7 ? fcr31 | condition_bit : fcr31 & ~condition_bit;
}

inline bool condition(cpu* p) { return R(p).regs.fcr[31] & condition_bit; }
void op_bc1f(cpu* p, uint32_t w) { branch_if(p, w, !condition(p)); }
void op_bc1t(cpu* p, uint32_t w) { branch_if(p, w, condition(p)); }
void op_bc1fl(cpu* p, uint32_t w) { branch_likely(p, w, !condition(p)); }
void op_bc1tl(cpu* p, uint32_t w) { branch_likely(p, w, condition(p)); }

void op_mfc1(cpu* p, uint32_t w) { G(p, rt_of(w)) = sx32(F(p, fs_of(w))); }
void op_mtc1(cpu* p, uint32_t w) { F(p, fs_of(w)) = G32(p, rt_of(w)); }
void op_cfc1(cpu* p, uint32_t w) { G(p, rt_of(w)) = r5900_read_fcr(R(p), fs_of(w)); }
void op_ctc1(cpu* p, uint32_t w) { r5900_write_fcr(R(p), fs_of(w), G32(p, rt_of(w))); }

using namespace opcode_build;
using namespace opcode_flag;

constexpr std::array<opcode_entry, 32> make_cop1()
{
    auto t = all_illegal<32>();
    t[0] = E(op_mfc1, "mfc1 %rt,%rd");
    t[2] = E(op_cfc1, "cfc1 %rt,%rd");
    t[4] = E(op_mtc1, "mtc1 %rt,%rd");
    t[6] = E(op_ctc1, "ctc1 %rt,%rd");
    t[8] = link("!j");
    t[16] = link("!k");
    t[20] = link("!l");
    return t;
}

constexpr std::array<opcode_entry, 32> make_bc1()
{
    auto t = all_illegal<32>();
    t[0] = E(op_bc1f, "bc1f %o", relative_branch);
    t[1] = E(op_bc1t, "bc1t %o", relative_branch);
    t[2] = E(op_bc1fl, "bc1fl %o", relative_branch);
    t[3] = E(op_bc1tl, "bc1tl %o", relative_branch);
    return t;
}

constexpr std::array<opcode_entry, 64> make_s()
{
    auto t = all_illegal<64>();
    t[0] = E(op_add, "add.%fm %fd,%fs,%ft");
    t[1] = E(op_sub, "sub.%fm %fd,%fs,%ft");
    t[2] = E(op_mul, "mul.%fm %fd,%fs,%ft");
    t[3] = E(op_div, "div.%fm %fd,%fs,%ft");
    t[4] = E(op_sqrt, "sqrt.%fm %fd,%fs");
    t[5] = E(op_abs, "abs.%fm %fd,%fs");
    t[6] = E(op_mov, "mov.%fm %fd,%fs");
    t[7] = E(op_neg, "neg.%fm %fd,%fs");
    t[22] = E(op_rsqrt, "rsqrt %fd,%fs,%ft");
    t[24] = E(op_adda, "adda %fs,%ft");
    t[25] = E(op_suba, "suba %fs,%ft");
    t[26] = E(op_mula, "mula %fs,%ft");
    t[28] = E(op_madd, "madd.s %fd,%fs,%ft");
    t[29] = E(op_msub, "msub %fd,%fs,%ft");
    t[30] = E(op_madda, "madda %fs,%ft");
    t[31] = E(op_msuba, "msuba %fs,%ft");
    t[36] = E(op_cvt_w, "cvt.w.%fm %fd,%fs");
    t[40] = E(op_max, "max %fd,%fs,%ft");
    t[41] = E(op_min, "min %fd,%fs,%ft");
    t[48] = E(op_compare, "c.f.%fm %fs,%ft");
    t[50] = E(op_compare, "c.eq.%fm %fs,%ft");
    t[52] = E(op_compare, "c.lt.%fm %fs,%ft");
    t[54] = E(op_compare, "c.le.%fm %fs,%ft");
    return t;
}

constexpr std::array<opcode_entry, 64> make_w()
{
    auto t = all_illegal<64>();
    t[32] = E(op_cvt_s, "cvt.s.%fm %fd,%fs");
    return t;
}

} // namespace

constinit std::array<opcode_entry, 32> r5900_cop1_table = make_cop1();
constinit std::array<opcode_entry, 32> r5900_bc1_table = make_bc1();
constinit std::array<opcode_entry, 64> r5900_cop1_s_table = make_s();
constinit std::array<opcode_entry, 64> r5900_cop1_w_table = make_w();

void r5900_op_lwc1(cpu* p, uint32_t w) { F(p, ft_of(w)) = uint32_t(r5900_load<4>(R(p), ea(p, w))); }
void r5900_op_swc1(cpu* p, uint32_t w) { r5900_store<4>(R(p), ea(p, w), F(p, ft_of(w))); }

// FCR0 reads the implementation number and takes no writes; FCR31 keeps only
// its condition, flag and mode bits, with bits 0 and 24 always set (so RM
// always reads 1). The registers between answer one of the two.
uint32_t r5900_read_fcr(const r5900& c, uint32_t index)
{
    return index < 16 ? c.regs.fcr[0] : c.regs.fcr[31];
}

void r5900_write_fcr(r5900& c, uint32_t index, uint32_t value)
{
    if (index == 31)
        c.regs.fcr[31] = (value & 0x0083C078) | 0x01000001;
}

void r5900_reset_fpu(r5900& c)
{
    c.regs.fcr[0] = 0x00002E30;
    r5900_write_fcr(c, 31, c.regs.fcr[31]);
}
