#pragma once

#include <atomic>
#include <cstdint>

struct debugger;

// Per processor (R3000, R5900, VU0, VU1): 0 held by the debugger, 1 run one
// slice and then hold, 2 run. The debugger's threads write these words and the
// run loops poll them without a lock.
extern volatile int run_state[4];
extern volatile bool break_requested;

// Cycles a run loop owed or was owed at the end of its last budget.
extern int64_t r3000_leftover;
extern int64_t r5900_leftover;
extern int64_t vu_leftover[2];

// The nominal bounds of the current frame; an end of 0 makes the next frame
// start from the current time (a state load clears them).
extern uint64_t frame_start_cycle;
extern uint64_t frame_end_cycle;
extern uint64_t ee_frame_start_cycle;
extern uint64_t ee_frame_end_cycle;

// Emulated frames so far; the main loop advances it after each run_frame.
extern uint32_t frame_counter;

// Set when the main window closes: every loop that waits on the host ends.
// The debugger's threads and the shell set it; the loops poll it.
extern std::atomic<bool> quit_flag;

// Services the run loops need of the rest of the program. The shell fills in
// the event pump; the debugger, once it is built, its two operations. A null
// entry is a service that is not there.
struct run_loop_services {
    // Takes every pending event of the main thread (window messages, the
    // thread messages of the debuggers) and acts on it.
    void (*pump_events)() = nullptr;
    // The debugger of processor 0-3, made on first use.
    debugger* (*open_debugger)(int processor) = nullptr;
    // The debugger of processor 0-3 when it exists; makes none.
    debugger* (*find_debugger)(int processor) = nullptr;
    // The stop notification: the processor is held from now on.
    void (*on_stop)(debugger*) = nullptr;
    // Whether the debugger has any breakpoint (the recompiler stays off while
    // it has).
    bool (*has_breakpoints)(debugger*) = nullptr;
};
extern run_loop_services run_loop_hooks;

// Holds processor 0-3 for its debugger at the next slice: only while
// emulation_running.
void request_break(int processor);

// One emulated video frame.
void run_frame();
// Runs the R3000 side for a budget of cycles in slices bounded by its events.
void run_r3000(int64_t budget);
// Runs the R5900 side for a budget of EE cycles in slices bounded by its
// events, the vector units catching up after each slice.
void run_r5900(int64_t budget);
// EE cycles of a frame, whatever the frame rate.
inline constexpr uint32_t ee_cycles_per_frame = 0x4B0000;
// EE cycles of this frame, and the frame's anchors.
uint32_t ee_frame_cycles();
// Holds processor 0-3 for its debugger until it may go on.
void debugger_wait(int processor);
// R3000 cycles of this frame, and the frame's anchors.
uint32_t frame_cycles();
// Shows the last frame again.
void repaint_display();
// The scan line of the current frame on the R3000 side.
int current_scanline();
