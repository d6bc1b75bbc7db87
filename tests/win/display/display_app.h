// The QApplication of the window tests. They need a real X server (run them
// under xvfb-run); without one every test skips with a message.
#pragma once

#include <QApplication>

#include <cstdlib>

inline QApplication* display_app()
{
    static QApplication* app = [] () -> QApplication* {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return nullptr;
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "kel_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

#define REQUIRE_DISPLAY()                                                      \
    do {                                                                       \
        if (!display_app())                                                    \
            GTEST_SKIP() << "no X display: run this test under xvfb-run -a";   \
    } while (0)
