#pragma once

#include "app/startup.h"

#include <memory>

class QApplication;

// Hands the switches' choices for the machine to the machine's settings, the
// processors' run states, the event queue and the CD-ROM controller, before
// the machine is built.
void apply_machine_options(const startup_options& options);

// Connects the main loop and the run loops to the machine just built: its
// frame, reset and repaint, the root counters' frame rate, the GPU's
// frame-skip handshake and display size.
void connect_machine_hooks();

// After the "Configuration" sheet: the settings that the subsystems keep
// copies of (the picture adjustments, the drawing back ends' display
// settings, the status icons, the SPU's hot keys) take their new values.
void apply_changed_settings();

// Writes the machine's controllers and cards into the settings, for "kel.ini".
void keep_serial_devices();

// kEL's own start-up steps. Each step calls its subsystem; the subsystems that
// the program does not have yet are named where their call belongs, and the
// steps that need them say so on the console instead of pretending.
class kel_host : public startup_host {
public:
    kel_host(int argc, char** argv);
    ~kel_host() override;

    void prepare_video(int fullscreen_adapter) override;
    void open_log_window() override;
    void list_cd_drives() override;
    bool create_main_window(const startup_options& options) override;
    void init_video(const startup_options& options) override;
    void init_sound() override;
    bool build_machine(const startup_options& options) override;
    void insert_cd(const std::string& path) override;
    void init_input() override;
    void start_emulation(bool windowed) override;
    bool attach_ppf(const std::string& path) override;
    void load_state_file(const std::string& path) override;
    void main_loop(const startup_options& options) override;
    void destroy_machine() override;
    void close_host() override;

private:
    int argc_;
    char** argv_;
    std::unique_ptr<QApplication> application_;
    bool log_window_requested_ = false; // "-L" before the application object existed
};
