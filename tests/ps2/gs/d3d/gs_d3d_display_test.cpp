// The renderer's display output against the software one: the merged
// picture, interlace parity and a mode change.
#include "ps2/gs/d3d/gs_d3d_fixture.h"
#include "ps2/gs/gs_fake_video.h"

#include <QOpenGLFunctions_3_3_Core>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Packs the fields as the register holds them, with sizes and magnifications one less than their
// meaning: dw 2559 with magh 3 gives 2560 / 4 = 640 pixels, and magh 7 gives 320.
uint64_t display(uint32_t dx, uint32_t dy, uint32_t magh, uint32_t magv, uint32_t dw, uint32_t dh)
{
    return dx | uint64_t(dy) << 12 | uint64_t(magh) << 23 | uint64_t(magv) << 27 | uint64_t(dw) << 32 |
           uint64_t(dh) << 44;
}

// A test sets privileged registers with priv, draws, and calls show to update both displays. It
// then compares presented, read back from the renderer's texture, with video, which receives the
// software picture.
class gs_d3d_display_test : public gs_d3d_test {
public:
    void SetUp() override
    {
        gs_d3d_test::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked again
        // here before going on.
        if (IsSkipped())
            return;
        soft.video = video.sink();
        priv(gs_priv::dispfb1, uint64_t(frame_width) << 9);
        priv(gs_priv::dispfb2, 150 | uint64_t(frame_width) << 9);
        priv(gs_priv::display1, display(636, 50, 3, 0, 2559, 479));
        // Circuit 2 lies inside circuit 1's area, (700 - 636) / 4 = 16 pixels further right and
        // about 500 wide, so a merge has both overlapped and uncovered parts.
        priv(gs_priv::display2, display(700, 60, 3, 0, 2000, 300));
        priv(gs_priv::bgcolor, 0x204060);
    }
    void priv(uint32_t entry, uint64_t v)
    {
        soft.privileged[entry] = v;
        hard.privileged[entry] = v;
    }
    void show()
    {
        gs_update_display(soft);
        // Capture starts after the software update, so printed holds the renderer's output alone.
        testing::internal::CaptureStdout();
        gs_update_display(hard);
        printed = testing::internal::GetCapturedStdout();
    }
    // The picture the renderer presented, as 0xRRGGBB per pixel.
    std::vector<uint32_t> presented()
    {
        QOpenGLFunctions_3_3_Core* gl = renderer->gl;
        EXPECT_EQ(host->presented_texture, renderer->output);
        std::vector<uint8_t> bytes(size_t(renderer->shown_width) * renderer->shown_height * 4);
        gl->glBindTexture(GL_TEXTURE_2D, host->presented_texture);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        std::vector<uint32_t> out(bytes.size() / 4);
        for (size_t i = 0; i < out.size(); i++)
            out[i] = uint32_t(bytes[4 * i]) << 16 | uint32_t(bytes[4 * i + 1]) << 8 | bytes[4 * i + 2];
        return out;
    }
    // Draws one gouraud triangle over the upper left half; the masks leave the top byte alone, so
    // alpha is the same at its corners. The frame base goes back to 0 at the end, so later drawing
    // does not land in fbp.
    void fill(uint32_t fbp, uint32_t rgba)
    {
        reg(gs_reg::frame_1, fbp | uint64_t(frame_width) << 16);
        reg(gs_reg::prim, 3 | 1 << 3);
        color(rgba);
        px(0, 0);
        color(rgba ^ 0x00FF00FF);
        px(640, 0);
        color(rgba ^ 0x00FFFF00);
        px(0, 480);
        reg(gs_reg::frame_1, uint64_t(frame_width) << 16);
    }

    fake_video video;
    std::string printed;
};

TEST_F(gs_d3d_display_test, the_merged_picture_is_the_software_output)
{
    fill(0, 0x60FF8000);
    fill(150, 0x800080FF);
    // Bits 0 and 1 enable the circuits; bit 5 blends by the fixed alpha in bits 8-15, here 0x50,
    // in place of the pixels' own.
    for (uint64_t pmode : {1u, 2u, 3u, 3u | 1u << 5 | 0x50u << 8, 0u | 1u << 5}) {
        priv(gs_priv::pmode, pmode);
        show();
        if ((pmode & 3) == 0) {
            // Nothing to show: nothing presented either way.
            continue;
        }
        std::vector<uint32_t> picture = presented();
        ASSERT_EQ(renderer->shown_width, 640u);
        ASSERT_EQ(renderer->shown_height, 240u);
        int differing = 0, worst = 0;
        for (uint32_t y = 0; y < 240; y++) {
            for (uint32_t x = 0; x < 640; x++) {
                uint32_t s = video.rgb(x, y), g = picture[size_t(y) * 640 + x];
                differing += s != g;
                if (s != g && getenv("GS_DEBUG") && differing < 10)
                    printf("(%u,%u) soft %06x gl %06x\n", x, y, s, g);
                // Channels are compared one by one, since a single step of red would count as
                // 0x10000 in the whole value.
                for (int c = 0; c < 24; c += 8)
                    worst = std::max(worst, std::abs(int((s >> c) & 0xFF) - int((g >> c) & 0xFF)));
            }
        }
        std::printf("merge pmode %#x: %d of %d pixels differ, largest step %d\n", unsigned(pmode), differing,
                    640 * 240, worst);
        // The gouraud fills differ by a step here and there.
        EXPECT_LE(worst, 1) << pmode;
    }
}

TEST_F(gs_d3d_display_test, interlaced_outputs_alternate_rows_and_a_mode_change_starts_again)
{
    priv(gs_priv::smode2, 3); // interlaced, field mode
    priv(gs_priv::pmode, 1);
    priv(gs_priv::display1, display(636, 50, 3, 0, 2559, 479));
    auto fill_flat = [&](uint32_t rgba) {
        reg(gs_reg::prim, 6);
        color(rgba);
        px(0, 0);
        px(640, 480);
    };
    // Drawing colours have red in the low byte, presented pixels in the high one, so 0x800000FF
    // comes back as 0xFF0000.
    fill_flat(0x800000FF); // red
    show();
    EXPECT_EQ(printed, "mode: 640,480\n");
    std::vector<uint32_t> first = presented();
    EXPECT_EQ(first[0], 0xFF0000u);
    EXPECT_EQ(first[640], 0u); // the odd rows wait for the other field
    // Flipping the field in both units sends the next picture to the odd rows; the red even rows
    // must survive it.
    hard.privileged[gs_priv::csr] ^= gs_csr_field;
    soft.privileged[gs_priv::csr] ^= gs_csr_field;
    fill_flat(0x80FF0000); // blue
    show();
    EXPECT_EQ(printed, "");
    std::vector<uint32_t> woven = presented();
    for (uint32_t y : {0u, 2u, 100u, 478u})
        EXPECT_EQ(woven[y * 640 + 17], 0xFF0000u) << y;
    for (uint32_t y : {1u, 3u, 101u, 479u})
        EXPECT_EQ(woven[y * 640 + 17], 0x0000FFu) << y;
    for (uint32_t y = 0; y < 480; y++)
        ASSERT_EQ(woven[y * 640 + 300], video.rgb(300, y)) << y;

    // Half as wide: the cache is flushed into local memory and the woven
    // picture starts from black.
    priv(gs_priv::display1, display(636, 50, 7, 0, 2559, 479));
    show();
    EXPECT_EQ(printed, "mode: 320,480\n");
    EXPECT_EQ(gs_read_pixel(hard, gs_psm::psmct32, 5, 5, 0, frame_width), 0x80FF0000u);
    EXPECT_EQ(renderer->entries.size(), 1u); // the circuit's frame buffer alone
    std::vector<uint32_t> fresh = presented();
    // The field is still the flipped one, so only odd rows are filled: index 0 is in row 0, and
    // index 320 starts row 1 at the new width.
    EXPECT_EQ(fresh[0], 0u);
    EXPECT_EQ(fresh[320], 0x0000FFu);
}

} // namespace
