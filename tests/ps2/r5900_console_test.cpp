// The integer instructions against results a real PS2 printed (the shared
// fixture of console cases, read in place). Cases of the multimedia and
// pipeline-1 instructions wait for those instructions.
#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace ee_asm;

namespace {

constexpr uint32_t code_at = 0x80001000;

std::string fixture_path() { return std::string(KEL_SHARED_DIR) + "/fixtures/ps2/sample.txt"; }

std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// An operand as the console test placed it: one word sign-extended from 32
// bits, or four words w3:w2:w1:w0 loaded whole. False for other forms.
bool parse_operand(const std::string& text, r5900_quad* out, bool* whole)
{
    uint32_t w[4];
    if (std::sscanf(text.c_str(), "%8" SCNx32 ":%8" SCNx32 ":%8" SCNx32 ":%8" SCNx32, &w[3], &w[2], &w[1], &w[0]) == 4) {
        *out = {uint64_t(w[1]) << 32 | w[0], uint64_t(w[3]) << 32 | w[2]};
        *whole = true;
        return true;
    }
    if (text.size() == 8 && std::sscanf(text.c_str(), "%8" SCNx32, &w[0]) == 1) {
        *out = {uint64_t(int64_t(int32_t(w[0]))), 0};
        *whole = false;
        return true;
    }
    return false;
}

enum class form { three, variable_shift, immediate, shift, lui, divide, multiply, move_from, move_to };

struct encoding {
    form kind;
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
};

std::string quad_text(const r5900_quad& q)
{
    char s[40];
    std::snprintf(s, sizeof s, "%08x %08x %08x %08x", uint32_t(q.hi >> 32), uint32_t(q.hi), uint32_t(q.lo >> 32),
                  uint32_t(q.lo));
    return s;
}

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
    auto it = encodings.find(mnemonic);
    if (it == encodings.end())
        return false;
    bool muldiv = test == "tests/cpu/ee/muldiv";
    if (!muldiv && test != "tests/cpu/ee/alu")
        return false;
    const encoding& e = it->second;
    r5900_registers& regs = m.cpu->regs;
    for (auto& g : regs.gpr)
        g = {};
    regs.hi = {0x0123456789abcdef, 0x23456789abcdef01};
    regs.lo = {0x123456789abcdef0, 0x456789abcdef0123};
    const r5900_quad start_small{0x1337, 0}, start_whole{0x0000133800001337, 0x0000133a00001339};

    std::vector<uint32_t> code;
    int shown = 3;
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
        r5900_quad a{}, b{};
        bool whole = false, b_whole = false;
        if (!parse_operand(a_text, &a, &whole))
            return false;
        if (!b_text.empty() && !parse_operand(b_text, &b, &b_whole))
            return false;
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
            code = {r(e.code, 2, 1, 3)};
            break;
        case form::immediate:
            regs.gpr[1] = a;
            code = {i(e.code, 1, 3, amount)};
            break;
        case form::shift:
            regs.gpr[1] = a;
            code = {r(e.code, 0, 1, 3, amount & 31)};
            break;
        case form::lui: code = {i(15, 0, 3, uint32_t(a.lo))}; break;
        case form::divide:
        case form::multiply:
            regs.gpr[1] = a;
            regs.gpr[2] = b;
            code = {e.kind == form::divide ? r(e.code, 1, 2, 0) : r(e.code, 1, 2, 3)};
            break;
        case form::move_from:
            regs.gpr[3] = a;
            code = {r(e.code, 0, 0, 3)};
            break;
        case form::move_to:
            regs.gpr[1] = a;
            shown = 1;
            code = {r(e.code, 1, 0, 0)};
            break;
        }
        if (e.kind != form::move_from)
            regs.gpr[shown] = whole ? start_whole : start_small;
        if (e.kind == form::move_to)
            regs.gpr[1] = a;
    }
    code.push_back(stop);
    m.program(code_at, code);
    if (!m.run_to_stop(code_at))
        return false;
    if (muldiv && e.kind == form::divide)
        *result = hilo_text(regs);
    else if (muldiv)
        *result = quad_text(regs.gpr[shown]) + " " + hilo_text(regs);
    else
        *result = quad_text(regs.gpr[shown]);
    return true;
}

} // namespace

TEST(r5900_console, integer_cases)
{
    std::ifstream file(fixture_path());
    if (!file)
        GTEST_SKIP() << "console R5900 cases not available: no fixture at " << fixture_path();
    ee_test_machine m;
    std::string line;
    int compared = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t b1 = line.find('|'), b2 = line.find('|', b1 + 1), b3 = line.find('|', b2 + 1);
        if (b3 == std::string::npos)
            continue;
        std::string test = trim(line.substr(0, b1)), mnemonic = trim(line.substr(b1 + 1, b2 - b1 - 1));
        std::string operands = trim(line.substr(b2 + 1, b3 - b2 - 1)), expected = trim(line.substr(b3 + 1));
        std::string actual;
        if (!run_console_case(m, test, mnemonic, operands, &actual))
            continue;
        compared++;
        EXPECT_TRUE(matches(expected, actual)) << line << "\n  got: " << actual;
    }
    // Every ALU and integer multiply/divide case of the sample is one of these.
    EXPECT_GE(compared, 90);
}
