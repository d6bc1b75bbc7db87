#include "gpu/soft/gpu_soft.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

// Lines step along their major axis and write one pixel at a time with a
// writer of their own; they use neither the edge table nor the span fillers.

namespace {

int32_t sign_extend_11(uint32_t value)
{
    return int32_t(value << 21) >> 21;
}

int64_t floor_div(int64_t n, int64_t d)
{
    const int64_t q = n / d;
    return (n % d != 0 && ((n < 0) != (d < 0))) ? q - 1 : q;
}

constexpr uint32_t bit_blend = 1u << 25;

}  // namespace

// Semi-transparent lines blend with the destination first; then both kinds
// take the line dither (+4 on pixels with odd x + y), the mask test and the
// set-mask bit.
void gpu_soft::write_line_pixel(int32_t x, int32_t y, int r, int g, int b, bool blend)
{
    uint16_t& dest = vram[y * 1024 + x];
    if ((gpustat & (1u << 12)) && (dest & 0x8000))
        return;
    if (blend) {
        const int br = (dest & 0x1F) << 3, bg = (dest >> 2) & 0xF8, bb = (dest >> 7) & 0xF8;
        switch ((gpustat >> 5) & 3) {
        case 0:
            r = br / 2 + r / 2;
            g = bg / 2 + g / 2;
            b = bb / 2 + b / 2;
            break;
        case 1:
            r = std::min(255, br + r);
            g = std::min(255, bg + g);
            b = std::min(255, bb + b);
            break;
        case 2:
            r = std::max(0, br - r);
            g = std::max(0, bg - g);
            b = std::max(0, bb - b);
            break;
        default:
            r = std::min(255, br + r / 4);
            g = std::min(255, bg + g / 4);
            b = std::min(255, bb + b / 4);
            break;
        }
    }
    if ((gpustat & (1u << 9)) && ((x ^ y) & 1)) {
        r = std::min(255, r + 4);
        g = std::min(255, g + 4);
        b = std::min(255, b + 4);
    }
    dest = uint16_t((b >> 3) << 10 | (g >> 3) << 5 | (r >> 3) | ((gpustat & (1u << 11)) ? 0x8000 : 0));
}

// One segment, both end points included. The minor coordinate of each pixel
// is the exact one rounded to nearest; an exact half goes to the larger value
// on x-major lines and to the smaller one on y-major lines, as the console
// draws them.
void gpu_soft::draw_segment(int32_t xa, int32_t ya, uint32_t colour_a, int32_t xb, int32_t yb, uint32_t colour_b,
                            bool gouraud, bool blend)
{
    xa += offset_x;
    ya += offset_y;
    xb += offset_x;
    yb += offset_y;
    const bool x_major = std::abs(yb - ya) < std::abs(xb - xa);
    if (x_major ? xa > xb : ya > yb) {
        std::swap(xa, xb);
        std::swap(ya, yb);
        std::swap(colour_a, colour_b);
    }
    const int32_t major_start = x_major ? xa : ya;
    const int32_t minor_start = x_major ? ya : xa;
    const int32_t length = x_major ? xb - xa : yb - ya;
    const int64_t minor_delta = x_major ? int64_t(yb) - ya : int64_t(xb) - xa;

    int32_t colour[3], step[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        const int32_t from = int32_t((colour_a >> (8 * c)) & 0xFF), to = int32_t((colour_b >> (8 * c)) & 0xFF);
        colour[c] = from * 65536;
        if (gouraud && length != 0)
            step[c] = (to - from) * 65536 / length;
    }

    const int32_t major_low = x_major ? draw_x1 : draw_y1, major_high = x_major ? draw_x2 : draw_y2;
    const int32_t minor_low = x_major ? draw_y1 : draw_x1, minor_high = x_major ? draw_y2 : draw_x2;
    const int32_t k_first = std::max(0, major_low - major_start);
    const int32_t k_last = std::min(length, major_high - 1 - major_start);
    int32_t row_first = 512, row_last = -1;
    for (int32_t k = k_first; k <= k_last; ++k) {
        int32_t minor = minor_start;
        if (length != 0) {
            const int64_t twice = 2 * (int64_t(minor_start) * length + minor_delta * k);
            minor = x_major ? int32_t(floor_div(twice + length, 2 * int64_t(length)))
                            : int32_t(-floor_div(-(twice - length), 2 * int64_t(length)));
        }
        if (minor < minor_low || minor >= minor_high)
            continue;
        const int32_t x = x_major ? major_start + k : minor;
        const int32_t y = x_major ? minor : major_start + k;
        write_line_pixel(x, y, (colour[0] + step[0] * k) >> 16, (colour[1] + step[1] * k) >> 16,
                         (colour[2] + step[2] * k) >> 16, blend);
        row_first = std::min(row_first, y);
        row_last = std::max(row_last, y);
    }
    if (row_last >= 0)
        widen_dirty(row_first, row_last);
}

const uint32_t* gpu_soft::line2(const uint32_t* packet)
{
    const uint32_t colour = packet[0] & 0xFFFFFF;
    draw_segment(sign_extend_11(packet[1] & 0x7FF), sign_extend_11((packet[1] >> 16) & 0x7FF), colour,
                 sign_extend_11(packet[2] & 0x7FF), sign_extend_11((packet[2] >> 16) & 0x7FF), colour, false,
                 (packet[0] & bit_blend) != 0);
    return packet + 3;
}

const uint32_t* gpu_soft::lineg2(const uint32_t* packet)
{
    draw_segment(sign_extend_11(packet[1] & 0x7FF), sign_extend_11((packet[1] >> 16) & 0x7FF), packet[0],
                 sign_extend_11(packet[3] & 0x7FF), sign_extend_11((packet[3] >> 16) & 0x7FF), packet[2], true,
                 (packet[0] & bit_blend) != 0);
    return packet + 4;
}

// Polylines end at the first word that passes the terminator test, wherever
// it stands: the words after it were never handed over.
const uint32_t* gpu_soft::linen(const uint32_t* packet)
{
    const uint32_t colour = packet[0] & 0xFFFFFF;
    const bool blend = (packet[0] & bit_blend) != 0;
    const uint32_t* word = packet + 1;
    if (is_polyline_terminator(*word))
        return word + 1;
    uint32_t previous = *word++;
    while (!is_polyline_terminator(*word)) {
        draw_segment(sign_extend_11(previous & 0x7FF), sign_extend_11((previous >> 16) & 0x7FF), colour,
                     sign_extend_11(*word & 0x7FF), sign_extend_11((*word >> 16) & 0x7FF), colour, false, blend);
        previous = *word++;
    }
    return word + 1;
}

const uint32_t* gpu_soft::linegn(const uint32_t* packet)
{
    const bool blend = (packet[0] & bit_blend) != 0;
    uint32_t previous_colour = packet[0];
    const uint32_t* word = packet + 1;
    if (is_polyline_terminator(*word))
        return word + 1;
    uint32_t previous = *word++;
    for (;;) {
        if (is_polyline_terminator(word[0]))
            return word + 1;
        const uint32_t colour = word[0];
        if (is_polyline_terminator(word[1]))
            return word + 2;
        const uint32_t vertex = word[1];
        draw_segment(sign_extend_11(previous & 0x7FF), sign_extend_11((previous >> 16) & 0x7FF), previous_colour,
                     sign_extend_11(vertex & 0x7FF), sign_extend_11((vertex >> 16) & 0x7FF), colour, true, blend);
        previous = vertex;
        previous_colour = colour;
        word += 2;
    }
}
