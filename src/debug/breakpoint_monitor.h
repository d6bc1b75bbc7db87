#pragma once

#include "debug/list_monitor.h"

class breakpoint;
class QDialog;

// The debugger's breakpoints, newest first, with Add (Ins), Remove (Del) and
// Edit, and an item per kind of the target's own.
class breakpoint_monitor : public list_monitor {
public:
    explicit breakpoint_monitor(debugger& d);
    void refresh() override;
    bool command(int id) override;
    // The breakpoint of the current row while it still exists.
    breakpoint* selected() const;
    QMenu* context_menu;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void edit(breakpoint* b);
};

// The "Breakpoint" dialog for a new breakpoint (b null) or to replace one;
// done runs after OK made its changes.
QDialog* show_breakpoint_dialog(debugger& d, QWidget* owner, breakpoint* b, std::function<void()> done);
// The "DMA breakpoint" dialog, likewise.
QDialog* show_dma_breakpoint_dialog(debugger& d, QWidget* owner, breakpoint* b, std::function<void()> done);
