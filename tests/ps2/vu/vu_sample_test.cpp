// The console's integer results for the VU (micro mode) and for VU0 through
// COP2 (macro mode), read from the shared fixture when it is present.

#include "ps2/vu/vu_tables.h"
#include "vu_encode.h"
#include "vu_rig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace vu_encode;

namespace {

// Strips spaces only; a field made of nothing but spaces becomes empty.
std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// A micro-mode operand as the test program set it: eight digits through
// IADDIU, or ISUBIU from VI0 when bit 15 is set; four digits loaded whole.
uint32_t micro_operand(const std::string& text)
{
    uint32_t v = uint32_t(std::stoul(text, nullptr, 16));
    if (text.size() == 4 || !(v & 0x8000))
        return v & 0xFFFF;
    // Negating the low 15 bits would turn 0x8000 into 0, so it is returned as it is. Other values
    // with bit 15 set are negated: 0000FFFE keeps 0x7FFE and becomes 0x8002.
    if ((v & 0xFFFF) == 0x8000)
        return 0x8000;
    return (0u - (v & 0x7FFF)) & 0xFFFF;
}

} // namespace

// Replays the recorded results one fixture line at a time. A line holds test, instruction,
// operands and expected text, separated by bars; the instruction is encoded afresh, run on a new
// rig and its low 16 bits compared. A missing fixture skips the test, but one without a matching
// line fails at the final count.
TEST(vu_sample, console_integer_results)
{
    std::string path = std::string(KEL_SHARED_DIR) + "/fixtures/ps2/sample.txt";
    std::ifstream file(path);
    if (!file)
        GTEST_SKIP() << "no fixture at " << path;
    int checked = 0;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string test, name, operands, expected;
        std::getline(fields, test, '|');
        std::getline(fields, name, '|');
        std::getline(fields, operands, '|');
        // No separator here: the last field takes the rest of the line, including a bar if there
        // is one.
        std::getline(fields, expected);
        test = trim(test);
        name = trim(name);
        operands = trim(operands);
        expected = trim(expected);
        bool macro = test == "tests/cpu/vu0_macro/integer";
        if (!macro && test != "tests/vu/lower/integer")
            continue;
        SCOPED_TRACE(line);
        // Macro instruction names carry a leading v, as in viadd; without it both modes share the
        // encoding branches below.
        if (name[0] == 'v')
            name = name.substr(1);
        vu_rig rig;
        vu& u = rig.vu0;
        // Nonzero flag values, so that an instruction that changes or clears them is noticed.
        u.regs.ctrl[vu_slot::status] = 0x5C3;
        u.regs.ctrl[vu_slot::mac] = 0x1234;
        u.regs.ctrl[vu_slot::clip] = 0x41;
        uint32_t dest = 1;
        // These lines write to vi0. The sources are nonzero, so a result that really reached the
        // register would show up in the comparison.
        if (operands == "-> $0") {
            u.regs.ctrl[2] = 0x1234;
            u.regs.ctrl[3] = 0x4321;
            dest = 0;
        } else {
            std::istringstream ops(operands);
            std::string a, b;
            ops >> a >> b;
            u.regs.ctrl[2] = macro ? uint32_t(std::stoul(a, nullptr, 16)) & 0xFFFF : micro_operand(a);
            // Holds either the second source register or the immediate. Immediates stay
            // unconverted, since the encoder takes their low 5 or 15 bits itself.
            u.regs.ctrl[3] = uint32_t(std::stoul(b, nullptr, 16)); // the immediate where there is one
            if (name != "iaddi" && name != "iaddiu" && name != "isubiu")
                u.regs.ctrl[3] = macro ? u.regs.ctrl[3] & 0xFFFF : micro_operand(b);
        }
        uint32_t imm = u.regs.ctrl[3];
        uint32_t word;
        if (name == "iadd") word = lower(op::iadd, "", 3, 2, dest);
        else if (name == "isub") word = lower(op::isub, "", 3, 2, dest);
        else if (name == "iand") word = lower(op::iand, "", 3, 2, dest);
        else if (name == "ior") word = lower(op::ior, "", 3, 2, dest);
        else if (name == "iaddi") word = lower(op::iaddi, "", dest, 2, imm & 0x1F);
        else if (name == "iaddiu") word = lower_imm15(op::iaddiu, dest, 2, imm & 0x7FFF);
        else if (name == "isubiu") word = lower_imm15(op::isubiu, dest, 2, imm & 0x7FFF);
        else {
            ADD_FAILURE() << "unknown instruction " << name;
            continue;
        }
        if (macro)
            vu_execute(u, 0x4A000000 | (word & 0x01FFFFFF));
        else
            vu_execute_word(u, word, vu_tables().lower);
        char result[8];
        // Masked to 16 bits, this prints exactly four lowercase digits, so the first four
        // characters of the expected field must be in the same form.
        std::snprintf(result, sizeof result, "%04x", u.regs.ctrl[dest] & 0xFFFF);
        EXPECT_EQ(expected.substr(0, 4), result);
        if (expected.find("(no flag changes)") != std::string::npos) {
            EXPECT_EQ(u.regs.ctrl[vu_slot::status], 0x5C3u);
            EXPECT_EQ(u.regs.ctrl[vu_slot::mac], 0x1234u);
            EXPECT_EQ(u.regs.ctrl[vu_slot::clip], 0x41u);
        }
        checked++;
    }
    EXPECT_GT(checked, 0);
}
