/*
 * Pins down the debugger's expression evaluator by value, success flag and exact console text. A
 * table of expressions goes through both entry points, evaluate_expression_ok() and
 * evaluate_expression(), which must agree on the value. Further tests let expressions change guest
 * memory, overflow the parser's stack and run without a debugger. A failed expression can still
 * have printed something or have a nonzero value, so success is judged by the flag alone.
 */
#include "debug/expression.h"

#include "debug/debug_fixture.h"

namespace {

using expression_test = debug_fixture;

struct expression_case {
    const char* text;
    uint32_t value;
    bool ok;
    const char* console; // what it prints
};

TEST_F(expression_test, values_errors_and_console_output)
{
    // These two give the r8 and break_addr rows their values; the pc rows expect the fixture's
    // start address.
    machine.cpu->regs.gpr[8] = 0x10;
    break_addr = 0x1234;
    // Arithmetic is 32-bit and signed: -8>>1 keeps its sign, 4294967297 wraps to 1, and 1<<33
    // shifts by 33 mod 32 = 1. Division by zero gives 0 rather than a host fault. Shifts bind
    // weaker than sums, so 1+2*3<<1 is 7<<1 = 14. Calls run while the text is being parsed, which
    // is why print(1)+ prints before its syntax error.
    const expression_case cases[] = {
        {"", 0, true, ""},
        {"   ", 0, false, "parse_error: syntax error (line 1, at '') \n"},
        {"0x10+010", 26, true, ""},
        {"0x", 0, false, "parse_error: syntax error (line 1, at 'x') \n"},
        {"0X10", 0, false, "parse_error: syntax error (line 1, at 'X10') \n"},
        {"-2*3", uint32_t(-6), true, ""},
        {"-8>>1", 0xFFFFFFFC, true, ""},
        {"1<<33", 2, true, ""},
        {"1 == 1 == 1", 1, true, ""},
        {"7 - 2 - 1", 4, true, ""},
        {"!0*5", 5, true, ""},
        {"-2+3", 1, true, ""},
        {"~0", 0xFFFFFFFF, true, ""},
        {"1+2*3<<1", 14, true, ""},
        {"5 > 3 && 2 < 1 || 1", 1, true, ""},
        {"6 & 3 | 8 ^ 1", 11, true, ""},
        {"-7/2", uint32_t(-3), true, ""},
        {"-7%2", uint32_t(-1), true, ""},
        {"1/0", 0, true, ""},
        {"1%0", 0, true, ""},
        {"(-2147483647-1)/-1", 0x80000000, true, ""},
        {"4294967297", 1, true, ""},
        {"a = 1", 0, false, "parse_error: syntax error (line 1, at '1') \n"},
        {"(1", 0, false, "parse_error: syntax error (line 1, at '') \n"},
        {"r8+1", 0x11, true, ""},
        {"pc", code, true, ""},
        {"PC", code, true, ""},
        {"Pc", code, true, ""},
        {"break_addr", 0x1234, true, ""},
        {"nothing_here", 0, true, ""},
        {"print(1), print(2)", 2, true, "00000001\n00000002\n"},
        {"4 != 5", 1, true, "00000004 != 00000005\n"},
        {"read_byte(1,2)", 0, false, "parse_error: wrong number of args for 'read_byte', expected 1 found 2\n"},
        {"foo(1)+3", 3, false, "parse_error: undefined function 'foo'\n"},
        {"print(1)+", 0, false, "00000001\nparse_error: syntax error (line 1, at '') \n"},
        {"1\n+2", 3, true, "\n"},
        {"1\n+", 0, false, "\nparse_error: syntax error (line 2, at '') \n"},
        {"print(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)", 0, false,
         "parse_error: wrong number of args for 'print', expected 1 found 17\n"},
    };
    for (const expression_case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as the opposite of the expected flag, so an evaluator that never writes it fails
        // the row.
        bool ok = !c.ok;
        testing::internal::CaptureStdout();
        uint32_t v = evaluate_expression_ok(d, c.text, &ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(ok, c.ok);
        // The second entry point prints the same things again; the capture keeps them out of the
        // test log.
        testing::internal::CaptureStdout();
        EXPECT_EQ(evaluate_expression(d, c.text), c.value);
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(expression_test, memory_functions_read_and_write_guest_memory)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(evaluate_expression(d, "write_long(0x80020000, 0x11223344)"), 0u);
    EXPECT_EQ(word(0x80020000), 0x11223344u);
    // Values are cut to the width written: 0xff goes to byte 1 and 0xcdef to bytes 2 and 3,
    // turning 0x11223344 into 0xCDEFFF44. Both calls around the comma take effect.
    EXPECT_EQ(evaluate_expression(d, "write_byte(0x80020001, 0x1ff), write_word(0x80020002, 0xabcdef)"), 0u);
    EXPECT_EQ(word(0x80020000), 0xCDEFFF44u);
    EXPECT_EQ(evaluate_expression(d, "read_long(0x80020000)"), 0xCDEFFF44u);
    EXPECT_EQ(evaluate_expression(d, "READ_WORD(0x80020002)"), 0xCDEFu);
    EXPECT_EQ(evaluate_expression(d, "read_byte(0x80020001)"), 0xFFu);
    testing::internal::GetCapturedStdout();
}

TEST_F(expression_test, a_deep_nesting_fails_without_exhausting_the_stack)
{
    // Far more open parentheses than the parser's stack can take. It must report the overflow and
    // fail with 0 instead of crashing.
    std::string text(100000, '(');
    bool ok = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(evaluate_expression_ok(d, text.c_str(), &ok), 0u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("yacc stack overflow"), std::string::npos);
    EXPECT_FALSE(ok);
}

TEST_F(expression_test, without_a_debugger_names_and_calls_are_zero)
{
    testing::internal::CaptureStdout();
    // Both pc and the call count as 0, which leaves 0 + 0 + 2, and print stays silent.
    EXPECT_EQ(evaluate_expression(nullptr, "pc+print(5)+2"), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
