#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

TEST(r5900, reset_values)
{
    ee_test_machine m;
    r5900_registers& r = m.cpu->regs;
    EXPECT_EQ(r.pc, 0xBFC00000u);
    EXPECT_EQ(m.cop0(r5900_cop0::status), 0x34000000u);
    EXPECT_EQ(m.cop0(r5900_cop0::prid), 0x511u);
    EXPECT_EQ(m.cop0(r5900_cop0::random), 31u);
    EXPECT_EQ(m.cop0(r5900_cop0::count), 0x5000u);
    EXPECT_EQ(m.cop0(r5900_cop0::cause), 0x5Cu);
    EXPECT_EQ(m.cop0(r5900_cop0::context), 0x7FFFF0u);
    EXPECT_EQ(m.cop0(r5900_cop0::config), 0x6E463u);
    EXPECT_EQ(m.cop0(r5900_cop0::epc), 0xFFFFFFFFu);
    EXPECT_EQ(r.segment_map, 0x5055u);
}
