#include "ps2/ee_console.h"

#include <cstdio>

void ee_console::put(uint32_t address, uint32_t value)
{
    if ((address & 0xFF) != 0x80)
        return;
    std::printf("%c", int(value & 0xFF));
    // A program's line shows as soon as it is written, whatever the console
    // buffers.
    if ((value & 0xFF) == '\n')
        std::fflush(stdout);
}
