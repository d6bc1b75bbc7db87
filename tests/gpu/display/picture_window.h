#pragma once

// The main window of the picture tests: a QMainWindow with the presenter at
// 640 x 480, shown, and shut down after the test; and the window pixels that
// show one colour of the guest program's picture.
#include "gpu/guest_picture.h"
#include "win/display/display_app.h"
#include "win/osd.h"
#include "win/video.h"

#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

class picture_window : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        window = std::make_unique<QMainWindow>();
        main_window = window.get();
        video_windowed = 1;
        ASSERT_TRUE(video_init(16, 640, 480, window.get(), 0, 0));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        if (!display_app())
            return;
        osd_clear();
        video_shutdown();
        main_window = nullptr;
        window.reset();
    }

    // Made once the application exists.
    std::unique_ptr<QMainWindow> window;
};

// Calls f(x, y, picture pixel) for each window pixel of the 320 x 240
// picture stretched twice whose neighbourhood in the picture is of one
// colour (magnification blurs the others); `keep_line` false leaves out the
// rows round the picture's line.
template <class F>
void for_each_uniform_pixel(bool keep_line, F&& f)
{
    for (int y = 2; y < 478; ++y)
        for (int x = 2; x < 638; ++x) {
            const int px = x / 2, py = y / 2;
            const uint16_t p = guest_picture_pixel(px, py);
            bool uniform = keep_line || py < 198 || py > 202;
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1 && uniform; ++dx)
                    uniform = guest_picture_pixel(px + dx, py + dy) == p;
            if (uniform)
                f(x, y, p);
        }
}
