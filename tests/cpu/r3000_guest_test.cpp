#include "cpu/test_machine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct expected_case {
    const char* name;
    std::vector<uint32_t> words;
};

#define X_RR(op, a, b, e) {#op " " #a "," #b, {uint32_t(e)}},
#define X_RI(op, a, imm, e) {#op " " #a "," #imm, {uint32_t(e)}},
#define X_MD(op, a, b, hi, lo) {#op " " #a "," #b, {uint32_t(hi), uint32_t(lo)}},
#define X_LD(op, offset, e) {#op " " #offset, {uint32_t(e)}},
#define X_ST(op, offset, e) {#op " " #offset, {uint32_t(e)}},
const expected_case table[] = {
#include "guest/cpu_classes.def"
};

constexpr uint32_t results = 0x1000;
constexpr uint32_t checks = results + 0x800;

struct cpu_classes : testing::Test {
    void SetUp() override
    {
#ifndef KEL_GUEST_CPU_CLASSES
        GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
        ASSERT_TRUE(m.load_guest(KEL_GUEST_CPU_CLASSES));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(m.run_to_stop());
        console = testing::internal::GetCapturedStdout();
#endif
    }
    test_machine m;
    std::string console;
};

} // namespace

TEST_F(cpu_classes, every_instruction_class_with_edge_values)
{
    EXPECT_EQ(m.ram_word(results), 0x600Du) << "the program did not return";
    uint32_t at = results + 4;
    for (const expected_case& c : table) {
        for (uint32_t want : c.words) {
            EXPECT_EQ(m.ram_word(at), want) << c.name << std::hex << " got 0x" << m.ram_word(at);
            at += 4;
        }
    }
}

TEST_F(cpu_classes, branches_exceptions_and_cop0)
{
    struct check {
        const char* what;
        uint32_t want;
    } list[] = {
        {"taken branch runs its delay slot only", 1},
        {"branch not taken runs slot and next", 11},
        {"bltzal not taken links past its slot", 0},
        {"bgezal taken links and branches", 0},
        {"jalr r31,r31 goes to its link", 1},
        {"j keeps the segment", 0},
        {"backward loop", 15},
        {"mfhi", 0x1234},
        {"mflo", 0x5678},
        {"syscall: SR at entry (start-up made the GTE usable)", 0x4040000A},
        {"syscall: cause", 0x20},
        {"syscall: EPC at the syscall", 0},
        {"rfe restores SR", 0x40400002},
        {"break: cause", 0x24},
        {"break: EPC after the break", 4},
        {"syscall in a delay slot: BD and code", 0x80000020},
        {"syscall in a delay slot: EPC at the branch", 0},
        {"exceptions taken", 3},
        {"BEV clear vectors to 0x80000080", 1},
        {"isolated stores reach no memory", 0x11223344},
        {"EPC ignores writes", 0},
        {"PRId ignores writes", 0x230},
        {"Cause takes bits 8 and 9 only", 0x300},
    };
    for (uint32_t i = 0; i < std::size(list); i++) {
        uint32_t got = m.ram_word(checks + 4 * i);
        if (i == 5)
            EXPECT_EQ(got >> 20, 0xBFCu) << list[i].what;
        else
            EXPECT_EQ(got, list[i].want) << list[i].what << std::hex << " got 0x" << got;
    }
    EXPECT_EQ(console, "isbd\n");
}
