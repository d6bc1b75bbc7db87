/*
 * Builds both devices before each test and offers helpers that draw on them. The register helpers
 * go through reg, which writes to soft and hard alike, and transfer hands the same image words to
 * both, so any difference comes from the drawing. compare first calls write_back, since results
 * may still sit in the renderer's surfaces, then reads both local memories pixel by pixel.
 */
#pragma once

// Two GS devices fed the same register writes: one draws with the software
// rasteriser, the other with the OpenGL renderer on an off-screen Mesa
// context; the renderer's surfaces are written back into its local memory
// for comparing.
#include "gpu/d3d/offscreen_host.h"
#include "ps2/gs/d3d/gs_d3d.h"
#include "win/display/display_app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

constexpr uint32_t frame_width = 10; // 640 pixels
// In pages of 32 blocks. The 640 x 480 frame fills pages 0 to 149 (10 across, 15 down), depth 200
// to 349, and texture_block is page 384, so the three do not overlap.
constexpr uint32_t z_page = 200;
constexpr uint32_t texture_block = 0x3000;

inline uint32_t float_bits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

class gs_d3d_test : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        host = std::make_unique<offscreen_host>();
        ASSERT_TRUE(host->gl_make_current());
        hard.use_d3d = 1;
        renderer = std::make_unique<gs_d3d>(hard, *host);
        ASSERT_TRUE(renderer->ready());
        // These counters are globals, so they are zeroed for tests that expect absolute counts.
        gs_cache_uploads = gs_cache_writebacks = gs_cache_copies = 0;
        reg(gs_reg::prmodecont, 1);
        reg(gs_reg::frame_1, uint64_t(frame_width) << 16);
        // Bit 32 masks depth writes; a test that needs them writes zbuf_1 again without it.
        reg(gs_reg::zbuf_1, z_page | uint64_t(1) << 32);
        scissor(0, 639, 0, 479);
    }

public:
    void reg(uint32_t r, uint64_t v)
    {
        gs_write_register(r, soft, uint32_t(v), uint32_t(v >> 32));
        gs_write_register(r, hard, uint32_t(v), uint32_t(v >> 32));
    }
    void scissor(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
    {
        reg(gs_reg::scissor_1, x0 | uint64_t(x1) << 16 | uint64_t(y0) << 32 | uint64_t(y1) << 48);
    }
    void color(uint32_t rgba, float q = 1.0f) { reg(gs_reg::rgbaq, rgba | uint64_t(float_bits(q)) << 32); }
    void vertex(int32_t x16, int32_t y16, uint32_t z = 0)
    {
        // Coordinates are in sixteenths of a pixel. The cut to 16 bits keeps a negative x from
        // spreading its sign bits over y and z.
        reg(gs_reg::xyz2, uint64_t(uint16_t(x16)) | uint64_t(uint16_t(y16)) << 16 | uint64_t(z) << 32);
    }
    void px(int32_t x, int32_t y, uint32_t z = 0) { vertex(x * 16, y * 16, z); }
    void uv(int32_t u, int32_t v) { reg(gs_reg::uv, uint32_t(u * 16) | uint32_t(v * 16) << 16); }

    // A host-to-local transfer into both devices, by the registers.
    void transfer(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                  uint32_t (*texel)(uint32_t x, uint32_t y))
    {
        reg(gs_reg::bitbltbuf, uint64_t(base) << 32 | uint64_t(width) << 48 | uint64_t(psm) << 56);
        reg(gs_reg::trxpos, uint64_t(x) << 32 | uint64_t(y) << 48);
        reg(gs_reg::trxreg, w | uint64_t(h) << 32);
        // Writing trxdir starts the transfer, so the rectangle and format must be set before it.
        reg(gs_reg::trxdir, 0);
        for (uint32_t j = 0; j < h; j++) {
            // One 64-bit word carries 2, 4 or 8 pixels, the leftmost in the low bits. w must be a
            // multiple of that, or the padding would shift the following rows. Formats other than
            // the two named are packed as 8-bit pixels.
            for (uint32_t i = 0; i < w; i += psm == gs_psm::psmct32 ? 2 : psm == gs_psm::psmct16 ? 4 : 8) {
                uint64_t word = 0;
                if (psm == gs_psm::psmct32)
                    word = texel(x + i, y + j) | uint64_t(texel(x + i + 1, y + j)) << 32;
                else if (psm == gs_psm::psmct16)
                    for (int k = 0; k < 4; k++)
                        word |= uint64_t(texel(x + i + k, y + j) & 0xFFFF) << (16 * k);
                else
                    for (int k = 0; k < 8; k++)
                        word |= uint64_t(texel(x + i + k, y + j) & 0xFF) << (8 * k);
                image_data(soft, uint32_t(word), uint32_t(word >> 32));
                image_data(hard, uint32_t(word), uint32_t(word >> 32));
            }
        }
    }

    // Every block the renderer holds newer comes back into local memory.
    void write_back()
    {
        for (uint32_t b = 0; b < gs_block_count; b++)
            renderer->block_read(b);
    }

    struct agreement {
        int pixels = 0, exact = 0, max_step = 0;
    };
    // Local memory of the two over a rectangle of a frame buffer.
    agreement compare(uint32_t psm, uint32_t base, uint32_t width, uint32_t w, uint32_t h)
    {
        write_back();
        agreement a;
        for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++) {
                uint32_t s = gs_read_pixel(soft, psm, x, y, base, width);
                uint32_t g = gs_read_pixel(hard, psm, x, y, base, width);
                a.pixels++;
                a.exact += s == g;

                int bits = psm == gs_psm::psmct16 ? 5 : 8;
                // For psmct16 only the three 5-bit colours count towards max_step: 0x8001 against
                // 0x0001 is not exact, yet its step is 0.
                for (int c = 0; c < (bits == 5 ? 3 : 4); c++) {
                    int sv = int((s >> (bits * c)) & ((1u << bits) - 1)), gv = int((g >> (bits * c)) & ((1u << bits) - 1));
                    a.max_step = std::max(a.max_step, std::abs(sv - gv));
                    if (std::abs(sv - gv) > 1 && getenv("GS_DEBUG"))
                        printf("(%u,%u) soft %08x gl %08x\n", x, y, s, g);
                }
            }
        }
        return a;
    }
    uint32_t hard_pixel(uint32_t x, uint32_t y, uint32_t psm = gs_psm::psmct32, uint32_t base = 0,
                        uint32_t width = frame_width)
    {
        return gs_read_pixel(hard, psm, x, y, base, width, true);
    }

    // Members are destroyed in reverse order, so the renderer goes before the host and the device
    // it was built on.
    ps2gs soft, hard;
    std::unique_ptr<offscreen_host> host;
    std::unique_ptr<gs_d3d> renderer;
};
