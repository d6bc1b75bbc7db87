/*
 * Appends formatted text, moving the cursor and the remaining room together so that one call
 * continues where the last ended.
 */
#include "gpu/gpu_text.h"

#include <cstdarg>
#include <cstdio>

void text_sink::add(const char* format, ...)
{
    if (room <= 1)
        return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(cursor, room, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the full length even when it cuts the text, so the advance is limited to
    // what was stored.
    const size_t written = size_t(n) < room ? size_t(n) : room - 1;
    cursor += written;
    room -= written;
}
