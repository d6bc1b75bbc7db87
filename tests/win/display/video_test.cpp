// The video layer on a real X server with Mesa's software GL.
#include "win/display/display_app.h"
#include "win/osd.h"
#include "win/video.h"

#include <QImage>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Sets up the video layer with a 16-bit frame of 320 x 240 in a window, and offers the steps the
// tests share: write a frame through the lock, present it and read back the 640 x 480 back buffer.
// As the picture is stretched by two, frame pixel (x, y) is found around (2x, 2y) in what present
// returns.
class video : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        window = new QMainWindow();
        video_windowed = 1;
        ASSERT_TRUE(video_init(16, 320, 240, window, 0, 0));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        video_load_font(101);
    }
    void TearDown() override
    {
        // A skipped SetUp leaves no window and an uninitialised video layer, so there is nothing
        // to shut down.
        if (!window)
            return;
        osd_clear();
        video_shutdown();
        delete window;
        // These settings are globals and would carry over into the next test.
        video_gamma = 1.0f;
        video_brightness = 0.0f;
        video_contrast = 0.0f;
    }

    // Fills the next frame with four quadrants of one colour each (5-5-5).
    void write_quadrants(const uint16_t colours[4])
    {
        // Rows are pitch bytes apart, not width * 2. For this frame the pitch is 1024 while a row
        // holds 640 bytes, so stepping by the width would skew the picture.
        uint32_t pitch = 0;
        uint32_t w = 0, h = 0;
        frame_size(&w, &h);
        auto* pixels = static_cast<uint8_t*>(video_lock_frame(&pitch));
        ASSERT_NE(pixels, nullptr);
        for (uint32_t y = 0; y < h; y++) {
            auto* row = reinterpret_cast<uint16_t*>(pixels + y * pitch);
            // The index runs top left, top right, bottom left, bottom right: the lower half adds 2
            // and the right half adds 1.
            for (uint32_t x = 0; x < w; x++)
                row[x] = colours[(y >= h / 2) * 2 + (x >= w / 2)];
        }
        video_unlock_frame();
    }
    // Repeats the size given to video_init in SetUp; the two must change together, or
    // write_quadrants fills the wrong area.
    void frame_size(uint32_t* w, uint32_t* h)
    {
        *w = 320;
        *h = 240;
    }
    std::vector<uint32_t> present(bool linear = true)
    {
        // The capture has to be asked for before the present that fills it, and the buffer must
        // hold the full 640 x 480 pixels.
        std::vector<uint32_t> back(640 * 480);
        video_capture_next_present(back.data());
        video_present(linear);
        return back;
    }

    QMainWindow* window = nullptr;
};

uint32_t rgb(uint32_t pixel)
{
    // Drops the top byte, which is not part of the colour and which the tests do not rely on.
    return pixel & 0xFFFFFF;
}

TEST_F(video, frame_written_through_lock_appears_stretched_in_the_back_buffer)
{
    EXPECT_EQ(video_frame_format(), video_format_555);
    uint32_t bw = 0, bh = 0;
    video_backbuffer_size(&bw, &bh);
    EXPECT_EQ(bw, 640u);
    EXPECT_EQ(bh, 480u);
    // Red, green, blue and white in 5-5-5.
    const uint16_t colours[4] = {0x7C00, 0x03E0, 0x001F, 0x7FFF};
    write_quadrants(colours);
    std::vector<uint32_t> back = present();
    // The quadrants meet at (320, 240) in the back buffer, so these four points lie well inside
    // them, away from the blended edges.
    EXPECT_EQ(rgb(back[100 * 640 + 100]), 0xFF0000u);
    EXPECT_EQ(rgb(back[100 * 640 + 500]), 0x00FF00u);
    EXPECT_EQ(rgb(back[400 * 640 + 100]), 0x0000FFu);
    EXPECT_EQ(rgb(back[400 * 640 + 500]), 0xFFFFFFu);
    EXPECT_EQ(rgb(back[0]), 0xFF0000u);
    // The last column and row blend with the texel past the frame, as the
    // linear filter of any stretch does.
    EXPECT_EQ(rgb(back[477 * 640 + 637]), 0xFFFFFFu);
}

TEST_F(video, point_sampling_keeps_the_frames_edges_hard)
{
    // Red beside green: where the two meet the linear stretch mixes them, point
    // sampling shows one or the other.
    const uint16_t colours[4] = {0x7C00, 0x03E0, 0x7C00, 0x03E0};
    write_quadrants(colours);
    std::vector<uint32_t> linear = present(true);
    write_quadrants(colours);
    std::vector<uint32_t> point = present(false);
    uint32_t mixed = 0;
    // The colours meet at frame column 160, which is column 320 here. The eight columns from 316
    // to 323 cover both sides of that edge.
    for (int x = 316; x < 324; x++) {
        uint32_t p = rgb(point[240 * 640 + x]);
        EXPECT_TRUE(p == 0xFF0000u || p == 0x00FF00u) << std::hex << p << " at " << std::dec << x;
        uint32_t l = rgb(linear[240 * 640 + x]);
        if (l != 0xFF0000u && l != 0x00FF00u)
            mixed++;
    }
    // How many columns are blended depends on the filter, so one is enough.
    EXPECT_GT(mixed, 0u);
}

TEST_F(video, four_frame_textures_rotate)
{
    uint32_t first = video_frame_index();
    uint32_t pitch = 0;
    void* seen[5];
    // Each lock moves on to the next texture, and the index wraps at 4. Five locks are needed to
    // see the reuse: the fifth gives index (first + 5) % 4, the same as the first lock's (first +
    // 1) % 4, and so the same memory.
    for (int i = 0; i < 5; i++) {
        seen[i] = video_lock_frame(&pitch);
        video_unlock_frame();
        EXPECT_EQ(video_frame_index(), (first + 1 + i) % 4);
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_NE(seen[2], seen[3]);
    EXPECT_EQ(seen[4], seen[0]);
    // The picture shown is the frame of the last lock.
    const uint16_t green[4] = {0x03E0, 0x03E0, 0x03E0, 0x03E0};
    write_quadrants(green);
    EXPECT_EQ(rgb(present()[240 * 640 + 320]), 0x00FF00u);
}

TEST_F(video, texture_sizes_follow_the_frame_size)
{
    // Texture sides are the next power of two, and an exact power stays as it is: 320 gives 512,
    // 256 stays 256. The pitch is the texture width times the bytes per pixel, so 2560 at 32 bits
    // gives 4096 * 4 = 16384. The row with borders of 8 and 4 expects the same texture as the one
    // without.
    struct size_case {
        uint32_t bits, width, height, border_x, border_y, texture_width, texture_height, pitch;
        int format;
    } cases[] = {
        {16, 320, 240, 0, 0, 512, 256, 1024, video_format_555}, {16, 640, 480, 0, 0, 1024, 512, 2048, video_format_555},
        {32, 256, 240, 0, 0, 256, 256, 1024, video_format_32},  {32, 368, 480, 0, 0, 512, 512, 2048, video_format_32},
        {16, 1024, 512, 0, 0, 1024, 512, 2048, video_format_555}, {32, 2560, 480, 0, 0, 4096, 512, 16384, video_format_32},
        {16, 320, 240, 8, 4, 512, 256, 1024, video_format_555},
    };
    for (const size_case& c : cases) {
        // The layer is initialised again for each case with no shutdown between, so video_init
        // must replace the textures of the previous size.
        ASSERT_TRUE(video_init(c.bits, c.width, c.height, window, c.border_x, c.border_y));
        uint32_t tw = 0, th = 0, pitch = 0;
        video_texture_size(&tw, &th);
        EXPECT_EQ(tw, c.texture_width) << c.width;
        EXPECT_EQ(th, c.texture_height) << c.height;
        EXPECT_EQ(video_frame_format(), c.format);
        auto* p = static_cast<uint8_t*>(video_lock_frame(&pitch));
        EXPECT_EQ(pitch, c.pitch);
        ASSERT_NE(p, nullptr);
        // The whole frame can be written; the back buffer stays 640 x 480.
        for (uint32_t y = 0; y < c.height; y++)
            std::fill(p + y * pitch, p + y * pitch + c.width * c.bits / 8, 0x11);
        video_unlock_frame();
        uint32_t bw = 0, bh = 0;
        video_backbuffer_size(&bw, &bh);
        EXPECT_EQ(bw, 640u);
        EXPECT_EQ(bh, 480u);
    }
}

TEST_F(video, on_screen_text_is_drawn_in_8_by_8_cells_and_cleared)
{
    const uint16_t black[4] = {0, 0, 0, 0};
    write_quadrants(black);
    // The position is in back buffer pixels. The newline returns to column 100 and goes down one
    // cell, so the second W starts at row 208.
    osd_printf(100, 200, "%s", "W\nW");
    std::vector<uint32_t> back = present();
    // Counts the pixels that are not black. It holds back by reference, so it reads the newest
    // picture after each assignment below.
    auto lit = [&](int x0, int y0, int w, int h) {
        int n = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                n += rgb(back[y * 640 + x]) != 0;
        return n;
    };
    // More than 4 lit pixels shows that a glyph is there without tying the test to the shape of
    // the font.
    EXPECT_GT(lit(100, 200, 8, 8), 4);
    EXPECT_GT(lit(100, 208, 8, 8), 4);
    // Nothing outside the two cells.
    EXPECT_EQ(lit(0, 0, 640, 200), 0);
    // The areas reach the edges of the picture: 108 + 532 = 640 columns, and 216 + 264 = 480 rows
    // in the next check.
    EXPECT_EQ(lit(108, 200, 532, 16), 0);
    EXPECT_EQ(lit(0, 216, 640, 264), 0);
    // The queue is emptied by the present.
    EXPECT_EQ(osd_queued(), 0);
    back = present();
    EXPECT_EQ(lit(0, 0, 640, 480), 0);
    // osd_clear drops queued text before it is shown.
    osd_printf(100, 200, "W");
    osd_clear();
    back = present();
    EXPECT_EQ(lit(0, 0, 640, 480), 0);
}

TEST_F(video, gamma_ramp_applies_to_the_presented_picture)
{
    // 5-5-5 value 16 of 31 is about half grey.
    const uint16_t grey[4] = {0x4210, 0x4210, 0x4210, 0x4210};
    write_quadrants(grey);
    // 16 of 31 scaled to 255 is about 132. The measured value is kept, so that the last steps can
    // show that neutral settings bring back exactly the same picture.
    uint32_t plain = present()[240 * 640 + 320] & 0xFF;
    // Changing the globals is not enough; video_set_gamma turns them into the ramp. A contrast of
    // -1 flattens the picture to middle grey, 128, while a brightness of -1 takes it to black.
    video_contrast = -1.0f;
    video_set_gamma();
    EXPECT_EQ(present()[240 * 640 + 320] & 0xFF, 128u);
    video_contrast = 0.0f;
    video_brightness = -1.0f;
    video_set_gamma();
    EXPECT_EQ(present()[240 * 640 + 320] & 0xFF, 0u);
    video_brightness = 0.0f;
    video_set_gamma();
    EXPECT_EQ(present()[240 * 640 + 320] & 0xFF, plain);
    EXPECT_NEAR(static_cast<int>(plain), 132, 2);
}

TEST_F(video, screenshots_in_png_jpg_and_bmp)
{
    const uint16_t colours[4] = {0x7C00, 0x03E0, 0x001F, 0x7FFF};
    write_quadrants(colours);
    // The process id keeps two runs at the same time out of each other's folder.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kel_shot_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // "b.PNG" checks that the extension is matched in either case.
    for (const char* name : {"a.png", "b.PNG", "c.jpg", "d.bmp"}) {
        std::string path = (dir / name).string();
        ASSERT_TRUE(video_save_screenshot(path.c_str())) << name;
        QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull()) << name;
        // The shot has the size of the frame, 320 x 240, not that of the stretched back buffer.
        EXPECT_EQ(image.width(), 320);
        EXPECT_EQ(image.height(), 240);
        // The points lie in the red and the white quadrant. The limits are loose because JPEG does
        // not keep colours exactly.
        QRgb tl = image.pixel(40, 40), br = image.pixel(280, 200);
        EXPECT_GT(qRed(tl), 200) << name;
        EXPECT_LT(qGreen(tl), 60) << name;
        EXPECT_GT(qBlue(br), 200) << name;
    }
    // The picture is the frame itself, without on-screen text.
    osd_printf(0, 0, "WWWW");
    // PNG is lossless, so the exact red can be asked for. The queued text starts at the corner
    // where the pixel is read and would show if it were drawn in.
    std::string path = (dir / "e.png").string();
    ASSERT_TRUE(video_save_screenshot(path.c_str()));
    EXPECT_EQ(QImage(QString::fromStdString(path)).pixel(1, 1) & 0xFFFFFF, 0xFF0000u);
    osd_clear();
    // Failures: no extension, an extension not in the list, one Qt cannot
    // write, and a folder that does not exist.
    for (std::string bad : {(dir / "f").string(), (dir / "g.gif").string(), (dir / "h.tga").string(),
                            (dir / "missing" / "i.png").string()})
        EXPECT_FALSE(video_save_screenshot(bad.c_str())) << bad;
    std::filesystem::remove_all(dir);
}

TEST_F(video, windowed_and_fullscreen_switching)
{
    EXPECT_EQ(window->centralWidget()->size(), QSize(640, 480));
    video_set_windowed(false);
    // The window changes its state through events, so the event loop has to run before the state
    // is read.
    QTest::qWait(50);
    EXPECT_TRUE(window->isFullScreen());
    uint32_t bw = 0, bh = 0;
    video_backbuffer_size(&bw, &bh);
    EXPECT_EQ(bw, video_fullscreen_width);
    video_set_windowed(true);
    QTest::qWait(50);
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(window->centralWidget()->size(), QSize(640, 480));
    // A changed vsync setting takes a new context; the frames survive it.
    const uint16_t blue[4] = {0x001F, 0x001F, 0x001F, 0x001F};
    write_quadrants(blue);
    // The new value takes effect in video_reset. The blue frame is written before it, so seeing
    // blue afterwards shows that the contents came through the change.
    video_vsync = 0;
    video_reset();
    EXPECT_NE(video_device, nullptr);
    EXPECT_EQ(rgb(present()[10]), 0x0000FFu);
    // TearDown does not restore vsync, so it is put back here for the tests that follow.
    video_vsync = 1;
    video_reset();
}

TEST_F(video, adapter_names)
{
    char name[128];
    ASSERT_GE(video_adapter_count(), 1);
    video_adapter_name(0, name, sizeof name);
    // Adapters are counted from 0 but shown from 1. rfind with position 0 matches only at the
    // start, so this is a prefix test.
    EXPECT_EQ(std::string(name).rfind("1: ", 0), 0u) << name;
    EXPECT_NE(std::string(name).find(" (Primary)"), std::string::npos) << name;
}

} // namespace
