#include "app/quit_signals.h"

#include "app/main_loop.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The handler only writes a byte; the notifier acts on it on the main thread.
int signal_pipe[2] = {-1, -1};

void on_quit_signal(int)
{
    char byte = 1;
    ssize_t written = write(signal_pipe[1], &byte, 1);
    (void)written;
}

} // namespace

void install_quit_signals()
{
    if (signal_pipe[0] >= 0 || pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buffer[16];
        while (read(signal_pipe[0], buffer, sizeof buffer) > 0) {
        }
        post_quit(0);
        // A modal box (the missing-BIOS warning, a dialog) returns when closed.
        QApplication::closeAllWindows();
    });
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}
