#include "win/mouse.h"

#include "win/video.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWidget>


namespace {

bool light_gun = false;

// The picture's widget: the video layer's container when it exists, else the
// main window itself.
QWidget* picture_widget()
{
    auto* window = static_cast<QWidget*>(main_window);
    if (!window)
        return nullptr;
    if (auto* video = window->findChild<QWidget*>("video"))
        return video;
    return window;
}

} // namespace

bool mouse_read(mouse_reading& out)
{
    out = {};
    QWidget* widget = picture_widget();
    if (!widget || widget->width() <= 0 || widget->height() <= 0)
        return false;
    QPoint p = widget->mapFromGlobal(QCursor::pos());
    out.x = int(static_cast<long long>(p.x()) * 640 / widget->width());
    out.y = int(static_cast<long long>(p.y()) * 480 / widget->height());
    Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
    out.left = buttons & Qt::LeftButton;
    out.right = buttons & Qt::RightButton;
    out.middle = buttons & Qt::MiddleButton;
    return true;
}

void mouse_set_light_gun_cursor(bool on)
{
    light_gun = on;
    // The gun's cursor shows also over the fullscreen picture.
    if (picture_widget())
        video_show_cursor(video_windowed || on);
}

bool mouse_light_gun_cursor()
{
    return light_gun;
}
