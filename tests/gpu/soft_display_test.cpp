#include "gpu/soft/gpu_soft.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A video layer that keeps its four frame textures in memory and records
// what the display output asks of it.
struct fake_video : gpu_video {
    int format = 2;
    int width = 0, height = 0, bits = 0;
    int pitch = 0;
    std::vector<uint8_t> frames[4];
    int index = 0;
    int locks = 0, presents = 0, osd_clears = 0, inits = 0, mode_sets = 0, resets = 0;
    bool device = true;
    std::vector<int> mode;

    bool video_device_exists() override { return device; }
    void video_display_mode(int w, int h, int refresh) override
    {
        ++mode_sets;
        mode = {w, h, refresh};
    }
    void video_release_frame_textures() override {}
    void video_create_frame_textures() override {}
    void video_reset() override { ++resets; }
    void video_init(int bits_per_pixel, int w, int h) override
    {
        ++inits;
        bits = bits_per_pixel;
        width = w;
        height = h;
        pitch = w * 4 + 64;  // room for any layout, and wider than the row as textures are
        for (auto& f : frames)
            f.assign(size_t(pitch) * h, 0xAB);
    }
    void video_free_font() override {}
    void video_load_font(int) override {}
    int video_frame_format() override { return format; }
    uint8_t* video_lock_frame(int* p) override
    {
        ++locks;
        index = (index + 1) % 4;
        *p = pitch;
        return frames[index].data();
    }
    void video_unlock_frame() override {}
    void video_present_frame(bool) override { ++presents; }
    void osd_clear() override { ++osd_clears; }

    const uint8_t* frame() const { return frames[index].data(); }
    uint16_t pixel16(int x, int y) const
    {
        uint16_t v;
        std::memcpy(&v, frame() + size_t(y) * pitch + x * 2, 2);
        return v;
    }
    uint32_t pixel32(int x, int y) const
    {
        uint32_t v;
        std::memcpy(&v, frame() + size_t(y) * pitch + x * 4, 4);
        return v;
    }
    // Pixels of row y written by the copy (the frames start filled with 0xAB).
    int written(int y, int bytes_per_pixel) const
    {
        int n = 0;
        while (n < width && frame()[size_t(y) * pitch + size_t(n) * bytes_per_pixel] != 0xAB)
            ++n;
        return n;
    }
};

struct display_fixture : testing::Test {
    gpu_soft gpu;
    fake_video video;

    display_fixture()
    {
        gpu.video = &video;
        // Every pixel differs from 0xABAB so the written span shows.
        std::fill(gpu.vram, gpu.vram + 1024 * 512, uint16_t(0x1234));
        gpu.gp1_write(0x06000000 | 0xC60 << 12 | 0x260);
        gpu.gp1_write(0x07000000 | 256 << 10 | 16);
    }
};

TEST_F(display_fixture, pixels_per_row_follow_the_display_range_and_mode)
{
    struct {
        uint32_t mode;
        int frame_width, pixels;
    } cases[] = {{0x00, 256, 256}, {0x01, 320, 320}, {0x40, 384, 365}, {0x02, 512, 512}, {0x03, 640, 640}};
    for (const auto& c : cases) {
        gpu.gp1_write(0x08000000 | c.mode);
        gpu.vram[0] ^= 1;  // a change, so the frame is copied
        gpu.vram_written(0, 0, 1, 1);
        gpu.update_display();
        EXPECT_EQ(video.width, c.frame_width) << c.mode;
        EXPECT_EQ(video.height, 240);
        EXPECT_EQ(video.written(0, 2), c.pixels) << c.mode;
        EXPECT_EQ(video.written(239, 2), c.pixels) << c.mode;
    }
}

TEST_F(display_fixture, interlaced_rows_are_consecutive_vram_rows)
{
    gpu.gp1_write(0x08000000 | 0x24);  // 480 lines, interlaced
    gpu.vram[479 * 1024] = 0x001F;
    gpu.update_display();
    EXPECT_EQ(video.height, 480);
    EXPECT_EQ(video.pixel16(0, 479), 0x7C00);  // red in a 555 frame
    EXPECT_EQ(video.written(479, 2), 256);
    gpu.gp1_write(0x08000000 | 0x2C);  // PAL
    gpu.update_display();
    EXPECT_EQ(video.height, 512);
}

TEST_F(display_fixture, fifteen_bit_pixels_in_each_frame_layout)
{
    struct {
        int format;
        uint16_t vram;
        uint32_t expected;
    } cases[] = {
        {1, 0x001F, 0x00F80000}, {1, 0x7C00, 0x000000F8}, {1, 0x03E0, 0x0000F800}, {2, 0x001F, 0x7C00},
        {2, 0x7C00, 0x001F},     {2, 0x83E0, 0x03E0},     {3, 0x001F, 0xF800},     {3, 0x7C00, 0x001F},
        {3, 0x03E0, 0x07C0},
    };
    for (const auto& c : cases) {
        video.format = c.format;
        gpu.vram[0] = c.vram;
        gpu.vram_written(0, 0, 1, 1);
        gpu.update_display();
        EXPECT_EQ(c.format == 1 ? video.pixel32(0, 0) : video.pixel16(0, 0), c.expected)
            << c.format << " " << std::hex << c.vram;
    }
}

TEST_F(display_fixture, twenty_four_bit_pixels_in_each_frame_layout)
{
    gpu.gp1_write(0x08000000 | 0x11);  // 320, 24-bit
    // Bytes red, green, blue: pixel 0 = (0x10, 0x20, 0x30), pixel 1 = (0x40, 0x50, 0x60).
    const uint8_t bytes[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    std::memcpy(gpu.vram, bytes, sizeof bytes);
    for (int format : {1, 2, 3}) {
        video.format = format;
        gpu.vram_written(0, 0, 1, 1);
        gpu.update_display();
        EXPECT_EQ(video.bits, 32);
        if (format == 1) {
            EXPECT_EQ(video.pixel32(0, 0) & 0xFFFFFF, 0x102030u);
            EXPECT_EQ(video.pixel32(1, 0) & 0xFFFFFF, 0x405060u);
            EXPECT_EQ(video.written(0, 4), 320);
        } else if (format == 2) {
            EXPECT_EQ(video.pixel16(0, 0), (0x10 >> 3) << 10 | (0x20 >> 3) << 5 | 0x30 >> 3);
        } else {
            EXPECT_EQ(video.pixel16(1, 0), (0x40 >> 3) << 11 | (0x50 >> 2) << 5 | 0x60 >> 3);
        }
    }
}

TEST_F(display_fixture, an_unchanged_frame_is_copied_once_and_presented_again)
{
    gpu.update_display();
    EXPECT_EQ(video.locks, 1);
    EXPECT_EQ(video.presents, 1);
    gpu.update_display();
    EXPECT_EQ(video.locks, 1);
    EXPECT_EQ(video.presents, 2);
    // Moving the display start copies again without any drawing.
    gpu.gp1_write(0x05000000 | 256 << 10);
    gpu.update_display();
    EXPECT_EQ(video.locks, 2);
    // So does drawing, a fill included.
    for (uint32_t w : {0x02000000u, 0u, 0x00010010u})
        gpu.gp0_write(w);
    gpu.update_display();
    EXPECT_EQ(video.locks, 3);
    // And switching the display off: the copied rows turn black.
    gpu.gp1_write(0x03000001);
    gpu.update_display();
    EXPECT_EQ(video.locks, 4);
    EXPECT_EQ(video.pixel16(0, 0), 0);
    EXPECT_EQ(video.pixel16(255, 239), 0);
}

TEST_F(display_fixture, a_skipped_frame_drops_the_copy_and_the_text)
{
    gpu.update_display();
    gpu.skip_shown = 1;
    gpu.vram_written(0, 0, 10, 10);
    gpu.update_display();
    EXPECT_EQ(video.locks, 1);
    EXPECT_EQ(video.presents, 1);
    EXPECT_EQ(video.osd_clears, 1);
    // The dirty band stays for the next shown frame.
    gpu.skip_shown = 0;
    gpu.update_display();
    EXPECT_EQ(video.locks, 2);
    EXPECT_EQ(video.presents, 2);
}

TEST_F(display_fixture, vram_view_and_mask_view)
{
    gpu.show_vram = true;
    gpu.vram[511 * 1024 + 1023] = 0x8000;
    gpu.update_display();
    EXPECT_EQ(video.width, 1024);
    EXPECT_EQ(video.height, 512);
    EXPECT_EQ(video.written(511, 2), 1024);
    gpu.update_display();  // copied even when nothing changed
    EXPECT_EQ(video.locks, 2);
    gpu.show_mask = true;
    gpu.update_display();
    EXPECT_EQ(video.pixel16(1023, 511), 0xFFFF);
    EXPECT_EQ(video.pixel16(0, 0), 0x0000);
}

TEST_F(display_fixture, copies_stay_inside_the_frame_and_vram)
{
    // A range far wider and taller than the frame from a start near the
    // bottom right corner: the copy is cut at the frame and wraps in VRAM.
    gpu.gp1_write(0x06000000 | 0xFFF << 12);
    gpu.gp1_write(0x07000000 | 1023 << 10);
    gpu.gp1_write(0x08000000 | 0x37);  // 640 x 480, 24-bit, interlaced
    gpu.gp1_write(0x05000000 | 511 << 10 | 1023);
    video.format = 1;
    gpu.update_display();
    EXPECT_EQ(video.written(479, 4), 640);
    video.format = 2;
    gpu.gp1_write(0x08000000 | 0x27);
    gpu.update_display();
    EXPECT_EQ(video.written(479, 2), 640);
}

TEST_F(display_fixture, display_mode_follows_the_video_timing_settings)
{
    gpu.update_display();
    EXPECT_EQ(video.mode, (std::vector<int>{640, 480, 60}));
    gpu.gp1_write(0x08000008);  // PAL
    gpu.update_display();
    EXPECT_EQ(video.mode, (std::vector<int>{640, 480, 100}));
    gpu.pal_width = 800;
    gpu.pal_height = 600;
    gpu.pal_refresh = 50;
    gpu.update_display();
    EXPECT_EQ(video.mode, (std::vector<int>{800, 600, 50}));
    const int resets = video.resets;
    gpu.pal_refresh = 75;  // only the refresh: one reset at the next vblank
    gpu.update_display();
    gpu.update_display();
    EXPECT_EQ(video.resets, resets + 1);
}

}  // namespace
