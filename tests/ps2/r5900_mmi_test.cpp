// The multimedia instructions as tables of 128-bit cases: rs in r1, rt in
// r2, rd r3, HI and LO preset; every field of the result checked.
#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

#include <optional>

using namespace ee_asm;

namespace {

// Each program is written to this one address over the one before, so a shorter program leaves old
// words behind its own stop word.
constexpr uint32_t code_at = 0x80001000;

// Words w3:w2:w1:w0, as the instruction set's manual writes them.
constexpr r5900_quad Q(uint32_t w3, uint32_t w2, uint32_t w1, uint32_t w0)
{
    // The casts come before the shifts because shifting a 32-bit value by 32 is undefined. The low
    // half is the first member and the high half the second, so Q(4, 3, 2, 1) gives lo =
    // 0x0000000200000001 and hi = 0x0000000400000003.
    return {uint64_t(w1) << 32 | w0, uint64_t(w3) << 32 | w2};
}

// Builds an instruction word of the multimedia opcode. No field is masked, so registers and sa
// must stay below 32 and fn below 64, or they spill into the neighbouring field. For example
// mmi(8, 1, 2, 3, 24) is 0x70221E08.
constexpr uint32_t mmi(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0)
{
    return 0x70000000 | rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
// rd = r3, rs = r1, rt = r2.
constexpr uint32_t mmi0(uint32_t row) { return mmi(8, 1, 2, 3, row); }
// The four families differ only in fn. The row selects the instruction and takes the place of the
// shift amount, which is why the immediate shifts in the tables call mmi directly.
constexpr uint32_t mmi1(uint32_t row) { return mmi(40, 1, 2, 3, row); }
constexpr uint32_t mmi2(uint32_t row) { return mmi(9, 1, 2, 3, row); }
constexpr uint32_t mmi3(uint32_t row) { return mmi(41, 1, 2, 3, row); }
// The source fields are 0 because the result comes from HI and LO alone; the row picks the format.
constexpr uint32_t pmfhl(uint32_t row) { return mmi(48, 0, 0, 3, row); }
// With rs = 0 the immediate alone sets the amount, since register 0 reads as 0.
constexpr uint32_t mtsab(uint32_t rs, uint32_t imm) { return regimm(24, rs, imm); }
constexpr uint32_t mtsah(uint32_t rs, uint32_t imm) { return regimm(25, rs, imm); }
constexpr uint32_t mtsa(uint32_t rs) { return r(41, rs, 0, 0); }
constexpr uint32_t mfsa(uint32_t rd) { return r(40, 0, 0, rd); }
constexpr uint32_t qfsrv = mmi1(27);

// All four words differ from each other and are not 0, so a case shows which parts of rd an
// instruction left alone. The scalar forms write the lower doubleword only and must keep DDDDDDDD
// CCCCCCCC.
constexpr r5900_quad rd_start = Q(0xDDDDDDDD, 0xCCCCCCCC, 0xBBBBBBBB, 0xAAAAAAAA);
constexpr r5900_quad hi_start = Q(0x23456789, 0xabcdef01, 0x01234567, 0x89abcdef);
constexpr r5900_quad lo_start = Q(0x456789ab, 0xcdef0123, 0x12345678, 0x9abcdef0);

// The rows are filled by position: name, code, rs, rt, then the expected rd, HI and LO, then the
// HI and LO to start from. Moving a field here silently changes the meaning of the rows, since
// many neighbours share a type.
struct mmi_case {
    const char* name;
    std::vector<uint32_t> code;
    r5900_quad rs, rt;
    // An empty optional means that the register is not compared; it does not mean 0. Rows write {}
    // here to skip a check, or to get past hi and lo to the starting values.
    std::optional<r5900_quad> rd, hi = {}, lo = {};
    r5900_quad hi_before = hi_start, lo_before = lo_start;
};

// Fixed-width hex makes two texts equal exactly when the quads are equal, and a failed check
// prints words in the order Q takes them.
std::string text(const r5900_quad& q)
{
    // Four words of 8 digits, three spaces and the terminator need 36 bytes.
    char s[40];
    std::snprintf(s, sizeof s, "%08x %08x %08x %08x", uint32_t(q.hi >> 32), uint32_t(q.hi), uint32_t(q.lo >> 32),
                  uint32_t(q.lo));
    return s;
}

// Runs each row on one shared machine. Registers 1 to 3, HI, LO and SA are set again for every
// row, but other registers carry over, so a row that uses another one, such as r4, must load it in
// its own code.
void run_table(const std::vector<mmi_case>& cases)
{
    ee_test_machine m;
    // Inside this function r means the registers and hides the encoder function of the same name.
    r5900_registers& r = m.cpu->regs;
    for (const mmi_case& k : cases) {
        SCOPED_TRACE(k.name);
        r.gpr[1] = k.rs;
        r.gpr[2] = k.rt;
        r.gpr[3] = rd_start;
        r.hi = k.hi_before;
        r.lo = k.lo_before;
        // Without this a funnel shift could pass or fail on the amount left by the row before.
        r.sa = 0;
        std::vector<uint32_t> code = k.code;
        // The rows hold only the instructions under test; run_to_stop needs this word to end the
        // run.
        code.push_back(stop);
        m.program(code_at, code);
        // A failure here returns from run_table and skips the remaining rows, because the
        // registers would mean nothing. The EXPECT checks below let the table go on.
        ASSERT_TRUE(m.run_to_stop(code_at));
        if (k.rd) {
            EXPECT_EQ(text(r.gpr[3]), text(*k.rd)) << "rd";
        }
        if (k.hi) {
            EXPECT_EQ(text(r.hi), text(*k.hi)) << "hi";
        }
        if (k.lo) {
            EXPECT_EQ(text(r.lo), text(*k.lo)) << "lo";
        }
        // A row whose code writes r1 would fail here, so helper values go in r4.
        EXPECT_EQ(text(r.gpr[1]), text(k.rs)) << "rs is a source only";
    }
}

} // namespace

// Each row has lanes that tell signed from unsigned handling, or saturating from wrapping. In
// paddsb, 0x70 + 0x20 = 0x90 is clamped to 0x7F, while 0x90 + 0x90 is -224 and is clamped to 0x80.
// An unsigned pminh would give 0x7FFF0001 instead of 0x8000FFFF. Comparisons give a lane of all
// ones or all zeros, so in pceqb the zero bytes of the unused words match and read FF. The
// absolute values take their operand from rt, so rs is 0 there.
TEST(r5900_mmi, lanes_saturation_and_comparisons)
{
    run_table({
        {"paddsb: 70+20, 10+20, 90+90", {mmi0(24)}, Q(0, 0, 0, 0x00901070), Q(0, 0, 0, 0x00902020),
         Q(0, 0, 0, 0x0080307F)},
        {"psubsh saturates both ways", {mmi0(21)}, Q(0, 0, 0, 0x80007FFF), Q(0, 0, 0, 0x0001FFFF),
         Q(0, 0, 0, 0x80007FFF)},
        {"paddsw", {mmi0(16)}, Q(0x7FFFFFFF, 0x80000000, 1, 5), Q(1, 0xFFFFFFFF, 2, 6), Q(0x7FFFFFFF, 0x80000000, 3, 11)},
        {"paddub saturates at ff", {mmi1(24)}, Q(0, 0, 0, 0x01FF80F0), Q(0, 0, 0, 0x01018020), Q(0, 0, 0, 0x02FFFFFF)},
        {"psubuw saturates at 0", {mmi1(17)}, Q(0, 0, 5, 1), Q(0, 0, 2, 2), Q(0, 0, 3, 0)},
        {"paddw wraps", {mmi0(0)}, Q(0, 0, 0, 0xFFFFFFFF), Q(0, 0, 0, 2), Q(0, 0, 0, 1)},
        {"padsbh: low halves subtract, high halves add", {mmi1(4)}, Q(0, 5, 0, 5), Q(0, 3, 0, 3),
         Q(0, 8, 0, 2)},
        {"pcgtw: -1 is not greater than 1", {mmi0(2)}, Q(0, 0, 2, 0xFFFFFFFF), Q(0, 0, 1, 1),
         Q(0, 0, 0xFFFFFFFF, 0)},
        {"pceqb", {mmi1(10)}, Q(0, 0, 0, 0x01020304), Q(0, 0, 0, 0x01FF0304), Q(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF00FFFF)},
        {"pmaxw is signed", {mmi0(3)}, Q(5, 0x80000000, 0, 0xFFFFFFFF), Q(3, 0x7FFFFFFF, 0, 1),
         Q(5, 0x7FFFFFFF, 0, 1)},
        {"pminh is signed", {mmi1(7)}, Q(0, 0, 0, 0x8000FFFF), Q(0, 0, 0, 0x7FFF0001), Q(0, 0, 0, 0x8000FFFF)},
        {"pabsw: -2^31 gives 2^31 - 1", {mmi1(1)}, Q(0, 0, 0, 0), Q(0x80000000, 0xFFFFFFFF, 5, 0x80000001),
         Q(0x7FFFFFFF, 1, 5, 0x7FFFFFFF)},
        {"pabsh", {mmi1(5)}, Q(0, 0, 0, 0), Q(0, 0, 0, 0x8000FFFF), Q(0, 0, 0, 0x7FFF0001)},
        {"pnor", {mmi3(19)}, Q(0, 0xF0F0F0F0, 0, 0), Q(0, 0x0F0F0F0F, 0, 1), Q(0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFE)},
    });
}

// Immediate shifts take the amount from the instruction; psllh has 9 in rs to show that it is
// ignored. The variable shifts work on words 0 and 2 only, use the low five bits of the rs word
// and sign-extend to 64 bits: psrlvw by 0x12345678 shifts by 24 and leaves 0xFF. plzcw counts the
// leading bits equal to the sign bit, less the sign bit itself: 0x00007FFF has 17 leading zeros
// and gives 16, and 0x80000000 gives 0.
TEST(r5900_mmi, shifts_and_leading_bits)
{
    run_table({
        {"psllh by 3 shifts rt", {mmi(52, 1, 2, 3, 3)}, Q(9, 9, 9, 9), Q(0, 0, 0x7FFF, 0xFFFF0001),
         Q(0, 0, 0xFFF8, 0xFFF80008)},
        {"psrah", {mmi(55, 0, 2, 3, 4)}, Q(0, 0, 0, 0), Q(0, 0, 0, 0x80000100), Q(0, 0, 0, 0xF8000010)},
        {"psrlw", {mmi(62, 0, 2, 3, 31)}, Q(0, 0, 0, 0), Q(0x80000000, 0, 0, 0xFFFFFFFF), Q(1, 0, 0, 1)},
        {"psllvw sign-extends each result", {mmi2(2)}, Q(0, 1, 0, 0x80000000), Q(0, 0x40000000, 7, 0xFFFFFFFF),
         Q(0xFFFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF)},
        {"psrlvw by 1", {mmi2(3)}, Q(0, 0x12345678, 0, 1), Q(0, 0xFFFFFFFF, 0, 0xFFFFFFFF),
         Q(0, 0xFF, 0, 0x7FFFFFFF)},
        {"psravw", {mmi3(3)}, Q(0, 4, 0, 31), Q(0, 0x80000000, 0, 0x7FFFFFFF), Q(0xFFFFFFFF, 0xF8000000, 0, 0)},
        {"plzcw keeps rd's upper doubleword", {mmi(4, 1, 0, 3)}, Q(0, 0, 0, 0x00007FFF), Q(0, 0, 0, 0),
         Q(0xDDDDDDDD, 0xCCCCCCCC, 31, 16)},
        {"plzcw of -1 and 0x80000000", {mmi(4, 1, 0, 3)}, Q(0, 0, 0x80000000, 0xFFFFFFFF), Q(0, 0, 0, 0),
         Q(0xDDDDDDDD, 0xCCCCCCCC, 0, 31)},
    });
}

// SA counts bytes: MTSAB takes (rs ^ imm) & 15, MTSAH twice (rs ^ imm) & 7.
TEST(r5900_mmi, funnel_shift_and_sa)
{
    const r5900_quad x = Q(0xdeadbeef, 0x11223344, 0x9abcdef0, 0x12345678);
    const r5900_quad y = Q(0x1337c0de, 0xffffffff, 0x12121212, 0xaabbccdd);
    // qfsrv shifts the 256 bits of rs:rt right by SA bytes and keeps the low 128. By 1, the last
    // byte of x, 78, enters at the top and the dd of y drops out. With x as both sources the shift
    // becomes a rotation.
    run_table({
        {"mtsab 1 then qfsrv", {mtsab(0, 1), qfsrv}, x, y, Q(0x781337c0, 0xdeffffff, 0xff121212, 0x12aabbcc)},
        {"mtsa 1 then qfsrv of x with itself", {i(9, 0, 4, 1), mtsa(4), mmi(40, 1, 1, 3, 27)}, x, y,
         Q(0x78deadbe, 0xef112233, 0x449abcde, 0xf0123456)},
        {"sa 0 copies rt", {mtsab(0, 0), qfsrv}, x, y, y},
        {"sa 8 moves whole words", {mtsab(0, 8), qfsrv}, x, y, Q(0x9abcdef0, 0x12345678, 0x1337c0de, 0xffffffff)},
        {"mtsab 0x12345679 gives 9 bytes", {i(15, 0, 4, 0x1234), i(13, 4, 4, 0x5679), mtsab(4, 0), qfsrv}, x, y,
         Q(0x449abcde, 0xf0123456, 0x781337c0, 0xdeffffff)},
    });
}

// Reads SA back through mfsa instead of through a shift. With rs = 4 and immediate 1 the exclusive
// or is 5, which mtsab keeps as 5 and mtsah doubles to 10. SA is not cleared between cases, so the
// cases that expect 0 follow one that left another value, and a write that did nothing would show.
TEST(r5900_mmi, sa_values)
{
    ee_test_machine m;
    struct sa_case {
        const char* name;
        std::vector<uint32_t> code;
        uint64_t sa;
    } cases[] = {
        {"mtsab $0, 15", {mtsab(0, 15)}, 15},
        {"mtsab with rs = 4, imm 1", {i(9, 0, 4, 4), mtsab(4, 1)}, 5},
        {"mtsab 16 gives 0", {mtsab(0, 16)}, 0},
        {"mtsah $0, 9", {mtsah(0, 9)}, 2},
        {"mtsah with rs = 4, imm 1", {i(9, 0, 4, 4), mtsah(4, 1)}, 10},
        {"mtsa of 0xffff", {i(13, 0, 4, 0xFFFF), mtsa(4)}, 15},
        {"mtsa of 16", {i(9, 0, 4, 16), mtsa(4)}, 0},
    };
    for (const sa_case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint32_t> code = k.code;
        // r5 is used by none of the cases, so reading SA into it disturbs no operand.
        code.push_back(mfsa(5));
        code.push_back(stop);
        m.program(code_at, code);
        ASSERT_TRUE(m.run_to_stop(code_at));
        EXPECT_EQ(m.gpr(5), k.sa);
    }
}

// Pipeline 1 keeps its result in the upper doublewords of HI and LO. The maddu1 row starts there
// from 1:5 and adds 0xFFFFFFFF * 2 = 0x1FFFFFFFE, which gives 3:3. The parallel forms sign-extend
// each 32-bit half into HI and LO, while rd gets the product whole. In pmulth, products 0, 1, 4
// and 5 go to LO, 2, 3, 6 and 7 to HI, and the even ones to rd. phmadh on 0x7FFFFFFF adds 1 and
// 0x3FFF0001.
TEST(r5900_mmi, multiplies_and_accumulation)
{
    const r5900_quad ones = Q(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    const uint32_t madd = mmi(0, 1, 2, 3);
    run_table({
        {"madd twice accumulates 2^33", {madd, madd}, Q(0, 0, 0, 0x10000), Q(0, 0, 0, 0x10000),
         Q(0xDDDDDDDD, 0xCCCCCCCC, 0, 0), Q(0, 0, 0, 2), Q(0, 0, 0, 0),
         Q(0, 0, 0, 0), Q(0, 0, 0, 0)},
        {"maddu1 uses and writes pipeline 1", {mmi(33, 1, 2, 3)}, Q(0, 0, 0, 0xFFFFFFFF), Q(0, 0, 0, 2),
         Q(0xDDDDDDDD, 0xCCCCCCCC, 0, 3), Q(0, 3, 0, 0), Q(0, 3, 0, 0), Q(0, 1, 0, 0), Q(0, 5, 0, 0)},
        {"mult1 keeps rd's upper doubleword", {mmi(24, 1, 2, 3)}, Q(0, 0, 0, 3), Q(0, 0, 0, 0xFFFFFFFE),
         Q(0xDDDDDDDD, 0xCCCCCCCC, 0xFFFFFFFF, 0xFFFFFFFA), Q(0xFFFFFFFF, 0xFFFFFFFF, 0x01234567, 0x89abcdef),
         Q(0xFFFFFFFF, 0xFFFFFFFA, 0x12345678, 0x9abcdef0), Q(0x23456789, 0xabcdef01, 0x01234567, 0x89abcdef),
         Q(0x456789ab, 0xcdef0123, 0x12345678, 0x9abcdef0)},
        {"pmultw: a low word 0x80000001, sign-extended", {mmi2(12)}, Q(0, 3, 0, 0x80000001), Q(0, 3, 0, 1),
         Q(0, 9, 0xFFFFFFFF, 0x80000001), Q(0, 0, 0xFFFFFFFF, 0xFFFFFFFF), Q(0, 9, 0xFFFFFFFF, 0x80000001)},
        {"pmadduw from HI:LO", {mmi3(0)}, Q(0, 0, 0, 0xFFFFFFFF), Q(0, 0, 0, 0xFFFFFFFF), Q(0, 0, 0x89ABCDED, 0x9ABCDEF1),
         Q(0, 0, 0xFFFFFFFF, 0x89ABCDED), Q(0, 0, 0xFFFFFFFF, 0x9ABCDEF1), Q(0, 0, 0, 0x89ABCDEF),
         Q(0, 0, 0, 0x9ABCDEF0)},
        {"pmsubw", {mmi2(4)}, Q(0, 2, 0, 1), Q(0, 3, 0, 1), Q(0xFFFFFFFF, 0xFFFFFFFA, 0, 9),
         Q(0xFFFFFFFF, 0xFFFFFFFF, 0, 0), Q(0xFFFFFFFF, 0xFFFFFFFA, 0, 9), Q(0, 0, 0, 0), Q(0, 0, 0, 10)},
        {"pmulth lane order", {mmi2(28)}, Q(0x7fff0001, 0xffff8000, 0x00030004, 0x00010002),
         Q(0x00020003, 0xffff8000, 0x00070008, 0x00050006), Q(0x00000003, 0x40000000, 0x00000020, 0x0000000c),
         Q(0x0000fffe, 0x00000003, 0x00000015, 0x00000020), Q(0x00000001, 0x40000000, 0x00000005, 0x0000000c)},
        {"pmaddh adds 1 to every word", {mmi2(16)}, ones, ones, Q(7, 3, 5, 1), Q(8, 7, 6, 5), Q(4, 3, 2, 1),
         Q(7, 6, 5, 4), Q(3, 2, 1, 0)},
        {"pmsubh", {mmi2(20)}, Q(0, 0, 0, 0x00020003), Q(0, 0, 0, 0x00040005), Q(0, 0, 0xFFFFFFFF, 0xFFFFFFF1),
         Q(0, 0, 0, 0xFFFFFFFF), Q(0, 0, 0xFFFFFFF8, 0xFFFFFFF1), Q(0, 0, 0, 0xFFFFFFFF), Q(0, 0, 0, 0)},
        {"phmadh: pair sums, odd products in the odd words", {mmi2(17)}, Q(0, 0, 0, 0x7FFFFFFF),
         Q(0, 0, 0, 0x7FFFFFFF), Q(0, 0, 0, 0x3FFF0002), Q(0, 0, 0, 0), Q(0, 0, 0x3FFF0001, 0x3FFF0002)},
        {"phmsbh: odd minus even, complements in the odd words", {mmi2(21)}, Q(0, 0, 0, 0x7FFFFFFF),
         Q(0, 0, 0, 0x7FFFFFFF), Q(0, 0, 0, 0x3FFF0000), Q(0xFFFFFFFF, 0, 0xFFFFFFFF, 0),
         Q(0xFFFFFFFF, 0, 0xC000FFFE, 0x3FFF0000)},
    });
}

// Zero divisors and -2^31 / -1 give the console's values, and the host does
// not trap.
TEST(r5900_mmi, divisions)
{
    // A zero quad that is compared, unlike the {} in the rd column, which skips the check. In
    // these rows HI expects the remainder and LO the quotient. Signed division by 0 gives -1 for a
    // dividend of 0 or more and 1 for a negative one, with the dividend as remainder. pdivbw
    // divides all four words by the signed low halfword of rt, so 0xFFFF is -1 and 0x10000 is 0.
    const r5900_quad none = Q(0, 0, 0, 0);
    run_table({
        {"pdivw 1 / 0 and -2^31 / -1", {mmi2(13)}, Q(0, 0x80000000, 0, 1), Q(0, 0xFFFFFFFF, 0, 0), {},
         Q(0, 0, 0, 1), Q(0xFFFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF)},
        {"pdivw -1 / 0 and 0 / 0", {mmi2(13)}, Q(0, 0, 0, 0xFFFFFFFF), none, {},
         Q(0, 0, 0xFFFFFFFF, 0xFFFFFFFF), Q(0xFFFFFFFF, 0xFFFFFFFF, 0, 1)},
        {"pdivw -7 / 2", {mmi2(13)}, Q(0, 0, 0, 0xFFFFFFF9), Q(0, 1, 0, 2), {}, Q(0, 0, 0xFFFFFFFF, 0xFFFFFFFF),
         Q(0, 0, 0xFFFFFFFF, 0xFFFFFFFD)},
        {"pdivuw 0x80000000 / 0 and 7 / 2", {mmi3(13)}, Q(0, 7, 0, 0x80000000), Q(0, 2, 0, 0), {},
         Q(0, 1, 0xFFFFFFFF, 0x80000000), Q(0, 3, 0xFFFFFFFF, 0xFFFFFFFF)},
        {"pdivbw by -1", {mmi2(29)}, Q(0x80000000, 0xfffffff5, 0x00000007, 0x80000000), Q(0, 0, 0, 0xFFFF), {},
         none, Q(0x80000000, 0x0000000b, 0xfffffff9, 0x80000000)},
        {"pdivbw by 0", {mmi2(29)}, Q(0x80000000, 0xfffffff5, 0x00000007, 0x80000000), Q(0, 0, 0, 0x10000), {},
         Q(0x80000000, 0xfffffff5, 0x00000007, 0x80000000), Q(1, 1, 0xFFFFFFFF, 1)},
        {"div1 1 / 0", {mmi(26, 1, 2, 0)}, Q(0, 0, 0, 1), none, {}, Q(0, 1, 0x01234567, 0x89abcdef),
         Q(0xFFFFFFFF, 0xFFFFFFFF, 0x12345678, 0x9abcdef0)},
        {"div1 -2^31 / -1", {mmi(26, 1, 2, 0)}, Q(0, 0, 0, 0x80000000), Q(0, 0, 0, 0xFFFFFFFF), {},
         Q(0, 0, 0x01234567, 0x89abcdef), Q(0xFFFFFFFF, 0x80000000, 0x12345678, 0x9abcdef0)},
        {"divu1 sign-extends", {mmi(27, 1, 2, 0)}, Q(0, 0, 0, 0x80000000), Q(0, 0, 0, 0xFFFFFFFF), {},
         Q(0xFFFFFFFF, 0x80000000, 0x01234567, 0x89abcdef), Q(0, 0, 0x12345678, 0x9abcdef0)},
    });
}

TEST(r5900_mmi, hi_lo_moves)
{
    // Distinct words show where each one lands: pmthl.lw replaces only words 0 and 2, LO taking 1
    // and 3 and HI taking 2 and 4. pmfhl.slw treats a HI word and the LO word below it as one
    // 64-bit number, so 0:F000ABCD is positive and too large and becomes 7FFFFFFF, although its
    // low word alone looks negative.
    const r5900_quad x = Q(4, 3, 2, 1);
    run_table({
        {"pmfhi", {mmi2(8)}, x, x, hi_start},
        {"pmflo", {mmi2(9)}, x, x, lo_start},
        {"pmthi copies rs, not rd", {mmi(41, 1, 0, 3, 8)}, x, Q(9, 9, 9, 9), rd_start, x, lo_start},
        {"pmtlo", {mmi(41, 1, 0, 3, 9)}, x, Q(9, 9, 9, 9), rd_start, hi_start, x},
        {"pmthl.lw", {mmi(49, 1, 0, 0)}, x, x, rd_start, Q(0x23456789, 4, 0x01234567, 2),
         Q(0x456789ab, 3, 0x12345678, 1)},
        {"mfhi1 keeps rd's upper doubleword", {mmi(16, 0, 0, 3)}, x, x, Q(0xDDDDDDDD, 0xCCCCCCCC, 0x23456789, 0xabcdef01)},
        {"mtlo1", {mmi(19, 1, 0, 0)}, x, x, rd_start, hi_start, Q(2, 1, 0x12345678, 0x9abcdef0)},
        {"pmfhl.lw", {pmfhl(0)}, x, x, Q(0xabcdef01, 0xcdef0123, 0x89abcdef, 0x9abcdef0)},
        {"pmfhl.uw", {pmfhl(1)}, x, x, Q(0x23456789, 0x456789ab, 0x01234567, 0x12345678)},
        {"pmfhl.lh", {pmfhl(3)}, x, x, Q(0x6789ef01, 0x89ab0123, 0x4567cdef, 0x5678def0)},
        {"pmfhl.sh saturates", {pmfhl(4)}, x, x, Q(0x7fff8000, 0x7fff8000, 0x7fff8000, 0x7fff8000)},
        {"pmfhl.sh in range", {pmfhl(4)}, x, x, Q(0, 0, 0x00020001, 0xFFFE0005), {}, {},
         Q(0, 0, 2, 1), Q(0, 0, 0xFFFFFFFE, 5)},
        {"pmfhl.slw saturates each 64-bit pair", {pmfhl(2)}, x, x, Q(0, 0x10001234, 0, 0x7FFFFFFF), {}, {},
         Q(0, 0, 0, 0), Q(0, 0x10001234, 0, 0xF000ABCD)},
        {"pmfhl.slw of a negative pair", {pmfhl(2)}, x, x, Q(0xFFFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE), {},
         {}, Q(0, 0x89ABCDEF, 0, 0xFFFFFFFF), Q(0, 0x9ABCDEF0, 0, 0xFFFFFFFE)},
    });
}

// Rows give g or v as rs and h or w as rt, so a leading 1 in an element's number marks it as
// coming from rs. In the interleaving rows the rt element takes the lower place of each pair:
// pextlw gives 11, 1, 10, 0.
TEST(r5900_mmi, rearrangements)
{
    // Halfword i of h is i, of g 0x10 + i; word i of w is i, of v 0x10 + i.
    const r5900_quad h = Q(0x00070006, 0x00050004, 0x00030002, 0x00010000);
    const r5900_quad g = Q(0x00170016, 0x00150014, 0x00130012, 0x00110010);
    const r5900_quad w = Q(3, 2, 1, 0), v = Q(0x13, 0x12, 0x11, 0x10);
    // One 16-bit colour in the low half of each word: a top bit and three 5-bit fields.
    const r5900_quad colours = Q(0x0000ffff, 0x00008421, 0x00007c00, 0x0000001f);
    // The same colours with each field in the top bits of its own byte: 0x8421 has the top bit and
    // 1 in every field, so it becomes 80 08 08 08. Packing keeps only those top bits, so
    // 0x87070707 gives 0x8000.
    const r5900_quad spread = Q(0x80f8f8f8, 0x80080808, 0x00f80000, 0x000000f8);
    run_table({
        {"pexeh", {mmi2(26)}, g, h, Q(0x00070004, 0x00050006, 0x00030000, 0x00010002)},
        {"pexch", {mmi3(26)}, g, h, Q(0x00070005, 0x00060004, 0x00030001, 0x00020000)},
        {"prevh", {mmi2(27)}, g, h, Q(0x00040005, 0x00060007, 0x00000001, 0x00020003)},
        {"pcpyh", {mmi3(27)}, g, h, Q(0x00040004, 0x00040004, 0x00000000, 0x00000000)},
        {"pinth", {mmi2(10)}, g, h, Q(0x00170003, 0x00160002, 0x00150001, 0x00140000)},
        {"pinteh", {mmi3(10)}, g, h, Q(0x00160006, 0x00140004, 0x00120002, 0x00100000)},
        {"pextlh", {mmi0(22)}, g, h, Q(0x00130003, 0x00120002, 0x00110001, 0x00100000)},
        {"pextuh", {mmi1(22)}, g, h, Q(0x00170007, 0x00160006, 0x00150005, 0x00140004)},
        {"ppach", {mmi0(23)}, g, h, Q(0x00160014, 0x00120010, 0x00060004, 0x00020000)},
        {"pextlb", {mmi0(26)}, Q(0, 0, 0xA7A6A5A4, 0xA3A2A1A0), Q(0, 0, 0x07060504, 0x03020100),
         Q(0xA707A606, 0xA505A404, 0xA303A202, 0xA101A000)},
        {"ppacb", {mmi0(27)}, Q(0xAFAEADAC, 0xABAAA9A8, 0xA7A6A5A4, 0xA3A2A1A0), Q(0x0F0E0D0C, 0x0B0A0908, 0x07060504,
         0x03020100), Q(0xAEACAAA8, 0xA6A4A2A0, 0x0E0C0A08, 0x06040200)},
        {"pexew", {mmi2(30)}, v, w, Q(3, 0, 1, 2)},
        {"pexcw", {mmi3(30)}, v, w, Q(3, 1, 2, 0)},
        {"prot3w", {mmi2(31)}, v, w, Q(3, 0, 2, 1)},
        {"pextlw", {mmi0(18)}, v, w, Q(0x11, 1, 0x10, 0)},
        {"pextuw", {mmi1(18)}, v, w, Q(0x13, 3, 0x12, 2)},
        {"ppacw", {mmi0(19)}, v, w, Q(0x12, 0x10, 2, 0)},
        {"pcpyld", {mmi2(14)}, v, w, Q(0x11, 0x10, 1, 0)},
        {"pcpyud", {mmi3(14)}, v, w, Q(3, 2, 0x13, 0x12)},
        {"pext5", {mmi0(30)}, w, colours, spread},
        {"pext5 uses the low halfword", {mmi0(30)}, w, Q(0, 0, 0, 0x7FFFFFFF), Q(0, 0, 0, 0x80F8F8F8)},
        {"ppac5 packs back", {mmi0(31)}, w, spread, colours},
        {"ppac5 drops the low bits", {mmi0(31)}, w, Q(0, 0, 0, 0x87070707), Q(0, 0, 0, 0x8000)},
    });
}

// Register 0 reads 0 in all its bits after a multimedia instruction wrote it.
TEST(r5900_mmi, register_0_stays_zero)
{
    // The second instruction ORs register 0 with itself into r3, which brings all 128 bits to
    // where run_table compares them. r3 starts out nonzero and the first instruction's result is
    // nonzero too, so a 0 shows both that the write was dropped and that the copy ran.
    run_table({
        {"pextlw $0 then por", {mmi(8, 1, 2, 0, 18), mmi(41, 0, 0, 3, 18)}, Q(1, 2, 3, 4), Q(5, 6, 7, 8),
         Q(0, 0, 0, 0)},
        {"pmfhi $0 then por", {mmi(9, 0, 0, 0, 8), mmi(41, 0, 0, 3, 18)}, Q(1, 2, 3, 4), Q(5, 6, 7, 8),
         Q(0, 0, 0, 0)},
    });
}
