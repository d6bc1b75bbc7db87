// The integer and FPU instructions against results a real PS2 printed (the
// shared fixture of console cases, read in place).
#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace ee_asm;

namespace {

// A kseg0 address, so the program is fetched from RAM at 0x1000 without a TLB entry.
constexpr uint32_t code_at = 0x80001000;

std::string fixture_path() { return std::string(KEL_SHARED_DIR) + "/fixtures/ps2/sample.txt"; }

// Strips spaces only, not tabs. An empty or all-space string gives "", and that test must come
// first because both positions are npos then. For " addu " a is 1 and b is 4, so 4 characters are
// kept.
std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// An operand as the console test placed it: one word sign-extended from 32
// bits, or four words w3:w2:w1:w0 loaded whole. False for other forms.
bool parse_operand(const std::string& text, r5900_quad* out, bool* whole)
{
    // The text runs from the highest word to the lowest, hence w[3] first.
    // "00000004:00000003:00000002:00000001" gives lo 0x0000000200000001 and hi 0x0000000400000003.
    // With fewer than four words read, the single-word form is tried next.
    uint32_t w[4];
    if (std::sscanf(text.c_str(), "%8" SCNx32 ":%8" SCNx32 ":%8" SCNx32 ":%8" SCNx32, &w[3], &w[2], &w[1], &w[0]) == 4) {
        *out = {uint64_t(w[1]) << 32 | w[0], uint64_t(w[3]) << 32 | w[2]};
        *whole = true;
        return true;
    }
    // Exactly 8 characters, so an empty string or a shorter number is refused. "80000000" becomes
    // lo 0xFFFFFFFF80000000 with hi 0.
    if (text.size() == 8 && std::sscanf(text.c_str(), "%8" SCNx32, &w[0]) == 1) {
        *out = {uint64_t(int64_t(int32_t(w[0]))), 0};
        *whole = false;
        return true;
    }
    return false;
}

// The form decides which registers receive the operands and which fields name them. Divide is
// apart from multiply because it names no destination register and its result is read from HI and
// LO alone.
enum class form { three, variable_shift, immediate, shift, lui, divide, multiply, move_from, move_to };

struct encoding {
    form kind;
    // Small values are plain function codes or, for the immediate and LUI forms, major opcodes.
    // Values from 0x70000000 up already carry major opcode 28: 0x70000018 is that opcode with
    // function 24.
    uint32_t code; // function or opcode
};

const std::map<std::string, encoding> encodings = {
    {"addu", {form::three, 33}},       {"and", {form::three, 36}},         {"daddu", {form::three, 45}},
    {"dsubu", {form::three, 47}},      {"movn", {form::three, 11}},        {"movz", {form::three, 10}},
    {"nor", {form::three, 39}},        {"or", {form::three, 37}},          {"slt", {form::three, 42}},
    {"sltu", {form::three, 43}},       {"subu", {form::three, 35}},        {"xor", {form::three, 38}},
    {"add", {form::three, 32}},        {"sub", {form::three, 34}},         {"dadd", {form::three, 44}},
    {"dsub", {form::three, 46}},       {"sllv", {form::variable_shift, 4}}, {"srlv", {form::variable_shift, 6}},
    {"srav", {form::variable_shift, 7}}, {"dsllv", {form::variable_shift, 20}},
    {"dsrlv", {form::variable_shift, 22}}, {"dsrav", {form::variable_shift, 23}},
    {"addiu", {form::immediate, 9}},   {"addi", {form::immediate, 8}},     {"daddiu", {form::immediate, 25}},
    {"daddi", {form::immediate, 24}},  {"andi", {form::immediate, 12}},    {"ori", {form::immediate, 13}},
    {"xori", {form::immediate, 14}},   {"slti", {form::immediate, 10}},    {"sltiu", {form::immediate, 11}},
    {"sll", {form::shift, 0}},         {"srl", {form::shift, 2}},          {"sra", {form::shift, 3}},
    {"dsll", {form::shift, 56}},       {"dsrl", {form::shift, 58}},        {"dsra", {form::shift, 59}},
    {"dsll32", {form::shift, 60}},     {"dsrl32", {form::shift, 62}},      {"dsra32", {form::shift, 63}},
    {"lui", {form::lui, 15}},          {"div", {form::divide, 26}},        {"divu", {form::divide, 27}},
    {"mult", {form::multiply, 24}},    {"multu", {form::multiply, 25}},    {"mfhi", {form::move_from, 16}},
    {"mflo", {form::move_from, 18}},   {"mthi", {form::move_to, 17}},      {"mtlo", {form::move_to, 19}},
    // Pipeline 1 and the multiply-accumulates: the multimedia stage's function codes.
    {"madd", {form::multiply, 0x70000000}},   {"maddu", {form::multiply, 0x70000001}},
    {"mult1", {form::multiply, 0x70000018}},  {"multu1", {form::multiply, 0x70000019}},
    {"madd1", {form::multiply, 0x70000020}},  {"maddu1", {form::multiply, 0x70000021}},
    {"div1", {form::divide, 0x7000001A}},     {"divu1", {form::divide, 0x7000001B}},
    {"mfhi1", {form::move_from, 0x70000010}}, {"mthi1", {form::move_to, 0x70000011}},
    {"mflo1", {form::move_from, 0x70000012}}, {"mtlo1", {form::move_to, 0x70000013}},
};

// Highest word first, as in the operands: lo 0x0000133800001337 with hi 0x0000133a00001339 prints
// as "0000133a 00001339 00001338 00001337".
std::string quad_text(const r5900_quad& q)
{
    char s[40];
    std::snprintf(s, sizeof s, "%08x %08x %08x %08x", uint32_t(q.hi >> 32), uint32_t(q.hi), uint32_t(q.lo >> 32),
                  uint32_t(q.lo));
    return s;
}

// Here the low doubleword comes first, the reverse of quad_text. The low halves are HI and LO of
// pipeline 0, the high halves those of pipeline 1.
std::string hilo_text(const r5900_registers& r)
{
    char s[80];
    std::snprintf(s, sizeof s, "H: %016" PRIx64 " %016" PRIx64 " L: %016" PRIx64 " %016" PRIx64, r.hi.lo, r.hi.hi,
                  r.lo.lo, r.lo.hi);
    return s;
}

// 'x' in the console's text marks digits left over from its test program.
bool matches(const std::string& expected, const std::string& actual)
{
    // An 'x' stands for exactly one character, so the lengths must agree: "0000xxxx" matches
    // "00001337" but not "1337". An 'x' in the actual text has no such meaning.
    if (expected.size() != actual.size())
        return false;
    for (size_t k = 0; k < expected.size(); k++)
        if (expected[k] != 'x' && expected[k] != actual[k])
            return false;
    return true;
}

// Runs one case; false when its instruction is not one of these.
bool run_console_case(ee_test_machine& m, const std::string& test, const std::string& mnemonic,
                      const std::string& operands, std::string* result)
{
    // A false return from here on leaves *result unwritten, and compare_cases then passes over the
    // case without counting it.
    auto it = encodings.find(mnemonic);
    if (it == encodings.end())
        return false;
    // The mnemonic alone is not enough: "add", "div" and "madd" are also names of FPU cases, so
    // the test's path decides. It also selects the layout of the result text below.
    bool muldiv = test == "tests/cpu/ee/muldiv";
    if (!muldiv && test != "tests/cpu/ee/alu")
        return false;
    const encoding& e = it->second;
    r5900_registers& regs = m.cpu->regs;
    // The machine is shared by the cases of a run, so registers must not carry over from the case
    // before.
    for (auto& g : regs.gpr)
        g = {};
    // Known contents for the halves an instruction leaves alone. MULT writes the low doublewords
    // only, so 23456789abcdef01 must still be printed as the high half of HI.
    regs.hi = {0x0123456789abcdef, 0x23456789abcdef01};
    regs.lo = {0x123456789abcdef0, 0x456789abcdef0123};
    // What the destination holds beforehand; it shows through where the instruction does not
    // write. A MOVN that does not move leaves 1337, and a 64-bit ADDU leaves the upper words
    // 0000133a 00001339 of the whole pattern.
    const r5900_quad start_small{0x1337, 0}, start_whole{0x0000133800001337, 0x0000133a00001339};

    std::vector<uint32_t> code;
    // The register whose contents are printed; the move-to form changes it to its source.
    int shown = 3;
    // In these cases the text names no operands, so r1 and r2 stay zero. ORI writes 64 bits, so
    // the upper half of r3 keeps its start pattern and the expected low half is zero.
    if (operands == "-> $0") {
        // The instruction writes r0; ORI reads it back into r3.
        regs.gpr[3] = start_whole;
        uint32_t word = 0;
        switch (e.kind) {
        case form::three: word = r(e.code, 1, 2, 0); break;
        case form::variable_shift: word = r(e.code, 2, 1, 0); break;
        case form::immediate: word = i(e.code, 1, 0, 1); break;
        case form::shift: word = r(e.code, 0, 1, 0, 1); break;
        default: return false;
        }
        code = {word, i(13, 0, 3, 0)};
    } else {
        std::istringstream in(operands);
        std::string a_text, b_text;
        in >> a_text >> b_text;
        // A missing second operand leaves b zero. Only the first operand's form chooses the start
        // pattern below; b_whole is not used further.
        r5900_quad a{}, b{};
        bool whole = false, b_whole = false;
        if (!parse_operand(a_text, &a, &whole))
            return false;
        if (!b_text.empty() && !parse_operand(b_text, &b, &b_whole))
            return false;
        // Immediates and shift counts are written in the fixture like register words, so they are
        // parsed the same way and cut to 32 bits here.
        uint32_t amount = uint32_t(b.lo);
        switch (e.kind) {
        case form::three:
            regs.gpr[1] = a;
            regs.gpr[2] = b;
            code = {r(e.code, 1, 2, 3)};
            break;
        case form::variable_shift:
            regs.gpr[1] = a;
            regs.gpr[2] = b;
            // The variable shifts take the count from rs and the value from rt, so the register
            // numbers are swapped: the value stays in r1 and the count in r2.
            code = {r(e.code, 2, 1, 3)};
            break;
        case form::immediate:
            regs.gpr[1] = a;
            code = {i(e.code, 1, 3, amount)};
            break;
        case form::shift:
            regs.gpr[1] = a;
            // The count field has 5 bits; a larger value would run into the destination field
            // above it. A count of 33 is encoded as 1.
            code = {r(e.code, 0, 1, 3, amount & 31)};
            break;
        // LUI has a single operand, its immediate, so it comes from a and not from amount.
        case form::lui: code = {i(15, 0, 3, uint32_t(a.lo))}; break;
        case form::divide:
        case form::multiply:
            regs.gpr[1] = a;
            regs.gpr[2] = b;
            // The R5900's multiplies also write the low result to a destination register, here r3,
            // while a divide has none and its field stays 0.
            code = {e.kind == form::divide ? r(e.code, 1, 2, 0) : r(e.code, 1, 2, 3)};
            break;
        case form::move_from:
            // The operand of a move-from case is the destination's earlier contents; the value
            // moved comes from the HI and LO patterns set above.
            regs.gpr[3] = a;
            code = {r(e.code, 0, 0, 3)};
            break;
        case form::move_to:
            regs.gpr[1] = a;
            shown = 1;
            code = {r(e.code, 1, 0, 0)};
            break;
        }
        // Move-from is left out because its destination already holds the operand, which the
        // pattern would overwrite.
        if (e.kind != form::move_from)
            regs.gpr[shown] = whole ? start_whole : start_small;
        // For this form shown is 1, so the fill just above replaced the source operand. It has to
        // be put back before the program runs.
        if (e.kind == form::move_to)
            regs.gpr[1] = a;
    }
    code.push_back(stop);
    m.program(code_at, code);
    if (!m.run_to_stop(code_at))
        return false;
    // Three layouts: a divide prints HI and LO alone, the rest of the muldiv test prints the
    // register and then HI and LO, and the ALU test prints just the register.
    if (muldiv && e.kind == form::divide)
        *result = hilo_text(regs);
    else if (muldiv)
        *result = quad_text(regs.gpr[shown]) + " " + hilo_text(regs);
    else
        *result = quad_text(regs.gpr[shown]);
    return true;
}

// The untrimmed line is kept beside its fields: failure messages print it, and the FPU test looks
// it up whole in the list of inexact products.
struct console_case {
    std::string line, test, mnemonic, operands, expected;
};

// The fixture's cases; false when the fixture is not there.
bool read_cases(std::vector<console_case>* out)
{
    std::ifstream file(fixture_path());
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Three bars part four fields: test path, mnemonic, operands, expected text. In
        // "tests/cpu/ee_fpu/muldiv | msub | (00000000) 3f800000 3fffffff | bffffffe (00000000)"
        // the spaces inside a field stay and those around the bars are trimmed.
        size_t b1 = line.find('|'), b2 = line.find('|', b1 + 1), b3 = line.find('|', b2 + 1);
        if (b3 == std::string::npos)
            continue;
        out->push_back({line, trim(line.substr(0, b1)), trim(line.substr(b1 + 1, b2 - b1 - 1)),
                        trim(line.substr(b2 + 1, b3 - b2 - 1)), trim(line.substr(b3 + 1))});
    }
    return true;
}

// The multimedia instructions' cases.
namespace mmi {

// As with form above, the shape tells where operands go and what is printed. on_rt and on_rs are
// instructions with one source, told apart by the field that names it.
enum class shape { three, on_rt, on_rs, shift, variable_shift, multiply, divide, move_from, move_to };
struct mmi_encoding {
    shape kind;
    // The fields that place() fills must be zero here, since they are merged with OR.
    uint32_t base; // the word without its register fields
};
// The row sits in bits 6 to 10, the place of the shift count in other instructions, and fn in bits
// 0 to 5. mmi2(14) is 0x70000000 | 0x380 | 9 = 0x70000389.
constexpr uint32_t sub(uint32_t fn, uint32_t row) { return 0x70000000 | row << 6 | fn; }
constexpr uint32_t mmi0(uint32_t row) { return sub(8, row); }
constexpr uint32_t mmi1(uint32_t row) { return sub(40, row); }
constexpr uint32_t mmi2(uint32_t row) { return sub(9, row); }
constexpr uint32_t mmi3(uint32_t row) { return sub(41, row); }
// The PMFHL variants share function 48 and differ in the row: pmfhl(3) is 0x700000F0.
constexpr uint32_t pmfhl(uint32_t row) { return sub(48, row); }

const std::map<std::string, mmi_encoding> mmi_encodings = {
    {"paddw", {shape::three, mmi0(0)}},      {"psubw", {shape::three, mmi0(1)}},
    {"pcgtw", {shape::three, mmi0(2)}},      {"pmaxw", {shape::three, mmi0(3)}},
    {"paddh", {shape::three, mmi0(4)}},      {"psubh", {shape::three, mmi0(5)}},
    {"pcgth", {shape::three, mmi0(6)}},      {"pmaxh", {shape::three, mmi0(7)}},
    {"paddb", {shape::three, mmi0(8)}},      {"psubb", {shape::three, mmi0(9)}},
    {"pcgtb", {shape::three, mmi0(10)}},     {"paddsw", {shape::three, mmi0(16)}},
    {"psubsw", {shape::three, mmi0(17)}},    {"pextlw", {shape::three, mmi0(18)}},
    {"ppacw", {shape::three, mmi0(19)}},     {"paddsh", {shape::three, mmi0(20)}},
    {"psubsh", {shape::three, mmi0(21)}},    {"pextlh", {shape::three, mmi0(22)}},
    {"ppach", {shape::three, mmi0(23)}},     {"paddsb", {shape::three, mmi0(24)}},
    {"psubsb", {shape::three, mmi0(25)}},    {"pextlb", {shape::three, mmi0(26)}},
    {"ppacb", {shape::three, mmi0(27)}},     {"pext5", {shape::on_rt, mmi0(30)}},
    {"ppac5", {shape::on_rt, mmi0(31)}},     {"pabsw", {shape::on_rt, mmi1(1)}},
    {"pceqw", {shape::three, mmi1(2)}},      {"pminw", {shape::three, mmi1(3)}},
    {"padsbh", {shape::three, mmi1(4)}},     {"pabsh", {shape::on_rt, mmi1(5)}},
    {"pceqh", {shape::three, mmi1(6)}},      {"pminh", {shape::three, mmi1(7)}},
    {"pceqb", {shape::three, mmi1(10)}},     {"padduw", {shape::three, mmi1(16)}},
    {"psubuw", {shape::three, mmi1(17)}},    {"pextuw", {shape::three, mmi1(18)}},
    {"padduh", {shape::three, mmi1(20)}},    {"psubuh", {shape::three, mmi1(21)}},
    {"pextuh", {shape::three, mmi1(22)}},    {"paddub", {shape::three, mmi1(24)}},
    {"psubub", {shape::three, mmi1(25)}},    {"pextub", {shape::three, mmi1(26)}},
    {"pmaddw", {shape::multiply, mmi2(0)}},  {"psllvw", {shape::variable_shift, mmi2(2)}},
    {"psrlvw", {shape::variable_shift, mmi2(3)}}, {"pmsubw", {shape::multiply, mmi2(4)}},
    {"pmfhi", {shape::move_from, mmi2(8)}},  {"pmflo", {shape::move_from, mmi2(9)}},
    {"pinth", {shape::three, mmi2(10)}},     {"pmultw", {shape::multiply, mmi2(12)}},
    {"pdivw", {shape::divide, mmi2(13)}},    {"pcpyld", {shape::three, mmi2(14)}},
    {"pmaddh", {shape::multiply, mmi2(16)}}, {"phmadh", {shape::multiply, mmi2(17)}},
    {"pand", {shape::three, mmi2(18)}},      {"pxor", {shape::three, mmi2(19)}},
    {"pmsubh", {shape::multiply, mmi2(20)}}, {"phmsbh", {shape::multiply, mmi2(21)}},
    {"pexeh", {shape::on_rt, mmi2(26)}},     {"prevh", {shape::on_rt, mmi2(27)}},
    {"pmulth", {shape::multiply, mmi2(28)}}, {"pdivbw", {shape::divide, mmi2(29)}},
    {"pexew", {shape::on_rt, mmi2(30)}},     {"prot3w", {shape::on_rt, mmi2(31)}},
    {"pmadduw", {shape::multiply, mmi3(0)}}, {"psravw", {shape::variable_shift, mmi3(3)}},
    {"pmthi", {shape::move_to, mmi3(8)}},    {"pmtlo", {shape::move_to, mmi3(9)}},
    {"pinteh", {shape::three, mmi3(10)}},    {"pmultuw", {shape::multiply, mmi3(12)}},
    {"pdivuw", {shape::divide, mmi3(13)}},   {"pcpyud", {shape::three, mmi3(14)}},
    {"por", {shape::three, mmi3(18)}},       {"pnor", {shape::three, mmi3(19)}},
    {"pexch", {shape::on_rt, mmi3(26)}},     {"pcpyh", {shape::on_rt, mmi3(27)}},
    {"pexcw", {shape::on_rt, mmi3(30)}},     {"pmfhl.lw", {shape::move_from, pmfhl(0)}},
    {"pmfhl.uw", {shape::move_from, pmfhl(1)}}, {"pmfhl.slw", {shape::move_from, pmfhl(2)}},
    {"pmfhl.lh", {shape::move_from, pmfhl(3)}}, {"pmfhl.sh", {shape::move_from, pmfhl(4)}},
    {"pmthl.lw", {shape::move_to, 0x70000031}}, {"plzcw", {shape::on_rs, 0x70000004}},
    {"psllh", {shape::shift, 0x70000034}},   {"psrlh", {shape::shift, 0x70000036}},
    {"psrah", {shape::shift, 0x70000037}},   {"psllw", {shape::shift, 0x7000003C}},
    {"psrlw", {shape::shift, 0x7000003E}},   {"psraw", {shape::shift, 0x7000003F}},
};

// Nothing is masked, so register numbers and counts must be below 32. place(mmi3(18), 0, 0, 3) is
// 0x700004A9 | 0x1800 = 0x70001CA9.
constexpr uint32_t place(uint32_t base, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0)
{
    return base | rs << 21 | rt << 16 | rd << 11 | sa << 6;
}

// An operand as these tests placed it: a single word sign-extended into both
// doublewords (LUI, ORI and PCPYLD), or four words loaded whole.
bool parse(const std::string& text, r5900_quad* out, bool* whole)
{
    if (!parse_operand(text, out, whole))
        return false;
    // "80000000" fills both halves with 0xFFFFFFFF80000000, where parse_operand alone leaves the
    // upper half zero.
    if (!*whole)
        out->hi = out->lo;
    return true;
}

// Runs one case; false when it is not one of these.
bool run_case(ee_test_machine& m, const console_case& k, std::string* result)
{
    // rfind with position 0 can match only at the start, so it serves as a prefix test for the
    // path.
    auto it = mmi_encodings.find(k.mnemonic);
    if (it == mmi_encodings.end() || k.test.rfind("tests/cpu/ee_simd/", 0) != 0 || k.test == "tests/cpu/ee_simd/funnel")
        return false;
    const mmi_encoding& e = it->second;
    r5900_registers& regs = m.cpu->regs;
    for (auto& g : regs.gpr)
        g = {};
    regs.hi = {0x0123456789abcdef, 0x23456789abcdef01};
    regs.lo = {0x123456789abcdef0, 0x456789abcdef0123};
    // The small pattern fills both doublewords, in line with how parse spreads a single word; the
    // integer cases keep the upper one zero.
    const r5900_quad start_small{0x1337, 0x1337}, start_whole{0x0000133800001337, 0x0000133a00001339};

    std::vector<uint32_t> code;
    int shown = 3;
    if (k.operands == "-> $0") {
        regs.gpr[3] = start_whole;
        // Nonzero sources, so that a result wrongly kept in r0 has a chance to show. POR then
        // copies all 128 bits of r0 to r3, which replaces the start pattern entirely.
        regs.gpr[1] = {0x0123456789abcdef, 0xfedcba9876543210};
        regs.gpr[2] = {0x1111111122222222, 0x3333333344444444};
        code = {place(e.base, 1, 2, 0, 1), place(mmi3(18), 0, 0, 3)};
    } else {
        std::istringstream in(k.operands);
        std::string a_text, b_text;
        in >> a_text >> b_text;
        // This token gives starting values for HI and LO instead of a second operand. The order is
        // HI then LO for the low doublewords, then the same for the high ones, so h[0] and h[2]
        // make up HI. b_text is cleared afterwards so that it is not parsed as a register value.
        if (b_text.rfind("(hilo=", 0) == 0) {
            uint64_t h[4];
            if (std::sscanf(b_text.c_str(), "(hilo=%16" SCNx64 ":%16" SCNx64 ":%16" SCNx64 ":%16" SCNx64 ")", &h[0],
                            &h[1], &h[2], &h[3]) != 4)
                return false;
            regs.hi = {h[0], h[2]};
            regs.lo = {h[1], h[3]};
            b_text.clear();
        }
        r5900_quad a{}, b{};
        bool whole = false, b_whole = false;
        if (!parse(a_text, &a, &whole) || (!b_text.empty() && !parse(b_text, &b, &b_whole)))
            return false;
        // Set before the switch, so that the move-from shape can replace it with its operand. A
        // move-to case prints r1 and is not affected.
        regs.gpr[3] = whole ? start_whole : start_small;
        switch (e.kind) {
        case shape::three:
        case shape::multiply:
        case shape::divide:
            regs.gpr[1] = a;
            regs.gpr[2] = b;
            code = {place(e.base, 1, 2, 3)};
            break;
        case shape::on_rt:
            regs.gpr[2] = a;
            code = {place(e.base, 0, 2, 3)};
            break;
        case shape::on_rs:
            regs.gpr[1] = a;
            code = {place(e.base, 1, 0, 3)};
            break;
        case shape::shift:
            regs.gpr[2] = a;
            // Kept to 5 bits, as place() would let a larger count spill into the destination
            // field.
            code = {place(e.base, 0, 2, 3, uint32_t(b.lo) & 31)};
            break;
        case shape::variable_shift:
            // The value belongs in rt and the counts in rs. Here the operands are put in swapped
            // registers and the fields stay in order, the opposite of the integer runner.
            regs.gpr[2] = a;
            regs.gpr[1] = b;
            code = {place(e.base, 1, 2, 3)};
            break;
        case shape::move_from:
            regs.gpr[3] = a;
            code = {place(e.base, 0, 0, 3)};
            break;
        case shape::move_to:
            regs.gpr[1] = a;
            // The source register is printed, followed by the HI and LO it was moved into.
            shown = 1;
            code = {place(e.base, 1, 0, 0)};
            break;
        }
    }
    code.push_back(ee_asm::stop);
    m.program(code_at, code);
    if (!m.run_to_stop(code_at))
        return false;
    // A case that writes r0 prints only the register read back, whatever its shape, so it takes
    // the default layout.
    switch (k.operands == "-> $0" ? shape::three : e.kind) {
    case shape::multiply:
    case shape::move_from:
    case shape::move_to: *result = quad_text(regs.gpr[shown]) + " " + hilo_text(regs); break;
    case shape::divide: *result = hilo_text(regs); break;
    default: *result = quad_text(regs.gpr[shown]); break;
    }
    return true;
}

} // namespace mmi

// The FPU's cases. The console's FPU has no infinities, NaNs or denormals
// (exponent 255 is an ordinary number there) and its multiplier is slightly
// inexact; this FPU keeps the host's IEEE format, so only the cases whose
// words are all IEEE-ordinary (normal numbers and zeros) are compared, less
// the multiplier's own inexact products.
namespace fpu {

// Major opcode 17 with the format in bits 21 to 25: 16 for single precision, 20 for a 32-bit
// integer source. ADD.S of registers 1 and 2 into 3 is cop1(16, 2, 1, 3, 0) = 0x460208C0.
constexpr uint32_t cop1(uint32_t fmt, uint32_t ft, uint32_t fs, uint32_t fd, uint32_t fn)
{
    return 0x44000000 | fmt << 21 | ft << 16 | fs << 11 | fd << 6 | fn;
}

// Exponent 255 is refused, and so is exponent 0 with a nonzero fraction. 3f800000 and 80000000
// pass; 7f800000 (infinity) and 00000001 (a denormal) do not.
bool ordinary(uint32_t w)
{
    uint32_t e = (w >> 23) & 0xFF;
    return e != 255 && (e != 0 || !(w & 0x7FFFFF));
}

// Here the shape selects the text printed: the destination, the accumulator, both, or the
// condition flag.
enum class shape { unary, binary, to_acc, accumulate, accumulate_to_acc, compare };
struct fpu_encoding {
    shape kind;
    uint32_t fmt, fn;
};
const std::map<std::string, fpu_encoding> fpu_encodings = {
    {"abs", {shape::unary, 16, 5}},          {"mov", {shape::unary, 16, 6}},
    {"neg", {shape::unary, 16, 7}},          {"sqrt", {shape::unary, 16, 4}},
    {"cvt.w.s", {shape::unary, 16, 36}},     {"cvt.s.w", {shape::unary, 20, 32}},
    {"add", {shape::binary, 16, 0}},         {"sub", {shape::binary, 16, 1}},
    {"mul", {shape::binary, 16, 2}},         {"div", {shape::binary, 16, 3}},
    {"rsqrt", {shape::binary, 16, 22}},      {"max", {shape::binary, 16, 40}},
    {"min", {shape::binary, 16, 41}},        {"adda", {shape::to_acc, 16, 24}},
    {"suba", {shape::to_acc, 16, 25}},       {"mula", {shape::to_acc, 16, 26}},
    {"madd", {shape::accumulate, 16, 28}},   {"msub", {shape::accumulate, 16, 29}},
    {"madda", {shape::accumulate_to_acc, 16, 30}}, {"msuba", {shape::accumulate_to_acc, 16, 31}},
    {"f", {shape::compare, 16, 48}},         {"eq", {shape::compare, 16, 50}},
    {"lt", {shape::compare, 16, 52}},        {"le", {shape::compare, 16, 54}},
};

// Runs one case; false when it is not one the host format can give.
bool run_case(ee_test_machine& m, const console_case& k, std::string* result)
{
    auto it = fpu_encodings.find(k.mnemonic);
    if (it == fpu_encodings.end() || k.test.rfind("tests/cpu/ee_fpu/", 0) != 0)
        return false;
    const fpu_encoding& e = it->second;
    std::istringstream in(k.operands);
    std::vector<uint32_t> words;
    std::string token;
    uint32_t acc = 0;
    bool has_acc = false;
    while (in >> token) {
        // A word in parentheses is the accumulator, others are operands in order: "(00000000)
        // 3f800000 3fffffff" gives acc 0 and two words. The 8-character cut drops the closing
        // parenthesis. Tokens must start with hex digits, as std::stoul throws on other text.
        uint32_t v = uint32_t(std::stoul(token.substr(token[0] == '(' ? 1 : 0, 8), nullptr, 16));
        if (token[0] == '(') {
            acc = v;
            has_acc = true;
        } else {
            words.push_back(v);
        }
    }
    std::vector<uint32_t> checked = words;
    // An integer such as 1 has the bits of a denormal and would rule the case out for no reason.
    if (e.fmt == 20)
        checked.clear(); // an integer operand
    if (has_acc)
        checked.push_back(acc);
    // The console's results are checked like the operands, because ordinary inputs can still give
    // a result outside the IEEE range. The words true and false of the comparisons are not numbers
    // and are left out.
    std::istringstream out(k.expected);
    while (out >> token)
        if (token != "true" && token != "false")
            checked.push_back(uint32_t(std::stoul(token.substr(token[0] == '(' ? 1 : 0, 8), nullptr, 16)));
    for (uint32_t w : checked)
        if (!ordinary(w))
            return false;

    r5900_registers& r = m.cpu->regs;
    // Absent operands become zero and register 3 is cleared, so that no value from an earlier case
    // can pass for this one's result.
    r.fpr[1].value = words.size() > 0 ? words[0] : 0;
    r.fpr[2].value = words.size() > 1 ? words[1] : 0;
    r.fpr[3].value = 0;
    r.acc.value = acc;
    m.program(0x80001000, {cop1(e.fmt, 2, 1, 3, e.fn), ee_asm::stop});
    if (!m.run_to_stop(0x80001000))
        return false;
    char text[40];
    // With both values the accumulator follows in parentheses, as in "bffffffe (00000000)"; an
    // instruction that writes only the accumulator prints it bare. Comparisons print bit 23 of
    // FCR31, the condition flag.
    switch (e.kind) {
    case shape::unary:
    case shape::binary: std::snprintf(text, sizeof text, "%08x", r.fpr[3].value); break;
    case shape::accumulate: std::snprintf(text, sizeof text, "%08x (%08x)", r.fpr[3].value, r.acc.value); break;
    case shape::to_acc:
    case shape::accumulate_to_acc: std::snprintf(text, sizeof text, "%08x", r.acc.value); break;
    case shape::compare: std::snprintf(text, sizeof text, "%s", r.fcr[31] & (1u << 23) ? "true" : "false"); break;
    }
    *result = text;
    return true;
}

// Products the console's multiplier gives one unit low.
const char* const inexact_products[] = {
    "tests/cpu/ee_fpu/muldiv | msub | (00000000) 3f800000 3fffffff | bffffffe (00000000)",
};

} // namespace fpu

} // namespace

namespace {

// Runs every case `run` knows and compares it with the console's text; the
// count of cases compared must reach `at_least`.
template <class F> void compare_cases(F run, int at_least, bool exact = false)
{
    std::vector<console_case> cases;
    // read_cases fails only when the file cannot be opened, and GTEST_SKIP then returns from this
    // function. A file that opens but holds no usable case fails the count at the end instead.
    if (!read_cases(&cases))
        GTEST_SKIP() << "console R5900 cases not available: no fixture at " << fixture_path();
    // One machine serves the whole run, so a runner has to set whatever state its result text can
    // show.
    ee_test_machine m;
    int compared = 0;
    for (const console_case& k : cases) {
        std::string actual;
        if (!run(m, k, &actual))
            continue;
        compared++;
        // With exact set, an 'x' in the console's text is an ordinary character and not a
        // wildcard.
        EXPECT_TRUE(exact ? k.expected == actual : matches(k.expected, actual)) << k.line << "\n  got: " << actual;
    }
    // Cases a runner turns down are passed over silently, so this minimum is what reveals a runner
    // that stopped recognizing or finishing them.
    EXPECT_GE(compared, at_least);
}

} // namespace

// Every ALU, multiply/divide and pipeline-1 case of the sample.
TEST(r5900_console, integer_cases)
{
    // The lambda only adapts the arguments: run_console_case takes the fields one by one, the
    // other runners take the whole case.
    compare_cases([](ee_test_machine& m, const console_case& k,
                     std::string* out) { return run_console_case(m, k.test, k.mnemonic, k.operands, out); },
                  117);
}

// Every multimedia case of the sample but the funnel shifts' (whose SA
// carries over from the test program's earlier lines).
TEST(r5900_console, multimedia_cases) { compare_cases(mmi::run_case, 253); }

TEST(r5900_console, fpu_cases)
{
    compare_cases(
        [](ee_test_machine& m, const console_case& k, std::string* out) {
            // The lookup compares the complete fixture line, spacing included, and comes first so
            // that a listed case is not run. In the listed one, 0 - 1.0 * 3fffffff is bfffffff in
            // IEEE arithmetic, while the console gave bffffffe.
            return std::find(std::begin(fpu::inexact_products), std::end(fpu::inexact_products), k.line) ==
                       std::end(fpu::inexact_products) &&
                   fpu::run_case(m, k, out);
        },
        30, true);
}
