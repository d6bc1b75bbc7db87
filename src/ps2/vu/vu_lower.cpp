// The lower instructions: data memory, the 16-bit integer registers, flags,
// branches, register moves, the divider (Q), the random unit (R), the EFU (P)
// and the calls to the VIF and GIF.

#include "ps2/vu/vu_fields.h"
#include "ps2/vu/vu_handlers.h"

#include <cmath>

namespace {

using namespace vu_field;

// The integer fields sit where ft, fs and fd do but are four bits wide, so an instruction can name
// only VI0 to VI15 and cannot reach the control slots that follow them in ctrl.
inline uint32_t it_of(uint32_t w) { return (w >> 16) & 15; }
inline uint32_t is_of(uint32_t w) { return (w >> 11) & 15; }
inline uint32_t id_of(uint32_t w) { return (w >> 6) & 15; }
// The component selectors share bits 21 to 24 with the dest mask, so a word is read either as
// selectors or as a mask. The value is an index, 0 for x up to 3 for w.
inline uint32_t fsf_of(uint32_t w) { return (w >> 21) & 3; }
inline uint32_t ftf_of(uint32_t w) { return (w >> 23) & 3; }
// Shifting left by 21 puts bit 10 in the sign position, and the arithmetic shift back extends it:
// 0x7FF gives -1 and 0x400 gives -1024.
inline int32_t imm11(uint32_t w) { return int32_t(w << 21) >> 21; }
// The immediate is split in the word. Bits 21 to 24 move down to bits 11 to 14 and join the low
// eleven bits, giving an unsigned 0 to 32767.
inline uint32_t imm15(uint32_t w) { return ((w >> 10) & 0x7800) | (w & 0x7FF); }
// Takes bits 6 to 10, the place of the id field, as a signed number from -16 to 15.
inline int32_t imm5(uint32_t w) { return int32_t(w << 21) >> 27; }

inline uint16_t vi(const vu_registers& r, uint32_t n) { return uint16_t(r.ctrl[n]); }
// Keeps the upper half of the slot and cuts the value to 16 bits, so integer arithmetic wraps
// without handling in the callers: 0xFFFF + 1 stores 0, and 0 - 1 stores 0xFFFF.
inline void set_vi(vu_registers& r, uint32_t n, uint32_t v) { r.ctrl[n] = (r.ctrl[n] & 0xFFFF0000u) | (v & 0xFFFF); }

// The number counts quadwords, not bytes, and data_word wraps it to the data memory. A base of 0
// with offset -1 arrives as 0xFFFFFFFF and so selects the last quadword. Components outside the
// dest mask keep their old contents.
void load_quad(vu& u, uint32_t w, uint32_t number)
{
    uint32_t dest = dest_of(w);
    uint32_t* d = u.regs.vf[ft_of(w)];
    for (int c = 0; c < 4; c++)
        if (selected(dest, c))
            d[c] = *u.data_word(number, c);
}

void store_quad(vu& u, uint32_t w, uint32_t number)
{
    uint32_t dest = dest_of(w);
    const uint32_t* s = u.regs.vf[fs_of(w)];
    for (int c = 0; c < 4; c++)
        if (selected(dest, c))
            *u.data_word(number, c) = s[c];
}

// Only the low 16 bits of the memory word are kept. With several dest bits set, each selected
// component overwrites the same register, so the last one in x, y, z, w order remains.
void load_vi(vu& u, uint32_t w, uint32_t number)
{
    uint32_t dest = dest_of(w);
    for (int c = 0; c < 4; c++)
        if (selected(dest, c))
            set_vi(u.regs, it_of(w), *u.data_word(number, c));
}

// The integer stores write VI[it] zero-extended over the whole word.
void store_vi(vu& u, uint32_t w, uint32_t number)
{
    // Every selected component receives the same word, so several dest bits store several copies.
    uint32_t dest = dest_of(w);
    for (int c = 0; c < 4; c++)
        if (selected(dest, c))
            *u.data_word(number, c) = vi(u.regs, it_of(w));
}

// Only records the jump and leaves pc alone, because the delay slot pair has to execute before the
// target takes effect.
void branch_to(vu_registers& r, uint32_t target)
{
    r.branch_pending = 1;
    r.branch_target = target;
}

// Taken: pc + offset; not taken: the pair after the delay slot.
void branch_if(vu_registers& r, uint32_t w, bool taken)
{
    // While a handler runs, pc already points at the delay slot, so offsets count eight-byte pairs
    // from there: -1 leads back to the branch's own pair. A branch that is not taken also goes
    // through branch_to, so branch_pending is set either way.
    branch_to(r, taken ? r.pc + uint32_t(imm11(w) * 8) : r.pc + 8);
}

// The signed view of an integer register: 0x8000 reads as -32768. The comparisons with zero and
// MFIR need it, since vi() alone is never negative.
inline int16_t svi(const vu_registers& r, uint32_t n) { return int16_t(vi(r, n)); }

inline uint32_t fs_component(const vu_registers& r, uint32_t w) { return r.vf[fs_of(w)][fsf_of(w)]; }
inline uint32_t ft_component(const vu_registers& r, uint32_t w) { return r.vf[ft_of(w)][ftf_of(w)]; }

// The divider's flags: I and D of this operation, ORed into their sticky bits.
void fdiv_begin(vu_registers& r) { r.ctrl[vu_slot::status] &= ~(vu_status::i | vu_status::d); }
void fdiv_end(vu_registers& r) { r.ctrl[vu_slot::status] |= (r.ctrl[vu_slot::status] & 0x30) << 6; }

uint32_t vu_div(vu_registers& r, uint32_t a, uint32_t d)
{
    fdiv_begin(r);
    uint32_t q;
    // Masking off the sign makes -0.0 count as zero too.
    if (d & 0x7FFFFFFF) {
        q = to_single(value(a) / value(d));
    } else if (a & 0x7FFFFFFF) {
        // A nonzero value over zero raises D and gives the largest finite single instead of an
        // infinity.
        r.ctrl[vu_slot::status] |= vu_status::d;
        q = (a >> 31) ? 0xFF7FFFFFu : 0x7F7FFFFFu;
    } else {
        r.ctrl[vu_slot::status] |= vu_status::i;
        q = 0;
    }
    fdiv_end(r);
    return q;
}

uint32_t vu_sqrt(vu_registers& r, uint32_t x)
{
    fdiv_begin(r);
    double v = value(x);
    if (v < 0) {
        r.ctrl[vu_slot::status] |= vu_status::i;
        v = -v;
    }
    fdiv_end(r);
    return to_single(std::sqrt(v));
}

// Copies one bit pattern into each selected component without conversion; MFP, MFIR and RGET
// differ only in the pattern they pass.
void set_from_bits(vu_registers& r, uint32_t w, uint32_t bits)
{
    uint32_t dest = dest_of(w);
    uint32_t* d = r.vf[ft_of(w)];
    for (int c = 0; c < 4; c++)
        if (selected(dest, c))
            d[c] = bits;
}

// Sums x, y and z and ignores w. The sum stays in double, where even the square of the largest
// single fits, and the caller rounds it. For (3, 4, 0) it returns 25, from which ESADD gives 25,
// ELENG 5 and ERLENG 0.2.
double squares(const vu_registers& r, uint32_t w)
{
    const uint32_t* s = r.vf[fs_of(w)];
    double x = value(s[0]), y = value(s[1]), z = value(s[2]);
    return x * x + y * y + z * z;
}

} // namespace

namespace vu_op {

void lq(cpu* c, uint32_t w) { vu& u = unit_of(c); load_quad(u, w, vi(u.regs, is_of(w)) + imm11(w)); }
// The stores of vectors take their base address from it, because the fs field, which overlaps is,
// names the vector to store.
void sq(cpu* c, uint32_t w) { vu& u = unit_of(c); store_quad(u, w, vi(u.regs, it_of(w)) + imm11(w)); }
void ilw(cpu* c, uint32_t w) { vu& u = unit_of(c); load_vi(u, w, vi(u.regs, is_of(w)) + imm11(w)); }
// Here is holds the address and it the value, unlike SQ.
void isw(cpu* c, uint32_t w) { vu& u = unit_of(c); store_vi(u, w, vi(u.regs, is_of(w)) + imm11(w)); }
void ilwr(cpu* c, uint32_t w) { vu& u = unit_of(c); load_vi(u, w, vi(u.regs, is_of(w))); }
void iswr(cpu* c, uint32_t w) { vu& u = unit_of(c); store_vi(u, w, vi(u.regs, is_of(w))); }

void lqi(cpu* c, uint32_t w)
{
    vu& u = unit_of(c);
    load_quad(u, w, vi(u.regs, is_of(w)));
    // The increment follows the access: with 5 in the register, quadword 5 is loaded and 6 is left
    // behind.
    set_vi(u.regs, is_of(w), vi(u.regs, is_of(w)) + 1);
}

void sqi(cpu* c, uint32_t w)
{
    vu& u = unit_of(c);
    store_quad(u, w, vi(u.regs, it_of(w)));
    set_vi(u.regs, it_of(w), vi(u.regs, it_of(w)) + 1);
}

void lqd(cpu* c, uint32_t w)
{
    vu& u = unit_of(c);
    // The decrement comes before the access: with 5 in the register, quadword 4 is loaded and 4 is
    // left behind. Swapping the two steps would load the wrong quadword.
    set_vi(u.regs, is_of(w), vi(u.regs, is_of(w)) - 1);
    load_quad(u, w, vi(u.regs, is_of(w)));
}

void sqd(cpu* c, uint32_t w)
{
    vu& u = unit_of(c);
    // Same order as LQD, so a SQD after a SQI on the same register returns to the quadword just
    // written.
    set_vi(u.regs, it_of(w), vi(u.regs, it_of(w)) - 1);
    store_quad(u, w, vi(u.regs, it_of(w)));
}

void iaddiu(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, it_of(w), vi(r, is_of(w)) + imm15(w)); }
void isubiu(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, it_of(w), vi(r, is_of(w)) - imm15(w)); }
void iadd(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, id_of(w), vi(r, is_of(w)) + vi(r, it_of(w))); }
void isub(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, id_of(w), vi(r, is_of(w)) - vi(r, it_of(w))); }
void iaddi(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, it_of(w), vi(r, is_of(w)) + imm5(w)); }
void iand(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, id_of(w), vi(r, is_of(w)) & vi(r, it_of(w))); }
void ior(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, id_of(w), vi(r, is_of(w)) | vi(r, it_of(w))); }

// The 24-bit immediate covers the it field, so the result register is fixed to VI1.
void fceq(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, 1, r.ctrl[vu_slot::clip] == (w & 0xFFFFFF)); }
void fcset(cpu* c, uint32_t w) { unit_of(c).regs.ctrl[vu_slot::clip] = w & 0xFFFFFF; }
void fcand(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, 1, (r.ctrl[vu_slot::clip] & w & 0xFFFFFF) != 0); }
void fcor(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    uint32_t imm = w & 0xFFFFFF;
    set_vi(r, 1, (r.ctrl[vu_slot::clip] & imm) == imm);
}
// Only the low twelve clip bits are delivered; the full 24 would not fit an integer register.
void fcget(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, it_of(w), r.ctrl[vu_slot::clip] & 0xFFF); }

void fseq(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, it_of(w), r.ctrl[vu_slot::status] == imm15(w)); }
void fsset(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    // Replaces the sticky part and keeps the six current flags. With status 0xC1 and an immediate
    // of 0, the result is 0x01.
    r.ctrl[vu_slot::status] = (imm15(w) & 0x7FC0) | (r.ctrl[vu_slot::status] & 0x3F);
}
void fsand(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, it_of(w), imm15(w) & r.ctrl[vu_slot::status]); }
// FSOR and FMOR answer the OR itself, not whether the bits were all set.
void fsor(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, it_of(w), imm15(w) | r.ctrl[vu_slot::status]); }
void fmeq(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, it_of(w), r.ctrl[vu_slot::mac] == vi(r, is_of(w))); }
void fmand(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, it_of(w), vi(r, is_of(w)) & r.ctrl[vu_slot::mac]); }
void fmor(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, it_of(w), vi(r, is_of(w)) | r.ctrl[vu_slot::mac]); }

void b(cpu* c, uint32_t w) { branch_if(unit_of(c).regs, w, true); }
void bal(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    // The link is the address at which a branch not taken would resume, so a return does not run
    // the delay slot a second time.
    set_vi(r, it_of(w), r.pc + 8);
    branch_if(r, w, true);
}
void jr(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; branch_to(r, vi(r, is_of(w))); }
void jalr(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    set_vi(r, it_of(w), r.pc + 8);
    branch_to(r, vi(r, is_of(w)));
}
void ibeq(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; branch_if(r, w, vi(r, is_of(w)) == vi(r, it_of(w))); }
void ibne(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; branch_if(r, w, vi(r, is_of(w)) != vi(r, it_of(w))); }
// The four comparisons with zero use the signed view; with vi() this one could never be taken.
void ibltz(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; branch_if(r, w, svi(r, is_of(w)) < 0); }
void ibgtz(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; branch_if(r, w, svi(r, is_of(w)) > 0); }
void iblez(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; branch_if(r, w, svi(r, is_of(w)) <= 0); }
void ibgez(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; branch_if(r, w, svi(r, is_of(w)) >= 0); }

void move(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    uint32_t dest = dest_of(w);
    const uint32_t* s = r.vf[fs_of(w)];
    uint32_t* d = r.vf[ft_of(w)];
    for (int i = 0; i < 4; i++)
        if (selected(dest, i))
            d[i] = s[i];
}

// Rotates by one component; each reads its source at the moment it is written.
void mr32(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    uint32_t dest = dest_of(w);
    const uint32_t* s = r.vf[fs_of(w)];
    uint32_t* d = r.vf[ft_of(w)];
    for (int i = 0; i < 4; i++)
        if (selected(dest, i))
            d[i] = s[(i + 3) & 3];
}

void mfp(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_from_bits(r, w, r.p); }
// Moves the low 16 bits of the pattern and converts nothing: 1.0 is 0x3F800000 and yields 0.
void mtir(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_vi(r, it_of(w), fs_component(r, w)); }
void mfir(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    // The register is sign-extended to a 32-bit integer pattern, not turned into a float: 0xFFFF
    // becomes 0xFFFFFFFF, the integer -1.
    set_from_bits(r, w, uint32_t(int32_t(svi(r, is_of(w)))));
}

void div(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    r.ctrl[vu_slot::q] = vu_div(r, fs_component(r, w), ft_component(r, w));
}
void sqrt(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    r.ctrl[vu_slot::q] = vu_sqrt(r, ft_component(r, w));
}
void rsqrt(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    // The root has to be ready first because it is the divisor. A zero operand gives a zero root,
    // which vu_div then handles as a division by zero.
    uint32_t root = vu_sqrt(r, ft_component(r, w));
    r.ctrl[vu_slot::q] = vu_div(r, fs_component(r, w), root);
}
// DIV, SQRT and RSQRT store Q before they return, so there is nothing to wait for.
void waitq(cpu*, uint32_t) {}

// R is a 23-bit shift register fed back from its bits 4 and 22.
void rnext(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    uint32_t v = r.ctrl[vu_slot::r];
    // The new bit 0 is bit 4 XOR bit 22, and the mask drops what leaves at the top: 0x10 becomes
    // 0x21, and 0x400000 becomes 1. Zero stays zero, so a sequence needs a nonzero seed.
    r.ctrl[vu_slot::r] = ((v << 1) | (((v >> 4) ^ (v >> 22)) & 1)) & 0x7FFFFF;
    // Reading after the step delivers the new value, not the one it replaced.
    rget(c, w);
}
// R supplies the mantissa under the exponent of 1.0, so the result lies from 1.0 up to but not
// including 2.0: R = 0x400000 reads as 1.5.
void rget(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; set_from_bits(r, w, r.ctrl[vu_slot::r] | 0x3F800000); }
void rinit(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; r.ctrl[vu_slot::r] = fs_component(r, w) & 0x7FFFFF; }
// The mask keeps R within 23 bits; a higher bit would disturb the exponent that RGET puts in.
void rxor(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; r.ctrl[vu_slot::r] ^= fs_component(r, w) & 0x7FFFFF; }

void xtop(cpu* c, uint32_t w) { vu& u = unit_of(c); set_vi(u.regs, it_of(w), u.host->xtop()); }
void xitop(cpu* c, uint32_t w) { vu& u = unit_of(c); set_vi(u.regs, it_of(w), u.host->xitop()); }
void xgkick(cpu* c, uint32_t w)
{
    vu& u = unit_of(c);
    // The register counts quadwords and data_word wraps it, so the packet starts inside data
    // memory. The end of the block goes before its beginning, in the order the host expects.
    u.host->xgkick(reinterpret_cast<uint8_t*>(u.data_word(vi(u.regs, is_of(w)), 0)), u.block + u.size, u.data());
}

// The EFU operations leave their result in P alone and do not touch the status flags, unlike the
// divider.
void esadd(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; r.p = to_single(squares(r, w)); }
void ersadd(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; r.p = to_single(1.0 / squares(r, w)); }
void eleng(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; r.p = to_single(std::sqrt(squares(r, w))); }
void erleng(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; r.p = to_single(1.0 / std::sqrt(squares(r, w))); }
void eatanxy(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    const uint32_t* s = r.vf[fs_of(w)];
    // The arctangent of a quotient loses the quadrant: (1, 1) and (-1, -1) both give a quarter of
    // pi.
    r.p = to_single(std::atan(value(s[1]) / value(s[0])));
}
void eatanxz(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    const uint32_t* s = r.vf[fs_of(w)];
    r.p = to_single(std::atan(value(s[2]) / value(s[0])));
}
void esum(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    const uint32_t* s = r.vf[fs_of(w)];
    // All four components count here, w included, and they are added in double before the one
    // rounding to single.
    r.p = to_single(((value(s[0]) + value(s[3])) + value(s[2])) + value(s[1]));
}
void esqrt(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; r.p = to_single(std::sqrt(value(fs_component(r, w)))); }
void ersqrt(cpu* c, uint32_t w)
{
    vu_registers& r = unit_of(c).regs;
    r.p = to_single(1.0 / std::sqrt(value(fs_component(r, w))));
}
void ercpr(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; r.p = to_single(1.0 / value(fs_component(r, w))); }
// P is likewise complete when an EFU handler returns.
void waitp(cpu*, uint32_t) {}
void esin(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; r.p = to_single(std::sin(value(fs_component(r, w)))); }
void eatan(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; r.p = to_single(std::atan(value(fs_component(r, w)))); }
// The exponent is negated: 0 gives 1.0, and 1.0 gives about 0.368.
void eexp(cpu* c, uint32_t w) { vu_registers& r = unit_of(c).regs; r.p = to_single(std::exp(-value(fs_component(r, w)))); }

} // namespace vu_op
