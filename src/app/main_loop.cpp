// The main loop and the thread messages.
#include "app/main_loop.h"

#include "app/config.h"
#include "app/hotkeys.h"
#include "app/main_loop_pacing.h"
#include "app/main_window.h"
#include "spu/cd_audio_mix.h"
#include "win/joystick.h"
#include "win/keyboard.h"
#include "win/osd.h"
#include "win/video.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <atomic>
#include <cstring>

machine_hooks machine;

namespace {

int quit_code = 0;

char status_message[256];
int status_countdown = 0;

// The two thread messages, as events posted to the main thread.
constexpr QEvent::Type reset_message = static_cast<QEvent::Type>(QEvent::User);
constexpr QEvent::Type focus_message = static_cast<QEvent::Type>(QEvent::User + 1);
constexpr QEvent::Type wake_message = static_cast<QEvent::Type>(QEvent::User + 2);

class focus_event : public QEvent {
public:
    focus_event(bool lost, uint32_t bit) : QEvent(focus_message), lost(lost), bit(bit) {}
    bool lost;
    uint32_t bit;
};

// Receives the thread messages on the main thread, inside the event pumping
// of the main loop (or of any loop that pumps events).
class thread_message_sink : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == reset_message) {
            if (emulation_running && machine.reset_r3000)
                machine.reset_r3000();
            return true;
        }
        if (e->type() == focus_message) {
            auto* focus = static_cast<focus_event*>(e);
            if (emulation_running)
                set_focus_reason(focus->lost, focus->bit);
            return true;
        }
        return QObject::event(e);
    }
};

thread_message_sink* message_sink()
{
    // The sink lives on the main thread, whichever thread asks for it first.
    static thread_message_sink* sink = [] {
        auto* made = new thread_message_sink();
        if (QCoreApplication::instance())
            made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return sink;
}

uint32_t frame_height()
{
    uint32_t w = 0, h = 0;
    video_backbuffer_size(&w, &h);
    return h;
}

} // namespace

void post_quit(int exit_code)
{
    quit_code = exit_code;
    quit_flag = true;
    // Wake a loop that waits for events.
    if (QCoreApplication::instance())
        QCoreApplication::postEvent(message_sink(), new QEvent(wake_message));
}

bool quit_requested()
{
    return quit_flag;
}

void clear_quit()
{
    quit_flag = false;
    quit_code = 0;
}

void pump_host_events()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void post_reset_r3000()
{
    QCoreApplication::postEvent(message_sink(), new QEvent(reset_message));
}

void post_focus_change(bool lost, uint32_t bit)
{
    QCoreApplication::postEvent(message_sink(), new focus_event(lost, bit));
}

void show_status_message(const char* text, int frames)
{
    std::strncpy(status_message, text, sizeof status_message - 1);
    status_message[sizeof status_message - 1] = 0;
    status_countdown = frames;
}

const char* status_message_shown(int* frames_left)
{
    *frames_left = status_countdown;
    return status_message;
}

int main_loop()
{
    message_sink();
    for (;;) {
        if (emulation_running && !(paused && settings.pause_when_defocused)) {
            // Every pending event: window messages, accelerators, thread messages.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (quit_flag) {
                stop_emulation();
                return quit_code;
            }
            if (fullscreen_return) {
                toggle_fullscreen();
                fullscreen_return = false;
            }
            if (settings.pause_when_defocused && paused)
                continue;
            if (status_countdown > 0) {
                osd_add_text(status_message, 0, static_cast<int>(frame_height()) - 20);
                status_countdown--;
            }
            pace_frame();
            spu_pace_rate = pacer.pace_rate;
            handle_hotkeys();
            keyboard_refresh();
            joystick_poll();
            // One emulated frame: the run loops' run_frame, once the machine exists.
            if (machine.run_frame)
                machine.run_frame();
            frame_counter++;
        } else {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (quit_flag)
                return quit_code;
        }
    }
}
