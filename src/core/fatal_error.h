#pragma once

// Prints "\nError: " and the formatted message to the console and ends the
// process with exit code 1. Used for errors nothing can recover from, such as a
// bad command line.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
