#pragma once

#include <string>

struct startup_options;

// The steps of start-up and shutdown that belong to the window system, the
// video and sound layers, the input devices and the machine, in the order
// `app_main` takes them.
class startup_host {
public:
    virtual ~startup_host() = default;

    // Before the switches: the video layer windowed, on the configured
    // fullscreen adapter.
    virtual void prepare_video(int fullscreen_adapter) = 0;
    // "-L": the log window, without an owner.
    virtual void open_log_window() = 0;
    // "-x": the list of CD drives.
    virtual void list_cd_drives() = 0;
    // The window system and the main window; false when there is none.
    virtual bool create_main_window(const startup_options& options) = 0;
    // The video layer at 640 x 480, 16 bits per pixel, windowed.
    virtual void init_video(const startup_options& options) = 0;
    // The configured sound device, else the first one.
    virtual void init_sound() = 0;
    // The machine of the chosen mode; false when it cannot be built (no BIOS).
    virtual bool build_machine(const startup_options& options) = 0;
    virtual void insert_cd(const std::string& path) = 0;
    // The keyboard for the main window, and the joysticks bound to the pads.
    virtual void init_input() = 0;
    // Into the windowed or fullscreen mode the switches chose, and run.
    virtual void start_emulation(bool windowed) = 0;
    // Opens a PPF patch and attaches it to the inserted disc; false when it
    // cannot be opened.
    virtual bool attach_ppf(const std::string& path) = 0;
    virtual void load_state_file(const std::string& path) = 0;
    virtual void main_loop(const startup_options& options) = 0;
    // Releases the keyboard, keeps the joysticks' identities for "kel.ini" and
    // tears the machine down.
    virtual void destroy_machine() = 0;
    // Releases the sound and video devices and destroys the main window.
    virtual void close_host() = 0;
};

// Whether the text after the path's last '.' is "ppf", in any case.
bool is_ppf_path(const std::string& path);

// Start-up, the run and shutdown, with "kel.ini" at the given path. Answers
// the exit code, 0.
int app_main(int argc, char** argv, startup_host& host, const std::string& config_file);
// The same with kEL's own host and "kel.ini" where the program keeps it.
int app_main(int argc, char** argv);
