#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

// Flags of `minidump`. A crashed process must not run dialogs, so the three
// questions (ask before saving, choose the file, ask whether full) are not
// asked: the report is written to its default file. A report always holds the
// signal, the faulting address, the registers and the backtrace.
inline constexpr uint32_t minidump_ask = 1;
inline constexpr uint32_t minidump_choose_file = 2;
inline constexpr uint32_t minidump_full = 4;
inline constexpr uint32_t minidump_with_debugger = 8;  // write even while a debugger is attached
inline constexpr uint32_t minidump_ask_full = 0x10;

// What a fatal signal handler received.
struct crash_context {
    int signal;
    const siginfo_t* info;
    const void* ucontext;
};

// Readies what writing a report needs (the program's path, the backtrace
// code), so that a report written from a signal handler allocates nothing.
void prepare_crash_dump();

// Whether a debugger traces the process. Safe in a signal handler.
bool debugger_attached();

// The default report path: the program file's path with its extension (from
// the last '.' of the file name, or the end when it has none) replaced by
// ".%04x.mdmp" with the low 16 bits of the counter. False when it does not fit.
bool crash_dump_path(char* out, size_t size, const char* program_path, unsigned counter);

// Writes a crash report of the context to the path (none: the default path)
// and prints "minidump: saved dump to %s". Answers true only when the whole
// report reached the file; nothing is written while a debugger is attached
// unless the flags ask for it. Safe in a signal handler.
bool minidump(uint32_t flags, const crash_context& context, const char* text, const char* path);
