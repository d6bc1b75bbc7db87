/*
 * Checks the R5900 interpreter by writing encoded instructions into guest RAM, running them to a
 * breakpoint word and comparing registers with literal results. The table tests share one machine:
 * before each entry the general registers, HI, LO and a small data area are reset, while COP0 and
 * other state carry over. Tests that need more, such as full quadwords or exceptions, set up that
 * machine themselves. The rest build their own machine to check a mapped jump, the decode tables
 * and branch targets, and a compiled program whose results the host computes again.
 */
#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

using namespace ee_asm;

namespace {

constexpr uint32_t code_at = 0x80001000;
// Both addresses are in KSEG0, which needs no TLB entry: they are physical 0x1000 and 0x100. The
// 32 data bytes end at 0x120, so the store cases don't touch the code.
constexpr uint32_t data_at = 0x80000100;

// Encodings by mnemonic, for reading the tables below.
constexpr uint32_t special(uint32_t fn, uint32_t rd, uint32_t rs, uint32_t rt) { return r(fn, rs, rt, rd); }
// The amount field has five bits, and the dsll32 family adds 32 to it. shift(63, 2, 3, 4) is
// dsra32 by 4, a shift by 36, which takes 0x8000000000000000 to 0xFFFFFFFFF8000000.
constexpr uint32_t shift(uint32_t fn, uint32_t rd, uint32_t rt, uint32_t sa) { return r(fn, 0, rt, rd, sa); }
// Takes the destination first, as assembly text does, and swaps the registers into the order i()
// expects.
constexpr uint32_t imm(uint32_t op, uint32_t rt, uint32_t rs, uint32_t value) { return i(op, rs, rt, value); }
// The cast keeps a negative offset to its 16-bit field: -8 goes in as 0xFFF8 and can't spill ones
// into the register numbers.
constexpr uint32_t mem(uint32_t op, uint32_t rt, int16_t offset, uint32_t base) { return i(op, base, rt, uint16_t(offset)); }
constexpr uint32_t mfhi(uint32_t rd) { return r(16, 0, 0, rd); }
constexpr uint32_t mflo(uint32_t rd) { return r(18, 0, 0, rd); }

// r1 to r3 are the starting values of bits 0-63 of those registers; everything else starts at 0.
// The code leaves out the breakpoint words, which run_case adds. Only bits 0-63 of register reg
// are compared with expected.
struct test_case {
    const char* name;
    uint64_t r1, r2, r3;
    std::vector<uint32_t> code;
    int reg;
    uint64_t expected;
};

// Runs a case's code from code_at with r1-r3 set and the data words at
// data_at, to the breakpoint word placed after it.
void run_case(ee_test_machine& m, const test_case& t)
{
    r5900_registers& r = m.cpu->regs;
    // Clears both halves of every register, because the machine is shared and the case before may
    // have left results in r2 or r31.
    for (auto& g : r.gpr)
        g = {};
    r.hi = r.lo = {};
    r.gpr[1].lo = t.r1;
    r.gpr[2].lo = t.r2;
    r.gpr[3].lo = t.r3;
    // The data is written again for each case since the store cases change it. On a little-endian
    // host the bytes from data_at on are 11, 22, 33 up to 88, which is how the expected values of
    // the partial loads can be read.
    const uint64_t data[4] = {0x8877665544332211, 0xFFEEDDCCBBAA9988, 0, 0};
    // The mask turns the KSEG0 address into an offset in RAM: 0x80000100 becomes 0x100.
    std::memcpy(m.ram.data() + (data_at & 0x1FFFFFFF), data, sizeof data);
    std::vector<uint32_t> code = t.code;
    // There are several breakpoint words so that a branch that goes the wrong way still ends on
    // one and fails by its register value. In a two-word case, a beq with offset 2 that is wrongly
    // taken lands on code_at + 12, the second of them. If the branch in a delay slot were
    // followed, it would reach code_at + 28, the third one after five words.
    code.push_back(stop);
    code.push_back(stop);
    code.push_back(stop);
    code.push_back(stop);
    m.program(code_at, code);
    ASSERT_TRUE(m.run_to_stop(code_at));
}

// When a 32-bit add, addi or sub overflows, the result is dropped but the destination is still
// rewritten with its own low word, sign-extended: r2 = 0x0000000187654321 becomes
// 0xFFFFFFFF87654321. The 64-bit forms leave the destination whole, so its 42 survives. sltiu
// takes its immediate zero-extended: 0x10000 isn't below 0xFFFF and gives 0, where a sign-extended
// immediate would give 1.
const test_case alu_cases[] = {
    {"addi overflow keeps rt's low word", 0x7FFFFFFF, 0x0000000187654321, 0, {imm(8, 2, 1, 1)}, 2,
     0xFFFFFFFF87654321},
    {"addi", 5, 0, 0, {imm(8, 2, 1, 1)}, 2, 6},
    {"add overflow keeps rd's low word", 0x7FFFFFFF, 0x0000000100000005, 1, {special(32, 2, 1, 3)}, 2, 5},
    {"sub overflow", 0x80000000, 7, 1, {special(34, 2, 1, 3)}, 2, 7},
    {"addu wraps and sign-extends", 0x7FFFFFFF, 0, 1, {special(33, 2, 1, 3)}, 2, 0xFFFFFFFF80000000},
    {"dadd overflow leaves rd", 0x7FFFFFFFFFFFFFFF, 42, 1, {special(44, 2, 1, 3)}, 2, 42},
    {"dsub overflow leaves rd", 0x8000000000000000, 42, 1, {special(46, 2, 1, 3)}, 2, 42},
    {"daddi carries into bit 32", 0xFFFFFFFF, 0, 0, {imm(24, 2, 1, 1)}, 2, 0x100000000},
    // Operands of opposite signs never overflow; both signed alike only
    // when the sum's sign differs.
    {"daddi 1 + -1", 1, 42, 0, {imm(24, 2, 1, 0xFFFF)}, 2, 0},
    {"dadd -1 + -1", ~uint64_t(0), 42, ~uint64_t(0), {special(44, 2, 1, 3)}, 2, ~uint64_t(0) - 1},
    {"dsub 1 - -1", 1, 42, ~uint64_t(0), {special(46, 2, 1, 3)}, 2, 2},
    {"dsub -2^63 - 1 overflows", 0x8000000000000000, 42, 1, {special(46, 2, 1, 3)}, 2, 42},
    {"daddiu", 1, 0, 0, {imm(25, 2, 1, 0xFFFF)}, 2, 0},
    {"sltiu compares the immediate zero-extended", 0x10000, 9, 0, {imm(11, 2, 1, 0xFFFF)}, 2, 0},
    {"sltiu below", 0xFFFE, 9, 0, {imm(11, 2, 1, 0xFFFF)}, 2, 1},
    {"slti is signed over 64 bits", uint64_t(-2), 0, 0, {imm(10, 2, 1, 0xFFFF)}, 2, 1},
    {"slt over 64 bits", 0x8000000000000000, 0, 1, {special(42, 2, 1, 3)}, 2, 1},
    {"sltu over 64 bits", 0x100000000, 0, 0xFFFFFFFF, {special(43, 2, 1, 3)}, 2, 0},
    {"ori keeps rs's high word", 0x1234567800000000, 0, 0, {imm(13, 2, 1, 0x8000)}, 2, 0x1234567800008000},
    {"xori keeps rs's high word", 0x12345678FFFFFFFF, 0, 0, {imm(14, 2, 1, 0x00FF)}, 2, 0x12345678FFFFFF00},
    {"andi clears the high word", ~0ull, 0, 0, {imm(12, 2, 1, 0x8001)}, 2, 0x8001},
    {"lui sign-extends", 0, 0, 0, {imm(15, 2, 0, 0x8000)}, 2, 0xFFFFFFFF80000000},
    {"nor over 64 bits", 0xF0F0F0F000000000, 0, 0x0F0F0F0F00000000, {special(39, 2, 1, 3)}, 2, 0x00000000FFFFFFFF},
    {"movz moves on zero", 5, 9, 0, {special(10, 2, 1, 3)}, 2, 5},
    {"movn tests all 64 bits", 5, 9, 0x100000000, {special(11, 2, 1, 3)}, 2, 5},
    {"register 0 keeps no bits", 0x1337, 0x55, 0, {imm(9, 0, 1, 0xDEAD), imm(13, 2, 0, 0)}, 2, 0},
    {"register 0 after a 64-bit write", ~0ull, 0x55, 0, {special(45, 0, 1, 1), special(37, 2, 0, 0)}, 2, 0},
};

// srl and srlv differ for a shift by 0: from 0xFFFFFFFF80000000, srl gives 0x80000000 and srlv
// gives the value back sign-extended. Amounts taken from a register are cut to five bits for words
// and six for doublewords, so 33 shifts srlv by 1 and 65 shifts dsllv by 1.
const test_case shift_cases[] = {
    {"sll sign-extends", 0, 0, 0x40000000, {shift(0, 2, 3, 1)}, 2, 0xFFFFFFFF80000000},
    {"srl by 0 clears bits 32-63", 0, 0, 0xFFFFFFFF80000000, {shift(2, 2, 3, 0)}, 2, 0x80000000},
    {"srl", 0, 0, 0xFFFFFFFF80000000, {shift(2, 2, 3, 3)}, 2, 0x10000000},
    {"srlv by 0 sign-extends", 0, 0, 0xFFFFFFFF80000000, {special(6, 2, 1, 3)}, 2, 0xFFFFFFFF80000000},
    {"srlv uses the low five bits", 33, 0, 0x80000000, {special(6, 2, 1, 3)}, 2, 0x40000000},
    {"sra", 0, 0, 0x80000000, {shift(3, 2, 3, 4)}, 2, 0xFFFFFFFFF8000000},
    {"srav", 4, 0, 0x80000000, {special(7, 2, 1, 3)}, 2, 0xFFFFFFFFF8000000},
    {"dsllv by 65 shifts by 1", 65, 0, 1, {special(20, 2, 1, 3)}, 2, 2},
    {"dsrlv", 63, 0, 0x8000000000000000, {special(22, 2, 1, 3)}, 2, 1},
    {"dsrav", 60, 0, 0x8000000000000000, {special(23, 2, 1, 3)}, 2, 0xFFFFFFFFFFFFFFF8},
    {"dsll", 0, 0, 0x80000001, {shift(56, 2, 3, 4)}, 2, 0x800000010},
    {"dsrl", 0, 0, 0x8000000000000000, {shift(58, 2, 3, 4)}, 2, 0x0800000000000000},
    {"dsra", 0, 0, 0x8000000000000000, {shift(59, 2, 3, 4)}, 2, 0xF800000000000000},
    {"dsll32", 0, 0, 0x80000001, {shift(60, 2, 3, 1)}, 2, 0x0000000200000000},
    {"dsrl32", 0, 0, 0x8000000000000000, {shift(62, 2, 3, 4)}, 2, 0x08000000},
    {"dsra32", 0, 0, 0x8000000000000000, {shift(63, 2, 3, 4)}, 2, 0xFFFFFFFFF8000000},
};

// Most entries give rd as 0 and fetch HI or LO with a second instruction. 0x10000 * 0x10000 is
// 2^32, so LO is 0 and HI is 1. Division by 0 has fixed results: HI takes the dividend, and for
// div LO is -1, or +1 when the dividend is negative. -2^31 / -1 gives -2^31 with remainder 0. mtsa
// keeps four bits, so 0x1F reads back as 15.
const test_case muldiv_cases[] = {
    {"mult writes rd too", 0x10000, 0, 0x10000, {special(24, 2, 1, 3)}, 2, 0},
    {"mult high word", 0x10000, 0, 0x10000, {special(24, 0, 1, 3), mfhi(2)}, 2, 1},
    {"multu sign-extends its halves", 0xFFFFFFFF, 0, 0xFFFFFFFF, {special(25, 0, 1, 3), mfhi(2)}, 2,
     0xFFFFFFFFFFFFFFFE},
    {"div", 53, 0, 2, {special(26, 0, 1, 3), mflo(2)}, 2, 26},
    {"div remainder", uint64_t(-53), 0, 2, {special(26, 0, 1, 3), mfhi(2)}, 2, uint64_t(-1)},
    {"div by 0: HI the dividend", 1, 0, 0, {special(26, 0, 1, 3), mfhi(2)}, 2, 1},
    {"div by 0: LO -1", 1, 0, 0, {special(26, 0, 1, 3), mflo(2)}, 2, ~0ull},
    {"div of a negative by 0: LO +1", uint64_t(-5), 0, 0, {special(26, 0, 1, 3), mflo(2)}, 2, 1},
    {"div -2^31 / -1: LO", 0xFFFFFFFF80000000, 0, ~0ull, {special(26, 0, 1, 3), mflo(2)}, 2, 0xFFFFFFFF80000000},
    {"div -2^31 / -1: HI", 0xFFFFFFFF80000000, 9, ~0ull, {special(26, 0, 1, 3), mfhi(2)}, 2, 0},
    {"divu sign-extends the quotient", 0xFFFFFFFF, 0, 1, {special(27, 0, 1, 3), mflo(2)}, 2, ~0ull},
    {"divu by 0", 0x80000000, 0, 0, {special(27, 0, 1, 3), mfhi(2)}, 2, 0xFFFFFFFF80000000},
    {"mthi and mfhi move 64 bits", 0x123456789, 0, 0, {r(17, 1, 0, 0), mfhi(2)}, 2, 0x123456789},
    {"mtsa keeps a byte count", 0x1F, 0, 0, {r(41, 1, 0, 0), r(40, 0, 0, 2)}, 2, 15},
};

// Targets: code_at + 8 holds the third word, and so on.
const test_case branch_cases[] = {
    {"beql not taken skips its delay slot", 1, 0, 2, {imm(20, 3, 1, 2), imm(9, 2, 0, 7)}, 2, 0},
    {"beq not taken runs its delay slot", 1, 0, 2, {imm(4, 3, 1, 2), imm(9, 2, 0, 7)}, 2, 7},
    {"beql taken runs its delay slot", 1, 0, 1, {imm(20, 3, 1, 2), imm(9, 2, 0, 7), imm(9, 2, 0, 9)}, 2, 7},
    {"bne compares 64 bits", 0x100000000, 0, 0, {imm(5, 3, 1, 2), nop, imm(9, 2, 0, 9)}, 2, 0},
    {"blez tests 64 bits", 0x100000000, 0, 0, {imm(6, 0, 1, 2), nop, imm(9, 2, 0, 9)}, 2, 9},
    {"bgezal links zero-extended", 0, 0, 0, {regimm(17, 0, 1), nop}, 31, 0x80001008},
    {"bltzal links when not taken", 0, 0, 0, {regimm(16, 0, 1), nop}, 31, 0x80001008},
    {"jal links sign-extended", 0, 0, 0, {j(3, (code_at + 8) >> 2), nop}, 31, 0xFFFFFFFF80001008},
    {"jalr with rd = rs jumps to the link", 0x80002000, 0, 0, {r(9, 1, 0, 1), nop}, 1, 0xFFFFFFFF80001008},
    {"jr", 0x80001010, 0, 0, {r(8, 1, 0, 0), nop, imm(9, 2, 0, 5), nop, imm(9, 2, 0, 6)}, 2, 6},
    {"bltzall neither branches nor links", ~0ull, 0, 0, {regimm(18, 1, 2), imm(9, 2, 0, 7)}, 31, 0},
    {"bgezall leaves its slot to run", 0, 0, 0, {regimm(19, 0, 2), imm(9, 2, 0, 7)}, 2, 7},
    {"bgezl not taken", ~0ull, 0, 0, {regimm(3, 1, 2), imm(9, 2, 0, 7)}, 2, 0},
    {"a branch in a delay slot is dropped", 0, 0, 0, {imm(4, 0, 0, 3), imm(4, 0, 0, 5), nop, nop, imm(9, 2, 0, 4)},
     2, 4},
};

// The left and right loads merge memory into r2. With bytes 11 22 33 44 at data_at, lwl with low
// bits 0 puts 11 into the top byte and keeps BBBBBB, giving 0x11BBBBBB; lwr with low bits 1 puts
// 22 33 44 into the low three bytes and keeps the top BB. Both clear bits 32-63 here. A misaligned
// lw or ld writes 0 over the old 5, and a misaligned sw leaves memory as it was. The store cases
// read their result back with a load.
const test_case load_store_cases[] = {
    {"lwl with low bits 3 takes the whole word, bits 32-63 clear", data_at, 0xAAAAAAAABBBBBBBB, 0,
     {mem(34, 2, 3, 1)}, 2, 0x44332211},
    {"lwl with low bits 0", data_at, 0xAAAAAAAABBBBBBBB, 0, {mem(34, 2, 0, 1)}, 2, 0x11BBBBBB},
    {"lwr with low bits 1", data_at, 0xAAAAAAAABBBBBBBB, 0, {mem(38, 2, 1, 1)}, 2, 0xBB443322},
    {"lwr with low bits 0", data_at, 0xAAAAAAAABBBBBBBB, 0, {mem(38, 2, 0, 1)}, 2, 0x44332211},
    {"ldl with low bits 7", data_at, 0xAAAAAAAABBBBBBBB, 0, {mem(26, 2, 7, 1)}, 2, 0x8877665544332211},
    {"ldl with low bits 2", data_at, 0xAAAAAAAABBBBBBBB, 0, {mem(26, 2, 2, 1)}, 2, 0x332211AABBBBBBBB},
    {"ldr with low bits 3", data_at, 0xAAAAAAAABBBBBBBB, 0, {mem(27, 2, 3, 1)}, 2, 0xAAAAAA8877665544},
    {"ldr with low bits 0", data_at, 0xAAAAAAAABBBBBBBB, 0, {mem(27, 2, 0, 1)}, 2, 0x8877665544332211},
    {"lb sign-extends", data_at, 0, 0, {mem(32, 2, 7, 1)}, 2, 0xFFFFFFFFFFFFFF88},
    {"lbu", data_at, 0, 0, {mem(36, 2, 7, 1)}, 2, 0x88},
    {"lh sign-extends", data_at, 0, 0, {mem(33, 2, 6, 1)}, 2, 0xFFFFFFFFFFFF8877},
    {"lhu", data_at, 0, 0, {mem(37, 2, 6, 1)}, 2, 0x8877},
    {"lw sign-extends", data_at, 0, 0, {mem(35, 2, 4, 1)}, 2, 0xFFFFFFFF88776655},
    {"lwu", data_at, 0, 0, {mem(39, 2, 4, 1)}, 2, 0x88776655},
    {"ld", data_at, 0, 0, {mem(55, 2, 8, 1)}, 2, 0xFFEEDDCCBBAA9988},
    {"misaligned lw reads 0", data_at, 5, 0, {mem(35, 2, 2, 1)}, 2, 0},
    {"misaligned ld reads 0", data_at, 5, 0, {mem(55, 2, 4, 1)}, 2, 0},
    {"offset below the base", data_at + 8, 0, 0, {mem(35, 2, -8, 1)}, 2, 0x44332211},
    {"swl with low bits 0 stores the top byte", data_at, 0, 0xA1B2C3D4, {mem(42, 3, 0, 1), mem(35, 2, 0, 1)}, 2,
     0x443322A1},
    {"swl with low bits 3 stores the word", data_at, 0, 0xA1B2C3D4, {mem(42, 3, 3, 1), mem(39, 2, 0, 1)}, 2,
     0xA1B2C3D4},
    {"swr with low bits 1", data_at, 0, 0xA1B2C3D4, {mem(46, 3, 1, 1), mem(39, 2, 0, 1)}, 2, 0xB2C3D411},
    {"sdl with low bits 7 stores all", data_at, 0, 0x0102030405060708, {mem(44, 3, 7, 1), mem(55, 2, 0, 1)}, 2,
     0x0102030405060708},
    {"sdl with low bits 1", data_at, 0, 0x0102030405060708, {mem(44, 3, 1, 1), mem(55, 2, 0, 1)}, 2,
     0x8877665544330102},
    {"sdr with low bits 2", data_at, 0, 0x0102030405060708, {mem(45, 3, 2, 1), mem(55, 2, 0, 1)}, 2,
     0x0304050607082211},
    {"sb, sh, sw and sd store their widths", data_at, 0, 0xFFFFFFFFFFFFFFFF,
     {mem(40, 3, 0, 1), mem(41, 3, 2, 1), mem(63, 0, 8, 1), mem(43, 3, 12, 1), mem(55, 2, 8, 1)}, 2,
     0xFFFFFFFF00000000},
    {"misaligned sw is dropped", data_at, 0, 0, {mem(43, 3, 1, 1), mem(39, 2, 0, 1)}, 2, 0x44332211},
    {"lq at ...C reads the aligned quadword", data_at, 0, 0, {mem(30, 2, 12, 1)}, 2, 0x8877665544332211},
};

class r5900_instructions : public testing::Test {
protected:
    // The machine is built at the first call and then kept for all tests of this fixture, whatever
    // order they run in. A test must therefore set every piece of state it depends on.
    static ee_test_machine& machine()
    {
        static ee_test_machine m;
        return m;
    }
    // Runs the entries from begin up to, but not including, end. A failed entry doesn't stop the
    // loop, and the trace puts its name into the message.
    static void run_table(const test_case* begin, const test_case* end)
    {
        for (const test_case* t = begin; t != end; t++) {
            SCOPED_TRACE(t->name);
            run_case(machine(), *t);
            EXPECT_EQ(machine().cpu->regs.gpr[t->reg].lo, t->expected) << std::hex << machine().cpu->regs.gpr[t->reg].lo;
        }
    }
};

} // namespace

TEST_F(r5900_instructions, alu) { run_table(std::begin(alu_cases), std::end(alu_cases)); }
TEST_F(r5900_instructions, shifts) { run_table(std::begin(shift_cases), std::end(shift_cases)); }
TEST_F(r5900_instructions, multiply_divide) { run_table(std::begin(muldiv_cases), std::end(muldiv_cases)); }
// Links come in two forms: jal and jalr write code_at + 8 sign-extended, 0xFFFFFFFF80001008, while
// bgezal and bltzal write it zero-extended, 0x80001008, and do so even when not taken. For jalr
// with rd = rs the link is written before the target is read, so it continues at code_at + 8 and
// not at 0x80002000.
TEST_F(r5900_instructions, branches) { run_table(std::begin(branch_cases), std::end(branch_cases)); }
// The lq entry compares only the low doubleword, like every table entry. The test below checks
// both halves.
TEST_F(r5900_instructions, loads_and_stores) { run_table(std::begin(load_store_cases), std::end(load_store_cases)); }

TEST_F(r5900_instructions, quadword_moves)
{
    ee_test_machine& m = machine();
    // sq r3, 4(r1); lq r2, 0(r1): the low four address bits play no part.
    test_case t{"sq, lq", data_at, 0, 0, {mem(31, 3, 4, 1), mem(30, 2, 0, 1)}, 2, 0};
    m.cpu->regs.gpr[3].hi = 0; // run_case clears the registers; r3's high half set below
    std::vector<uint32_t> code = t.code;
    code.push_back(stop);
    m.program(code_at, code);
    // This test doesn't go through run_case, which can set only bits 0-63. It clears the registers
    // itself and then fills both halves of r3.
    for (auto& g : m.cpu->regs.gpr)
        g = {};
    m.cpu->regs.gpr[1].lo = data_at;
    m.cpu->regs.gpr[3] = {0x0011223344556677, 0x8899AABBCCDDEEFF};
    ASSERT_TRUE(m.run_to_stop(code_at));
    EXPECT_EQ(m.cpu->regs.gpr[2].lo, 0x0011223344556677u);
    EXPECT_EQ(m.cpu->regs.gpr[2].hi, 0x8899AABBCCDDEEFFu);
    // 64-bit instructions leave bits 64-127 alone.
    m.program(code_at, {special(45, 2, 0, 0), stop});
    // The registers are left as the first program ended, so r2 still holds the quadword. daddu
    // r2,r0,r0 must clear its low half and keep the high half just loaded.
    ASSERT_TRUE(m.run_to_stop(code_at));
    EXPECT_EQ(m.cpu->regs.gpr[2].lo, 0u);
    EXPECT_EQ(m.cpu->regs.gpr[2].hi, 0x8899AABBCCDDEEFFu);
}

// Each case runs one trap instruction followed by a breakpoint word. If it traps, the run ends at
// the exception vector 0x80000180; if not, it ends at the word after it, code_at + 4. The final pc
// alone therefore tells which way it went.
TEST_F(r5900_instructions, traps)
{
    struct trap_case {
        const char* name;
        uint64_t r1, r3;
        uint32_t word;
        bool traps;
    };
    const trap_case cases[] = {
        {"teq r1, r1", 5, 0, r(52, 1, 1, 0), true},
        {"tne r1, r1", 5, 0, r(54, 1, 1, 0), false},
        {"tne over 64 bits", 0x100000000, 0, r(54, 1, 3, 0), true},
        {"tge signed", uint64_t(-1), 0, r(48, 1, 3, 0), false},
        {"tgeu unsigned", uint64_t(-1), 0, r(49, 1, 3, 0), true},
        {"tlt", uint64_t(-1), 0, r(50, 1, 3, 0), true},
        {"tltu", uint64_t(-1), 0, r(51, 1, 3, 0), false},
        {"teqi sign-extends", uint64_t(-1), 0, regimm(12, 1, 0xFFFF), true},
        {"tnei", 3, 0, regimm(14, 1, 3), false},
        {"tgei", 3, 0, regimm(8, 1, 3), true},
        {"tltiu compares unsigned", 3, 0, regimm(11, 1, 0xFFFF), true},
        {"tlti", 3, 0, regimm(10, 1, 3), false},
    };
    ee_test_machine& m = machine();
    // The vector holds a breakpoint word so that a taken trap also ends the run. It lies outside
    // the code the cases write, so placing it once is enough.
    m.program(0x80000180, {stop});
    for (const trap_case& t : cases) {
        SCOPED_TRACE(t.name);
        // Clears what an earlier trap left in Status. EXL, bit 1, has to be 0 or the next
        // exception wouldn't update EPC, and BEV, bit 22, has to be 0 for the vector to be in RAM
        // at 0x80000180.
        m.cop0(r5900_cop0::status) = 0x34000000;
        m.cop0(r5900_cop0::cause) = 0;
        // Status was assigned directly and not through an mtc0, so the segment map has to be
        // brought up to date by hand.
        r5900_update_segment_map(*m.cpu);
        m.gpr(1) = t.r1;
        m.gpr(3) = t.r3;
        m.program(code_at, {t.word, stop});
        ASSERT_TRUE(m.run_to_stop(code_at));
        EXPECT_EQ(m.cpu->regs.pc, t.traps ? 0x80000180u : code_at + 4);
        if (t.traps) {
            // Cause bits 2-6 hold the exception code, and 13 is the trap exception.
            EXPECT_EQ((m.cop0(r5900_cop0::cause) >> 2) & 31, 13u);
            EXPECT_EQ(m.cop0(r5900_cop0::epc), code_at);
        }
    }
}

// The jump's delay slot gives address bits 27-31: from 0x08000000 a jump
// with target field 0x10 lands on 0x08000040, not 0x00000040.
TEST(r5900, jump_takes_bit_27_from_the_delay_slot)
{
    ee_test_machine m;
    // Maps virtual 0x08000000 to physical 0x00100000 and the page after it to 0x00101000. The code
    // is written through KSEG0 at 0x80100000, the same physical memory, and then run through the
    // mapping.
    m.write_tlb(0, 0, 0x08000000, entry_lo(0x00100000), entry_lo(0x00101000));
    m.program(0x80100000, {j(2, 0x10), nop});
    // This is virtual 0x08000040, where the jump has to arrive. No breakpoint word is placed at
    // 0x00000040, the target without bit 27.
    m.program(0x80100040, {stop});
    ASSERT_TRUE(m.run_to_stop(0x08000000));
    EXPECT_EQ(m.cpu->regs.pc, 0x08000040u);
}

TEST(r5900, decode_tables)
{
    struct row {
        uint32_t word;
        const char* text;
        uint32_t flags;
    };
    // The words are chosen to go through the nested tables as well as the primary opcodes, and
    // they end with two reserved encodings. Flags are compared whole, so a bit added to an entry
    // must be added here too.
    const row rows[] = {
        {j(2, 0), "j %t", 0x42},
        {j(3, 0), "jal %t", 0x0A},
        {r(8, 0, 0, 0), "jr %rs", 0x44},
        {r(9, 0, 0, 0), "jalr %rs,%rd", 0x24},
        {i(4, 0, 0, 0), "beq %rs,%rt,%o", 0x01},
        {i(20, 0, 0, 0), "beql %rs,%rt,%o", 0x01},
        {regimm(17, 0, 0), "bgezal %rs,%o", 0x11},
        {regimm(19, 0, 0), "bgezall %rs,%o", 0x11},
        {i(8, 0, 0, 0), "addi %rt,%rs,%is", 0x400},
        {i(13, 0, 0, 0), "ori %rt,%rs,%iu", 0x4000},
        {r(12, 0, 0, 0), "syscall %sy", 0x200},
        {c0(24), "eret", 0x100},
        {r(32, 0, 0, 0), "add %rd,%rs,%rt", 0x3C00},
        {r(35, 0, 0, 0), "subu %rd,%rs,%rt", 0xC00},
        {r(39, 0, 0, 0), "nor %rd,%rs,%rt", 0x3000},
        {c0(2), "tlbwi", 0},
        {0xBC000000 | 5u << 18, "hitwbinv %is(%rs)", 0},
        {0x41030000, "bc0tl %o", 0},
        {0x49010000, "bc2t %o", 0},
        {0x45010000, "bc1t %o", 0x01},
        {0x46000004, "sqrt.%fm %fd,%fs", 0},
        {0x46800020, "cvt.s.%fm %fd,%fs", 0},
        {0x48200000, "qmfc2%I %rt,%vfd", 0},
        {0x4BC31068, "%m", 0},
        {0xC4000000, "lwc1 %ft,%is(%rs)", 0},
        {0xD8000000, "lqc2 %rt,%is(%rs)", 0},
        // Reserved rows: the D format, an unused S function.
        {0x46200000, "illegal", 0},
        {0x46000008, "illegal", 0},
    };
    for (const row& t : rows) {
        // The entry is used without a null check: a reserved word must also find a row, one whose
        // text is "illegal".
        const opcode_entry* e = opcode_lookup(t.word, r5900_opcode_tables);
        EXPECT_STREQ(e->template_text, t.text) << std::hex << t.word;
        EXPECT_EQ(e->flags, t.flags) << std::hex << t.word;
    }
    ee_test_machine m;
    uint32_t target = 0;
    // The jal field 0x40 times 4 is 0x100, joined to the upper address bits of the jump. The beq
    // below has offset -1 and so targets itself, and a jr takes the low 32 bits of its register as
    // they are at the time of the call. addu isn't a branch and returns 0.
    EXPECT_EQ(r5900_branch_target(*m.cpu, 0x80001000, j(3, 0x40), &target), 1);
    EXPECT_EQ(target, 0x80000100u);
    EXPECT_EQ(r5900_branch_target(*m.cpu, 0x80001000, i(4, 0, 0, 0xFFFF), &target), 2);
    EXPECT_EQ(target, 0x80001000u);
    m.gpr(5) = 0xFFFFFFFF80004000;
    EXPECT_EQ(r5900_branch_target(*m.cpu, 0x80001000, r(8, 5, 0, 0), &target), 2);
    EXPECT_EQ(target, 0x80004000u);
    EXPECT_EQ(r5900_branch_target(*m.cpu, 0x80001000, r(33, 1, 2, 3), &target), 0);
}

namespace {

// The guest's own computation, on the host: its CRC-32 over 64 KB of
// pseudo-random bytes and the sum of its 10,000 pseudo-random words.
void guest_expected(uint32_t* crc, uint32_t* sum)
{
    // The usual byte table for the reflected CRC-32 polynomial. For n = 128, seven shifts bring
    // the bit down to 1 and the eighth step gives the polynomial itself, so table[128] is
    // 0xEDB88320.
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    uint32_t seed = 12345;
    // Advances the shared seed and returns its new value, wrapping at 32 bits. From 12345 the
    // first value is 3554416254, or 0xD3DC167E, and the first CRC byte, bits 16-23, is 0xDC.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    uint32_t c = 0xFFFFFFFF;
    for (int n = 0; n < 65536; n++)
        c = table[(c ^ uint8_t(next() >> 16)) & 0xFF] ^ (c >> 8);
    *crc = ~c;
    *sum = 0;
    // The sum goes on from where the CRC loop left the seed. The two loops can't be swapped and
    // the seed can't be set again without changing the result. The sum wraps at 32 bits.
    for (int n = 0; n < 10000; n++)
        *sum += next();
}

} // namespace

// A program compiled for the R5900 by GCC (branch-likely forms, MOVN, the
// three-operand MULT) computes what the host computes.
TEST(r5900, compiled_guest_program)
{
#ifndef KEL_GUEST_CPU_BENCH_R5900
    GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
    ee_test_machine m;
    ASSERT_TRUE(m.load_bios(KEL_GUEST_CPU_BENCH_R5900));
    bool stopped = false;
    // The guest image is loaded as the BIOS, so execution starts at the reset address 0xBFC00000.
    m.cpu->regs.pc = 0xBFC00000;
    // Runs in slices and ends as soon as run() reports that the machine has stopped. The limit of
    // 100 slices makes a guest that never stops fail at the check below and not hang the test.
    for (int k = 0; k < 100 && !stopped; k++) {
        bool running;
        m.run(4915200, &running);
        stopped = !running;
    }
    ASSERT_TRUE(stopped);
    uint32_t crc, sum;
    guest_expected(&crc, &sum);
    // The guest leaves its results in RAM: the CRC at 0x1004 and the sum at 0x100C, with a word
    // between them that has to be 1.
    EXPECT_EQ(m.ram32(0x1004), crc);
    EXPECT_EQ(m.ram32(0x1008), 1u);
    EXPECT_EQ(m.ram32(0x100C), sum);
#endif
}
