#pragma once

#include "debug/list_monitor.h"

class cpu;
class QDialog;

// Every register the processor shows, with its value by its type, and
// "Edit register".
class register_monitor : public list_monitor {
public:
    explicit register_monitor(debugger& d);
    void refresh() override;
    bool command(int id) override;
    // Opens "Edit register" for a register.
    QDialog* edit_register(int index);
};

// A register's value as the window shows it.
QString register_value_text(cpu& c, int index);
