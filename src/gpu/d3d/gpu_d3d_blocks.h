#pragma once

#include <algorithm>

// Calls f(x0, y0, x1, y1) for the parts of a VRAM rectangle (x1, y1
// exclusive) that lie inside the 1024 x 512 pixels: a rectangle that runs past
// the right or bottom edge continues at the other side, as VRAM addressing
// wraps, and one wider or taller than VRAM covers all of it once.
template <class F>
void for_each_vram_part(int x0, int y0, int x1, int y1, F&& f)
{
    const int w = std::min(x1 - x0, 1024), h = std::min(y1 - y0, 512);
    if (w <= 0 || h <= 0)
        return;
    x0 &= 1023;
    y0 &= 511;
    const int xs[2][2] = {{x0, std::min(x0 + w, 1024)}, {0, x0 + w - 1024}};
    const int ys[2][2] = {{y0, std::min(y0 + h, 512)}, {0, y0 + h - 512}};
    for (const auto& yr : ys)
        for (const auto& xr : xs)
            if (xr[1] > xr[0] && yr[1] > yr[0])
                f(xr[0], yr[0], xr[1], yr[1]);
}
