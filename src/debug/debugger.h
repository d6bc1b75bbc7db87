#pragma once

#include <cstdint>
#include <string>

class debug_target;
class breakpoint;

// What a debugger's frame does for the model: it shows status texts and has
// its monitor windows follow the processor or read again. A debugger without
// a frame keeps its texts to itself.
class debugger_view {
public:
    virtual ~debugger_view() = default;
    virtual void show_status(const std::string& text) = 0;
    virtual void follow_pc() = 0;
    virtual void refresh_monitors() = 0;
    // The focused window's cursor address, 0 when it has none.
    virtual uint32_t cursor_address() { return 0; }
};

// The user's handle on one processor: its breakpoints, its status text and
// the run-control commands of its frame. Everything runs on the main thread,
// the emulation's own.
struct debugger {
    explicit debugger(debug_target& t);
    // Removes every breakpoint: no trap word, hook or DMA entry outlives the
    // debugger that knew it.
    ~debugger();
    debugger(const debugger&) = delete;
    debugger& operator=(const debugger&) = delete;

    // The frame's commands. Those that need a held processor do nothing
    // while it runs, and Break does nothing while it is held.
    void run();
    void break_command();
    void step(bool into);
    void run_to_cursor();
    void set_next();
    void reset();

    debug_target* target;
    debugger_view* view = nullptr;
    bool forced_break = false;  // set by Break, consumed by the next stop
    bool status_shown = false;  // a text was shown since the processor was set running
    std::string status;         // the text on the status bar
    std::string pending_status; // a text that waits for the breakpoint walk to end
    bool has_pending_status = false;
    int status_deferral = 0;
    breakpoint* breakpoints = nullptr; // newest first
};

// The stop notification, called by the run loops each time the processor has
// stopped or is about to wait held.
void debugger_on_stop(debugger& d);
// A printf-style status text, cut at 1023 characters.
void debugger_status(debugger& d, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Shows a text as it stands (never used as a format).
void debugger_status_text(debugger& d, const std::string& text);
// Every monitor window reads again, then the target refreshes.
void refresh_monitors(debugger& d);
// Lowers the status deferral; at 0 a pending text is shown.
void end_status_deferral(debugger& d);
