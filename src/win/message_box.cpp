/*
 * Shows a message in a modal box, and also prints it to stdout when no top-level window is
 * visible. Without a QApplication the printed line is all there is.
 */
#include "win/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>

namespace {

bool has_visible_window()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            return true;
    }
    return false;
}

} // namespace

void message_box(const char* title, const char* text, message_icon icon)
{
    // The cast also yields null for a plain QCoreApplication or QGuiApplication, neither of which
    // can host widgets.
    bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (!gui || !has_visible_window()) {
        std::printf("%s: %s\n", title, text);
        std::fflush(stdout);
    }
    if (!gui)
        return;
    QMessageBox::Icon kind = icon == message_icon::information ? QMessageBox::Information
                             : icon == message_icon::warning   ? QMessageBox::Warning
                                                               : QMessageBox::Critical;
    QMessageBox box(kind, QString::fromUtf8(title), QString::fromUtf8(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}
