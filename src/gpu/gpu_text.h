#pragma once

#include <cstddef>
#include <cstdint>

// A place to write command descriptions: printf-style appends that stop at
// the room left, always leaving the text zero-terminated.
class text_sink {
public:
    text_sink(char* buffer, size_t size) : cursor(buffer), room(size)
    {
        if (room)
            *cursor = 0;
    }
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Bytes written so far would be the caller's to count; this is where the
    // next text goes.
    char* cursor;
    size_t room;  // bytes left, the terminating zero's included
};
