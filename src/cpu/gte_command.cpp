// The GTE commands, computed as the console's unit computes them.
//
// The arithmetic core is a 44-bit signed accumulator per MAC1-MAC3 component:
// the translation, background or base term enters first, then each product.
// After every addition a sum above 2^43 - 1 sets the component's positive
// overflow flag, one below -2^43 the negative flag, and the sum wraps to 44
// bits. The final sum is shifted right by 12 when the command's sf bit is set,
// and MACn receives the low 32 bits of it (never saturated). The IR clamps and
// the colour push work on that 32-bit MAC value. lm selects the lower IR bound
// (0 or -0x8000) of every IR1-IR3 clamp except the interpolation's difference
// term, which always clamps at -0x8000.
//
// Command words choose the command by bits 0-5; bit 19 is sf, bit 10 lm, and
// MVMVA also takes its matrix (bits 17-18), vector (15-16) and translation
// (13-14) from the word. A word whose low six bits name no command changes
// nothing, FLAG included.

#include "cpu/gte.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int64_t mac_high = (int64_t{1} << 43) - 1;
constexpr int64_t mac_low = -(int64_t{1} << 43);

constexpr uint32_t flag_mac_positive(unsigned n) { return 1u << (31 - n); } // 30, 29, 28
constexpr uint32_t flag_mac_negative(unsigned n) { return 1u << (28 - n); } // 27, 26, 25
constexpr uint32_t flag_ir(unsigned n) { return 1u << (25 - n); }           // 24, 23, 22
constexpr uint32_t flag_colour_r = 1u << 21;
constexpr uint32_t flag_colour_g = 1u << 20;
constexpr uint32_t flag_colour_b = 1u << 19;
constexpr uint32_t flag_sz3_otz = 1u << 18;
constexpr uint32_t flag_divide = 1u << 17;
constexpr uint32_t flag_mac0_positive = 1u << 16;
constexpr uint32_t flag_mac0_negative = 1u << 15;
constexpr uint32_t flag_sx2 = 1u << 14;
constexpr uint32_t flag_sy2 = 1u << 13;
constexpr uint32_t flag_ir0 = 1u << 12;

int32_t low_half(uint32_t word) { return static_cast<int16_t>(word & 0xFFFFu); }
int32_t high_half(uint32_t word) { return static_cast<int16_t>(word >> 16); }

// The divider's reciprocal seed table: 257 entries for the normalised divisor
// 0x8000-0xFFFF in steps of 0x80.
constexpr std::array<uint8_t, 257> make_unr_table()
{
    std::array<uint8_t, 257> table{};
    for (int i = 0; i < 257; ++i) {
        int value = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        table[i] = static_cast<uint8_t>(value < 0 ? 0 : value);
    }
    return table;
}
constexpr std::array<uint8_t, 257> unr_table = make_unr_table();

// The divider's reciprocal of a normalised divisor d (0x8000-0xFFFF): the
// seed from the table refined by two Newton steps, 2^32 / d in 17 bits.
constexpr uint32_t unr_reciprocal(uint32_t d)
{
    int64_t u = int64_t{unr_table[(d - 0x7FC0) >> 7]} + 0x101;
    int64_t r = (0x2000080 - int64_t{d} * u) >> 8;
    return static_cast<uint32_t>((0x80 + r * u) >> 8);
}

// The reciprocals of all 32768 normalised divisors, so that a projection
// costs one lookup and one product.
constexpr std::array<uint32_t, 0x8000> make_reciprocals()
{
    std::array<uint32_t, 0x8000> table{};
    for (uint32_t i = 0; i < 0x8000; ++i) table[i] = unr_reciprocal(0x8000 + i);
    return table;
}
constexpr std::array<uint32_t, 0x8000> reciprocals = make_reciprocals();

// A 3x3 matrix of s16 elements, row by row.
using matrix = std::array<int32_t, 9>;
using vector3 = std::array<int32_t, 3>;

// The console's matrix registers pack two elements per word, element 0 in the
// low half of the first word.
matrix matrix_at(const uint32_t* gte_ctrl, unsigned first_word)
{
    matrix m{};
    for (unsigned k = 0; k < 9; ++k) {
        uint32_t word = gte_ctrl[first_word + k / 2];
        m[k] = (k & 1) ? high_half(word) : low_half(word);
    }
    return m;
}

class gte_unit {
public:
    gte_unit(uint32_t* data, uint32_t* ctrl, uint32_t instruction)
        : d_(data)
        , c_(ctrl)
        , shift_((instruction & (1u << 19)) ? 12 : 0)
        , lm_((instruction & (1u << 10)) != 0)
    {
    }

    void finish()
    {
        if (flag_ & gte_flag_error_bits) flag_ |= 0x80000000u;
        c_[gte_flag] = flag_;
    }

    // ---- the commands ----

    [[gnu::always_inline]] void rtps() { transform_and_project<1>(); }
    [[gnu::always_inline]] void rtpt() { transform_and_project<3>(); }

    void nclip()
    {
        int64_t sx0 = low_half(d_[gte_sxy0]), sy0 = high_half(d_[gte_sxy0]);
        int64_t sx1 = low_half(d_[gte_sxy1]), sy1 = high_half(d_[gte_sxy1]);
        int64_t sx2 = low_half(d_[gte_sxy2]), sy2 = high_half(d_[gte_sxy2]);
        set_mac0(sx0 * sy1 + sx1 * sy2 + sx2 * sy0 - sx0 * sy2 - sx1 * sy0 - sx2 * sy1);
    }

    void avsz3()
    {
        int64_t sum = int64_t{d_[gte_sz1] & 0xFFFFu} + (d_[gte_sz2] & 0xFFFFu) + (d_[gte_sz3] & 0xFFFFu);
        average_z(low_half(c_[gte_zsf3]) * sum);
    }
    void avsz4()
    {
        int64_t sum = int64_t{d_[gte_sz0] & 0xFFFFu} + (d_[gte_sz1] & 0xFFFFu) + (d_[gte_sz2] & 0xFFFFu) +
            (d_[gte_sz3] & 0xFFFFu);
        average_z(low_half(c_[gte_zsf4]) * sum);
    }

    // Outer product of the rotation matrix's diagonal and IR.
    void op()
    {
        int64_t d1 = low_half(c_[gte_r11r12]), d2 = low_half(c_[gte_r22r23]), d3 = low_half(c_[gte_r33]);
        vector3 ir = ir_vector();
        int64_t terms[3][2] = {{ir[2] * d2, ir[1] * d3}, {ir[0] * d3, ir[2] * d1}, {ir[1] * d1, ir[0] * d2}};
        for (unsigned n = 1; n <= 3; ++n) {
            int64_t acc = accumulate(n, 0, terms[n - 1][0]);
            acc = accumulate(n, acc, -terms[n - 1][1]);
            set_ir(n, set_mac(n, acc), lm_);
        }
    }

    void sqr()
    {
        vector3 ir = ir_vector();
        for (unsigned n = 1; n <= 3; ++n) set_ir(n, set_mac(n, accumulate(n, 0, int64_t{ir[n - 1]} * ir[n - 1])), lm_);
    }

    void gpf()
    {
        vector3 ir = ir_vector();
        int64_t ir0 = low_half(d_[gte_ir0]);
        for (unsigned n = 1; n <= 3; ++n) set_ir(n, set_mac(n, accumulate(n, 0, ir0 * ir[n - 1])), lm_);
        push_colour();
    }

    void gpl()
    {
        vector3 ir = ir_vector();
        int64_t ir0 = low_half(d_[gte_ir0]);
        for (unsigned n = 1; n <= 3; ++n) {
            int64_t base = int64_t{static_cast<int32_t>(d_[gte_mac0 + n])} * (int64_t{1} << shift_);
            int64_t acc = accumulate(n, 0, base);
            acc = accumulate(n, acc, ir0 * ir[n - 1]);
            set_ir(n, set_mac(n, acc), lm_);
        }
        push_colour();
    }

    void mvmva(uint32_t instruction)
    {
        unsigned mx = (instruction >> 17) & 3, v = (instruction >> 15) & 3, cv = (instruction >> 13) & 3;
        matrix m = mvmva_matrix(mx);
        vector3 vec = (v == 3) ? ir_vector() : vertex(v);
        vector3 t{};
        if (cv == 0) t = ctrl_vector(gte_trx);
        if (cv == 1) t = ctrl_vector(gte_rbk);
        if (cv == 2) t = ctrl_vector(gte_rfc);
        for (unsigned n = 1; n <= 3; ++n) {
            const int32_t* row = &m[3 * (n - 1)];
            int64_t acc;
            if (cv == 2) {
                // With the far colour the unit forms FC x 4096 + M1 x V1 and drops it:
                // it leaves only its flags; the result is the other two columns.
                acc = accumulate(n, 0, int64_t{t[n - 1]} * 4096);
                acc = accumulate(n, acc, int64_t{row[0]} * vec[0]);
                clamp_ir(n, shifted(acc), lm_);
                acc = accumulate(n, 0, int64_t{row[1]} * vec[1]);
                acc = accumulate(n, acc, int64_t{row[2]} * vec[2]);
            } else {
                acc = row_sum(n, row, vec, t[n - 1]);
            }
            set_ir(n, set_mac(n, acc), lm_);
        }
    }

    void dpcs() { depth_cue_colour(d_[gte_rgb]); }
    void dpct()
    {
        for (int pass = 0; pass < 3; ++pass) depth_cue_colour(d_[gte_rgb0]);
    }

    void dpcl()
    {
        vector3 ir = ir_vector();
        vector3 c = colour_bytes();
        for (unsigned n = 1; n <= 3; ++n) set_ir(n, interpolate(n, int64_t{c[n - 1]} * ir[n - 1] * 16), lm_);
        push_colour();
    }

    void intpl()
    {
        vector3 ir = ir_vector();
        for (unsigned n = 1; n <= 3; ++n) set_ir(n, interpolate(n, int64_t{ir[n - 1]} * 4096), lm_);
        push_colour();
    }

    void ncs(unsigned v)
    {
        light(v);
        colour();
        push_colour();
    }
    void ncds(unsigned v)
    {
        light(v);
        colour();
        depth_cue_lit();
        push_colour();
    }
    void nccs(unsigned v)
    {
        light(v);
        colour();
        tint();
        push_colour();
    }
    void cdp()
    {
        colour();
        depth_cue_lit();
        push_colour();
    }
    void cc()
    {
        colour();
        tint();
        push_colour();
    }

private:
    // ---- arithmetic building blocks ----

    // One addition into MACn's 44-bit accumulator, with its overflow flags.
    int64_t accumulate(unsigned n, int64_t acc, int64_t term)
    {
        int64_t sum = acc + term;
        if (sum > mac_high) flag_ |= flag_mac_positive(n);
        if (sum < mac_low) flag_ |= flag_mac_negative(n);
        return static_cast<int64_t>(static_cast<uint64_t>(sum) << 20) >> 20;
    }

    // The accumulator shifted by sf x 12, cut to the 32 bits of a MAC register.
    int32_t shifted(int64_t acc) const
    {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(acc >> shift_)));
    }

    int32_t set_mac(unsigned n, int64_t acc)
    {
        int32_t mac = shifted(acc);
        d_[gte_mac0 + n] = static_cast<uint32_t>(mac);
        return mac;
    }

    // IRn's clamp to [0 or -0x8000, 0x7FFF], flagging a clamped value.
    int32_t clamp_ir(unsigned n, int32_t value, bool lm)
    {
        int32_t low = lm ? 0 : -0x8000;
        if (value < low) {
            flag_ |= flag_ir(n);
            return low;
        }
        if (value > 0x7FFF) {
            flag_ |= flag_ir(n);
            return 0x7FFF;
        }
        return value;
    }

    void set_ir(unsigned n, int32_t value, bool lm) { d_[gte_ir0 + n] = static_cast<uint32_t>(clamp_ir(n, value, lm)); }

    // MAC0 from a sum that the unit checks against the 32-bit range.
    int64_t check_mac0(int64_t sum)
    {
        if (sum > INT32_MAX) flag_ |= flag_mac0_positive;
        if (sum < INT32_MIN) flag_ |= flag_mac0_negative;
        return sum;
    }
    void set_mac0(int64_t sum) { d_[gte_mac0] = static_cast<uint32_t>(static_cast<uint64_t>(check_mac0(sum))); }

    // AVSZ3/AVSZ4: OTZ comes from the whole product, MAC0 from its low 32 bits.
    void average_z(int64_t product)
    {
        set_mac0(product);
        d_[gte_otz] = clamp_unsigned16(product >> 12, flag_sz3_otz);
    }

    uint32_t clamp_unsigned16(int64_t value, uint32_t flag)
    {
        if (value < 0) {
            flag_ |= flag;
            return 0;
        }
        if (value > 0xFFFF) {
            flag_ |= flag;
            return 0xFFFF;
        }
        return static_cast<uint32_t>(value);
    }

    // One matrix row times a vector, after the translation term t x 4096.
    // Products of s16 values stay below 2^30, so while |t| is at most
    // 0x7FF00000 no partial sum can leave the 44-bit range and the checks
    // can be skipped.
    int64_t row_sum(unsigned n, const int32_t* row, const vector3& v, int32_t t)
    {
        if (t >= -0x7FF00000 && t <= 0x7FF00000)
            return int64_t{t} * 4096 + int64_t{row[0]} * v[0] + int64_t{row[1]} * v[1] + int64_t{row[2]} * v[2];
        int64_t acc = accumulate(n, 0, int64_t{t} * 4096);
        acc = accumulate(n, acc, int64_t{row[0]} * v[0]);
        acc = accumulate(n, acc, int64_t{row[1]} * v[1]);
        return accumulate(n, acc, int64_t{row[2]} * v[2]);
    }

    // MAC1-3 and IR1-3 = matrix x vector + t.
    void matrix_times(const matrix& m, const vector3& v, const vector3& t)
    {
        for (unsigned n = 1; n <= 3; ++n) set_ir(n, set_mac(n, row_sum(n, &m[3 * (n - 1)], v, t[n - 1])), lm_);
    }

    // ---- operands ----

    vector3 vertex(unsigned v) const { return {low_half(d_[2 * v]), high_half(d_[2 * v]), low_half(d_[2 * v + 1])}; }
    vector3 ir_vector() const { return {low_half(d_[gte_ir1]), low_half(d_[gte_ir2]), low_half(d_[gte_ir3])}; }
    vector3 ctrl_vector(unsigned first) const
    {
        return {
            static_cast<int32_t>(c_[first]), static_cast<int32_t>(c_[first + 1]), static_cast<int32_t>(c_[first + 2])};
    }
    vector3 colour_bytes() const { return colour_bytes_of(d_[gte_rgb]); }
    static vector3 colour_bytes_of(uint32_t rgb)
    {
        return {static_cast<int32_t>(rgb & 0xFF), static_cast<int32_t>((rgb >> 8) & 0xFF),
            static_cast<int32_t>((rgb >> 16) & 0xFF)};
    }

    // MVMVA's matrices; mx = 3 selects no real matrix, and the unit then reads
    // rows made of the red byte, IR0 and two rotation elements.
    matrix mvmva_matrix(unsigned mx) const
    {
        if (mx == 0) return matrix_at(c_, gte_r11r12);
        if (mx == 1) return matrix_at(c_, gte_l11l12);
        if (mx == 2) return matrix_at(c_, gte_lr1lr2);
        int32_t r = static_cast<int32_t>(d_[gte_rgb] & 0xFF) * 16;
        int32_t r13 = low_half(c_[gte_r13r21]);
        int32_t r22 = low_half(c_[gte_r22r23]);
        return {-r, r, low_half(d_[gte_ir0]), r13, r13, r13, r22, r22, r22};
    }

    // ---- colour stages ----

    // RGB0 <- RGB1 <- RGB2 <- (MAC1-3 / 16 clamped to a byte, CODE of RGB).
    void push_colour()
    {
        uint32_t r = colour_byte(static_cast<int32_t>(d_[gte_mac1]) >> 4, flag_colour_r);
        uint32_t g = colour_byte(static_cast<int32_t>(d_[gte_mac2]) >> 4, flag_colour_g);
        uint32_t b = colour_byte(static_cast<int32_t>(d_[gte_mac3]) >> 4, flag_colour_b);
        d_[gte_rgb0] = d_[gte_rgb1];
        d_[gte_rgb1] = d_[gte_rgb2];
        d_[gte_rgb2] = r | (g << 8) | (b << 16) | (d_[gte_rgb] & 0xFF000000u);
    }
    uint32_t colour_byte(int32_t value, uint32_t flag)
    {
        if (value < 0) {
            flag_ |= flag;
            return 0;
        }
        if (value > 0xFF) {
            flag_ |= flag;
            return 0xFF;
        }
        return static_cast<uint32_t>(value);
    }

    // The move from a base value p (in MAC units, before the sf shift) towards the
    // far colour by IR0: t = ((FCn x 4096) - p) >> sf x 12, clamped at -0x8000
    // whatever lm is; MACn = (p + IR0 x t) >> sf x 12. Answers MACn.
    int32_t interpolate(unsigned n, int64_t p)
    {
        int32_t fc = static_cast<int32_t>(c_[gte_rfc + n - 1]);
        int64_t diff;
        if (fc >= -0x7FF00000 && fc <= 0x7FF00000 && p > -(int64_t{1} << 32) && p < (int64_t{1} << 32)) {
            diff = int64_t{fc} * 4096 - p; // cannot leave the 44-bit range
        } else {
            diff = accumulate(n, 0, int64_t{fc} * 4096);
            diff = accumulate(n, diff, -p);
        }
        int32_t t = clamp_ir(n, shifted(diff), false);
        int64_t acc = accumulate(n, 0, p);
        acc = accumulate(n, acc, int64_t{low_half(d_[gte_ir0])} * t);
        return set_mac(n, acc);
    }

    // DPCS and each pass of DPCT: the colour bytes, x 16 in MAC units, moved
    // towards the far colour.
    void depth_cue_colour(uint32_t rgb)
    {
        vector3 c = colour_bytes_of(rgb);
        for (unsigned n = 1; n <= 3; ++n) set_ir(n, interpolate(n, int64_t{c[n - 1]} * 65536), lm_);
        push_colour();
    }

    // The light stage: IR = light matrix x V.
    void light(unsigned v) { matrix_times(light_matrix(), vertex(v), vector3{}); }
    // The colour stage: IR = BK + light colour matrix x IR.
    void colour() { matrix_times(colour_matrix(), ir_vector(), ctrl_vector(gte_rbk)); }

    // The light matrices, unpacked once per command (NCT, NCDT and NCCT use
    // them three times).
    const matrix& light_matrix()
    {
        if (!have_light_) {
            light_ = matrix_at(c_, gte_l11l12);
            have_light_ = true;
        }
        return light_;
    }
    const matrix& colour_matrix()
    {
        if (!have_colour_) {
            colour_ = matrix_at(c_, gte_lr1lr2);
            have_colour_ = true;
        }
        return colour_;
    }
    // NCDS/NCDT/CDP: the lit colour (RGB x IR) moved towards the far colour.
    void depth_cue_lit()
    {
        vector3 ir = ir_vector();
        vector3 c = colour_bytes();
        for (unsigned n = 1; n <= 3; ++n) set_ir(n, interpolate(n, int64_t{c[n - 1]} * ir[n - 1] * 16), lm_);
    }
    // NCCS/NCCT/CC: the lit colour RGB x IR.
    void tint()
    {
        vector3 ir = ir_vector();
        vector3 c = colour_bytes();
        for (unsigned n = 1; n <= 3; ++n)
            set_ir(n, set_mac(n, accumulate(n, 0, int64_t{c[n - 1]} * ir[n - 1] * 16)), lm_);
    }

    // ---- perspective transformation ----

    // The divider: H / SZ3 in 1.16 fixed point, H and SZ3 shifted left until
    // SZ3's top bit is set and H multiplied by the reciprocal, rounded; or
    // 0x1FFFF with flag 17 when H >= 2 x SZ3 (the quotient would not fit).
    uint32_t divide(uint32_t h, uint32_t sz3)
    {
        if (h >= sz3 * 2) {
            flag_ |= flag_divide;
            return 0x1FFFF;
        }
        int z = std::countl_zero(static_cast<uint16_t>(sz3));
        int64_t n = ((int64_t{h} << z) * reciprocals[(sz3 << z) - 0x8000] + 0x8000) >> 16;
        return n > 0x1FFFF ? 0x1FFFF : static_cast<uint32_t>(n);
    }

    // SX2 or SY2: n x IR + offset is checked like MAC0, then its upper half is
    // clamped to the screen range.
    uint32_t project(uint32_t n, int32_t ir, uint32_t offset, uint32_t flag)
    {
        int64_t sum = check_mac0(int64_t{n} * ir + static_cast<int32_t>(offset));
        int64_t s = sum >> 16;
        if (s < -0x400) {
            flag_ |= flag;
            s = -0x400;
        } else if (s > 0x3FF) {
            flag_ |= flag;
            s = 0x3FF;
        }
        return static_cast<uint32_t>(s) & 0xFFFFu;
    }

    // The control registers of a perspective transformation, read once per
    // command.
    struct rtp_operands {
        explicit rtp_operands(const uint32_t* c)
            : rt(matrix_at(c, gte_r11r12))
            , tr{static_cast<int32_t>(c[gte_trx]), static_cast<int32_t>(c[gte_try]), static_cast<int32_t>(c[gte_trz])}
            , h(c[gte_h] & 0xFFFFu)
            , ofx(c[gte_ofx])
            , ofy(c[gte_ofy])
            , dqa(low_half(c[gte_dqa]))
            , dqb(static_cast<int32_t>(c[gte_dqb]))
        {
        }
        matrix rt;
        vector3 tr;
        uint32_t h, ofx, ofy;
        int32_t dqa, dqb;
    };

    // RTPS (V0) and RTPT (V0, V1, V2): each vertex is transformed, its depth
    // pushed onto the SZ FIFO, divided into H and projected onto the SXY FIFO;
    // the depth cue (MAC0, IR0) comes from the last vertex only. The FIFOs stay
    // in locals until the end.
    template <unsigned count> [[gnu::always_inline]] void transform_and_project()
    {
        const rtp_operands k(c_);
        uint32_t sz0 = d_[gte_sz0], sz1 = d_[gte_sz1], sz2 = d_[gte_sz2], sz3 = d_[gte_sz3];
        uint32_t sxy0 = d_[gte_sxy0], sxy1 = d_[gte_sxy1], sxy2 = d_[gte_sxy2];
        int32_t mac[3] = {}, ir[3] = {};
        uint32_t n = 0;
#pragma GCC unroll 3
        for (unsigned v = 0; v < count; ++v) {
            vector3 vec = vertex(v);
            int64_t acc[3];
            for (unsigned i = 0; i < 3; ++i) {
                acc[i] = row_sum(i + 1, &k.rt[3 * i], vec, k.tr[i]);
                mac[i] = shifted(acc[i]);
            }
            ir[0] = clamp_ir(1, mac[0], lm_);
            ir[1] = clamp_ir(2, mac[1], lm_);
            if (shift_ == 12) {
                ir[2] = clamp_ir(3, mac[2], lm_);
            } else {
                // Unshifted, IR3 is still clamped from MAC3, but its flag reflects
                // the depth MAC3 >> 12.
                int32_t low = lm_ ? 0 : -0x8000;
                ir[2] = mac[2] < low ? low : (mac[2] > 0x7FFF ? 0x7FFF : mac[2]);
                int32_t depth = mac[2] >> 12;
                if (depth < -0x8000 || depth > 0x7FFF) flag_ |= flag_ir(3);
            }

            // The depth is the sum >> 12 whatever sf is.
            sz0 = sz1;
            sz1 = sz2;
            sz2 = sz3;
            sz3 = clamp_unsigned16(acc[2] >> 12, flag_sz3_otz);

            n = divide(k.h, sz3);
            uint32_t sx = project(n, ir[0], k.ofx, flag_sx2);
            uint32_t sy = project(n, ir[1], k.ofy, flag_sy2);
            sxy0 = sxy1;
            sxy1 = sxy2;
            sxy2 = sx | (sy << 16);
        }
        for (unsigned i = 0; i < 3; ++i) {
            d_[gte_mac1 + i] = static_cast<uint32_t>(mac[i]);
            d_[gte_ir1 + i] = static_cast<uint32_t>(ir[i]);
        }
        d_[gte_sz0] = sz0;
        d_[gte_sz1] = sz1;
        d_[gte_sz2] = sz2;
        d_[gte_sz3] = sz3;
        d_[gte_sxy0] = sxy0;
        d_[gte_sxy1] = sxy1;
        d_[gte_sxy2] = sxy2;
        d_[gte_sxyp] = sxy2;

        int64_t sum = check_mac0(int64_t{n} * k.dqa + k.dqb);
        d_[gte_mac0] = static_cast<uint32_t>(static_cast<uint64_t>(sum));
        int64_t ir0 = sum >> 12;
        if (ir0 < 0) {
            flag_ |= flag_ir0;
            ir0 = 0;
        } else if (ir0 > 0x1000) {
            flag_ |= flag_ir0;
            ir0 = 0x1000;
        }
        d_[gte_ir0] = static_cast<uint32_t>(ir0);
    }

    uint32_t* __restrict d_;
    uint32_t* __restrict c_;
    unsigned shift_;
    bool lm_;
    uint32_t flag_ = 0;
    matrix light_{}, colour_{};
    bool have_light_ = false, have_colour_ = false;
};

} // namespace

[[gnu::flatten]] void gte_command(uint32_t* gte_data, uint32_t* gte_ctrl, uint32_t instruction)
{
    gte_unit gte(gte_data, gte_ctrl, instruction);
    switch (instruction & 0x3F) {
    case 0x01:
        gte.rtps();
        break;
    case 0x06:
        gte.nclip();
        break;
    case 0x0C:
        gte.op();
        break;
    case 0x10:
        gte.dpcs();
        break;
    case 0x11:
        gte.intpl();
        break;
    case 0x12:
        gte.mvmva(instruction);
        break;
    case 0x13:
        gte.ncds(0);
        break;
    case 0x14:
        gte.cdp();
        break;
    case 0x16:
        gte.ncds(0);
        gte.ncds(1);
        gte.ncds(2);
        break;
    case 0x1B:
        gte.nccs(0);
        break;
    case 0x1C:
        gte.cc();
        break;
    case 0x1E:
        gte.ncs(0);
        break;
    case 0x20:
        gte.ncs(0);
        gte.ncs(1);
        gte.ncs(2);
        break;
    case 0x28:
        gte.sqr();
        break;
    case 0x29:
        gte.dpcl();
        break;
    case 0x2A:
        gte.dpct();
        break;
    case 0x2D:
        gte.avsz3();
        break;
    case 0x2E:
        gte.avsz4();
        break;
    case 0x30:
        gte.rtpt();
        break;
    case 0x3D:
        gte.gpf();
        break;
    case 0x3E:
        gte.gpl();
        break;
    case 0x3F:
        gte.nccs(0);
        gte.nccs(1);
        gte.nccs(2);
        break;
    default:
        return; // no command: registers and FLAG stay as they are
    }
    gte.finish();
}
