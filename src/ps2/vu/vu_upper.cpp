// The FMAC (upper) instructions. Each component is computed in double and
// rounded once to single when stored; vu_update_flags then clamps what single
// precision cannot hold and sets the MAC and status flags.

#include "ps2/vu/vu_fields.h"
#include "ps2/vu/vu_handlers.h"

#include <cstdio>

namespace {

using namespace vu_field;


// madd and msub also read the accumulator as a third operand.
enum class kind { add, sub, mul, madd, msub, max, mini };
// Where the second operand comes from: the same component of ft, one component of ft for all, or
// the control slot i or q.
enum class operand { vector, broadcast, i, q };

// The body of all the arithmetic handlers stamped out by VU_FMAC. Operation, operand source and
// target are template arguments, so each instruction gets its own function and the choices on them
// are constants within it.
template <kind K, operand O, bool ToAcc>
void fmac(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    uint32_t dest = dest_of(w);
    const uint32_t* s = r.vf[fs_of(w)];
    // Taken for the i and q forms too, where it goes unused.
    const uint32_t* tv = r.vf[ft_of(w)];
    uint32_t* d = ToAcc ? r.acc : r.vf[fd_of(w)];
    for (int i = 0; i < 4; i++) {
        if (!selected(dest, i))
            continue;
        // Every source is read again per component: a destination that is
        // also a source shows the components already written.
        uint32_t t = O == operand::vector      ? tv[i]
                     : O == operand::broadcast ? tv[w & 3]
                     : O == operand::i         ? r.ctrl[vu_slot::i]
                                               : r.ctrl[vu_slot::q];
        // The product of two singles fits a double exactly, so a multiplication loses nothing
        // before to_single.
        double a = value(s[i]);
        double b = value(t);
        switch (K) {
        case kind::add: d[i] = to_single(a + b); break;
        case kind::sub: d[i] = to_single(a - b); break;
        case kind::mul: d[i] = to_single(a * b); break;
        // With ToAcc the accumulator is source and target at once; component i is read before it
        // is overwritten, and no other component uses it.
        case kind::madd: d[i] = to_single(value(r.acc[i]) + a * b); break;
        case kind::msub: d[i] = to_single(value(r.acc[i]) - a * b); break;
        // The comparison is made on doubles, but the chosen source's bits are stored, so nothing
        // is rounded. When the comparison fails, equality included, t is taken; mini does
        // likewise.
        case kind::max: d[i] = a > b ? s[i] : t; break;
        case kind::mini: d[i] = a < b ? s[i] : t; break;
        }
    }
    // Runs after the loop because it rewrites the MAC word as a whole and may still change the
    // stored components.
    vu_update_flags(r, d, dest);
}

template <int Shift>
void itof(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    uint32_t dest = dest_of(w);
    const uint32_t* s = r.vf[fs_of(w)];
    uint32_t* d = r.vf[ft_of(w)];
    // A 32-bit integer and its division by a power of two are exact in double, so only to_single
    // rounds.
    for (int i = 0; i < 4; i++)
        if (selected(dest, i))
            d[i] = to_single(double(int32_t(s[i])) / double(1 << Shift));
    vu_update_flags(r, d, dest);
}

// Truncation toward zero into 64 bits keeps the low word: no saturation.
// NaN and values beyond the 64-bit range give 0.
template <int Shift>
void ftoi(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    uint32_t dest = dest_of(w);
    const uint32_t* s = r.vf[fs_of(w)];
    uint32_t* d = r.vf[ft_of(w)];
    // No vu_update_flags here: the results are integers, and it would read them as floats. The
    // integer 1, for instance, has the bits of a denormal and would be cleared to 0.
    for (int i = 0; i < 4; i++) {
        if (!selected(dest, i))
            continue;
        // The conversion truncates; NaN fails both comparisons.
        double v = value(s[i]) * double(1 << Shift);
        // The range test comes first because converting a double outside the 64-bit range is
        // undefined. A value of 2^32 + 512 leaves 512 in the low word, and -1.5 gives 0xFFFFFFFF.
        d[i] = (v >= -0x1p63 && v < 0x1p63) ? uint32_t(uint64_t(int64_t(v))) : 0;
    }
}

} // namespace

// Looks at the components selected by dest and corrects them in place, so it must run after the
// last write to d. The MAC word has four bits per condition: zero from bit 0, sign from 4,
// underflow from 8, overflow from 12. Components not selected leave their bits clear.
void vu_update_flags(vu_registers& r, uint32_t* d, uint32_t dest)
{
    uint32_t mac = 0;
    for (int i = 0; i < 4; i++) {
        if (!(dest & (1u << i)))
            continue;
        // Bit 3 of dest and of each MAC group stands for x, which is d[0], so the index runs
        // backwards. v is a reference: assigning to it changes the register.
        uint32_t& v = d[3 - i];
        uint32_t exponent = (v >> 23) & 0xFF;
        uint32_t mantissa = v & 0x7FFFFF;
        bool negative = v >> 31;
        // One unsigned comparison covers exponents 1 to 254: 0 wraps round to a huge number and
        // 255 gives 0xFE, so both fail.
        if (exponent - 1 < 0xFE) { // the usual case: a normal number
            mac |= uint32_t(negative) << (4 + i);
        } else if (exponent == 0xFF && mantissa == 0) {
            // Infinity becomes the largest finite single of the same sign and is marked as
            // overflow.
            v = negative ? 0xFF7FFFFFu : 0x7F7FFFFFu;
            mac |= 0x1000u << i;
            if (negative)
                mac |= 0x10u << i;
        } else if (exponent == 0 && mantissa) {
            // A denormal is replaced by zero and marked as both zero and underflow.
            v = 0;
            mac |= (0x1u | 0x100u) << i;
        } else if (exponent == 0xFF) {
            // A NaN keeps its bits and sets nothing.
        } else if (!(v & 0x7FFFFFFF)) {
            mac |= 0x1u << i;
        } else if (negative) {
            mac |= 0x10u << i;
        }
    }
    r.ctrl[vu_slot::mac] = mac;
    // The low six bits describe the latest result only and are rebuilt from mac; the bits above
    // are kept.
    uint32_t status = r.ctrl[vu_slot::status] & ~0x3Fu;
    if (mac & 0x000F) status |= vu_status::z;
    if (mac & 0x00F0) status |= vu_status::s;
    if (mac & 0x0F00) status |= vu_status::u;
    if (mac & 0xF000) status |= vu_status::o;
    // Each of the low six bits is also ORed in six places higher. Nothing here clears those
    // copies, so they gather over a run of instructions.
    r.ctrl[vu_slot::status] = status | (status & 0x3F) << 6;
}

namespace vu_op {

// The kind:: and operand:: prefixes are needed: add, sub, mul and others are also names of
// functions in this namespace. The last argument, A, sends the result to the accumulator.
#define VU_FMAC(name, K, O, A)                                                                                  \
    void name(cpu* c, uint32_t w) { fmac<kind::K, operand::O, A>(c, w); }
VU_FMAC(addbc, add, broadcast, false)
VU_FMAC(subbc, sub, broadcast, false)
VU_FMAC(maddbc, madd, broadcast, false)
VU_FMAC(msubbc, msub, broadcast, false)
VU_FMAC(maxbc, max, broadcast, false)
VU_FMAC(minibc, mini, broadcast, false)
VU_FMAC(mulbc, mul, broadcast, false)
VU_FMAC(mulq, mul, q, false)
VU_FMAC(maxi, max, i, false)
VU_FMAC(muli, mul, i, false)
VU_FMAC(minii, mini, i, false)
VU_FMAC(addq, add, q, false)
VU_FMAC(maddq, madd, q, false)
VU_FMAC(addi, add, i, false)
VU_FMAC(maddi, madd, i, false)
VU_FMAC(subq, sub, q, false)
VU_FMAC(msubq, msub, q, false)
VU_FMAC(subi, sub, i, false)
VU_FMAC(msubi, msub, i, false)
VU_FMAC(add, add, vector, false)
VU_FMAC(madd, madd, vector, false)
VU_FMAC(mul, mul, vector, false)
VU_FMAC(max, max, vector, false)
VU_FMAC(sub, sub, vector, false)
VU_FMAC(msub, msub, vector, false)
VU_FMAC(mini, mini, vector, false)
VU_FMAC(addabc, add, broadcast, true)
VU_FMAC(subabc, sub, broadcast, true)
VU_FMAC(maddabc, madd, broadcast, true)
VU_FMAC(msubabc, msub, broadcast, true)
VU_FMAC(mulabc, mul, broadcast, true)
VU_FMAC(mulaq, mul, q, true)
VU_FMAC(mulai, mul, i, true)
VU_FMAC(addaq, add, q, true)
VU_FMAC(maddaq, madd, q, true)
VU_FMAC(addai, add, i, true)
VU_FMAC(maddai, madd, i, true)
VU_FMAC(subaq, sub, q, true)
VU_FMAC(msubaq, msub, q, true)
VU_FMAC(subai, sub, i, true)
VU_FMAC(msubai, msub, i, true)
VU_FMAC(adda, add, vector, true)
VU_FMAC(madda, madd, vector, true)
VU_FMAC(mula, mul, vector, true)
VU_FMAC(suba, sub, vector, true)
VU_FMAC(msuba, msub, vector, true)
#undef VU_FMAC

void itof0(cpu* c, uint32_t w) { itof<0>(c, w); }
// The number is the count of fraction bits: itof4 turns the integer 24 into 1.5, and ftoi4 turns
// 1.5 back into 24.
void itof4(cpu* c, uint32_t w) { itof<4>(c, w); }
void itof12(cpu* c, uint32_t w) { itof<12>(c, w); }
void itof15(cpu* c, uint32_t w) { itof<15>(c, w); }
void ftoi0(cpu* c, uint32_t w) { ftoi<0>(c, w); }
void ftoi4(cpu* c, uint32_t w) { ftoi<4>(c, w); }
void ftoi12(cpu* c, uint32_t w) { ftoi<12>(c, w); }
void ftoi15(cpu* c, uint32_t w) { ftoi<15>(c, w); }

// The outer product's halves: ACC = fs.yzx * ft.zxy, then fd = ACC - fs.yzx * ft.zxy.
void opmula(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    const uint32_t* s = r.vf[fs_of(w)];
    const uint32_t* t = r.vf[ft_of(w)];
    r.acc[0] = to_single(value(s[1]) * value(t[2]));
    r.acc[1] = to_single(value(s[2]) * value(t[0]));
    r.acc[2] = to_single(value(s[0]) * value(t[1]));
    // 0xE selects x, y and z; w of the accumulator stays as it was.
    vu_update_flags(r, r.acc, 0xE);
}

// Completes a cross product when fs and ft are swapped against the opmula before it. For a =
// (1,0,0) and b = (0,1,0), opmula a,b leaves 1 in ACC.z, and opmsub b,a subtracts b.x * a.y = 0,
// giving (0,0,1).
void opmsub(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    const uint32_t* s = r.vf[fs_of(w)];
    const uint32_t* t = r.vf[ft_of(w)];
    uint32_t* d = r.vf[fd_of(w)];
    d[0] = to_single(value(r.acc[0]) - value(s[1]) * value(t[2]));
    d[1] = to_single(value(r.acc[1]) - value(s[2]) * value(t[0]));
    d[2] = to_single(value(r.acc[2]) - value(s[0]) * value(t[1]));
    vu_update_flags(r, d, 0xE);
}

void abs(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    uint32_t dest = dest_of(w);
    const uint32_t* s = r.vf[fs_of(w)];
    uint32_t* d = r.vf[ft_of(w)];
    for (int i = 0; i < 4; i++)
        if (selected(dest, i))
            d[i] = s[i] & 0x7FFFFFFF;
    vu_update_flags(r, d, dest);
}

// A new judgement of fs.xyz against |ft.w| in the low six bits; the clip word
// keeps the last four.
void clip(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    const uint32_t* s = r.vf[fs_of(w)];
    double limit = value(r.vf[ft_of(w)][3] & 0x7FFFFFFF);
    uint32_t judgement = 0;
    for (int i = 0; i < 3; i++) {
        double v = value(s[i]);
        // Each component has two bits, the lower for above the limit and the upper for below its
        // negative. With limit 1, (2, -3, 0.5) gives 1 for x and 8 for y, together 0x09.
        if (v > limit) judgement |= 1u << (2 * i);
        if (v < -limit) judgement |= 2u << (2 * i);
    }
    // The shift ages the earlier judgements and the 24-bit mask drops the fifth: 0x09 after 0x09
    // gives 0x249.
    r.ctrl[vu_slot::clip] = ((r.ctrl[vu_slot::clip] << 6) | judgement) & 0xFFFFFF;
}

// Needed as a handler although it does nothing: without one, vu_execute_word would report the word
// as illegal.
void nop(cpu*, uint32_t) {}

void callms(cpu* c, uint32_t w)
{
    std::printf("vu: callms\n");
    // The immediate starts at bit 6 and counts 8-byte pairs; shifting by 3 instead of 6 multiplies
    // it by 8 on the way, so 0x40 in the word means address 8.
    vu_start(unit_of(c), (w >> 3) & 0x3FFF8);
}

void callmsr(cpu* c, uint32_t)
{
    std::printf("vu: callmsr\n");
    vu& u = unit_of(c);
    // The register also counts pairs, hence the factor 8.
    vu_start(u, u.regs.ctrl[vu_slot::cmsar0] * 8);
}

} // namespace vu_op
