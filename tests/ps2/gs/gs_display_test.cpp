/*
 * Checks how GS registers and local memory become a frame on the host's video layer, and when a
 * vertical blank makes that happen. The display fixture fills a 640 x 480 buffer whose red follows
 * x and green follows y, so a pixel read back from the fake video tells where it came from; a test
 * then sets the mode registers and calls gs_update_display. The vsync fixture lets the event queue
 * start that work instead, and looks at the lines raised and the CSR bits.
 */
#include "ps2/gs/gs.h"

#include "core/event.h"
#include "ps2/gs/gs_fake_video.h"
#include "win/video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Packs a DISPLAY register. DW and DH are sizes less one, and DW counts video clocks: 2559 with
// MAGH 3 is (2559 + 1) / (3 + 1) = 640 pixels.
uint64_t display(uint32_t dx, uint32_t dy, uint32_t magh, uint32_t magv, uint32_t dw, uint32_t dh)
{
    return dx | uint64_t(dy) << 12 | uint64_t(magh) << 23 | uint64_t(magv) << 27 | uint64_t(dw) << 32 |
           uint64_t(dh) << 44;
}

class gs_display_test : public testing::Test {
protected:
    void SetUp() override
    {
        gs.video = video.sink();
        gs.privileged[gs_priv::dispfb1] = uint64_t(10) << 9; // FBP 0, 640 wide, PSMCT32
        // FBP 100 lies inside the first buffer, which takes ten pages for 32 rows, so circuit 2
        // begins at circuit 1's row 320.
        gs.privileged[gs_priv::dispfb2] = 100 | uint64_t(10) << 9;
        gs.privileged[gs_priv::display1] = display(636, 50, 3, 0, 2559, 479);
        gs.privileged[gs_priv::display2] = display(636, 50, 3, 0, 2559, 479);
        gs.privileged[gs_priv::bgcolor] = 0x203040;
        // Coordinates keep their low byte: x = 300 gives red 44.
        for (uint32_t y = 0; y < 480; y++)
            for (uint32_t x = 0; x < 640; x++)
                gs_write_pixel(gs, gs_psm::psmct32, x, y, 0, 10, 0x80000000u | (y & 0xFF) << 8 | (x & 0xFF));
    }
    ps2gs gs;
    fake_video video;
};

TEST_F(gs_display_test, full_screen_mapping)
{
    gs.privileged[gs_priv::pmode] = 1;
    // INT without FFMD gives 480 rows; SMODE2 0 gives 240 from the same DISPLAY.
    gs.privileged[gs_priv::smode2] = 1;
    testing::internal::CaptureStdout();
    gs_update_display(gs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mode: 640,480\n");
    ASSERT_EQ(video.inits, (std::vector<fake_video::mode>{{32, 640, 480}}));
    EXPECT_EQ(video.presents, 1);
    for (uint32_t y : {0u, 1u, 255u, 478u})
        for (uint32_t x : {0u, 1u, 300u, 639u})
            EXPECT_EQ(video.rgb(x, y), (x & 0xFF) << 16 | (y & 0xFF) << 8) << x << ", " << y;
    // BGCOLOR has red in its low byte, so 0x203040 reads back as 0x403020.
    EXPECT_EQ(video.rgb(5, 479), 0x403020u) << "the last row is outside DH";
    EXPECT_EQ(video.frame[3], 255);

    // The same mode again sets nothing up.
    gs_update_display(gs);
    EXPECT_EQ(video.inits.size(), 1u);
}

TEST_F(gs_display_test, red_shows_red)
{
    gs_write_pixel(gs, gs_psm::psmct32, 0, 0, 0, 10, 0x800000FF);
    gs.privileged[gs_priv::pmode] = 1;
    gs_update_display(gs);
    EXPECT_EQ(video.rgb(0, 0), 0xFF0000u);
    // A 16-bit frame buffer gives a 16-bit frame, red in bits 10-14.
    gs.privileged[gs_priv::dispfb1] = 300 | uint64_t(10) << 9 | uint64_t(gs_psm::psmct16) << 15;
    // Block 300 * 32 is the page FBP 300 names. PSMCT16 has red in bits 0-4.
    gs_write_pixel(gs, gs_psm::psmct16, 0, 0, 300 * 32, 10, 0x801F);
    video.format = video_format_555;
    gs_update_display(gs);
    ASSERT_EQ(video.inits.back().bits, 16u);
    uint16_t v;
    std::memcpy(&v, video.frame.data(), 2);
    EXPECT_EQ(v, 0x8000 | 0x1F << 10);
}

TEST_F(gs_display_test, circuits_and_background)
{
    // Both circuits off: nothing at all.
    testing::internal::CaptureStdout();
    gs_update_display(gs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(video.inits.empty());
    EXPECT_EQ(video.presents, 0);

    // Circuit 2 alone: circuit 1's place shows BGCOLOR with alpha 0x80, which weighs 255.
    gs.privileged[gs_priv::pmode] = 2;
    gs_update_display(gs);
    EXPECT_EQ(video.rgb(10, 10), 0x403020u);

    // MMOD with ALP 0 shows circuit 2 alone.
    for (uint32_t x = 0; x < 16; x++)
        gs_write_pixel(gs, gs_psm::psmct32, x, 0, 100 * 32, 10, 0x000000C0);
    // Bit 5 takes the weight from ALP instead of circuit 1's alpha.
    gs.privileged[gs_priv::pmode] = 3 | 1 << 5;
    gs_update_display(gs);
    EXPECT_EQ(video.rgb(3, 0), 0xC00000u);
    // Circuit-1 alpha 0x40 without MMOD weighs 0x80.
    gs_write_pixel(gs, gs_psm::psmct32, 3, 0, 0, 10, 0x40000000);
    gs.privileged[gs_priv::pmode] = 3;
    gs_update_display(gs);
    // Circuit 1 is black here, and circuit 2 keeps 127 / 255 of its red: 127 * 192 / 255 = 95.
    EXPECT_EQ(video.rgb(3, 0), ((255u - 0x80) * 0xC0 / 255) << 16);
}

TEST_F(gs_display_test, interlace_weave)
{
    gs.privileged[gs_priv::pmode] = 1;
    gs_update_display(gs);
    gs.privileged[gs_priv::smode2] = 1;
    gs_update_display(gs);
    gs_update_display(gs);
    ASSERT_EQ(video.inits, (std::vector<fake_video::mode>{{32, 640, 240}, {32, 640, 480}}));

    // With FFMD each output fills every other row from the field's first row.
    gs.privileged[gs_priv::smode2] = 3;
    gs_update_display(gs);
    EXPECT_EQ(video.rgb(0, 0), 0u);
    // Frame row 1 lands on output row 2, as the field bit is clear.
    EXPECT_EQ(video.rgb(0, 2), 1u << 8);
    EXPECT_EQ(video.rgb(0, 1), 0u) << "the odd rows are still empty";
    for (uint32_t y = 0; y < 480; y++)
        for (uint32_t x = 0; x < 640; x++)
            gs_write_pixel(gs, gs_psm::psmct32, x, y, 0, 10, 0x80000000u | 0x50);
    gs.privileged[gs_priv::csr] ^= gs_csr_field;
    gs_update_display(gs);
    EXPECT_EQ(video.rgb(0, 2), 1u << 8) << "the even field stays";
    EXPECT_EQ(video.rgb(0, 1), 0x50u << 16);
    // Output row 479 = 2 * 239 + 1 comes from frame row 239.
    EXPECT_EQ(video.rgb(7, 479), 0x50u << 16);
}

class gs_vsync_test : public testing::Test {
protected:
    void TearDown() override
    {
        // The queue is global and its events point at gs, so they must go before gs is destroyed.
        cancel_events_of(ee_event_queue, &gs);
        ee_time_base = 0;
    }
    ps2gs gs;
    fake_video video;
};

TEST_F(gs_vsync_test, events_and_lines)
{
    gs.video = video.sink();
    std::vector<int> lines;
    gs.raise_ee_line = [&](int line) { lines.push_back(line); };
    gs.privileged[gs_priv::pmode] = 1;
    gs.privileged[gs_priv::display1] = display(636, 50, 3, 0, 2559, 479);
    // Writing VSINT to CSR clears that flag, and IMR 0 masks nothing, so the vsync can raise the
    // gs line.
    gs.write64(0x12001000, gs_event::vsint);
    gs.write64(0x12001010, 0);

    ee_time_base = 1000000;
    gs_schedule_vsync(gs);
    std::vector<std::pair<uint64_t, uint32_t>> queued;
    for (event_node* n = ee_event_queue.head; n; n = n->next)
        if (n->target == &gs)
            queued.push_back({n->due, n->kind});
    EXPECT_EQ(queued, (std::vector<std::pair<uint64_t, uint32_t>>{{1000000 + 412720, 1}, {1000000 + 4502400, 0}}));

    // Kind 1 is due first: it flips the field and presents a frame, with VSINT still clear.
    event_queue_fire_due(ee_event_queue, 1000000 + 412720);
    EXPECT_EQ(lines, std::vector<int>{gs_ee_line::vbof});
    EXPECT_EQ(video.presents, 1);
    EXPECT_EQ(gs.privileged[gs_priv::csr], gs_csr_field);

    event_queue_fire_due(ee_event_queue, 1000000 + 4502400);
    EXPECT_EQ(lines, (std::vector<int>{gs_ee_line::vbof, gs_ee_line::gs, gs_ee_line::vbon}));
    EXPECT_EQ(gs.privileged[gs_priv::csr], gs_csr_field | gs_event::vsint);
}

} // namespace
