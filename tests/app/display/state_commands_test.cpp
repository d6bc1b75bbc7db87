// "Save state" and "Load state" through their file dialogs, and the quicksave
// and quickload hotkeys, on a built machine in the main window on a real X
// server.
#include "app/config.h"
#include "app/kel_host.h"
#include "app/main_loop.h"
#include "app/main_window.h"
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/quicksave.h"
#include "core/machine/run_loop.h"
#include "app/display/machine_window.h"
#include "win/display/display_app.h"
#include "win/video.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The cast is unchecked, so call this only once create_main_window() has succeeded in SetUp.
QMainWindow* the_window()
{
    return static_cast<QMainWindow*>(main_window_widget());
}

// Picks the path in the first file dialog that shows, as a user would, and
// confirms; gives up after three seconds so that a fault cannot hang the test.
void choose_when_shown(const std::string& path, bool* shown)
{
    // Both objects live on the heap because this function returns before any dialog exists. The
    // caller then triggers the action, whose dialog runs its own event loop, and the timer fires
    // inside that loop.
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(10);
    // The lambda writes through the pointer later, so the caller's flag must still be alive when
    // the timer fires.
    QObject::connect(timer, &QTimer::timeout, [timer, clock, path, shown] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Polls every 10 ms until the dialog is visible. After 3000 ms it goes on regardless, and
        // with no file dialog it leaves the flag false, so the caller's check fails.
        if ((!dialog || !dialog->isVisible()) && clock->elapsed() < 3000)
            return;
        timer->stop();
        // The timer is still emitting its own signal here, so it is deleted later from the event
        // loop. Stopping it first ensures that no further tick reads the deleted clock.
        timer->deleteLater();
        delete clock;
        if (!dialog)
            return;
        *shown = true;
        dialog->selectFile(QString::fromStdString(path));
        // When saving, the file does not exist yet, so the name is also typed into the line edit
        // of Qt's own dialog, which is found by its object name.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(fs::path(path).filename()));
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    timer->start();
}

class state_commands_test : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        // The process id keeps test runs at the same time out of each other's folders; a leftover
        // folder with the same id is emptied first.
        dir = fs::temp_directory_path() / ("kel_state_commands_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        settings = kel_config();
        settings.save_state_path = (dir / "saves").string();
        clear_quit();
        focus_mask = 1;
        paused = false;
        video_windowed = 1;

        // The first word is 0x1000FFFF in little-endian order, a branch to itself, and the zero
        // word after it is a no-op in the delay slot. The guest therefore spins in place and
        // leaves alone the RAM bytes the tests plant.
        std::vector<char> idle(0x1000, 0);
        idle[0] = char(0xFF), idle[1] = char(0xFF), idle[3] = 0x10; // b .
        fs::path bios = dir / "bios.bin";
        std::ofstream(bios, std::ios::binary).write(idle.data(), std::streamsize(idle.size()));
        machine_settings.bios_path[0] = bios.string();
        machine_settings.r3000_exec_mode = 0;
        ASSERT_TRUE(build_ps1_machine());
        connect_machine_hooks();
        ASSERT_TRUE(create_main_window());
        ASSERT_TRUE(video_init(16, 320, 240, main_window_widget(), 0, 0));
        // Key clicks and modal dialogs need a window that the X server has really shown, so wait
        // for that before making it active.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(the_window()));
        QApplication::setActiveWindow(the_window());
        start_emulation();
        run_frame();
    }
    void TearDown() override
    {
        // googletest calls TearDown even when SetUp skipped the test; without a display there is
        // no window or folder to clean up.
        if (!display_app())
            return;
        close_machine_window();
        fs::remove_all(dir);
    }

    QAction* action(const QString& text)
    {
        // A menu text can carry its shortcut after a tab, so only the part before the tab is
        // compared. The result is null when nothing matches, and the tests use it unchecked.
        for (QAction* a : the_window()->findChildren<QAction*>())
            if (a->text().section('\t', 0, 0) == text)
                return a;
        return nullptr;
    }

    std::string status(int* frames)
    {
        return status_message_shown(frames);
    }

    fs::path dir;
};

TEST_F(state_commands_test, save_state_and_load_state_through_the_file_dialogs)
{
    ASSERT_TRUE(action("Save state")->isEnabled());
    std::string path = (dir / "menu.kev").string();
    main_ram[0x100] = 0x11;
    bool shown = false;
    choose_when_shown(path, &shown);
    // trigger() returns only after the dialog has closed, so the flag and the file can be checked
    // right away.
    action("Save state")->trigger();
    EXPECT_TRUE(shown);
    ASSERT_TRUE(fs::exists(path));
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "ARS2");

    // Changes the byte after the save, so that 0x11 can only come back from the file.
    main_ram[0x100] = 0x22;
    shown = false;
    choose_when_shown(path, &shown);
    action("Load state")->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(main_ram[0x100], 0x11);

    // A cancelled dialog does nothing.
    main_ram[0x100] = 0x33;
    // Must be queued before trigger(), which blocks until the dialog closes. The file still holds
    // 0x11, so a load despite the cancel would show in the byte.
    QTimer::singleShot(200, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            static_cast<QDialog*>(modal)->reject();
    });
    action("Load state")->trigger();
    EXPECT_EQ(main_ram[0x100], 0x33);
}

TEST_F(state_commands_test, quicksave_and_quickload_through_the_hotkeys)
{
    int frames = 0;
    // Shift with F7 writes slot 2, the slot that plain F2 reads back below.
    QTest::keyClick(the_window(), Qt::Key_F7, Qt::ShiftModifier);
    EXPECT_TRUE(fs::exists(quicksave_path(settings.save_state_path, 2)));
    EXPECT_EQ(status(&frames), "Saved quicksave_none_2.kev...");
    EXPECT_EQ(frames, 120);

    main_ram[0x200] = 0x44;
    // Wipes the save's message, so that the text checked below can only come from the load.
    show_status_message("", 0);
    QTest::keyClick(the_window(), Qt::Key_F2);
    // The byte was 0 when the slot was saved, so the load must undo the 0x44.
    EXPECT_EQ(main_ram[0x200], 0);
    EXPECT_EQ(status(&frames), "Loaded quicksave_none_2.kev...");
    EXPECT_EQ(frames, 120);

    // An empty slot loads nothing and says nothing.
    main_ram[0x200] = 0x55;
    show_status_message("", 0);
    // SetUp starts with an empty folder and only slot 2 has been written, so slot 3 has no file.
    // The frame count stays at the 0 set above, which shows that no message was posted.
    action("Quick load 3")->trigger();
    EXPECT_EQ(main_ram[0x200], 0x55);
    status(&frames);
    EXPECT_EQ(frames, 0);
}

} // namespace
