// The log window's one call into the program: the emulated position for its
// time stamps, and its focus changes for the pause bookkeeping.
#pragma once

enum log_callback_kind : int {
    log_query_position = 0, // answers (frame_counter << 16) | the current scan line
    log_focus_gained = 1,
    log_focus_lost = 2,
};

// The log window holds focus bit 1; its focus changes count only while the
// emulation runs. Answers 0 for every kind but the position.
int log_callback(int kind);
