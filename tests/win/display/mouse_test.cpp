// The mouse over the picture, for the light gun, under a real X server.
#include "display_app.h"
#include "win/mouse.h"
#include "win/video.h"

#include <QCursor>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Whatever size the picture has, the position reads in 640 x 480 frame
// coordinates.
TEST(mouse, position_over_the_picture_in_frame_coordinates)
{
    REQUIRE_DISPLAY();
    QMainWindow window;
    auto* picture = new QWidget(&window);
    picture->setObjectName("video");
    window.setCentralWidget(picture);
    window.resize(1280, 960);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    main_window = &window;
    // Points of the picture as fractions of its size, wherever the window
    // manager left it: the centre-right of a 1280 x 960 picture is (400, 300).
    const double points[][2] = {{0.625, 0.625}, {0.0, 0.0}, {0.5, 0.25}};
    for (const auto& p : points) {
        QPoint at(int(p[0] * picture->width()), int(p[1] * picture->height()));
        QCursor::setPos(picture->mapToGlobal(at));
        QTest::qWait(20);
        mouse_reading m;
        ASSERT_TRUE(mouse_read(m));
        EXPECT_NEAR(m.x, p[0] * 640, 1) << p[0];
        EXPECT_NEAR(m.y, p[1] * 480, 1) << p[1];
        EXPECT_FALSE(m.left);
    }
    mouse_set_light_gun_cursor(true);
    EXPECT_TRUE(mouse_light_gun_cursor());
    mouse_set_light_gun_cursor(false);
    main_window = nullptr;
    mouse_reading none;
    EXPECT_FALSE(mouse_read(none)) << "no window to point at";
}

} // namespace
