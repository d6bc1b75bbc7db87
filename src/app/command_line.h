#pragma once

struct kel_config;

// What the command-line switches choose for this run. Start-up hands each
// choice to its subsystem; the switches that change a setting of "kel.ini"
// ("-F", "-s", "-a") write it into the settings instead, so that it is saved.
struct startup_options {
    int machine_mode = 0;          // "-2": 1, the PS2 machine
    int r3000_exec_mode = 1;       // "-c": 0 interpreter, 1 recompiler
    int r5900_exec_mode = 1;       // "-C"
    bool break_r3000 = false;      // "-b": hold the R3000 before its first instruction
    bool break_r5900 = false;      // "-B"
    bool break_vu1_mscal = false;  // "-V": break VU1 at its microprogram starts
    bool gpu_d3d = false;          // "-d": the hardware drawing back end
    bool reference_rasterizer = false;  // "-R"
    bool never_50hz = false;       // "-P"
    bool status_display = false;   // "-t"
    bool async_cd_disabled = false;    // "-A"
    bool event_rescheduling = false;   // "-r"
    bool windowed = true;          // the last of "-w" and "-f"
    bool open_log_window = false;  // "-L"
    bool enable_log = false;       // "-l": the emulation writes to the log
    bool list_cd_drives = false;   // "-x"
    bool window_requested = true;  // false with "-x": no window, machine or main loop
    int pad_mode = -1;             // "-p": -1 configured, -2 none in port 0, else a pad kind

    bool operator==(const startup_options&) const = default;
};

// Prints the usage lines and the pad kinds.
void print_usage();

// Handles one switch letter; the cursor points after the letter and moves past
// whatever the switch consumes. Answers false for a letter that is no switch.
// "-?" and "-h" end the program with exit code 0, a bad mode letter after
// "-c" or "-C" and a bad slot after "-a" through `fatal_error`.
bool parse_option(char letter, const char*& cursor, startup_options& options, kel_config& config);

// Handles one argument beginning with '-': each character is a switch, until
// the end or a switch that ends the group ("-a", "-p"). A letter that is no
// switch ends the program with "Unknown switch '%c'".
void parse_switch_group(const char* argument, startup_options& options, kel_config& config);
