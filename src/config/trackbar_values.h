// Trackbar positions of the display adjustments (0 to 10000) and their values.
// A value becomes the nearest position, so that applying an unchanged page
// stores the value it read.
#pragma once

#include <algorithm>
#include <cmath>

inline int gamma_position(float gamma)
{
    return std::clamp(int(std::lround(double(gamma) * 0.2 * 10000)), 0, 10000);
}
inline float position_gamma(int position)
{
    return float(position * 0.0005);
}
// Brightness and contrast: -1 to 1.
inline int level_position(float level)
{
    return std::clamp(int(std::lround((double(level) + 1) * 0.5 * 10000)), 0, 10000);
}
inline float position_level(int position)
{
    return float(position * 0.0002 - 1);
}

inline constexpr int gamma_reset_position = 2000;  // 1.00
inline constexpr int level_reset_position = 5000;  // 0.00
