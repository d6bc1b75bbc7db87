/*
 * Formats a message into a fixed buffer, cutting it at 16383 characters, and prints it before
 * exiting.
 */
#include "core/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void fatal_error(const char* format, ...)
{
    char message[16384];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::printf("\nError: %s\n", message);
    std::fflush(stdout);
    std::exit(1);
}
