#pragma once

#include "debug/debugger.h"

#include <QMainWindow>

#include <vector>

class QLabel;
class QMdiArea;
class QMenu;
class QTimer;
class monitor_window;

// The frame command ids, as the menus and keys carry them.
namespace frame_command {
constexpr int disassemble = 41011;
constexpr int save_binary = 41012;
constexpr int run = 41024;
constexpr int break_execution = 41025;
constexpr int step_over = 41026;
constexpr int step_into = 41027;
constexpr int reset = 41028;
constexpr int tile_vertical = 41029;
constexpr int tile_horizontal = 41031;
constexpr int exit = 41032;
constexpr int run_to_cursor = 41033;
constexpr int go_to = 41034;
constexpr int set_next = 41037;
constexpr int cascade = 57650;
constexpr int first_new = 6969;
} // namespace frame_command

// A debugger's window: its menus and keys, the monitor windows in an MDI
// area, and the status bar. Closing it ends the debugger: the held processor
// runs again and every breakpoint goes.
class debugger_frame : public QMainWindow, public debugger_view {
public:
    explicit debugger_frame(debugger& d);
    ~debugger_frame() override;

    void show_status(const std::string& text) override;
    void follow_pc() override;
    void refresh_monitors() override;
    uint32_t cursor_address() override;

    // Runs a frame command as its menu item or key does.
    void on_command(int id);
    // Opens another monitor window of a kind.
    monitor_window* open_monitor(int position);
    std::vector<monitor_window*> monitors() const;
    // The focused monitor window, also while the frame is not active.
    monitor_window* focused_monitor() const;
    QMdiArea* mdi() const { return area_; }
    // A target's own popup, placed after "&Debug".
    QMenu* add_menu(const QString& title);
    QString status_text() const;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void tile(bool vertical);

    debugger* dbg_;
    QMdiArea* area_;
    QLabel* status_;
    QTimer* timer_;
};

// Makes the frame of a new debugger; the program installs it so that a
// debugger opened from the menu or a stop comes with its window.
debugger_view* create_debugger_frame(debugger& d);
extern debugger_view* (*make_debugger_frame)(debugger& d);
