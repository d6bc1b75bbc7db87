// The main window: a QMainWindow named "kEL" whose central widget is the video
// layer's presenter.
#include "app/main_window.h"

#include "app/config.h"
#include "app/debugger_hooks.h"
#include "app/kel_host.h"
#include "app/main_loop.h"
#include "cd/cd_device_catalog.h"
#include "core/machine/machine.h"
#include "core/machine/ps2_machine.h"
#include "core/machine/save_state.h"
#include "win/file_dialogs.h"
#include "win/joystick.h"
#include "win/keyboard.h"
#include "win/mouse.h"
#include "win/video.h"

#include <QAction>
#include <QInputDialog>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QWindowStateChangeEvent>

#include <climits>

// One bit for each window that can hold the focus: bit 0 is the main window, bit 1 the log window.
// The emulation counts as paused when no bit is left; the start value has the main window focused.
uint32_t focus_mask = 1;
main_window_dialogs window_dialogs;
// Set when a menu or dialog forced windowed mode; the main loop then toggles back to fullscreen
// and clears it.
bool fullscreen_return = false;

namespace {

struct menu_item {
    const char* popup;   // "File", "Quicksave" or "Debug/Monitor"
    const char* text;    // empty for a separator
    const char* shortcut_text;
    int command;
};

const menu_item menu_items[] = {
    {"File", "Insert CD image", nullptr, command_insert_cd_image},
    {"File", "Insert CD drive", nullptr, command_insert_cd_drive},
    {"File", "Eject CD", nullptr, command_eject_cd},
    {"File", "Reset", nullptr, command_reset},
    {"File", "", nullptr, 0},
    {"File", "Load state", nullptr, command_load_state},
    {"File", "Save state", nullptr, command_save_state},
    {"File", "", nullptr, 0},
    {"File", "Configuration", nullptr, command_configuration},
    {"File", "Convert .BIN to/from .CDZ", nullptr, command_convert_cdz},
    {"File", "", nullptr, 0},
    {"File", "Exit", "Alt+F4", command_exit},
    {"Quicksave", "Quick load 1", "F1", command_quickload_1},
    {"Quicksave", "Quick load 2", "F2", command_quickload_2},
    {"Quicksave", "Quick load 3", "F3", command_quickload_3},
    {"Quicksave", "Quick load 4", "F4", command_quickload_4},
    {"Quicksave", "Quick load 5", "F5", command_quickload_5},
    {"Quicksave", "Quick save 1", "F6", command_quicksave_1},
    {"Quicksave", "Quick save 2", "F7", command_quicksave_2},
    {"Quicksave", "Quick save 3", "F8", command_quicksave_3},
    {"Quicksave", "Quick save 4", "F9", command_quicksave_4},
    {"Quicksave", "Quick save 5", "F10", command_quicksave_5},
    {"Debug/Monitor", "r3000", nullptr, command_monitor_r3000},
    {"Debug/Monitor", "r5900", nullptr, command_monitor_r5900},
    {"Debug/Monitor", "vu0", nullptr, command_monitor_vu0},
    {"Debug/Monitor", "vu1", nullptr, command_monitor_vu1},
};

struct accelerator {
    QKeyCombination keys;
    int command;
};

// Kept apart from the menu table, whose shortcut texts trigger nothing. Qt reports the main Enter
// key as Key_Return and the keypad's as Key_Enter, so both are listed.
const accelerator accelerators[] = {
    {Qt::ALT | Qt::Key_F4, command_exit},
    {QKeyCombination(Qt::Key_F1), command_quickload_1},
    {QKeyCombination(Qt::Key_F2), command_quickload_2},
    {QKeyCombination(Qt::Key_F3), command_quickload_3},
    {QKeyCombination(Qt::Key_F4), command_quickload_4},
    {QKeyCombination(Qt::Key_F5), command_quickload_5},
    {Qt::SHIFT | Qt::Key_F6, command_quicksave_1},
    {Qt::SHIFT | Qt::Key_F7, command_quicksave_2},
    {Qt::SHIFT | Qt::Key_F8, command_quicksave_3},
    {Qt::SHIFT | Qt::Key_F9, command_quicksave_4},
    {Qt::SHIFT | Qt::Key_F10, command_quicksave_5},
    {Qt::ALT | Qt::Key_Return, command_toggle_fullscreen},
    {Qt::ALT | Qt::Key_Enter, command_toggle_fullscreen},
};

// Answers 0 for other commands, so that callers can use the slot as a condition.
int quickload_slot(int command)
{
    switch (command) {
    case command_quickload_1: return 1;
    case command_quickload_2: return 2;
    case command_quickload_3: return 3;
    case command_quickload_4: return 4;
    case command_quickload_5: return 5;
    default: return 0;
    }
}

int quicksave_slot(int command)
{
    switch (command) {
    case command_quicksave_1: return 1;
    case command_quicksave_2: return 2;
    case command_quicksave_3: return 3;
    case command_quicksave_4: return 4;
    case command_quicksave_5: return 5;
    default: return 0;
    }
}

// Whether a command's target exists. The disc image, eject and reset commands
// need the machine; the configuration and converter commands their dialogs;
// the debugger commands come with their subsystem.
bool command_available(int command)
{
    if (command == command_exit || command == command_toggle_fullscreen)
        return true;
    if (command == command_insert_cd_image || command == command_insert_cd_drive || command == command_eject_cd ||
        command == command_reset || command == command_save_state || command == command_load_state ||
        command == command_monitor_r3000)
        return the_r3000 != nullptr;
    if (command == command_monitor_r5900 || command == command_monitor_vu0 || command == command_monitor_vu1)
        return the_r3000 != nullptr && the_r5900 != nullptr;
    if (command == command_configuration)
        return window_dialogs.configuration != nullptr;
    if (command == command_convert_cdz)
        return window_dialogs.cdz_converter != nullptr;
    if (quickload_slot(command))
        return machine.quickload != nullptr;
    if (quicksave_slot(command))
        return machine.quicksave != nullptr;
    return false;
}

// Turns Qt's window events into the program's state: focus and minimising become bit 0 of
// focus_mask, moves become the saved position, closing becomes a quit request. Menu entries and
// accelerators both end in main_window_command.
class kel_main_window : public QMainWindow {
public:
    kel_main_window()
    {
        setObjectName("kEL");
        setWindowTitle("kEL v1.6");
        build_menu();
        // These actions belong to the window and are not in command_actions, so refresh_commands
        // does not disable them; main_window_command checks the availability itself.
        for (const accelerator& a : accelerators) {
            auto* action = new QAction(this);
            action->setShortcut(QKeySequence(a.keys));
            int command = a.command;
            connect(action, &QAction::triggered, this, [command] { main_window_command(command); });
            addAction(action);
        }
    }

    // Enables the commands whose targets exist now.
    void refresh_commands()
    {
        for (QAction* action : command_actions)
            action->setEnabled(command_available(action->data().toInt()));
    }

protected:
    void changeEvent(QEvent* event) override
    {
        // Focus moving to the log window clears bit 0 here, while that window's own notice sets
        // bit 1, so the emulation can go on.
        if (event->type() == QEvent::ActivationChange) {
            if (emulation_running)
                set_focus_reason(!isActiveWindow(), 0);
        } else if (event->type() == QEvent::WindowStateChange) {
            // Minimising drops bit 0 even while no emulation runs. Any other state change gives it
            // back only when paused, so that restoring the window resumes.
            if (isMinimized())
                set_focus_reason(true, 0);
            else if (paused)
                set_focus_reason(false, 0);
        }
        QMainWindow::changeEvent(event);
    }

    void moveEvent(QMoveEvent* event) override
    {
        // Moves in fullscreen must not overwrite the windowed position that create_main_window
        // restores.
        if (video_windowed) {
            settings.window_x = event->pos().x();
            settings.window_y = event->pos().y();
        }
        video_check_monitor();
        QMainWindow::moveEvent(event);
    }

    void closeEvent(QCloseEvent* event) override
    {
        // The main loop ends; shutdown destroys the window.
        post_quit(0);
        event->ignore();
    }

private:
    void build_menu()
    {
        QMenu* file = menuBar()->addMenu("File");
        QMenu* quicksave = menuBar()->addMenu("Quicksave");
        QMenu* debug = menuBar()->addMenu("Debug");
        QMenu* monitor = debug->addMenu("Monitor");
        // Opening a top menu drops bit 0, which pauses unless another window holds a bit; hiding
        // it gives the bit back. From fullscreen it first switches to windowed mode and asks for
        // the way back. Monitor needs no connection of its own, as Debug stays open above it.
        for (QMenu* menu : {file, quicksave, debug}) {
            connect(menu, &QMenu::aboutToShow, this, [] {
                if (!video_windowed) {
                    fullscreen_return = true;
                    toggle_fullscreen();
                }
                set_focus_reason(true, 0);
            });
            connect(menu, &QMenu::aboutToHide, this, [] { set_focus_reason(false, 0); });
        }
        for (const menu_item& item : menu_items) {
            QString popup(item.popup);
            QMenu* menu = popup == "File" ? file : popup == "Quicksave" ? quicksave : monitor;
            if (!*item.text) {
                menu->addSeparator();
                continue;
            }
            // The shortcut texts are shown only: the accelerators and the main
            // loop's function keys do the work.
            QString text(item.text);
            if (item.shortcut_text)
                text += QString("\t") + item.shortcut_text;
            QAction* action = menu->addAction(text);
            // The command number travels in the action's data, where refresh_commands reads it
            // back.
            action->setData(item.command);
            int command = item.command;
            connect(action, &QAction::triggered, this, [command] { main_window_command(command); });
            command_actions.push_back(action);
        }
        refresh_commands();
    }

    // Holds the menu entries only, without separators; the menus own the actions.
    QList<QAction*> command_actions;
};

kel_main_window* window = nullptr;

// "Select CD drive": the CD drives the kernel lists, or a device path typed
// in; the last choice comes first.
bool choose_cd_drive(std::string& path, QWidget* parent)
{
    // Kept for the program's run. It is listed first and left out of the catalogue's part below,
    // so that it does not appear twice.
    static std::string last_drive;
    QStringList drives;
    if (!last_drive.empty())
        drives << QString::fromStdString(last_drive);
    for (const cd_device& d : read_cd_device_catalog(cd_sysfs_root))
        if (d.path != last_drive)
            drives << QString::fromStdString(d.path);
    if (drives.empty())
        drives << "/dev/sr0";
    bool ok = false;
    QString chosen = QInputDialog::getItem(parent, "Select CD drive", "CD drive:", drives, 0, true, &ok);
    if (!ok || chosen.trimmed().isEmpty())
        return false;
    // Remembered before the drive is tried, so a path that fails is offered again too.
    path = last_drive = chosen.trimmed().toStdString();
    return true;
}

// The last path of the state dialogs; the first dialog opens in the SaveState
// folder.
std::string state_dialog_path;

// "Save state" and "Load state": a file dialog, then the state written or read.
void state_command(bool save)
{
    static const std::vector<file_filter> state_filters = {{"KEL save state", "*.kev"}};
    leave_fullscreen();
    if (state_dialog_path.empty() && !settings.save_state_path.empty())
        state_dialog_path = settings.save_state_path + "/";
    std::string path;
    bool chosen = save ? save_file_dialog(path, state_dialog_path, window, state_filters, "kev")
                       : open_file_dialog(path, state_dialog_path, window, state_filters, "kev");
    // A cancelled dialog returns before state_dialog_path changes, so the next one opens where
    // this one did.
    if (!chosen)
        return;
    state_dialog_path = path;
    if (save)
        save_state_file(path.c_str());
    else
        load_state_file(path.c_str());
}

void show_cursor_for_mode()
{
    // The cursor shows in windowed mode and hides over the fullscreen picture,
    // unless a light gun aims with it.
    video_show_cursor(video_windowed || mouse_light_gun_cursor());
}

} // namespace

// A second call keeps the existing window and still answers true.
bool create_main_window()
{
    if (window)
        return true;
    window = new kel_main_window();
    // INT_MIN in either coordinate means that no position is saved, and the window system places
    // the window.
    if (settings.window_x != INT_MIN && settings.window_y != INT_MIN)
        window->move(settings.window_x, settings.window_y);
    // The menu bar's height is added so that 320x240 is left below it: a bar of 22 gives a window
    // height of 262.
    window->resize(320, 240 + window->menuBar()->sizeHint().height());
    window->show();
    window->raise();
    window->activateWindow();
    main_window = window;
    // While paused, no new frame may come to cover a damaged picture, so the last one is drawn
    // again.
    video_expose_handler = [] {
        if (paused && machine.repaint_display)
            machine.repaint_display();
    };
    return true;
}

void destroy_main_window()
{
    // The handler and main_window are cleared first, so that nothing reaches the window through
    // them while it is being deleted. With window null again, create_main_window can build a new
    // one.
    video_expose_handler = nullptr;
    main_window = nullptr;
    delete window;
    window = nullptr;
}

void* main_window_widget()
{
    return window;
}

// The common entry for menu and accelerator commands. It refreshes the menu, as hooks and
// processors may have appeared since, then refuses what is unavailable; past that check the
// command's hook is known to be set. True means that the command was taken, even if its dialog was
// cancelled.
bool main_window_command(int command)
{
    if (window)
        window->refresh_commands();
    if (!command_available(command))
        return false;
    if (int slot = quickload_slot(command)) {
        machine.quickload(slot);
        return true;
    }
    if (int slot = quicksave_slot(command)) {
        machine.quicksave(slot);
        return true;
    }
    switch (command) {
    case command_insert_cd_image: {
        static const std::vector<file_filter> cd_image_filters = {
            {"All CD images (*.cue,*.bin,*.img,*.sub,*.ccd,*.cdz,*.iso)", "*.cue;*.bin;*.img;*.sub;*.ccd;*.cdz;*.iso"},
            {"CUE/BIN (*.cue,*.bin)", "*.cue;*.bin"},
            {"CloneCD (*.ccd,*.img,*.sub,*.cue)", "*.ccd;*.img;*.sub;*.cue"},
            {"ISO (*.iso)", "*.iso"},
            {"CDZ (*.cdz)", "*.cdz"},
        };
        std::string path;
        if (open_file_dialog(path, settings.cd_image_path, window, cd_image_filters, nullptr))
            insert_cd(path.c_str());
        return true;
    }
    case command_insert_cd_drive: {
        std::string path;
        if (choose_cd_drive(path, window))
            insert_cd(path.c_str());
        return true;
    }
    case command_eject_cd:
        eject_cd();
        return true;
    case command_configuration:
        leave_fullscreen();
        window_dialogs.configuration(window);
        // The adapter and the subsystems' copies are updated once the sheet returns, whether or
        // not a setting was changed.
        video_set_adapter(settings.fullscreen_adapter);
        apply_changed_settings();
        return true;
    case command_convert_cdz:
        leave_fullscreen();
        window_dialogs.cdz_converter(window);
        return true;
    case command_save_state:
    case command_load_state:
        state_command(command == command_save_state);
        return true;
    case command_reset:
        reset_machine();
        return true;
    case command_monitor_r3000:
    case command_monitor_r5900:
    case command_monitor_vu0:
    case command_monitor_vu1:
        // Passes 0 to 3, so the four monitor commands must keep consecutive numbers, with
        // command_monitor_r3000 the lowest.
        open_debugger_window(command - command_monitor_r3000);
        return true;
    case command_exit:
        post_quit(0);
        return true;
    case command_toggle_fullscreen:
        toggle_fullscreen();
        return true;
    default:
        return false;
    }
}

// The font is freed before the mode switch and loaded again after it. The cursor is left alone
// while paused; set_focus_reason settles it for fullscreen on resuming.
void toggle_fullscreen()
{
    video_free_font();
    video_set_windowed(!video_windowed);
    if (!paused)
        show_cursor_for_mode();
    video_load_font(101);
}

// Called before a dialog opens. In windowed mode it does nothing, so fullscreen_return stays as it
// was and the main loop is not sent into fullscreen afterwards.
void leave_fullscreen()
{
    if (!video_windowed) {
        fullscreen_return = true;
        toggle_fullscreen();
    }
}

// Works out paused from all the bits together, then acts on the result. From mask 1, the log
// window's gain gives 3, the main window's loss gives 2 and the log window's loss gives 0, which
// pauses. A bit number of 32 or more leaves the mask alone, as the shift would be undefined.
void set_focus_reason(bool lost, uint32_t bit)
{
    bool was_paused = paused;
    if (bit < 32) {
        if (lost)
            focus_mask &= ~(1u << bit);
        else
            focus_mask |= 1u << bit;
    }
    paused = focus_mask == 0;
    // The keyboard is settled on every call, the steps further down only when paused changes.
    // Testing keyboard_acquired keeps it from being acquired twice.
    if (paused)
        keyboard_unacquire();
    else if (keyboard_exists() && !keyboard_acquired)
        keyboard_acquire();
    // With a stop requested for the debugger, the sound is left as it is in both directions, so
    // that regaining the focus does not start it.
    bool held = machine.break_requested && machine.break_requested();
    if (paused && !was_paused) {
        // In fullscreen a pause brings the cursor back; resuming hides it again unless a light gun
        // aims with it.
        if (!video_windowed)
            video_show_cursor(true);
        if (emulation_running) {
            joystick_unacquire();
            if (!held && machine.sound_stop)
                machine.sound_stop();
        }
    } else if (!paused && was_paused) {
        if (!video_windowed)
            video_show_cursor(mouse_light_gun_cursor());
        if (emulation_running) {
            joystick_acquire();
            if (!held && machine.sound_play)
                machine.sound_play(1.0f);
        }
    }
}

