// The main window "kEL": its menu and accelerators, the focus bookkeeping that
// pauses the program, and the fullscreen toggle.
#pragma once

#include "app/config.h"
#include "core/machine/machine.h"

#include <cstdint>
#include <optional>

// One bit per window of the program that holds the focus: bit 0 the main
// window, bit 1 the log window, bits 2 and up the debuggers.
extern uint32_t focus_mask;
// Fullscreen was left for a menu or a dialog: the main loop returns to it.
extern bool fullscreen_return;

// Creates and shows the main window; false when it cannot be created.
bool create_main_window();
void destroy_main_window();
// The main window as a QWidget (the video layer's host), none before creation.
void* main_window_widget();

void toggle_fullscreen();
// When fullscreen: leave it now and come back after the next event pumping.
void leave_fullscreen();
void set_focus_reason(bool lost, uint32_t bit);

// The dialogs that sit above the shell, handed in by the program: the
// "Configuration" sheet and the CDZ converter, each run modally over the
// window. A command whose dialog is not given stays disabled.
struct main_window_dialogs {
    void (*configuration)(void* owner) = nullptr;
    void (*cdz_converter)(void* owner) = nullptr;
};
extern main_window_dialogs window_dialogs;

// Menu command numbers.
enum main_command : int {
    command_insert_cd_image = 117,
    command_insert_cd_drive = 119,
    command_eject_cd = 120,
    command_configuration = 40001,
    command_exit = 40002,
    command_save_state = 40004,
    command_load_state = 40005,
    command_toggle_fullscreen = 40018,
    command_monitor_r3000 = 40022,
    command_monitor_r5900 = 40023,
    command_monitor_vu0 = 40024,
    command_monitor_vu1 = 40025,
    command_convert_cdz = 40038,
    command_quickload_2 = 40044,
    command_quickload_3 = 40045,
    command_quicksave_2 = 40047,
    command_quickload_4 = 40048,
    command_quicksave_3 = 40049,
    command_quickload_5 = 40050,
    command_quicksave_4 = 40051,
    command_quicksave_5 = 40053,
    command_reset = 40056,
    command_quickload_1 = 40057,
    command_quicksave_1 = 40058,
};
// Carries out a menu command; false for a command whose target does not exist.
bool main_window_command(int command);
