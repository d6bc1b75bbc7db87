// The R5900's multimedia instructions: 128-bit parallel operations on the
// general registers, the second multiply/divide pipeline (bits 64-127 of HI
// and LO), the 128-bit HI/LO moves and the funnel shift with SA. Every source
// is read before the destination is written, so rd may name rs or rt.
#include "cpu/opcode_table_build.h"
#include "ps2/r5900_fields.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace {

using namespace r5900_fields;

// A 128-bit value as lanes of T, lane 0 in the lowest bits.
template <class T> using lanes = std::array<T, 16 / sizeof(T)>;

// The copy treats memory order as lane order, so lane 0 is the lowest only on a little-endian host
// with the quad's low half stored first. The lanes are a snapshot: writing a register afterwards
// does not change them, which is what lets rd name a source.
template <class T> inline lanes<T> split(const r5900_quad& q)
{
    lanes<T> v;
    std::memcpy(v.data(), &q, 16);
    return v;
}
template <class T> inline r5900_quad join(const lanes<T>& v)
{
    r5900_quad q;
    std::memcpy(&q, v.data(), 16);
    return q;
}

// These three return references into the live register state, so an assignment through one takes
// effect at once. A handler that still needs an old value has to copy it first, usually with
// split.
inline r5900_quad& Q(cpu* p, uint32_t i) { return R(p).regs.gpr[i]; }
inline r5900_quad& HIQ(cpu* p) { return R(p).regs.hi; }
inline r5900_quad& LOQ(cpu* p) { return R(p).regs.lo; }
template <class T> inline lanes<T> RS(cpu* p, uint32_t w) { return split<T>(Q(p, rs_of(w))); }
template <class T> inline lanes<T> RT(cpu* p, uint32_t w) { return split<T>(Q(p, rt_of(w))); }
template <class T> inline void RD(cpu* p, uint32_t w, const lanes<T>& v) { Q(p, rd_of(w)) = join(v); }

// rd = f(rs lane, rt lane) in every lane of T.
template <class T, class F> inline void lanewise(cpu* p, uint32_t w, F f)
{
    lanes<T> a = RS<T>(p, w), b = RT<T>(p, w), d;
    // Lanes of 8 and 16 bits are promoted to int inside f, and the cast back to T drops the
    // excess: as bytes, 0xFF + 0x01 gives 0x100 and stores 0x00.
    for (size_t i = 0; i < d.size(); i++)
        d[i] = T(f(a[i], b[i]));
    RD(p, w, d);
}
// rd = f(rt lane) in every lane of T.
template <class T, class F> inline void lanewise_rt(cpu* p, uint32_t w, F f)
{
    lanes<T> b = RT<T>(p, w), d;
    for (size_t i = 0; i < d.size(); i++)
        d[i] = T(f(b[i]));
    RD(p, w, d);
}

// The limits are held as int64_t, which suits lanes of up to 32 bits of either sign. The maximum
// of uint64_t would not fit and would turn into -1.
template <class T> constexpr int64_t low_of = std::numeric_limits<T>::min();
template <class T> constexpr int64_t high_of = std::numeric_limits<T>::max();
// Clamps to T's own range, so the choice of T is the choice of limits: 40000 becomes 32767 for
// int16_t, and -5 becomes 0 for uint8_t.
template <class T> inline T saturate(int64_t v) { return T(std::clamp<int64_t>(v, low_of<T>, high_of<T>)); }

// Wrapping arithmetic.
template <class T> void op_padd(cpu* p, uint32_t w) { lanewise<T>(p, w, [](T a, T b) { return a + b; }); }
template <class T> void op_psub(cpu* p, uint32_t w) { lanewise<T>(p, w, [](T a, T b) { return a - b; }); }
// Saturating arithmetic: signed T for the signed forms, unsigned T for the unsigned ones.
template <class T> void op_padds(cpu* p, uint32_t w)
{
    // Both operands are widened before the addition, so even 32-bit lanes cannot overflow ahead of
    // the clamp: unsigned 0xFFFFFFFF + 1 is 0x100000000 here and is stored as 0xFFFFFFFF.
    lanewise<T>(p, w, [](T a, T b) { return saturate<T>(int64_t(a) + int64_t(b)); });
}
template <class T> void op_psubs(cpu* p, uint32_t w)
{
    // With an unsigned T the difference can still go below zero because it is taken in int64_t: 3
    // - 5 is -2, which clamps to 0 instead of wrapping.
    lanewise<T>(p, w, [](T a, T b) { return saturate<T>(int64_t(a) - int64_t(b)); });
}
void op_padsbh(cpu* p, uint32_t w)
{
    // The two halves of the register differ: halfwords 0-3 are subtracted and 4-7 added, both
    // wrapping modulo 65536.
    lanes<uint16_t> a = RS<uint16_t>(p, w), b = RT<uint16_t>(p, w), d;
    for (int i = 0; i < 8; i++)
        d[i] = uint16_t(i < 4 ? a[i] - b[i] : a[i] + b[i]);
    RD(p, w, d);
}

// Comparisons give all-ones or zero lanes.
template <class T> void op_pceq(cpu* p, uint32_t w) { lanewise<T>(p, w, [](T a, T b) { return a == b ? T(~T(0)) : T(0); }); }
// T's signedness decides the order: as int8_t, 0xFF is -1 and so not greater than 0. The inner
// T(0) is complemented as an int for narrow lanes, hence the outer cast.
template <class T> void op_pcgt(cpu* p, uint32_t w) { lanewise<T>(p, w, [](T a, T b) { return a > b ? T(~T(0)) : T(0); }); }
template <class T> void op_pmax(cpu* p, uint32_t w) { lanewise<T>(p, w, [](T a, T b) { return std::max(a, b); }); }
template <class T> void op_pmin(cpu* p, uint32_t w) { lanewise<T>(p, w, [](T a, T b) { return std::min(a, b); }); }
// The most negative value becomes the most positive.
template <class T> void op_pabs(cpu* p, uint32_t w)
{
    // Negating in 64 bits keeps the extreme case defined: -2147483648 becomes 2147483648, which
    // the clamp brings down to 2147483647.
    lanewise_rt<T>(p, w, [](T b) { return saturate<T>(b < 0 ? -int64_t(b) : int64_t(b)); });
}

// Bitwise results do not depend on the lane width, so the four logical operations run on two
// 64-bit lanes.
void op_pand(cpu* p, uint32_t w) { lanewise<uint64_t>(p, w, [](uint64_t a, uint64_t b) { return a & b; }); }
void op_por(cpu* p, uint32_t w) { lanewise<uint64_t>(p, w, [](uint64_t a, uint64_t b) { return a | b; }); }
void op_pxor(cpu* p, uint32_t w) { lanewise<uint64_t>(p, w, [](uint64_t a, uint64_t b) { return a ^ b; }); }
void op_pnor(cpu* p, uint32_t w) { lanewise<uint64_t>(p, w, [](uint64_t a, uint64_t b) { return ~(a | b); }); }

// Shifts of rt's lanes by the sa field: 0-15 for halfwords, 0-31 for words.
void op_psllh(cpu* p, uint32_t w)
{
    // Bit 4 of the field is ignored for halfwords, so a field of 17 shifts by 1.
    uint32_t n = sa_of(w) & 15;
    lanewise_rt<uint16_t>(p, w, [n](uint16_t b) { return b << n; });
}
void op_psrlh(cpu* p, uint32_t w)
{
    uint32_t n = sa_of(w) & 15;
    lanewise_rt<uint16_t>(p, w, [n](uint16_t b) { return b >> n; });
}
void op_psrah(cpu* p, uint32_t w)
{
    uint32_t n = sa_of(w) & 15;
    // The signed lane type makes this shift arithmetic: 0x8000 shifted by 4 gives 0xF800, where
    // op_psrlh gives 0x0800.
    lanewise_rt<int16_t>(p, w, [n](int16_t b) { return b >> n; });
}
void op_psllw(cpu* p, uint32_t w)
{
    // The field is used unmasked, which relies on sa_of staying within 0-31; a shift by 32 would
    // be undefined for a 32-bit lane.
    uint32_t n = sa_of(w);
    lanewise_rt<uint32_t>(p, w, [n](uint32_t b) { return b << n; });
}
void op_psrlw(cpu* p, uint32_t w)
{
    uint32_t n = sa_of(w);
    lanewise_rt<uint32_t>(p, w, [n](uint32_t b) { return b >> n; });
}
void op_psraw(cpu* p, uint32_t w)
{
    uint32_t n = sa_of(w);
    lanewise_rt<int32_t>(p, w, [n](int32_t b) { return b >> n; });
}
// The variable shifts move words 0 and 2 of rt by the low five bits of words
// 0 and 2 of rs; each result is sign-extended into its doubleword.
template <class F> inline void shift_even_words(cpu* p, uint32_t w, F f)
{
    lanes<uint32_t> a = RS<uint32_t>(p, w), b = RT<uint32_t>(p, w);
    // The extension follows the shift, so a logical right shift can still give a negative
    // doubleword: 0x80000000 shifted by 0 becomes 0xFFFFFFFF80000000. Words 1 and 3 of both
    // sources have no effect.
    lanes<uint64_t> d{sx32(f(b[0], a[0] & 31)), sx32(f(b[2], a[2] & 31))};
    RD(p, w, d);
}
void op_psllvw(cpu* p, uint32_t w) { shift_even_words(p, w, [](uint32_t v, uint32_t n) { return v << n; }); }
void op_psrlvw(cpu* p, uint32_t w) { shift_even_words(p, w, [](uint32_t v, uint32_t n) { return v >> n; }); }
void op_psravw(cpu* p, uint32_t w)
{
    // The value turns signed only for the shift, to copy the sign bit down, and goes back to the
    // uint32_t that the other two variable shifts also hand to sx32.
    shift_even_words(p, w, [](uint32_t v, uint32_t n) { return uint32_t(int32_t(v) >> n); });
}

// Rearrangements. Each names, for every lane of rd, the lane it takes from
// the 2 x N lanes of rt (0 to N - 1) and rs (N to 2N - 1).
template <class T> inline void rearrange(cpu* p, uint32_t w, const lanes<uint8_t>& from)
{
    // The index list has room for 16 entries whatever T is. For wider lanes only the first n are
    // read and the rest stay zero.
    constexpr size_t n = 16 / sizeof(T);
    lanes<T> a = RS<T>(p, w), b = RT<T>(p, w), d;
    // With op_pextlw's list 0, 4, 1, 5 and n = 4, lane 1 has index 4, which is not below n and so
    // takes word 4 - 4 = 0 of rs.
    for (size_t i = 0; i < n; i++)
        d[i] = from[i] < n ? b[from[i]] : a[from[i] - n];
    RD(p, w, d);
}
// The order is a template argument, so each list yields a function of its own with the plain
// handler signature that the opcode tables take.
template <class T, uint8_t... order> void op_rearrange(cpu* p, uint32_t w)
{
    rearrange<T>(p, w, lanes<uint8_t>{order...});
}
// rt lanes 0-15, rs lanes 16-31 for bytes; 0-7 and 8-15 for halfwords; 0-3
// and 4-7 for words; 0-1 and 2-3 for doublewords.
constexpr auto op_pextlb = op_rearrange<uint8_t, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23>;
constexpr auto op_pextub = op_rearrange<uint8_t, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31>;
// The even bytes are the low bytes of the halfwords, so this narrows by truncation: rt fills the
// lower eight bytes of rd and rs the upper eight.
constexpr auto op_ppacb = op_rearrange<uint8_t, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30>;
constexpr auto op_pextlh = op_rearrange<uint16_t, 0, 8, 1, 9, 2, 10, 3, 11>;
constexpr auto op_pextuh = op_rearrange<uint16_t, 4, 12, 5, 13, 6, 14, 7, 15>;
constexpr auto op_ppach = op_rearrange<uint16_t, 0, 2, 4, 6, 8, 10, 12, 14>;
// Pairs the lower halfwords of rt with the upper ones of rs: index 12 is rs halfword 4. op_pinteh
// below pairs the even halfwords of both instead.
constexpr auto op_pinth = op_rearrange<uint16_t, 0, 12, 1, 13, 2, 14, 3, 15>;
constexpr auto op_pinteh = op_rearrange<uint16_t, 0, 8, 2, 10, 4, 12, 6, 14>;
// Indices that all stay below N, as here, make rs irrelevant to the result. Halfword 0 fills the
// lower doubleword and halfword 4 the upper.
constexpr auto op_pcpyh = op_rearrange<uint16_t, 0, 0, 0, 0, 4, 4, 4, 4>;
constexpr auto op_pexeh = op_rearrange<uint16_t, 2, 1, 0, 3, 6, 5, 4, 7>;
constexpr auto op_pexch = op_rearrange<uint16_t, 0, 2, 1, 3, 4, 6, 5, 7>;
constexpr auto op_prevh = op_rearrange<uint16_t, 3, 2, 1, 0, 7, 6, 5, 4>;
constexpr auto op_pextlw = op_rearrange<uint32_t, 0, 4, 1, 5>;
constexpr auto op_pextuw = op_rearrange<uint32_t, 2, 6, 3, 7>;
constexpr auto op_ppacw = op_rearrange<uint32_t, 0, 2, 4, 6>;
constexpr auto op_pexew = op_rearrange<uint32_t, 2, 1, 0, 3>;
constexpr auto op_pexcw = op_rearrange<uint32_t, 0, 2, 1, 3>;
// Rotates the lower three words and leaves the top one: words A, B, C, D from lane 0 up become B,
// C, A, D.
constexpr auto op_prot3w = op_rearrange<uint32_t, 1, 2, 0, 3>;
constexpr auto op_pcpyld = op_rearrange<uint64_t, 0, 2>;
// The sources swap places compared with op_pcpyld: the low doubleword of rd comes from rs here,
// and the high one from rt.
constexpr auto op_pcpyud = op_rearrange<uint64_t, 3, 1>;

// 1-5-5-5 colours: PEXT5 spreads each word's low halfword into bytes, PPAC5
// packs them back (the low three bits of each byte are lost).
void op_pext5(cpu* p, uint32_t w)
{
    // For the halfword 0x8C41 the fields from the bottom are 1, 2, 3 and 1, giving 0x80181008. The
    // word's upper halfword is ignored, and the top byte can only be 0x00 or 0x80.
    lanewise_rt<uint32_t>(p, w, [](uint32_t x) {
        return (x & 0x1F) << 3 | ((x >> 5) & 0x1F) << 11 | ((x >> 10) & 0x1F) << 19 | ((x >> 15) & 1) << 31;
    });
}
void op_ppac5(cpu* p, uint32_t w)
{
    // Undoes op_pext5: 0x80181008 packs to 0x8C41. Bytes are truncated, not rounded, only bit 31
    // of the top byte counts, and the upper halfword of the result is zero.
    lanewise_rt<uint32_t>(p, w, [](uint32_t x) {
        return ((x >> 3) & 0x1F) | ((x >> 11) & 0x1F) << 5 | ((x >> 19) & 0x1F) << 10 | ((x >> 31) & 1) << 15;
    });
}

// The number of leading bits equal to the sign, less one, for words 0 and 1
// of rs; rd's upper doubleword stays.
void op_plzcw(cpu* p, uint32_t w)
{
    lanes<uint32_t> a = RS<uint32_t>(p, w);
    // Inverting negative values leaves the top bit clear either way, so the zero count is at least
    // 1 and the subtraction cannot wrap. Both 0 and 0xFFFFFFFF give 31, 1 gives 30 and 0x80000000
    // gives 0.
    auto count = [](uint32_t x) { return uint32_t(std::countl_zero(x & 0x80000000 ? ~x : x)) - 1; };
    G(p, rd_of(w)) = uint64_t(count(a[1])) << 32 | count(a[0]);
}

// SA counts bytes, 0 to 15.
void op_qfsrv(cpu* p, uint32_t w)
{
    // The sources go through a buffer because rd may be either of them. With SA = 4, rd receives
    // bytes 4-15 of rt and then bytes 0-3 of rs. The mask on SA keeps the 16-byte read inside the
    // 32 bytes.
    uint8_t joined[32];
    std::memcpy(joined, &Q(p, rt_of(w)), 16);
    std::memcpy(joined + 16, &Q(p, rs_of(w)), 16);
    std::memcpy(&Q(p, rd_of(w)), joined + (R(p).regs.sa & 15), 16);
}

// HI and LO moves.
void op_pmfhi(cpu* p, uint32_t w) { Q(p, rd_of(w)) = HIQ(p); }
void op_pmflo(cpu* p, uint32_t w) { Q(p, rd_of(w)) = LOQ(p); }
void op_pmthi(cpu* p, uint32_t w) { HIQ(p) = Q(p, rs_of(w)); }
void op_pmtlo(cpu* p, uint32_t w) { LOQ(p) = Q(p, rs_of(w)); }
// Pipeline 1 owns the upper doublewords of HI and LO, so these four leave pipeline 0's values
// alone, whereas op_pmthi and op_pmtlo above replace both at once.
void op_mfhi1(cpu* p, uint32_t w) { G(p, rd_of(w)) = HIQ(p).hi; }
void op_mflo1(cpu* p, uint32_t w) { G(p, rd_of(w)) = LOQ(p).hi; }
void op_mthi1(cpu* p, uint32_t w) { HIQ(p).hi = G(p, rs_of(w)); }
void op_mtlo1(cpu* p, uint32_t w) { LOQ(p).hi = G(p, rs_of(w)); }

// The words of LO and HI interleaved: LO, HI for each doubleword.
template <int half> void op_pmfhl_words(cpu* p, uint32_t w)
{
    lanes<uint32_t> lo = split<uint32_t>(LOQ(p)), hi = split<uint32_t>(HIQ(p));
    // Half 0 picks words 0 and 2, where set_pipeline leaves the result words; half 1 picks words 1
    // and 3, which hold their sign extension after such a result.
    RD(p, w, lanes<uint32_t>{lo[half], hi[half], lo[2 + half], hi[2 + half]});
}
void op_pmfhl_slw(cpu* p, uint32_t w)
{
    lanes<uint32_t> lo = split<uint32_t>(LOQ(p)), hi = split<uint32_t>(HIQ(p));
    lanes<uint64_t> d;
    // Each HI:LO word pair is read as one signed 64-bit number and clamped to 32 bits. HI = 0 with
    // LO = 0x80000000 is 2147483648 and gives 0x7FFFFFFF; HI = 0xFFFFFFFF with LO = 0 gives
    // 0xFFFFFFFF80000000.
    for (int k = 0; k < 2; k++)
        d[k] = uint64_t(int64_t(saturate<int32_t>(int64_t(uint64_t(hi[2 * k]) << 32 | lo[2 * k]))));
    RD(p, w, d);
}
void op_pmfhl_lh(cpu* p, uint32_t w)
{
    lanes<uint16_t> lo = split<uint16_t>(LOQ(p)), hi = split<uint16_t>(HIQ(p));
    // Even halfwords are the low halves of the words, taken without a clamp: a word of 0x00018000
    // gives 0x8000 here but 0x7FFF in op_pmfhl_sh.
    RD(p, w, lanes<uint16_t>{lo[0], lo[2], hi[0], hi[2], lo[4], lo[6], hi[4], hi[6]});
}
void op_pmfhl_sh(cpu* p, uint32_t w)
{
    lanes<int32_t> lo = split<int32_t>(LOQ(p)), hi = split<int32_t>(HIQ(p));
    auto s = [](int32_t v) { return uint16_t(saturate<int16_t>(v)); };
    RD(p, w, lanes<uint16_t>{s(lo[0]), s(lo[1]), s(hi[0]), s(hi[1]), s(lo[2]), s(lo[3]), s(hi[2]), s(hi[3])});
}
void op_pmthl(cpu* p, uint32_t w)
{
    // LO and HI are read first because their odd words must survive; only words 0 and 2 are
    // replaced, the same ones that op_pmfhl_words<0> reads.
    lanes<uint32_t> a = RS<uint32_t>(p, w), lo = split<uint32_t>(LOQ(p)), hi = split<uint32_t>(HIQ(p));
    lo[0] = a[0];
    hi[0] = a[1];
    lo[2] = a[2];
    hi[2] = a[3];
    LOQ(p) = join(lo);
    HIQ(p) = join(hi);
}

// Pipeline 1 and the multiply-accumulates. A 64-bit result r goes to LO and
// HI of its pipeline as its two words, each sign-extended.
inline void set_pipeline(cpu* p, int pipe, uint64_t r)
{
    // A nonzero pipe selects the upper doublewords. For r = 0x180000000, LO becomes
    // 0xFFFFFFFF80000000 and HI becomes 1.
    uint64_t* lo = pipe ? &LOQ(p).hi : &LOQ(p).lo;
    uint64_t* hi = pipe ? &HIQ(p).hi : &HIQ(p).lo;
    *lo = sx32(uint32_t(r));
    *hi = sx32(uint32_t(r >> 32));
}
inline uint64_t hi_lo(cpu* p, int pipe)
{
    uint64_t lo = pipe ? LOQ(p).hi : LOQ(p).lo, hi = pipe ? HIQ(p).hi : HIQ(p).lo;
    // Only the low word of each register counts. Without the cast, the sign extension of a
    // negative LO would set all the bits that belong to HI.
    return uint64_t(uint32_t(hi)) << 32 | uint32_t(lo);
}
// The first operand is widened before the multiplication, so the product cannot overflow. It is
// returned unsigned so that later sums wrap: -2 times 3 gives 0xFFFFFFFFFFFFFFFA.
inline uint64_t signed_product(uint32_t a, uint32_t b) { return uint64_t(int64_t(int32_t(a)) * int32_t(b)); }
inline uint64_t unsigned_product(uint32_t a, uint32_t b) { return uint64_t(a) * b; }

// rd's low doubleword receives LO of the pipeline; its upper one stays.
template <int pipe, bool accumulate, bool is_signed> void op_multiply(cpu* p, uint32_t w)
{
    uint32_t a = G32(p, rs_of(w)), b = G32(p, rt_of(w));
    uint64_t r = is_signed ? signed_product(a, b) : unsigned_product(a, b);
    // Wraps modulo 2^64, which makes the same addition right for signed and unsigned products.
    if (accumulate)
        r += hi_lo(p, pipe);
    // This has to come before rd is written, since rd is read back from LO. It therefore gets the
    // sign-extended low word, for the unsigned forms too.
    set_pipeline(p, pipe, r);
    G(p, rd_of(w)) = pipe ? LOQ(p).hi : LOQ(p).lo;
}
void op_div1(cpu* p, uint32_t w)
{
    // The operands are not tested here, so the outcome of a zero divisor is whatever r5900_divide
    // returns.
    r5900_quotient d = r5900_divide(G32(p, rs_of(w)), G32(p, rt_of(w)));
    LOQ(p).hi = sx32(d.quotient);
    HIQ(p).hi = sx32(d.remainder);
}
void op_divu1(cpu* p, uint32_t w)
{
    r5900_quotient d = r5900_divide_unsigned(G32(p, rs_of(w)), G32(p, rt_of(w)));
    // The unsigned quotient is sign-extended as well: 0x80000000 divided by 1 leaves
    // 0xFFFFFFFF80000000 in LO.
    LOQ(p).hi = sx32(d.quotient);
    HIQ(p).hi = sx32(d.remainder);
}

// The word multiplies over words 0 and 2: each 64-bit result (with the HI:LO
// words of its doubleword when accumulating) goes to LO and HI and whole to
// rd's doubleword.
template <bool is_signed, int accumulate> void op_pmultw(cpu* p, uint32_t w)
{
    lanes<uint32_t> a = RS<uint32_t>(p, w), b = RT<uint32_t>(p, w);
    lanes<uint64_t> d;
    for (int k = 0; k < 2; k++) {
        // k is both the doubleword and the pipeline number, so the products of words 0 and 2
        // belong to pipelines 0 and 1.
        uint64_t r = is_signed ? signed_product(a[2 * k], b[2 * k]) : unsigned_product(a[2 * k], b[2 * k]);
        // The sign of accumulate selects adding or subtracting, and 0 keeps the bare product.
        // Negating the unsigned r is modular: with HI:LO = 10 and a product of 3 the sum wraps to
        // 7.
        if (accumulate)
            r = hi_lo(p, k) + (accumulate > 0 ? r : -r);
        set_pipeline(p, k, r);
        d[k] = r;
    }
    RD(p, w, d);
}

// The halfword multiplies: product i goes to this word of LO (0-3) or HI
// (4-7); rd collects LO word 0, HI word 0, LO word 2 and HI word 2.
constexpr int halfword_product_word[8] = {0, 1, 4, 5, 2, 3, 6, 7};

inline std::array<uint32_t, 8> halfword_products(cpu* p, uint32_t w)
{
    lanes<int16_t> a = RS<int16_t>(p, w), b = RT<int16_t>(p, w);
    std::array<uint32_t, 8> products;
    // The largest product, -32768 squared, is 2^30 and fits an int. Storing it unsigned lets the
    // callers add and subtract with wraparound.
    for (int i = 0; i < 8; i++)
        products[i] = uint32_t(int32_t(a[i]) * int32_t(b[i]));
    return products;
}
// Replaces all of LO and HI, so old values must be read before the call. By the word map above, rd
// ends up with the results at products 0, 2, 4 and 6.
inline void set_halfword_results(cpu* p, uint32_t w, const std::array<uint32_t, 8>& words)
{
    LOQ(p) = join(lanes<uint32_t>{words[0], words[1], words[2], words[3]});
    HIQ(p) = join(lanes<uint32_t>{words[4], words[5], words[6], words[7]});
    RD(p, w, lanes<uint32_t>{words[0], words[4], words[2], words[6]});
}
template <int accumulate> void op_pmulth(cpu* p, uint32_t w)
{
    std::array<uint32_t, 8> products = halfword_products(p, w), words{};
    lanes<uint32_t> lo = split<uint32_t>(LOQ(p)), hi = split<uint32_t>(HIQ(p));
    for (int i = 0; i < 8; i++) {
        int at = halfword_product_word[i];
        // Word numbers 4-7 lie in HI: product 2 maps to 4 and so accumulates with HI word 0. Sums
        // wrap at 32 bits and do not saturate.
        uint32_t old = at < 4 ? lo[at] : hi[at - 4];
        words[at] = accumulate > 0 ? old + products[i] : accumulate < 0 ? old - products[i] : products[i];
    }
    set_halfword_results(p, w, words);
}
// Pair sums (or differences, odd minus even) in the even words; the odd words
// hold the odd product (or its complement).
template <bool subtract> void op_phmadh(cpu* p, uint32_t w)
{
    std::array<uint32_t, 8> products = halfword_products(p, w), words{};
    for (int k = 0; k < 4; k++) {
        uint32_t even = products[2 * k], odd = products[2 * k + 1];
        // The map sends even products to words 0, 4, 2 and 6, so at + 1 is the slot of the odd
        // partner. Products 10 and 21 give 31 and 21 when adding, or 11 and 0xFFFFFFEA when
        // subtracting.
        int at = halfword_product_word[2 * k];
        words[at] = subtract ? odd - even : odd + even;
        words[at + 1] = subtract ? ~odd : odd;
    }
    set_halfword_results(p, w, words);
}

// Divisions over words 0 and 2, each quotient and remainder sign-extended
// into its doubleword of LO and HI.
template <bool is_signed> void op_pdivw(cpu* p, uint32_t w)
{
    lanes<uint32_t> a = RS<uint32_t>(p, w), b = RT<uint32_t>(p, w);
    for (int k = 0; k < 2; k++) {
        r5900_quotient d = is_signed ? r5900_divide(a[2 * k], b[2 * k]) : r5900_divide_unsigned(a[2 * k], b[2 * k]);
        (k ? LOQ(p).hi : LOQ(p).lo) = sx32(d.quotient);
        (k ? HIQ(p).hi : HIQ(p).lo) = sx32(d.remainder);
    }
}
// The four words of rs by halfword 0 of rt.
void op_pdivbw(cpu* p, uint32_t w)
{
    lanes<uint32_t> a = RS<uint32_t>(p, w), q, r;
    // The divisor is sign-extended from 16 bits, so 0xFFFE divides all four words by -2.
    uint32_t divisor = uint32_t(int32_t(int16_t(Q(p, rt_of(w)).lo)));
    for (int i = 0; i < 4; i++) {
        r5900_quotient d = r5900_divide(a[i], divisor);
        q[i] = d.quotient;
        r[i] = d.remainder;
    }
    // Quotients and remainders stay packed as four words each, without the extension to
    // doublewords that op_pdivw applies.
    LOQ(p) = join(q);
    HIQ(p) = join(r);
}

using namespace opcode_build;

constexpr std::array<opcode_entry, 64> make_mmi()
{
    // Slots that are not assigned below keep the illegal entry. Each E pairs a handler with its
    // text, and nothing ties the two together, so they have to be changed as a pair.
    auto t = all_illegal<64>();
    t[0] = E(op_multiply<0, true, true>, "madd %rd,%rs,%rt");
    t[1] = E(op_multiply<0, true, false>, "maddu %rd,%rs,%rt");
    t[4] = E(op_plzcw, "plzcw %rd,%rs");
    t[8] = link("!m");
    t[9] = link("!o");
    t[16] = E(op_mfhi1, "mfhi1 %rd");
    t[17] = E(op_mthi1, "mthi1 %rs");
    t[18] = E(op_mflo1, "mflo1 %rd");
    t[19] = E(op_mtlo1, "mtlo1 %rs");
    t[24] = E(op_multiply<1, false, true>, "mult1 %rd,%rs,%rt");
    t[25] = E(op_multiply<1, false, false>, "multu1 %rd,%rs,%rt");
    t[26] = E(op_div1, "div1 %rs,%rt");
    t[27] = E(op_divu1, "divu1 %rs,%rt");
    t[32] = E(op_multiply<1, true, true>, "madd1 %rd,%rs,%rt");
    t[33] = E(op_multiply<1, true, false>, "maddu1 %rd,%rs,%rt");
    t[40] = link("!n");
    t[41] = link("!p");
    t[48] = link("!q");
    t[49] = E(op_pmthl, "pmthl.lw");
    t[52] = E(op_psllh, "psllh %rd,%rt,%sa");
    t[54] = E(op_psrlh, "psrlh %rd,%rt,%sa");
    t[55] = E(op_psrah, "psrah %rd,%rt,%sa");
    t[60] = E(op_psllw, "psllw %rd,%rt,%sa");
    t[62] = E(op_psrlw, "psrlw %rd,%rt,%sa");
    t[63] = E(op_psraw, "psraw %rd,%rt,%sa");
    return t;
}

constexpr std::array<opcode_entry, 32> make_mmi0()
{
    auto t = all_illegal<32>();
    // Wrapping forms use unsigned lanes, where 32-bit overflow is defined; comparisons, maxima and
    // the saturating forms in this table need signed ones.
    t[0] = E(op_padd<uint32_t>, "paddw %rd,%rs,%rt");
    t[1] = E(op_psub<uint32_t>, "psubw %rd,%rs,%rt");
    t[2] = E(op_pcgt<int32_t>, "pcgtw %rd,%rs,%rt");
    t[3] = E(op_pmax<int32_t>, "pmaxw %rd,%rs,%rt");
    t[4] = E(op_padd<uint16_t>, "paddh %rd,%rs,%rt");
    t[5] = E(op_psub<uint16_t>, "psubh %rd,%rs,%rt");
    t[6] = E(op_pcgt<int16_t>, "pcgth %rd,%rs,%rt");
    t[7] = E(op_pmax<int16_t>, "pmaxh %rd,%rs,%rt");
    t[8] = E(op_padd<uint8_t>, "paddb %rd,%rs,%rt");
    t[9] = E(op_psub<uint8_t>, "psubb %rd,%rs,%rt");
    t[10] = E(op_pcgt<int8_t>, "pcgtb %rd,%rs,%rt");
    t[16] = E(op_padds<int32_t>, "paddsw %rd,%rs,%rt");
    t[17] = E(op_psubs<int32_t>, "psubsw %rd,%rs,%rt");
    t[18] = E(op_pextlw, "pextlw %rd,%rs,%rt");
    t[19] = E(op_ppacw, "ppacw %rd,%rs,%rt");
    t[20] = E(op_padds<int16_t>, "paddsh %rd,%rs,%rt");
    t[21] = E(op_psubs<int16_t>, "psubsh %rd,%rs,%rt");
    t[22] = E(op_pextlh, "pextlh %rd,%rs,%rt");
    t[23] = E(op_ppach, "ppach %rd,%rs,%rt");
    t[24] = E(op_padds<int8_t>, "paddsb %rd,%rs,%rt");
    t[25] = E(op_psubs<int8_t>, "psubsb %rd,%rs,%rt");
    t[26] = E(op_pextlb, "pextlb %rd,%rs,%rt");
    t[27] = E(op_ppacb, "ppacb %rd,%rs,%rt");
    t[30] = E(op_pext5, "pext5 %rd,%rs,%rt");
    t[31] = E(op_ppac5, "ppac5 %rd,%rs,%rt");
    return t;
}

constexpr std::array<opcode_entry, 32> make_mmi1()
{
    auto t = all_illegal<32>();
    t[1] = E(op_pabs<int32_t>, "pabsw %rd,%rs,%rt");
    t[2] = E(op_pceq<uint32_t>, "pceqw %rd,%rs,%rt");
    t[3] = E(op_pmin<int32_t>, "pminw %rd,%rs,%rt");
    t[4] = E(op_padsbh, "padsbh %rd,%rs,%rt");
    t[5] = E(op_pabs<int16_t>, "pabsh %rd,%rs,%rt");
    t[6] = E(op_pceq<uint16_t>, "pceqh %rd,%rs,%rt");
    t[7] = E(op_pmin<int16_t>, "pminh %rd,%rs,%rt");
    t[10] = E(op_pceq<uint8_t>, "pceqb %rd,%rs,%rt");
    // The same saturating templates as in make_mmi0 become the unsigned instructions purely
    // through an unsigned T.
    t[16] = E(op_padds<uint32_t>, "padduw %rd,%rs,%rt");
    t[17] = E(op_psubs<uint32_t>, "psubuw %rd,%rs,%rt");
    t[18] = E(op_pextuw, "pextuw %rd,%rs,%rt");
    t[20] = E(op_padds<uint16_t>, "padduh %rd,%rs,%rt");
    t[21] = E(op_psubs<uint16_t>, "psubuh %rd,%rs,%rt");
    t[22] = E(op_pextuh, "pextuh %rd,%rs,%rt");
    t[24] = E(op_padds<uint8_t>, "paddub %rd,%rs,%rt");
    t[25] = E(op_psubs<uint8_t>, "psubub %rd,%rs,%rt");
    t[26] = E(op_pextub, "pextub %rd,%rs,%rt");
    t[27] = E(op_qfsrv, "qfsrv %rd,%rs,%rt");
    return t;
}

constexpr std::array<opcode_entry, 32> make_mmi2()
{
    auto t = all_illegal<32>();
    t[0] = E(op_pmultw<true, 1>, "pmaddw %rd,%rs,%rt");
    // The variable shifts name rt before rs in their text, because rs holds the counts.
    t[2] = E(op_psllvw, "psllvw %rd,%rt,%rs");
    t[3] = E(op_psrlvw, "psrlvw %rd,%rt,%rs");
    t[4] = E(op_pmultw<true, -1>, "pmsubw %rd,%rs,%rt");
    t[8] = E(op_pmfhi, "pmfhi %rd");
    t[9] = E(op_pmflo, "pmflo %rd");
    t[10] = E(op_pinth, "pinth %rd,%rs,%rt");
    t[12] = E(op_pmultw<true, 0>, "pmultw %rd,%rs,%rt");
    t[13] = E(op_pdivw<true>, "pdivw %rd,%rs,%rt");
    t[14] = E(op_pcpyld, "pcpyld %rd,%rs,%rt");
    t[16] = E(op_pmulth<1>, "pmaddh %rd,%rs,%rt");
    t[17] = E(op_phmadh<false>, "phmadh %rd,%rs,%rt");
    t[18] = E(op_pand, "pand %rd,%rs,%rt");
    t[19] = E(op_pxor, "pxor %rd,%rs,%rt");
    t[20] = E(op_pmulth<-1>, "pmsubh %rd,%rs,%rt");
    t[21] = E(op_phmadh<true>, "phmsbh %rd,%rs,%rt");
    t[26] = E(op_pexeh, "pexeh %rd,%rt");
    t[27] = E(op_prevh, "prevh %rd,%rt");
    t[28] = E(op_pmulth<0>, "pmulth %rd,%rs,%rt");
    t[29] = E(op_pdivbw, "pdivbw %rd,%rs,%rt");
    t[30] = E(op_pexew, "pexew %rd,%rt");
    t[31] = E(op_prot3w, "prot3w %rd,%rt");
    return t;
}

constexpr std::array<opcode_entry, 32> make_mmi3()
{
    auto t = all_illegal<32>();
    // The first template argument turns the multiplies and divisions of make_mmi2 into their
    // unsigned forms.
    t[0] = E(op_pmultw<false, 1>, "pmadduw %rd,%rs,%rt");
    t[3] = E(op_psravw, "psravw %rd,%rt,%rs");
    t[8] = E(op_pmthi, "pmthi %rs");
    t[9] = E(op_pmtlo, "pmtlo %rs");
    t[10] = E(op_pinteh, "pinteh %rd,%rs,%rt");
    t[12] = E(op_pmultw<false, 0>, "pmultuw %rd,%rs,%rt");
    t[13] = E(op_pdivw<false>, "pdivuw %rd,%rs,%rt");
    t[14] = E(op_pcpyud, "pcpyud %rd,%rs,%rt");
    t[18] = E(op_por, "por %rd,%rs,%rt");
    t[19] = E(op_pnor, "pnor %rd,%rs,%rt");
    t[26] = E(op_pexch, "pexch %rd,%rt");
    t[27] = E(op_pcpyh, "pcpyh %rd,%rt");
    t[30] = E(op_pexcw, "pexcw %rd,%rt");
    return t;
}

constexpr std::array<opcode_entry, 32> make_pmfhl()
{
    auto t = all_illegal<32>();
    t[0] = E(op_pmfhl_words<0>, "pmfhl.lw %rd");
    t[1] = E(op_pmfhl_words<1>, "pmfhl.uw %rd");
    t[2] = E(op_pmfhl_slw, "pmfhl.slw %rd");
    t[3] = E(op_pmfhl_lh, "pmfhl.lh %rd");
    t[4] = E(op_pmfhl_sh, "pmfhl.sh %rd");
    return t;
}

} // namespace

// constinit forces these tables to be built at compile time, so they are complete before dynamic
// initialisation runs in other units. Standing outside the unnamed namespace gives them external
// linkage.
constinit std::array<opcode_entry, 64> r5900_mmi_table = make_mmi();
constinit std::array<opcode_entry, 32> r5900_mmi0_table = make_mmi0();
constinit std::array<opcode_entry, 32> r5900_mmi1_table = make_mmi1();
constinit std::array<opcode_entry, 32> r5900_mmi2_table = make_mmi2();
constinit std::array<opcode_entry, 32> r5900_mmi3_table = make_mmi3();
constinit std::array<opcode_entry, 32> r5900_pmfhl_table = make_pmfhl();

// MTSAB counts bytes, MTSAH halfwords; both XOR rs's low word with the
// immediate first.
void r5900_op_mtsab(cpu* p, uint32_t w) { R(p).regs.sa = (G32(p, rs_of(w)) ^ uint32_t(imm_of(w))) & 15; }
// SA is kept in bytes for op_qfsrv, hence the doubling: a low word of 5 with an immediate of 2
// gives 7 halfwords, stored as 14.
void r5900_op_mtsah(cpu* p, uint32_t w) { R(p).regs.sa = ((G32(p, rs_of(w)) ^ uint32_t(imm_of(w))) & 7) * 2; }
