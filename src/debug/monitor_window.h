#pragma once

#include <QWidget>

#include <cstdint>

struct debugger;
class QFont;

// A window inside a debugger's frame that shows one aspect of the processor.
// The frame talks to all of them through these operations.
class monitor_window : public QWidget {
public:
    explicit monitor_window(debugger& d) : dbg(&d) {}

    // Read the contents again.
    virtual void refresh() {}
    // The processor stopped: follow its program counter.
    virtual void follow_pc() {}
    // The cursor's address, 0 for a window without one; also stored at out.
    virtual uint32_t cursor_address(uint32_t* out)
    {
        (void)out;
        return 0;
    }
    // Goto: move to an address.
    virtual void go_to(uint32_t address) { (void)address; }
    // Show an address (from the call stack window).
    virtual void show_address(uint32_t address) { (void)address; }
    // A menu command of a window-specific menu; true when handled.
    virtual bool command(int id)
    {
        (void)id;
        return false;
    }

    debugger* dbg;
};

// One kind of monitor window. Each kind's file makes its one factory on
// first use, which links it into the list at the place of its position in
// the frame's "New" menu.
class monitor_factory {
public:
    monitor_factory(int position, const char* name, const char* class_name);
    virtual ~monitor_factory();
    monitor_factory(const monitor_factory&) = delete;
    monitor_factory& operator=(const monitor_factory&) = delete;

    virtual monitor_window* create(debugger& d) = 0;

    int position;            // the "New" item is 6969 + position
    const char* name;        // the item's text and the window's title
    const char* class_name;  // the window's object name
    monitor_factory* next = nullptr;
};

// The factory of a kind whose window takes the debugger.
template <typename window> class monitor_kind : public monitor_factory {
public:
    using monitor_factory::monitor_factory;
    monitor_window* create(debugger& d) override { return new window(d); }
};

// The kinds in the order of their positions.
monitor_factory* first_monitor_factory();

// The font of every debugger window: fixed pitch, 9 pixels.
const QFont& debugger_font();
