/*
 * Answers the log window's position queries and turns its focus changes into set_focus_reason
 * calls.
 */
#include "app/log_callback.h"

#include "app/main_window.h"
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"

#include <cstdint>

namespace {
constexpr uint32_t log_window_focus_bit = 1;
}

int log_callback(int kind)
{
    switch (kind) {
    case log_query_position:
        return int((frame_counter << 16) | uint32_t(current_scanline()));
    case log_focus_gained:
    case log_focus_lost:
        if (emulation_running)
            set_focus_reason(kind == log_focus_lost, log_window_focus_bit);
        return 0;
    default:
        return 0;
    }
}
