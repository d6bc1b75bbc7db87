#pragma once

// The guard around the whole program: a fatal signal (a bad memory access, an
// illegal instruction, a division fault, an abort) writes a crash report and
// ends the program with "Fatal error: unhandled exception" and exit code 1.
// While a debugger is attached, or when no report could be written, the signal
// goes on to the system as if there were no guard. The report goes to the
// given path, or beside the program file when there is none.
void install_crash_guard(const char* report_path = nullptr);
