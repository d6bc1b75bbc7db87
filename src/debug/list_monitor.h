#pragma once

#include "debug/monitor_window.h"

#include <QStringList>

class QTreeWidget;

// A monitor window that is one list filling the window: the registers, the
// breakpoints, the call stack.
class list_monitor : public monitor_window {
public:
    // Columns with their share of the width.
    list_monitor(debugger& d, const QStringList& columns, const std::vector<double>& shares);
    QTreeWidget* list;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<double> shares_;
};
