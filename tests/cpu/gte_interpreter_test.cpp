// The GTE as R3000 code: the console-captured cases and the transfer rules
// run as MTC2, CTC2, command words, MFC2, CFC2, LWC2 and SWC2 through the
// interpreter.

#include "cpu/gte.h"
#include "cpu/gte_sample.h"
#include "cpu/test_machine.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The COP2 transfers beside test_machine.h's encoders.
uint32_t lw(uint32_t rt, uint32_t address) { return mips::lw(rt, int(address), 0); }
uint32_t sw(uint32_t rt, uint32_t address) { return mips::sw(rt, int(address), 0); }
uint32_t lwc2(uint32_t rt, uint32_t address) { return mips::i_type(50, 0, rt, address); }
uint32_t swc2(uint32_t rt, uint32_t address) { return mips::i_type(58, 0, rt, address); }
uint32_t cfc2(uint32_t rt, uint32_t rd) { return 0x48400000u | rt << 16 | rd << 11; }
uint32_t ctc2(uint32_t rt, uint32_t rd) { return 0x48C00000u | rt << 16 | rd << 11; }
using mips::mfc2;
using mips::mtc2;
using mips::nop;
constexpr uint32_t r0 = 0;

// Runs instruction words from the reset vector up to the stop word.
bool run(test_machine& m, std::vector<uint32_t> program)
{
    program.push_back(breakpoint_trap);
    m.program(program);
    return m.run_to_stop(10);
}

void put(test_machine& m, uint32_t address, uint32_t value) { std::memcpy(&m.ram[address], &value, 4); }

constexpr uint32_t inputs = 0x6000;  // the 64 input words (within reach of a 16-bit offset)
constexpr uint32_t results = 0x6200; // the 64 registers read back

// The fixture's procedure as a program: every register set to 0, the inputs
// written in order, the command, and every register read back, each read
// followed by one instruction before its value is stored.
std::vector<uint32_t> sample_program(uint32_t command)
{
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < 32; ++i) p.push_back(mtc2(r0, i));
    for (uint32_t i = 0; i < 32; ++i) p.push_back(ctc2(r0, i));
    for (uint32_t i = 0; i < 64; ++i) {
        p.push_back(lw(1, inputs + 4 * i));
        p.push_back(i < 32 ? mtc2(1, i) : ctc2(1, i - 32));
    }
    if (command != 0xFFFFFFFFu) p.push_back(0x4A000000u | command);
    for (uint32_t i = 0; i < 64; ++i) {
        p.push_back(i < 32 ? mfc2(2, i) : cfc2(2, i - 32));
        p.push_back(nop);
        p.push_back(sw(2, results + 4 * i));
    }
    return p;
}

TEST(gte_interpreter, console_cases_through_cop2_instructions)
{
    std::string error;
    std::vector<gte_sample_case> cases = load_gte_samples(error);
    if (cases.empty()) GTEST_SKIP() << "console GTE cases not available: " << error;
    int failed = 0;
    for (const gte_sample_case& c : cases) {
        test_machine m;
        for (uint32_t i = 0; i < 64; ++i) put(m, inputs + 4 * i, c.in[i]);
        ASSERT_TRUE(run(m, sample_program(c.command))) << c.name;
        bool ok = matches_console(c, [&](uint32_t i) { return m.ram_word(results + 4 * i); });
        failed += ok ? 0 : 1;
    }
    EXPECT_EQ(failed, 0) << "of " << cases.size() << " cases";
}

// MFC2 and CFC2 load with a delay: the instruction right after sees the old
// register, the one after that the new value. MTC2 and CTC2 act at once.
TEST(gte_interpreter, mfc2_and_cfc2_are_delayed_loads)
{
    test_machine m;
    put(m, inputs, 0x00018000u);     // for IR1: reads back sign-extended
    put(m, inputs + 4, 0x00001000u); // for FLAG
    put(m, inputs + 8, 0x11111111u); // the old value of r2 and r3
    ASSERT_TRUE(run(m,
        {
            lw(2, inputs + 8), lw(3, inputs + 8), lw(1, inputs), mtc2(1, gte_ir1), lw(1, inputs + 4), ctc2(1, gte_flag),
            mfc2(2, gte_ir1), sw(2, results),      // still the old r2
            sw(2, results + 4),                    // now IR1
            cfc2(3, gte_flag), sw(3, results + 8), // still the old r3
            sw(3, results + 12),                   // now FLAG
        }));
    EXPECT_EQ(m.ram_word(results), 0x11111111u);
    EXPECT_EQ(m.ram_word(results + 4), 0xFFFF8000u);
    EXPECT_EQ(m.ram_word(results + 8), 0x11111111u);
    EXPECT_EQ(m.ram_word(results + 12), 0x00001000u);
}

// LWC2 writes by the write rule at once; SWC2 stores by the read rule.
TEST(gte_interpreter, lwc2_and_swc2_follow_the_register_rules)
{
    test_machine m;
    const uint32_t words[] = {0x00018000u, 0xFFFF1234u, 0x00010002u, 0x00030004u, 0x00050006u, 0x00007FFFu};
    for (uint32_t i = 0; i < 6; ++i) put(m, inputs + 4 * i, words[i]);
    ASSERT_TRUE(run(m,
        {
            lwc2(gte_ir1, inputs),
            swc2(gte_ir1, results),
            lwc2(gte_sz1, inputs + 4),
            swc2(gte_sz1, results + 4),
            lwc2(gte_sxyp, inputs + 8),
            lwc2(gte_sxyp, inputs + 12),
            lwc2(gte_sxyp, inputs + 16),
            swc2(gte_sxy0, results + 8),
            swc2(gte_sxy1, results + 12),
            swc2(gte_sxyp, results + 16),
            lwc2(gte_irgb, inputs + 20),
            swc2(gte_ir2, results + 20),
            swc2(gte_orgb, results + 24),
            lwc2(gte_lzcs, inputs + 4),
            swc2(gte_lzcr, results + 28),
            lwc2(gte_vz0, inputs + 2), // misaligned: the load answers 0
            swc2(gte_vz0, results + 32),
        }));
    const uint32_t expected[] = {
        0xFFFF8000u, 0x00001234u, 0x00010002u, 0x00030004u, 0x00050006u, 0x00000F80u, 0x00007FFFu, 16, 0};
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(m.ram_word(results + 4 * i), expected[i]) << "word " << i;
}

} // namespace
