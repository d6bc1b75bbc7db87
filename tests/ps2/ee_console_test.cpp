/*
 * Checks that a byte or word store to exactly 0x1000F180 prints its low byte, 0x4242 giving B,
 * while other widths and neighbouring addresses print nothing and reads give 0.
 */
#include "ps2/ee_console.h"

#include <gtest/gtest.h>

namespace {

TEST(ee_console, byte_and_word_stores_to_0x1000F180_print_their_low_byte)
{
    ee_console console;
    testing::internal::CaptureStdout();
    console.write_lane(0x1000F180, 0x41, 1);
    console.write32(0x1000F180, 0x4242);
    console.write_lane(0x1000F181, 0x43, 1);
    console.write_lane(0x1000F180, 0x44, 2);
    console.write32(0x1000F184, 0x45);
    console.write64(0x1000F180, 0x46);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AB");
    EXPECT_EQ(console.read32(0x1000F180), 0u);
    EXPECT_EQ(console.read8(0x1000F180), 0u);
}

} // namespace
