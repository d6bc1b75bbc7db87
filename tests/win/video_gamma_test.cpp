/*
 * Checks the 256-entry table that video_gamma_ramp computes from three global settings: gamma,
 * brightness and contrast. The parameterised test sets them, compares one entry and puts the
 * starting values back, because the last test reads the table without setting anything.
 */
#include "win/video.h"

#include <gtest/gtest.h>

namespace {

struct ramp_case {
    float gamma, brightness, contrast;
    int index;
    uint16_t expected;
};

class gamma_ramp : public testing::TestWithParam<ramp_case> {};

TEST_P(gamma_ramp, entry)
{
    const ramp_case& c = GetParam();
    video_gamma = c.gamma;
    video_brightness = c.brightness;
    video_contrast = c.contrast;
    uint16_t ramp[256];
    video_gamma_ramp(ramp);
    // A mismatch here does not end the test, so the settings below are restored even then.
    EXPECT_EQ(ramp[c.index], c.expected);
    video_gamma = 1.0f;
    video_brightness = 0.0f;
    video_contrast = 0.0f;
}

// Brightness and contrast act first, the result is held within 0 to 1, and gamma is then its
// exponent. Entry 51 at gamma 2 is (51 / 255)^2 = 0.04, times 65535 gives 2621; contrast -1 at
// gamma 2 gives 0.5^2 x 65535, rounded to 16384.
INSTANTIATE_TEST_SUITE_P(cases, gamma_ramp,
                         testing::Values(
                             // The starting settings give the identity i x 257.
                             ramp_case{1, 0, 0, 0, 0}, ramp_case{1, 0, 0, 1, 257}, ramp_case{1, 0, 0, 128, 128 * 257},
                             ramp_case{1, 0, 0, 255, 65535},
                             // Contrast -1 flattens everything to the middle grey.
                             ramp_case{1, 0, -1, 0, 32768}, ramp_case{1, 0, -1, 255, 32768},
                             ramp_case{2, 0, -1, 17, 16384},
                             // Brightness 0.5 saturates from 128 upwards.
                             ramp_case{1, 0.5f, 0, 127, 65407}, ramp_case{1, 0.5f, 0, 128, 65535},
                             ramp_case{1, 0.5f, 0, 255, 65535},
                             // Brightness -1 is black throughout; gamma bends the middle.
                             ramp_case{1, -1, 0, 255, 0}, ramp_case{2, 0, 0, 51, 2621}));

TEST(gamma_ramp_table, identity_at_start)
{
    uint16_t ramp[256];
    video_gamma_ramp(ramp);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(ramp[i], i * 257) << i;
}

} // namespace
