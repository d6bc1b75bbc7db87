// Helpers of the configuration dialogs' window tests: a fresh sheet over the
// real pages, controls found by their ids, and keys sent with the X server's
// key codes.
#pragma once

#include "app/config.h"
#include "config/config_sheet.h"
#include "win/display/display_app.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

template <typename T>
T* control(QWidget* parent, const char* id)
{
    T* found = parent->findChild<T*>(id);
    EXPECT_NE(found, nullptr) << "no control " << id;
    return found;
}

inline std::unique_ptr<config_sheet> open_sheet()
{
    auto sheet = std::make_unique<config_sheet>(nullptr, collect_config_pages());
    sheet->show();
    return sheet;
}

inline int tab_of(config_sheet& sheet, const char* title)
{
    for (int i = 0; i < sheet.tabs()->count(); i++)
        if (sheet.tabs()->tabText(i) == title)
            return i;
    ADD_FAILURE() << "no tab " << title;
    return 0;
}

inline QWidget* show_tab(config_sheet& sheet, const char* title)
{
    int index = tab_of(sheet, title);
    sheet.tabs()->setCurrentIndex(index);
    return sheet.tabs()->widget(index);
}

// A key press as the X server delivers it: with its key code (the Linux key
// code plus 8).
inline void press_key(QWidget* target, int qt_key, unsigned x_keycode, bool repeat = false)
{
    QKeyEvent event(QEvent::KeyPress, qt_key, Qt::NoModifier, x_keycode, 0, 0, QString(), repeat);
    QCoreApplication::sendEvent(target, &event);
}

class config_display_test : public testing::Test {
protected:
    void SetUp() override
    {
        if (!display_app())
            GTEST_SKIP() << "no X display: run this test under xvfb-run -a";
        settings = kel_config();
    }
};
