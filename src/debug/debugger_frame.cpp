/*
 * Gives a debugger its main window and routes each menu item and key, as a command id, through
 * on_command. From there an id goes to the debugger, a dialog, the MDI area, the target or the
 * monitor windows. In the other direction the debugger calls the frame as its view, to show texts
 * and to have the monitors follow or read again. The frame owns the debugger and deletes it in its
 * destructor, so the debugger must come from new and have no other owner.
 */
#include "debug/debugger_frame.h"

#include "cpu/cpu.h"
#include "debug/code_dialogs.h"
#include "debug/debug_target.h"
#include "debug/monitor_window.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

debugger_view* (*make_debugger_frame)(debugger& d) = nullptr;

namespace {

// One menu entry. The letter after the ampersand in popup selects the menu, and keys is null for
// an entry without a shortcut.
struct frame_item {
    const char* popup;
    const char* text;
    int id;
    const char* keys;
};

// The menu bar; Ctrl+G has a key and no item.
const frame_item frame_items[] = {
    {"&File", "&Disassemble", frame_command::disassemble, nullptr},
    {"&File", "&Save binary", frame_command::save_binary, nullptr},
    {"&File", "E&xit", frame_command::exit, nullptr},
    {"&Debug", "Run\tF9", frame_command::run, "F9"},
    {"&Debug", "Break", frame_command::break_execution, nullptr},
    {"&Debug", "Step over\tF8", frame_command::step_over, "F8"},
    {"&Debug", "Step into\tF7", frame_command::step_into, "F7"},
    {"&Debug", "Run to cursor\tF6", frame_command::run_to_cursor, "F6"},
    {"&Debug", "Set next\tF4", frame_command::set_next, "F4"},
    {"&Debug", "Reset", frame_command::reset, nullptr},
    {"&Window", "Tile vertical", frame_command::tile_vertical, nullptr},
    {"&Window", "Tile horizontal", frame_command::tile_horizontal, nullptr},
    {"&Window", "Cascade", frame_command::cascade, nullptr},
};

} // namespace

debugger_frame::debugger_frame(debugger& d) : dbg_(&d)
{
    setObjectName("KELMON");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString("%1 debugger").arg(d.target->name()));
    setGeometry(0, 0, 640, 480);
    area_ = new QMdiArea(this);
    area_->setObjectName("3244");
    setCentralWidget(area_);
    status_ = new QLabel(this);
    status_->setObjectName("26969");
    statusBar()->addWidget(status_, 1);

    QMenu* popups[3] = {};
    const char* titles[3] = {"&File", "&Debug", "&Window"};
    for (int i = 0; i < 3; i++)
        popups[i] = menuBar()->addMenu(titles[i]);
    QMenu* new_menu = new QMenu("New", popups[2]);
    popups[2]->addMenu(new_menu);
    for (const frame_item& item : frame_items) {
        // "&File" has F at index 1 and gives menu 0, D gives 1, and other letters fall to the
        // Window menu.
        int p = item.popup[1] == 'F' ? 0 : item.popup[1] == 'D' ? 1 : 2;
        QAction* a = popups[p]->addAction(item.text);
        a->setData(item.id);
        // The text after the tab is the key, shown in the shortcut column.
        QString text(item.text);
        // "Run\tF9" becomes "Run"; a text without a tab stays whole.
        a->setText(text.section('\t', 0, 0));
        if (item.keys)
            a->setShortcut(QKeySequence(item.keys));
        int id = item.id;
        connect(a, &QAction::triggered, this, [this, id] { on_command(id); });
    }
    auto* go_to = new QAction(this);
    go_to->setShortcut(QKeySequence("Ctrl+G"));
    go_to->setData(frame_command::go_to);
    connect(go_to, &QAction::triggered, this, [this] { on_command(frame_command::go_to); });
    // An action in no menu has to be added to a widget, or its shortcut would not fire.
    addAction(go_to);

    for (monitor_factory* f = first_monitor_factory(); f; f = f->next) {
        QAction* a = new_menu->addAction(f->name);
        // The id carries the factory's position, which on_command recovers by subtraction. It
        // accepts seven ids, 6969 to 6975, so positions must lie between 0 and 6.
        int id = frame_command::first_new + f->position;
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { on_command(id); });
    }
    // This goes straight to the label and leaves the debugger's own status text alone. Clearing
    // status_shown lets a first stop without a text of its own be reported.
    show_status("Running...");
    dbg_->status_shown = false;
    // The frame starts with one window of each registered kind.
    for (monitor_factory* f = first_monitor_factory(); f; f = f->next)
        open_monitor(f->position);
    // The view is set once the menus, status label and monitors exist, and before attach, so calls
    // that come back during attach find a finished frame.
    d.view = this;
    d.target->attach(d);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] {
        // A running processor changes memory without notice, so the monitors read again every
        // second. While it is held, debugger_on_stop and the commands do the refreshing.
        if (!dbg_->target->is_held())
            refresh_monitors();
    });
    timer_->start(1000);
}

debugger_frame::~debugger_frame()
{
    // The debugger goes with its window: a held processor runs again and no
    // breakpoint is left behind.
    debugger* d = dbg_;
    // Deleting the debugger may resume the processor and remove breakpoints; with no view, nothing
    // of that calls into a frame under destruction. The monitor windows are child widgets and are
    // destroyed after this body, so their destructors must not use the debugger.
    d->view = nullptr;
    delete d;
}

// The new menu goes before the third one, counting from the left. A second added menu therefore
// lands directly after "&Debug", ahead of the first one added.
QMenu* debugger_frame::add_menu(const QString& title)
{
    QList<QAction*> popups = menuBar()->actions();
    auto* menu = new QMenu(title, this);
    if (popups.size() > 2)
        menuBar()->insertMenu(popups[2], menu);
    else
        menuBar()->addMenu(menu);
    return menu;
}

// Each call makes a new window, even if one of that kind is already open. An unknown position
// gives null.
monitor_window* debugger_frame::open_monitor(int position)
{
    for (monitor_factory* f = first_monitor_factory(); f; f = f->next) {
        if (f->position != position)
            continue;
        monitor_window* w = f->create(*dbg_);
        QMdiSubWindow* sub = area_->addSubWindow(w);
        // Closing the sub-window destroys it together with the monitor inside, so the returned
        // pointer is valid just until then.
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->setObjectName(f->class_name);
        sub->setWindowTitle(f->name);
        sub->setGeometry(0, 0, 320, 240);
        sub->show();
        return w;
    }
    return nullptr;
}

// The list is built anew on each call because the user can open and close windows at will; holding
// on to it risks dead pointers.
std::vector<monitor_window*> debugger_frame::monitors() const
{
    std::vector<monitor_window*> out;
    for (QMdiSubWindow* sub : area_->subWindowList())
        if (auto* w = dynamic_cast<monitor_window*>(sub->widget()))
            out.push_back(w);
    return out;
}

monitor_window* debugger_frame::focused_monitor() const
{
    // currentSubWindow still answers while another top-level window is active, for instance a
    // dialog; activeSubWindow would give null then.
    QMdiSubWindow* sub = area_->currentSubWindow();
    return sub ? dynamic_cast<monitor_window*>(sub->widget()) : nullptr;
}

QString debugger_frame::status_text() const
{
    return status_->text();
}

void debugger_frame::show_status(const std::string& text)
{
    status_->setText(QString::fromStdString(text));
}

void debugger_frame::follow_pc()
{
    for (monitor_window* w : monitors())
        w->follow_pc();
}

void debugger_frame::refresh_monitors()
{
    for (monitor_window* w : monitors())
        w->refresh();
}

uint32_t debugger_frame::cursor_address()
{
    monitor_window* w = focused_monitor();
    uint32_t address = 0;
    return w ? w->cursor_address(&address) : 0;
}

void debugger_frame::changeEvent(QEvent* event)
{
    // The event comes for both gaining and losing activation, so the present state decides which
    // one the target is told.
    if (event->type() == QEvent::ActivationChange)
        dbg_->target->focus_changed(!isActiveWindow());
    QMainWindow::changeEvent(event);
}

void debugger_frame::closeEvent(QCloseEvent* event)
{
    // The hold ends at once; the debugger itself goes with the window.
    if (dbg_->target->is_held())
        dbg_->target->resume();
    QMainWindow::closeEvent(event);
}

// Multiplying before dividing spreads the rounding over the cells. Three windows in a width of 640
// start at 0, 213 and 426, each 213 wide, which leaves one pixel free at the right.
void debugger_frame::tile(bool vertical)
{
    // Side by side (vertical) or one above the other (horizontal).
    QList<QMdiSubWindow*> subs = area_->subWindowList();
    if (subs.isEmpty())
        return;
    QRect r = area_->viewport()->rect();
    int n = int(subs.size());
    for (int i = 0; i < n; i++) {
        QRect cell = vertical ? QRect(r.width() * i / n, 0, r.width() / n, r.height())
                              : QRect(0, r.height() * i / n, r.width(), r.height() / n);
        subs[i]->setGeometry(cell);
    }
}

// The frame's own ids are tried first, then the range for new windows, then the target, and last
// the monitors. An id used by a target or monitor must therefore not collide with the earlier
// ones.
void debugger_frame::on_command(int id)
{
    debugger& d = *dbg_;
    switch (id) {
    case frame_command::disassemble: show_listing_dialog(d, this); return;
    case frame_command::save_binary: show_save_binary_dialog(d, this); return;
    case frame_command::run: d.run(); return;
    case frame_command::break_execution: d.break_command(); return;
    case frame_command::step_over: d.step(false); return;
    case frame_command::step_into: d.step(true); return;
    case frame_command::run_to_cursor: d.run_to_cursor(); return;
    case frame_command::set_next: d.set_next(); return;
    case frame_command::reset: d.reset(); return;
    // This item just minimizes the window: the debugger, its breakpoints and a held processor stay
    // as they are. Closing the window is what ends them.
    case frame_command::exit: showMinimized(); return;
    case frame_command::go_to:
        if (monitor_window* w = focused_monitor())
            show_goto_dialog(d, w);
        return;
    case frame_command::tile_vertical: tile(true); return;
    case frame_command::tile_horizontal: tile(false); return;
    case frame_command::cascade: area_->cascadeSubWindows(); return;
    default: break;
    }
    if (id >= frame_command::first_new && id < frame_command::first_new + 7) {
        open_monitor(id - frame_command::first_new);
        return;
    }
    // A target that returns true has dealt with the id, and the monitors do not see it. Otherwise
    // every open monitor receives it, not just the focused one.
    if (d.target->command(id))
        return;
    for (monitor_window* w : monitors())
        w->command(id);
}

// The frame deletes itself on closing and takes the debugger along, so the caller must not delete
// the returned view, nor use either pointer afterwards.
debugger_view* create_debugger_frame(debugger& d)
{
    auto* frame = new debugger_frame(d);
    frame->show();
    return frame;
}
