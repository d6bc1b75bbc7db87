// The main window, its menu and accelerators, and the main loop running
// frames on a real X server.
// The serial port's "slots" member comes before Qt's keyword of that name.
#include "ps1/memory_card.h"

#include "app/app_test_support.h"
#include "app/config.h"
#include "app/kel_host.h"
#include "app/main_loop_pacing.h"
#include "app/main_window.h"
#include "win/display/display_app.h"
#include "win/keyboard.h"
#include "win/video.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace {

QMainWindow* the_window()
{
    return static_cast<QMainWindow*>(main_window_widget());
}

class main_window_test : public testing::Test {
protected:
    // The window comes first because video and keyboard are attached to its widget, and emulation
    // starts once both are there. The globals are set by hand since the tests share one process
    // and a previous one may have left them changed.
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        fake_machine::install();
        settings = kel_config();
        clear_quit();
        reset_pacer();
        focus_mask = 1;
        paused = false;
        fullscreen_return = false;
        video_windowed = 1;
        ASSERT_TRUE(create_main_window());
        ASSERT_TRUE(video_init(16, 320, 240, main_window_widget(), 0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(the_window()));
        // Xvfb has no window manager to hand out the focus.
        QApplication::setActiveWindow(the_window());
        ASSERT_TRUE(init_keyboard(main_window_widget()));
        start_emulation();
    }
    void TearDown() override
    {
        // TearDown runs after a skipped SetUp too, and without a display there is nothing to take
        // down. Otherwise the emulation stops first, and keyboard and video are released while the
        // widget they were given still exists.
        if (!display_app())
            return;
        stop_emulation();
        close_keyboard();
        video_shutdown();
        destroy_main_window();
        machine = machine_hooks();
        clear_quit();
        paused = false;
        focus_mask = 1;
    }

    // Matches the text in front of the tab, so "Exit" finds the entry that also shows Alt+F4. An
    // unknown text gives null, and the callers dereference the result at once, so the texts they
    // pass must follow the menu's.
    QAction* action(const QString& text)
    {
        for (QAction* a : the_window()->findChildren<QAction*>())
            if (a->text().section('\t', 0, 0) == text)
                return a;
        return nullptr;
    }
};

TEST_F(main_window_test, class_title_and_menu)
{
    QMainWindow* w = the_window();
    EXPECT_EQ(w->objectName(), "kEL");
    EXPECT_EQ(w->windowTitle(), "kEL v1.6");
    EXPECT_EQ(w->centralWidget()->size(), QSize(640, 480));
    QStringList seen;
    // Flattens the menu tree into paths in display order: a submenu adds its text and a slash and
    // is walked in turn, a separator becomes "-". It is a std::function so that the lambda can
    // call itself.
    std::function<void(QMenu*, QString)> walk = [&](QMenu* menu, QString path) {
        for (QAction* a : menu->actions()) {
            if (a->menu())
                walk(a->menu(), path + a->text() + "/");
            else
                seen << path + (a->isSeparator() ? "-" : a->text());
        }
    };
    for (QAction* top : w->menuBar()->actions())
        walk(top->menu(), top->text() + "/");
    QStringList expected = {
        "File/Insert CD image", "File/Insert CD drive", "File/Eject CD", "File/Reset", "File/-",
        "File/Load state", "File/Save state", "File/-", "File/Configuration", "File/Convert .BIN to/from .CDZ",
        "File/-", "File/Exit\tAlt+F4",
        "Quicksave/Quick load 1\tF1", "Quicksave/Quick load 2\tF2", "Quicksave/Quick load 3\tF3",
        "Quicksave/Quick load 4\tF4", "Quicksave/Quick load 5\tF5", "Quicksave/Quick save 1\tF6",
        "Quicksave/Quick save 2\tF7", "Quicksave/Quick save 3\tF8", "Quicksave/Quick save 4\tF9",
        "Quicksave/Quick save 5\tF10", "Debug/Monitor/r3000", "Debug/Monitor/r5900", "Debug/Monitor/vu0",
        "Debug/Monitor/vu1",
    };
    EXPECT_EQ(seen, expected);
    // Commands whose targets do not exist yet are disabled.
    EXPECT_FALSE(action("Insert CD image")->isEnabled());
    EXPECT_TRUE(action("Exit")->isEnabled());
}

TEST_F(main_window_test, menu_commands_and_accelerators)
{
    main_window_command(0);
    action("Quick load 3")->trigger();
    EXPECT_EQ(fake_machine::quickloads, (std::vector<int>{3}));
    // Saves sit on F6 to F10 for slots 1 to 5, so F8 is slot 3; the shortcut needs Shift, although
    // the menu text shows the bare key.
    QTest::keyClick(the_window(), Qt::Key_F8, Qt::ShiftModifier);
    EXPECT_EQ(fake_machine::quicksaves, (std::vector<int>{3}));
    QTest::keyClick(the_window(), Qt::Key_F1);
    EXPECT_EQ(fake_machine::quickloads, (std::vector<int>{3, 1}));
    // F6 alone is no accelerator: the main loop's function keys save.
    QTest::keyClick(the_window(), Qt::Key_F6);
    EXPECT_EQ(fake_machine::quicksaves.size(), 1u);
    action("Exit")->trigger();
    EXPECT_TRUE(quit_requested());
}

TEST_F(main_window_test, the_dialog_commands_open_the_dialogs_handed_in)
{
    // Without the dialogs both commands are disabled and do nothing.
    main_window_dialogs saved = window_dialogs;
    // An empty set of handlers stands for a program without dialogs. The set is global, so the
    // saved one goes back at the end of the test.
    window_dialogs = main_window_dialogs();
    EXPECT_FALSE(main_window_command(command_configuration));
    EXPECT_FALSE(action("Configuration")->isEnabled());
    static void* owners[2];
    window_dialogs.configuration = [](void* owner) {
        owners[0] = owner;
        settings.gamma = 1.5f;
        settings.status_icons = true;
    };
    window_dialogs.cdz_converter = [](void* owner) { owners[1] = owner; };
    main_window_command(0); // refreshes the menu
    EXPECT_TRUE(action("Configuration")->isEnabled());
    action("Configuration")->trigger();
    action("Convert .BIN to/from .CDZ")->trigger();
    EXPECT_EQ(owners[0], main_window_widget());
    EXPECT_EQ(owners[1], main_window_widget());
    // What the sheet changed reaches the subsystems' copies at once.
    EXPECT_FLOAT_EQ(video_gamma, 1.5f);
    EXPECT_TRUE(memory_card_status_icons);
    window_dialogs = saved;
}

TEST_F(main_window_test, fullscreen_toggle_and_return_after_a_menu)
{
    QTest::keyClick(the_window(), Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(video_windowed, 0);
    EXPECT_TRUE(the_window()->isFullScreen());
    // A menu opened in fullscreen switches to windowed mode.
    QMenu* file = the_window()->menuBar()->actions()[0]->menu();
    // Emitting the signal by hand runs the window's handling of an opened menu without a real
    // popup, which would grab the input.
    emit file->aboutToShow();
    EXPECT_EQ(video_windowed, 1);
    EXPECT_TRUE(fullscreen_return);
    EXPECT_TRUE(paused);
    emit file->aboutToHide();
    EXPECT_FALSE(paused);
    // The next pass of the main loop goes back to fullscreen.
    machine.run_frame = [] { post_quit(0); };
    main_loop();
    EXPECT_EQ(video_windowed, 0);
    EXPECT_FALSE(fullscreen_return);
    toggle_fullscreen();
    EXPECT_EQ(video_windowed, 1);
}

TEST_F(main_window_test, starting_fullscreen_hides_the_cursor)
{
    kel_host host(0, nullptr);
    host.start_emulation(false); // "-f"
    EXPECT_EQ(video_windowed, 0);
    EXPECT_TRUE(the_window()->isFullScreen());
    EXPECT_EQ(the_window()->cursor().shape(), Qt::BlankCursor);
    host.start_emulation(true); // "-w"
    EXPECT_EQ(video_windowed, 1);
    EXPECT_EQ(the_window()->cursor().shape(), Qt::ArrowCursor);
}

// The script for a loop test: scripted_frame is a plain function with no state of its own, so the
// frame count and the callback live in statics. Frames count from 1.
struct loop_script {
    static inline int frames = 0;
    static inline std::function<void(int)> on_frame;
};

void scripted_frame()
{
    int n = ++loop_script::frames;
    // The frame a software GPU would show.
    uint32_t pitch = 0;
    // Pitch is in bytes, so the row is found on the byte pointer before the cast to 16-bit pixels.
    // Red 0x7C00 fills columns 0 to 159 and blue 0x001F the rest, in 5-5-5 format. If the lock
    // fails, the frame is presented without being drawn.
    if (auto* p = static_cast<uint8_t*>(video_lock_frame(&pitch))) {
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++)
                reinterpret_cast<uint16_t*>(p + y * pitch)[x] = x < 160 ? 0x7C00 : 0x001F;
        video_unlock_frame();
    }
    video_present();
    if (loop_script::on_frame)
        loop_script::on_frame(n);
}

TEST_F(main_window_test, main_loop_runs_frames_takes_a_screenshot_and_quits_on_escape)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kel_loop_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The screenshot folder does not exist yet: the first screenshot makes it.
    std::filesystem::path shots_dir = dir / "screenshots";
    settings.screenshots_path = shots_dir.string();
    settings.sleep_when_idle = true;
    status_display = true;
    loop_script::frames = 0;
    std::vector<uint32_t> back(640 * 480);
    // The callback runs after the present. F12 therefore stays down from the end of frame 3 to the
    // end of frame 5, and the check for a single png shows that a held key takes one screenshot.
    // The capture asked for after frame 6 gets the present of frame 7.
    loop_script::on_frame = [&](int n) {
        QMainWindow* w = the_window();
        if (n == 3)
            QTest::keyPress(w, Qt::Key_F12); // ScreenShot
        if (n == 5)
            QTest::keyRelease(w, Qt::Key_F12);
        if (n == 6)
            video_capture_next_present(back.data());
        if (n == 10)
            QTest::keyPress(w, Qt::Key_Escape);
    };
    machine.run_frame = scripted_frame;
    uint32_t frames_before = frame_counter;
    EXPECT_EQ(main_loop(), 0);
    // The callback refers to back, a local of this test, so it must not outlive it.
    loop_script::on_frame = nullptr;
    EXPECT_FALSE(emulation_running);
    EXPECT_GE(loop_script::frames, 10);
    EXPECT_EQ(frame_counter - frames_before, static_cast<uint32_t>(loop_script::frames));
    // One png in the folder, named after the game and the time.
    int shots = 0;
    for (const auto& entry : std::filesystem::directory_iterator(shots_dir)) {
        shots++;
        EXPECT_EQ(entry.path().filename().string().rfind("none_", 0), 0u);
        EXPECT_EQ(entry.path().extension(), ".png");
        QImage image(QString::fromStdString(entry.path().string()));
        EXPECT_EQ(image.size(), QSize(320, 240));
        EXPECT_EQ(image.pixel(10, 10) & 0xFFFFFF, 0xFF0000u);
    }
    EXPECT_EQ(shots, 1);
    // The frame was on the screen with the overlay and the status line.
    EXPECT_EQ(back[240 * 640 + 300] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(back[240 * 640 + 600] & 0xFFFFFF, 0x0000FFu);
    // The frame holds pure red and blue alone, so a white pixel can come from text drawn over it:
    // rows 10 to 17 for the overlay, 470 to 477 for the status line.
    int lit_overlay = 0, lit_status = 0;
    for (int y = 10; y < 18; y++)
        for (int x = 10; x < 200; x++)
            lit_overlay += (back[y * 640 + x] & 0xFFFFFF) == 0xFFFFFF;
    for (int y = 470; y < 478; y++)
        for (int x = 0; x < 200; x++)
            lit_status += (back[y * 640 + x] & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(lit_overlay, 50);
    EXPECT_GT(lit_status, 50);
    std::filesystem::remove_all(dir);
    status_display = false;
}

TEST_F(main_window_test, closing_the_window_ends_the_loop_while_a_processor_is_held)
{
    // A held processor waits inside its frame, pumping events until it may
    // go on, or until the program quits.
    machine.run_frame = [] {
        while (!quit_requested())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    };
    // Fires from the event pump inside run_frame, so the close arrives while main_loop is still
    // waiting for that frame.
    QTimer::singleShot(50, [] { the_window()->close(); });
    EXPECT_EQ(main_loop(), 0);
    EXPECT_TRUE(quit_requested());
    EXPECT_TRUE(the_window() != nullptr);
}

TEST_F(main_window_test, pausing_stops_the_loop_only_with_pause_when_defocused)
{
    static int frames = 0;
    machine.run_frame = [] { frames++; };
    for (bool pause_setting : {true, false}) {
        frames = 0;
        clear_quit();
        // The previous round's main_loop left the emulation stopped, so it is started again for
        // each setting.
        start_emulation();
        settings.pause_when_defocused = pause_setting;
        // Sets paused in both rounds; the setting alone decides whether the loop still runs
        // frames, none or more than 2 in the 150 ms.
        set_focus_reason(true, 0);
        ASSERT_TRUE(paused);
        QTimer::singleShot(150, [] { post_quit(0); });
        main_loop();
        if (pause_setting)
            EXPECT_EQ(frames, 0);
        else
            EXPECT_GT(frames, 2);
        set_focus_reason(false, 0);
    }
}

TEST_F(main_window_test, minimising_pauses_and_restoring_resumes)
{
    the_window()->showMinimized();
    QTest::qWait(50);
    EXPECT_TRUE(paused);
    EXPECT_EQ(fake_machine::stops, 1);
    the_window()->showNormal();
    QTest::qWait(50);
    EXPECT_FALSE(paused);
    EXPECT_EQ(fake_machine::plays, 1);
}

TEST_F(main_window_test, f10_does_not_open_the_menu)
{
    // F10 is a common key for opening a menu bar, and Quick save 5 shows it too; a menu opening
    // would also pause the program.
    QTest::keyClick(the_window(), Qt::Key_F10);
    QTest::keyClick(the_window(), Qt::Key_F10, Qt::AltModifier);
    QTest::qWait(20);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_FALSE(paused);
}

TEST_F(main_window_test, thread_messages_from_another_thread)
{
    static int resets = 0;
    resets = 0;
    machine.reset_r3000 = [] { resets++; };
    // Quits once the reset has been handled and the pause from the first focus message has been
    // lifted by the second.
    machine.run_frame = [] {
        if (resets > 0 && !paused)
            post_quit(0);
    };
    // The messages are posted and the thread joined before main_loop starts, so they have to wait
    // in the queue until the loop handles them.
    std::thread other([] {
        post_focus_change(true, 0);
        post_focus_change(false, 2);
        post_reset_r3000();
    });
    other.join();
    EXPECT_EQ(main_loop(), 0);
    EXPECT_EQ(resets, 1);
    // SetUp starts the mask at 1. The message with true clears bit 0 and the one with false sets
    // bit 2, so it ends at 1 << 2 = 4.
    EXPECT_EQ(focus_mask, 4u);
}

} // namespace
