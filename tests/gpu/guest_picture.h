#pragma once

// The picture the guest program gpu_picture draws into its 320 x 240 display
// area at VRAM (0, 0), worked out from its shapes: the VRAM pixel at (x, y).

#include <cstdint>

inline uint16_t guest_picture_pixel(int x, int y)
{
    if (x >= 150 && x < 182 && y >= 150 && y < 182)
        return (((x - 150) ^ (y - 150)) & 1) ? 0x7FFF : 0x801F;  // the repeated checker
    if (y == 200 && x >= 10 && x <= 310)
        return 0x7FFF;  // the line, both end points included
    if (x >= 200 && x < 280 && y >= 30 && y < 90)
        return 0x03E0;  // the rectangle
    if (y >= 20 && y < 120 && x >= 20 && x < 140 - y)
        return 0x001F;  // the triangle (20,20), (120,20), (20,120)
    return 0x2000;      // the background fill
}
