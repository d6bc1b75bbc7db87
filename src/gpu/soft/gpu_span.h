#pragma once

#include <array>
#include <cstdint>

// The span fillers of the software GPU: one specialised routine per
// combination of shading, texture depth, semi-transparency mode, mask handling
// and texture window, each drawing one horizontal run of pixels into VRAM.
//
// A VRAM pixel is 16 bits: red 0-4, green 5-9, blue 10-14, mask (or, in a
// texel, semi-transparency STP) in bit 15. The fillers compute each channel on
// the 8-bit scale (5-bit value x 8) with saturating arithmetic and drop the low
// three bits when they pack the result.

// Parameters of one span, built by the caller on its stack and only read by
// the filler.
struct span_record {
    uint8_t colour[4];        // red, green, blue, unused: flat colour, gouraud start colour
                              // (whole units) or texture modulation (128 = texel unchanged)
    const uint32_t* clut;     // the caller's CLUT cache (16 or 256 entries, see below)
    int16_t colour_step[4];   // gouraud change per pixel of red, green, blue, in 1/128
    // Texture coordinates in texels x 2^24: the texel is the top byte, so a
    // coordinate wraps at 256 texels by itself.
    uint32_t v, u;            // texture coordinate at the first pixel
    uint32_t dv, du;          // its step per pixel (two's complement)
    uint32_t v_mask, u_mask;  // texture window: size x 2^24 - 1
    uint32_t v_offset, u_offset;  // texture window: offset x 2^24
    uint32_t dither;          // dither word of the first pixel; 0 = no dithering
    const uint16_t* texture_page;  // VRAM pixel at the top left of the texture page
    int32_t width;            // pixels in the span, 0 or more
    const uint16_t* vram;     // the VRAM image the page lies in: a texel's column
                              // wraps within its row and its row within the 512 rows
};

// A filler: (first VRAM pixel of the span, its record).
using span_filler = void (*)(uint16_t* pixels, const span_record* span);

// span_table[t][s], t = texture window x 8 + set mask x 4 + check mask x 2 +
// gouraud, s = blend x 4 + texture depth (blend 0 opaque, 1-4 = semi-transparency
// modes 0-3; depth 0 none, 1 4-bit CLUT, 2 8-bit CLUT, 3 15-bit direct).
// Slots 20-31 are null; the untextured slots of tables 8-15 hold the routines of
// tables 0-7.
extern const std::array<std::array<span_filler, 32>, 16> span_table;
// The same family written pixel by pixel in plain C++: the fillers of
// span_table draw exactly what these draw. span_table's take eight pixels at a
// time with SSE2.
extern const std::array<std::array<span_filler, 32>, 16> span_table_plain;

// The dither words of the four rows of the 2 x 2 ordered dither: the word of
// pixel (x, y) is dither_table[y & 3] rotated left by 2 x (x & 3) + 1.
extern const uint32_t dither_table[4];

// The dither word for a span whose first pixel is at column x of row y.
uint32_t span_dither_word(int x, int y);

// A VRAM pixel as 0x00BBGGRR with each channel x 8; bit 15 dropped.
constexpr uint32_t span_unpack_rgb15(uint16_t pixel)
{
    return (pixel & 0x1Fu) << 3 | (pixel & 0x3E0u) << 6 | (pixel & 0x7C00u) << 9;
}

// Number of pixels in the VRAM image (1024 x 512).
constexpr uint32_t vram_pixels = 1024 * 512;
