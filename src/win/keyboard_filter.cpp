// The application-wide event filter that feeds the live keyboard state: it
// sees every key event before widgets and shortcuts do, and passes them on.
#include "win/keyboard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>

namespace {

class keyboard_filter : public QObject {
protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        switch (event->type()) {
        // A press that a shortcut takes arrives only as a shortcut override,
        // so both count as the key going down. An event seen again on its way
        // up to the parents sets the same state again.
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat())
                keyboard_key_event(code_of(key), event->type() != QEvent::KeyRelease);
            break;
        }
        case QEvent::ApplicationStateChange:
            if (QGuiApplication::applicationState() != Qt::ApplicationActive)
                keyboard_focus_lost();
            break;
        default:
            break;
        }
        return QObject::eventFilter(target, event);
    }

private:
    static int code_of(const QKeyEvent* key)
    {
        return dik_from_key(key->nativeScanCode(), key->key(), key->modifiers() & Qt::KeypadModifier);
    }
};

keyboard_filter* filter = nullptr;

} // namespace

int dik_from_key(unsigned native_scan_code, int qt_key, bool keypad)
{
    // Under X11 the native scan code is the Linux key code plus 8.
    if (native_scan_code > 8 && QGuiApplication::platformName() == "xcb")
        if (int code = dik_from_evdev(static_cast<int>(native_scan_code - 8)))
            return code;
    return dik_from_qt_key(qt_key, keypad);
}

bool keyboard_install_filter(void*)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (!filter) {
        filter = new keyboard_filter();
        app->installEventFilter(filter);
    }
    return true;
}

void keyboard_remove_filter()
{
    if (filter && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(filter);
    delete filter;
    filter = nullptr;
}
