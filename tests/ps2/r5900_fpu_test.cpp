// The FPU with the console's rounding and control registers, and the scope of
// its host rounding mode.
#include "ps2/ee_test_machine.h"
#include "ps2/vu/vu.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

using namespace ee_asm;

namespace {

constexpr uint32_t code_at = 0x80001000;

// Builds a COP1 arithmetic word. The format picks the operand type, 16 for single and 20 for a
// 32-bit integer, and fn fills the low six bits.
constexpr uint32_t cop1(uint32_t fmt, uint32_t ft, uint32_t fs, uint32_t fd, uint32_t fn)
{
    return 0x44000000 | fmt << 21 | ft << 16 | fs << 11 | fd << 6 | fn;
}
// fd = f3, fs = f1, ft = f2.
constexpr uint32_t s_op(uint32_t fn) { return cop1(16, 2, 1, 3, fn); }
// Same registers as s_op but with the integer format. It is used for cvt.s.w, where f1 holds an
// integer's bits and not a float's.
constexpr uint32_t w_op(uint32_t fn) { return cop1(20, 2, 1, 3, fn); }
// The four moves share one layout, with the general register in rt and the FPU register in fs, and
// differ only in bits 21-25: 0, 2, 4 and 6. The "to" moves therefore also name their source first.
constexpr uint32_t mfc1(uint32_t rt, uint32_t fs) { return 0x44000000 | rt << 16 | fs << 11; }
constexpr uint32_t cfc1(uint32_t rt, uint32_t fs) { return 0x44400000 | rt << 16 | fs << 11; }
constexpr uint32_t mtc1(uint32_t rt, uint32_t fs) { return 0x44800000 | rt << 16 | fs << 11; }
constexpr uint32_t ctc1(uint32_t rt, uint32_t fs) { return 0x44C00000 | rt << 16 | fs << 11; }
// Bit 0 of kind is the C flag value that takes the branch, and bit 1 makes it a likely branch. The
// offset counts words from the delay slot, and the mask keeps a negative one out of the kind
// field.
constexpr uint32_t bc1(uint32_t kind, uint32_t offset) { return 0x45000000 | kind << 16 | (offset & 0xFFFF); }

namespace fn {
// These are the low six bits of a word in either format. cvt_s is meant for w_op, the others for
// s_op or a direct cop1 call.
constexpr uint32_t add = 0, sub = 1, mul = 2, div = 3, sqrt = 4, abs = 5, mov = 6, neg = 7, rsqrt = 22, adda = 24,
                   suba = 25, mula = 26, madd = 28, msub = 29, madda = 30, msuba = 31, cvt_w = 36, max = 40,
                   min = 41, c_f = 48, c_eq = 50, c_lt = 52, c_le = 54, cvt_s = 32;
}

// Bit patterns of the floats, since registers are set and compared as raw words and never as host
// floats.
constexpr uint32_t one = 0x3F800000, two = 0x40000000, three = 0x40400000, ten = 0x41200000;

// One instruction with its inputs and both possible outputs. f3 is cleared and ACC is loaded
// before the run, so an instruction that writes only ACC expects fd 0, and one that writes only f3
// expects ACC unchanged. For example, madd of 2, 3 and ACC 10 gives 16 in f3 and leaves 10 in ACC,
// while madda leaves f3 at 0 and puts 16 in ACC.
struct fpu_case {
    const char* name;
    uint32_t word;
    uint32_t fs, ft, acc;
    uint32_t fd, acc_after; // expected f3 and ACC
};

// Rounding toward zero differs from rounding to nearest in every arithmetic
// case below that has an inexact result.
const fpu_case arithmetic_cases[] = {
    {"add truncates", s_op(fn::add), one, 0x33C00000, 0, one, 0},
    {"sub truncates a tie", s_op(fn::sub), one, 0x33000000, 0, 0x3F7FFFFF, 0},
    {"mul truncates a tie", s_op(fn::mul), 0x3FC00000, 0x3F800001, 0, 0x3FC00001, 0},
    {"div truncates", s_op(fn::div), one, three, 0, 0x3EAAAAAA, 0},
    {"div by 0 gives an infinity", s_op(fn::div), one, 0, 0, 0x7F800000, 0},
    {"sqrt rounds to nearest", s_op(fn::sqrt), 0x3FFFFFFF, 0, 0, 0x3FB504F3, 0},
    {"sqrt of -4 gives a NaN", s_op(fn::sqrt), 0xC0800000, 0, 0, 0xFFC00000, 0},
    {"rsqrt", s_op(fn::rsqrt), 0x41000000, 0x40800000, 0, 0x40800000, 0},
    {"rsqrt truncates", s_op(fn::rsqrt), one, 0x41100000, 0, 0x3EAAAAAA, 0},
    {"abs clears the sign bit only", s_op(fn::abs), 0xFF800001, 0, 0, 0x7F800001, 0},
    {"neg of -0", s_op(fn::neg), 0x80000000, 0, 0, 0, 0},
    {"mov copies the bits", s_op(fn::mov), 0x7FC01234, 0, 0, 0x7FC01234, 0},
    {"adda", s_op(fn::adda), three, one, 0, 0, 0x40800000},
    {"suba truncates", s_op(fn::suba), one, 0x33000000, 0, 0, 0x3F7FFFFF},
    {"mula", s_op(fn::mula), three, two, 0, 0, 0x40C00000},
    {"madd", s_op(fn::madd), two, three, ten, 0x41800000, ten},
    {"msub", s_op(fn::msub), two, three, ten, 0x40800000, ten},
    {"madda", s_op(fn::madda), two, three, ten, 0, 0x41800000},
    {"msuba", s_op(fn::msuba), two, three, ten, 0, 0x40800000},
    {"madd rounds the exact sum toward zero", s_op(fn::madd), 0x3F800001, 0x33800000, one, one, one},
    {"cvt.s.w truncates", w_op(fn::cvt_s), 0x7FFFFFFF, 0, 0, 0x4EFFFFFF, 0},
    {"cvt.s.w of a negative", w_op(fn::cvt_s), 0xCEFFFFFF, 0, 0, 0xCE440000, 0},
    {"cvt.w.s of 2.9", s_op(fn::cvt_w), 0x4039999A, 0, 0, 2, 0},
    {"cvt.w.s of -2.9", s_op(fn::cvt_w), 0xC039999A, 0, 0, 0xFFFFFFFE, 0},
    {"cvt.w.s of 2^31 saturates", s_op(fn::cvt_w), 0x4F000000, 0, 0, 0x7FFFFFFF, 0},
    {"cvt.w.s of 3e9 saturates", s_op(fn::cvt_w), 0x4F32D05E, 0, 0, 0x7FFFFFFF, 0},
    {"cvt.w.s of -2^31", s_op(fn::cvt_w), 0xCF000000, 0, 0, 0x80000000, 0},
    {"cvt.w.s of -inf", s_op(fn::cvt_w), 0xFF800000, 0, 0, 0x80000000, 0},
    {"cvt.w.s of a NaN by its sign", s_op(fn::cvt_w), 0x7FC00000, 0, 0, 0x7FFFFFFF, 0},
    {"max of +0 and -0", s_op(fn::max), 0, 0x80000000, 0, 0, 0},
    {"min of -0 and +0", s_op(fn::min), 0x80000000, 0, 0, 0x80000000, 0},
    {"max by sign and magnitude", s_op(fn::max), 0x7FFFFFFF, 0xFFFFFFFF, 0, 0x7FFFFFFF, 0},
    {"min of two negatives", s_op(fn::min), 0xBF800000, 0xC0000000, 0, 0xC0000000, 0},
    {"max of 1 and -1", s_op(fn::max), one, 0xBF800000, 0, one, 0},
};

struct fpu_rig {
    ee_test_machine m;
    r5900_registers& r() { return m.cpu->regs; }
    // Runs words from code_at to the breakpoint word after them.
    void run(std::vector<uint32_t> code)
    {
        // A taken branch in the compare test lands exactly here, at code_at + 12 after three words
        // of code.
        code.push_back(stop);
        code.push_back(stop);
        m.program(code_at, code);
        // A failed ASSERT_TRUE leaves only run(), not the test that called it, so the caller's
        // checks still execute and report as well.
        ASSERT_TRUE(m.run_to_stop(code_at));
    }
    uint32_t& f(int i) { return r().fpr[i].value; }
    // Bit 23 of FCR31 is the C flag that compares write and bc1 tests.
    bool c() { return r().fcr[31] & (1u << 23); }
};

} // namespace

// Runs the whole table once for each RM value and expects the same results. In "sub truncates a
// tie", 1 - 2^-25 lies halfway between 0x3F7FFFFF and 1.0: rounding to nearest even would give
// 1.0, truncation gives 0x3F7FFFFF. In the last madd the product is just over half a unit in the
// last place, so nearest would give 0x3F800001 and truncation gives 1.0.
TEST(r5900_fpu, arithmetic_round_toward_zero_whatever_rm_says)
{
    fpu_rig t;
    for (uint32_t rm : {0u, 1u, 2u, 3u}) {
        t.m.gpr(5) = rm;
        // FCR31 is written by a program of its own and keeps its value over the runs below, which
        // replace only the code.
        t.run({ctc1(5, 31)});
        for (const fpu_case& k : arithmetic_cases) {
            SCOPED_TRACE(k.name);
            t.f(1) = k.fs;
            t.f(2) = k.ft;
            t.f(3) = 0;
            t.r().acc.value = k.acc;
            t.run({k.word});
            EXPECT_EQ(t.f(3), k.fd) << std::hex << t.f(3);
            EXPECT_EQ(t.r().acc.value, k.acc_after) << std::hex << t.r().acc.value;
        }
    }
}

TEST(r5900_fpu, compare_and_branch)
{
    struct compare_case {
        const char* name;
        uint32_t fn, fs, ft;
        bool c;
    } cases[] = {
        {"c.lt 1 < 2", fn::c_lt, one, two, true},
        {"c.lt 2 < 1", fn::c_lt, two, one, false},
        {"c.le 1 <= 1", fn::c_le, one, one, true},
        {"c.le with a NaN", fn::c_le, 0x7FC00000, one, false},
        {"c.eq 0 and -0", fn::c_eq, 0, 0x80000000, true},
        {"c.eq 1 and 2", fn::c_eq, one, two, false},
        {"c.f", fn::c_f, one, one, false},
    };
    fpu_rig t;
    for (const compare_case& k : cases) {
        SCOPED_TRACE(k.name);
        t.f(1) = k.fs;
        t.f(2) = k.ft;
        t.r().fcr[31] ^= 1u << 23;
        t.run({cop1(16, 2, 1, 0, k.fn)});
        EXPECT_EQ(t.c(), k.c);
    }

    // The branch to code_at + 12 skips the word that sets r2 to 1; the
    // likely forms skip their delay slot (r3 = 7) when not taken.
    struct branch_case {
        // A branch is taken when c equals bit 0 of kind. The eight rows cover every kind with the
        // flag both ways.
        uint32_t kind;
        bool c, taken;
    } branches[] = {{0, false, true}, {0, true, false}, {1, true, true}, {1, false, false},
                    {2, false, true}, {2, true, false}, {3, true, true}, {3, false, false}};
    for (const branch_case& k : branches) {
        // Gives each row its own number from 0 to 7 in a failure message: kind 3 with C set shows
        // as 7.
        SCOPED_TRACE(k.kind * 2 + k.c);
        t.m.gpr(2) = t.m.gpr(3) = 0;
        // The two values differ only in bit 23, the C flag. Bits 0 and 24 are given as set, as
        // FCR31 holds them after reset.
        t.r().fcr[31] = k.c ? 0x01800001 : 0x01000001;
        t.run({bc1(k.kind, 2), i(9, 0, 3, 7), i(9, 0, 2, 1)});
        EXPECT_EQ(t.m.gpr(2), k.taken ? 0u : 1u);
        // The condition groups as (taken or kind below 2): the delay slot runs for a plain branch
        // either way, and for a likely one only when it is taken.
        EXPECT_EQ(t.m.gpr(3), k.taken || k.kind < 2 ? 7u : 0u);
    }
}

TEST(r5900_fpu, control_registers_and_moves)
{
    fpu_rig t;
    EXPECT_EQ(t.r().fcr[31], 0x01000001u) << "after reset";
    t.m.gpr(5) = 0xFFFFFFFF;
    // Writes all ones to both registers, then reads them back. FCR31 keeps only the bits of
    // 0x0183C079, so bit 1 stays clear even though RM was written as 3, and FCR0 ignores the
    // write. Numbers 5 and 20 aren't registers of their own here: 5 reads as FCR0 and 20 as FCR31.
    t.run({ctc1(5, 31), ctc1(5, 0), cfc1(6, 31), cfc1(7, 0), cfc1(8, 5), cfc1(9, 20)});
    EXPECT_EQ(t.m.gpr(6), 0x0183C079u);
    EXPECT_EQ(t.m.gpr(7), 0x2E30u);
    EXPECT_EQ(t.m.gpr(8), 0x2E30u);
    EXPECT_EQ(t.m.gpr(9), 0x0183C079u);
    t.m.gpr(5) = 0;
    t.run({ctc1(5, 31), cfc1(6, 31)});
    EXPECT_EQ(t.m.gpr(6), 0x01000001u) << "bits 0 and 24 stay set";

    // The upper half is there to be lost: mtc1 takes only the low word, so the value read back
    // must carry copies of bit 31 instead of 0x12345678.
    t.m.gpr(5) = 0x12345678BF800000;
    t.run({mtc1(5, 4), mfc1(6, 4)});
    EXPECT_EQ(t.f(4), 0xBF800000u);
    EXPECT_EQ(t.m.gpr(6), 0xFFFFFFFFBF800000u) << "mfc1 sign-extends";

    t.m.gpr(1) = 0x80000100;
    t.f(7) = 0x40490FDB;
    // Stores f7 at 0x108 and loads it into f8. The last load is from 0x10A, which isn't a multiple
    // of 4.
    t.run({i(57, 1, 7, 8), i(49, 1, 8, 8), i(49, 1, 9, 10)});
    EXPECT_EQ(t.m.ram32(0x108), 0x40490FDBu) << "swc1";
    EXPECT_EQ(t.f(8), 0x40490FDBu) << "lwc1";
    EXPECT_EQ(t.f(9), 0u) << "a misaligned lwc1 reads 0";
}

// The rounding mode belongs to the FPU's instructions: a loaded state whose
// FCR31 names another mode changes nothing, the host's mode is the same
// after the FPU ran, and a VU addition in the same program still overflows.
TEST(r5900_fpu, rounding_mode_stays_with_the_fpu)
{
    fpu_rig t;
    // The state is a plain image of r5900_registers, so the block needs its full size and a field
    // can be patched at its offsetof.
    std::vector<uint8_t> block(sizeof(r5900_registers));
    r5900_save_registers(*t.m.cpu, block.data());
    uint32_t foreign = 0x00800000; // RM 0, bits 0 and 24 clear
    std::memcpy(block.data() + offsetof(r5900_registers, fcr) + 31 * 4, &foreign, 4);
    r5900_load_registers(*t.m.cpu, block.data());
    // Loading forces the fixed bits: RM becomes 1 and bit 24 is set, while the C flag in bit 23
    // comes through from the block.
    EXPECT_EQ(t.r().fcr[31], 0x01800001u);

    std::vector<uint8_t> vu_block(8192);
    struct : vu_host {
        void xgkick(const uint8_t*, const uint8_t*, const uint8_t*) override {}
        uint32_t xtop() override { return 0; }
        uint32_t xitop() override { return 0; }
        void vu_interrupt() override {}
        void vif_vu_stopped() override {}
    } host;
    // The VU keeps working on vu_block and host during the run, so both are declared before it and
    // outlive it.
    vu vu0(vu_block.data(), 8192, "vu0", &host);
    t.m.cpu->vu0 = &vu0;
    vu0.regs.vf[2][0] = vu0.regs.vf[3][0] = 0x7F61B1E6; // 3e38

    // MXCSR holds sticky exception flags as well as the rounding bits, so an inexact flag left
    // over from the FPU's addition would fail the comparison too.
    unsigned before = _mm_getcsr();
    t.f(1) = one;
    t.f(2) = 0x33C00000;
    t.m.gpr(5) = 1;
    // The order is the point: the VU addition comes right after an FPU instruction that truncates.
    // 1 + 1.5 * 2^-24 is 1.0 when truncated but 0x3F800001 when rounded to nearest.
    t.run({ctc1(5, 31), s_op(fn::add), 0x4B031068 /* vadd.x vf1, vf2, vf3 */});
    EXPECT_EQ(_mm_getcsr(), before);
    EXPECT_EQ(t.f(3), one);
    EXPECT_EQ(vu0.regs.vf[1][0], 0x7F7FFFFFu) << "the overflow is clamped";
    // Rounding toward zero would by itself turn 3e38 + 3e38 into 0x7F7FFFFF, so the value alone
    // can't tell the modes apart. The overflow flag is checked for that reason.
    EXPECT_TRUE(vu0.regs.ctrl[vu_slot::status] & vu_status::o);
}
