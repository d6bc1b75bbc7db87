#include "app/crash_guard.h"

#include "win/crash_dump.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int guarded_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The report flags: windowed mode asks before saving, lets the user choose the
// file and asks whether the dump should be full; a crashed process asks
// nothing, so these come down to the default report.
constexpr uint32_t guard_flags = minidump_ask | minidump_choose_file | minidump_full | minidump_ask_full;

char report_path[1024];
alignas(16) char signal_stack[64 * 1024];

void on_fatal_signal(int sig, siginfo_t* info, void* ucontext)
{
    crash_context context{sig, info, ucontext};
    if (minidump(guard_flags, context, nullptr, report_path[0] ? report_path : nullptr)) {
        static const char message[] = "Fatal error: unhandled exception\n";
        ssize_t ignored = ::write(1, message, sizeof message - 1);
        (void)ignored;
        _exit(1);
    }
    // Hand the signal on: with the default action restored it ends the process
    // (or stops in the debugger) once this handler returns.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(sig, &plain, nullptr);
    raise(sig);
}

} // namespace

void install_crash_guard(const char* path)
{
    report_path[0] = '\0';
    if (path && std::strlen(path) < sizeof report_path)
        std::strcpy(report_path, path);
    prepare_crash_dump();

    stack_t stack = {};
    stack.ss_sp = signal_stack;
    stack.ss_size = sizeof signal_stack;
    sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : guarded_signals)
        sigaction(sig, &action, nullptr);
}
