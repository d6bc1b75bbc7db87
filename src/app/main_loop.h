// The main loop: the program's message loop and frame clock. While emulation
// runs it handles the pending window events, paces the frame, handles the
// hotkeys, refreshes the keyboard and joysticks and runs one emulated frame;
// otherwise it waits for events. It is never a timer slot: a processor held by
// the debugger and modal dialogs pump events from inside a frame.
#pragma once

#include "core/machine/machine.h"
#include "core/machine/run_loop.h"

#include <cstdint>


// What the main loop and the main window call of the machine and its devices.
// Each stays empty until its subsystem exists and the shell wires it in; an
// empty one is skipped (and its menu command disabled).
struct machine_hooks {
    void (*run_frame)() = nullptr;        // one emulated video frame
    void (*reset_r3000)() = nullptr;      // the thread message "reset"
    void (*repaint_display)() = nullptr;  // the last frame again, while paused
    void (*quickload)(int slot) = nullptr;
    void (*quicksave)(int slot) = nullptr;
    // The disc's game name for file names ("none" without a disc).
    const char* (*game_name)() = nullptr;
    // The root counters' emulated frame rate, 50 or 60.
    uint32_t (*frame_rate)() = nullptr;
    // The GPU's frame-skip handshake: true once a new frame was shown since
    // the last decision (and clears it); the decision for the next frame.
    bool (*gpu_take_display_moved)() = nullptr;
    void (*gpu_set_skip_next)(bool skip) = nullptr;
    // The display size and depth the GPU shows.
    void (*gpu_display_size)(uint32_t* width, uint32_t* height, uint32_t* depth) = nullptr;
    // The SPU's sound stream.
    bool (*sound_exists)() = nullptr;
    bool (*sound_is_muted)() = nullptr;
    void (*sound_set_mute)(bool mute) = nullptr;
    float (*sound_get_volume)() = nullptr;
    void (*sound_set_volume)(float volume, float pan) = nullptr;
    void (*sound_play)(float volume) = nullptr;
    void (*sound_stop)() = nullptr;
    // Whether a processor was asked to stop for the debugger.
    bool (*break_requested)() = nullptr;
};
extern machine_hooks machine;


// Runs until the quit request; answers its exit code.
int main_loop();

// Takes every pending event of the main thread and acts on it (the debugger's
// hold pumps with it).
void pump_host_events();

// Ends the main loop (and every loop that pumps events) with an exit code.
void post_quit(int exit_code);
bool quit_requested();
// Forgets a quit request (before a new main loop, in tests).
void clear_quit();

// Thread messages: other threads ask the main thread to reset the R3000, or
// tell it that one of the program's windows gained or lost the focus. They are
// acted on by the main loop's event pumping, only while emulation_running.
void post_reset_r3000();
void post_focus_change(bool lost, uint32_t bit);

// A status message at the bottom left for a number of frames (120 for the
// quicksave and quickload messages).
void show_status_message(const char* text, int frames);
// The status message and the frames it still shows (0 when none shows).
const char* status_message_shown(int* frames_left);
