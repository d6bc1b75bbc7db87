// The debugger on the machine the program builds, running a built guest
// program on a real X server: "-b" holds the guest before its first
// instruction, the hold keeps the windows' events going, and the frame's
// views, steps, breakpoints, Break and Run act on the running guest.
// The processor's headers come before Qt's: their code generator has a
// member called emit.
#include "app/command_line.h"
#include "app/config.h"
#include "app/kel_host.h"
#include "app/main_loop.h"
#include "app/main_window.h"
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"
#include "cpu/r3000.h"
#include "debug/breakpoint.h"
#include "debug/mem_breakpoint.h"
#include "debug/r3000_target.h"
#include "win/video.h"

#include "app/display/machine_window.h"
#include "debug/debugger_frame.h"
#include "debug/disasm_monitor.h"
#include "debug/register_monitor.h"
#include "win/display/display_app.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>

namespace {

// debug_loop.S's loop, which guest.ld places first in RAM code.
constexpr uint32_t loop = 0x80010000;
constexpr uint32_t after_call = 0x8001000C;
constexpr uint32_t load_counter = 0x8001004C;
constexpr uint32_t guest_results = 0x1000; // RAM offset of the guest's results

class debugger_machine_test : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
#ifndef KEL_GUEST_DEBUG_LOOP
        GTEST_SKIP() << "the guest programs were not built (no MIPS cross toolchain)";
#else
        settings = kel_config();
        settings.bios_path[0] = KEL_GUEST_DEBUG_LOOP;
        clear_quit();
        focus_mask = 1;
        paused = false;
        video_windowed = 1;
        // The program's own steps for "-b": the switch, the machine (with the
        // recompiler, its default), the hooks.
        startup_options options;
        testing::internal::CaptureStdout();
        parse_switch_group("-b", options, settings);
        apply_machine_options(options);
        bool built = build_ps1_machine();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(built);
        ASSERT_EQ(the_r3000->exec_mode, 1);
        connect_machine_hooks();
        ASSERT_TRUE(create_main_window());
        ASSERT_TRUE(video_init(16, 320, 240, main_window_widget(), 0, 0));
        start_emulation();
        std::FILE* f = std::fopen(KEL_GUEST_DEBUG_LOOP, "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fread(&first_word, 4, 1, f), 1u);
        std::fclose(f);
#endif
    }
    void TearDown() override
    {
        if (!display_app())
            return;
        if (r3000_debugger)
            delete dynamic_cast<debugger_frame*>(r3000_debugger->view);
        close_machine_window();
        for (volatile int& s : run_state)
            s = 2;
        break_requested = false;
    }

    // Runs frames as the main loop does, while a timer acts on each hold in
    // turn: the hold's event pump is what lets the timer fire. Ends when every
    // action has run and the processor runs again; false after max_frames.
    // The console's text goes to *console; the checks made in the holds
    // report into it, so it is shown when one failed.
    bool run_with_actions(std::string* console = nullptr, int max_frames = 600)
    {
        testing::internal::CaptureStdout();
        bool done = run_frames_with_actions(max_frames);
        std::string text = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::fputs(text.c_str(), stdout);
        if (console)
            *console = text;
        return done;
    }
    bool run_frames_with_actions(int max_frames)
    {
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (run_state[0] != 0 || actions.empty())
                return;
            // The timer fires inside a frame, with the processor held there.
            EXPECT_TRUE(in_frame);
            auto action = std::move(actions.front());
            actions.pop_front();
            holds++;
            action();
        });
        timer.start();
        for (int i = 0; i < max_frames && !(actions.empty() && run_state[0] == 2); i++) {
            in_frame = true;
            run_frame();
            in_frame = false;
            QCoreApplication::processEvents();
        }
        return actions.empty() && run_state[0] == 2;
    }

    debugger_frame* frame() const { return r3000_debugger ? dynamic_cast<debugger_frame*>(r3000_debugger->view) : nullptr; }
    template <typename T> T* monitor() const
    {
        for (monitor_window* w : frame()->monitors())
            if (auto* t = dynamic_cast<T*>(w))
                return t;
        return nullptr;
    }
    void press(int key)
    {
        for (QAction* a : frame()->findChildren<QAction*>())
            if (a->shortcut() == QKeySequence(key)) {
                a->trigger();
                return;
            }
        ADD_FAILURE() << "no action for key " << key;
    }
    uint32_t ram_word(uint32_t offset) const
    {
        uint32_t v;
        std::memcpy(&v, main_ram + offset, 4);
        return v;
    }
    // What the views show of the held guest: the disassembly's marked line
    // at the program counter, five lines below the top, with the guest's own
    // word; the registers window's pc and a general register.
    void expect_views_at(uint32_t pc, uint32_t word, int reg, uint32_t value, int line_from_top = 5)
    {
        SCOPED_TRACE(testing::Message() << std::hex << "at " << pc);
        EXPECT_EQ(the_r3000->get_pc(), pc);
        auto* dis = monitor<disasm_monitor>();
        ASSERT_NE(dis, nullptr);
        disasm_monitor::line_text t = dis->line(dis->cursor_line);
        EXPECT_EQ(t.marker, ">");
        uint32_t mask = the_r3000->window.addr_mask;
        EXPECT_EQ(t.address, QString::asprintf("%08x:", pc & mask));
        EXPECT_EQ(t.words, QString::asprintf("%08x", word));
        EXPECT_EQ(dis->cursor_line - dis->top, line_from_top);
        auto* regs = monitor<register_monitor>();
        ASSERT_NE(regs, nullptr);
        EXPECT_EQ(regs->list->topLevelItem(32)->text(0), "pc");
        EXPECT_EQ(regs->list->topLevelItem(32)->text(1), QString::asprintf("%08x", pc));
        EXPECT_EQ(regs->list->topLevelItem(reg)->text(1), QString::asprintf("%08x", value));
    }
    QStringList call_stack_rows() const
    {
        QStringList rows;
        for (QMdiSubWindow* sub : frame()->mdi()->subWindowList())
            if (sub->objectName() == "CALLSTACK")
                if (auto* list = sub->widget()->findChild<QTreeWidget*>())
                    for (int i = 0; i < list->topLevelItemCount(); i++)
                        rows << list->topLevelItem(i)->text(0);
        return rows;
    }

    std::deque<std::function<void()>> actions;
    bool in_frame = false;
    int holds = 0;
    uint32_t first_word = 0;
};

TEST_F(debugger_machine_test, b_holds_the_guest_before_its_first_instruction_and_the_frame_drives_it)
{
    actions.push_back([this] {
        // "-b": the debugger opened at the first stop, before the guest ran.
        ASSERT_NE(frame(), nullptr);
        EXPECT_EQ(frame()->windowTitle(), "r3000 debugger");
        EXPECT_EQ(frame()->status_text(), "Forced break");
        EXPECT_EQ(the_r3000->exec_mode, 0) << "a held processor interprets";
        expect_views_at(0xBFC00000, first_word, 29, 0);
        press(Qt::Key_F8);
    });
    actions.push_back([this] {
        EXPECT_EQ(frame()->status_text(), "Single step");
        // One line on: the window stays where it was.
        expect_views_at(0xBFC00004, guest_word(*r3000_debugger, 0xBFC00004), 29, the_r3000->regs.gpr[29], 6);
        // The loop's code is copied into RAM first: a watch on the last
        // record main writes shows when the loop is there.
        add_mem_breakpoint(*r3000_debugger, 2, 0x80000000 + guest_results + 32, 4);
        frame()->refresh_monitors();
        press(Qt::Key_F9);
    });
    actions.push_back([this] {
        uint32_t mask = the_r3000->window.addr_mask;
        EXPECT_EQ(frame()->status_text().toStdString(),
                  QString::asprintf("Breakpoint on memory write (%04x)", (0x80000000 + guest_results + 32) & mask)
                      .toStdString());
        EXPECT_EQ(ram_word(guest_results + 32), 0x80010030u);
        remove_all_breakpoints(*r3000_debugger);
        add_exec_breakpoint(*r3000_debugger, load_counter, nullptr, nullptr, nullptr, 0);
        frame()->refresh_monitors();
        press(Qt::Key_F9);
    });
    actions.push_back([this] {
        EXPECT_EQ(frame()->status_text(), "Breakpoint on execute at 8001004c (v0001004c)");
        EXPECT_EQ(ram_word(guest_results + 4), loop) << "the guest's own record of its loop";
        EXPECT_EQ(ram_word(guest_results + 20), load_counter);
        // The guarded word, not the trap; the first pass; bump's return point.
        expect_views_at(load_counter, 0x8D090000, 16, 1);
        EXPECT_EQ(the_r3000->regs.gpr[31], after_call);
        QStringList rows = call_stack_rows();
        EXPECT_EQ(rows.value(0), QString::asprintf("%08x", load_counter));
        EXPECT_TRUE(rows.contains(QString::asprintf("%08x", after_call - 8))) << rows.join(' ').toStdString();
        remove_all_breakpoints(*r3000_debugger);
        press(Qt::Key_F9);
        EXPECT_EQ(frame()->status_text(), "Running...");
    });
    std::string console;
    bool done = run_with_actions(&console);
    ASSERT_TRUE(done) << "holds met: " << holds;
    EXPECT_NE(console.find("switch r3000 back to recompiler"), std::string::npos) << console;
    EXPECT_EQ(the_r3000->exec_mode, 1);

    // Released, the guest runs on, compiled.
    uint32_t passes = the_r3000->regs.gpr[16];
    for (int i = 0; i < 3; i++)
        run_frame();
    EXPECT_GT(the_r3000->regs.gpr[16], passes);

    // Break from the frame while it runs: the next frame holds the guest in
    // its loop.
    frame()->on_command(frame_command::break_execution);
    actions.push_back([this] {
        EXPECT_EQ(frame()->status_text(), "Forced break");
        uint32_t pc = the_r3000->get_pc();
        EXPECT_GE(pc, loop);
        EXPECT_LT(pc, loop + 0x60);
        expect_views_at(pc, guest_word(*r3000_debugger, pc), 16, the_r3000->regs.gpr[16]);
        press(Qt::Key_F9);
    });
    done = run_with_actions();
    ASSERT_TRUE(done) << "holds met: " << holds;
    EXPECT_EQ(the_r3000->exec_mode, 1);

    // A breakpoint set while the guest runs compiled, whose condition never
    // holds: its first stop lets the guest go on, interpreted from there.
    set_breakpoint_condition(*add_exec_breakpoint(*r3000_debugger, load_counter, nullptr, nullptr, nullptr, 0),
                             "r16 == 0");
    passes = the_r3000->regs.gpr[16];
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; i++)
        run_frame();
    console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(run_state[0], 2);
    EXPECT_GT(the_r3000->regs.gpr[16], passes + 100);
    EXPECT_EQ(the_r3000->exec_mode, 0);
    EXPECT_NE(console.find("switch r3000 to interpreter"), std::string::npos) << console;
    remove_all_breakpoints(*r3000_debugger);
}

TEST_F(debugger_machine_test, closing_the_frame_during_a_hold_lets_the_guest_run_on_with_nothing_left)
{
    // Released at once from "-b", held again at bump's load with a trap
    // planted, then the frame closes in the hold.
    actions.push_back([this] {
        add_mem_breakpoint(*r3000_debugger, 2, 0x80000000 + guest_results + 32, 4);
        press(Qt::Key_F9);
    });
    actions.push_back([this] {
        remove_all_breakpoints(*r3000_debugger);
        add_exec_breakpoint(*r3000_debugger, load_counter, nullptr, nullptr, nullptr, 0);
        add_exec_breakpoint(*r3000_debugger, after_call, nullptr, nullptr, nullptr, 0);
        press(Qt::Key_F9);
    });
    actions.push_back([this] {
        EXPECT_EQ(the_r3000->get_pc(), load_counter);
        EXPECT_EQ(ram_word(after_call & 0x1FFFFF), breakpoint_trap);
        frame()->close();
    });
    bool done = run_with_actions();
    ASSERT_TRUE(done) << "holds met: " << holds;
    EXPECT_EQ(r3000_debugger, nullptr);
    EXPECT_EQ(ram_word(load_counter & 0x1FFFFF), 0x8D090000u);
    EXPECT_EQ(ram_word(after_call & 0x1FFFFF), 0x3C0A1F80u);
    EXPECT_EQ(the_r3000->access_watches, 0);
    uint32_t passes = the_r3000->regs.gpr[16];
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; i++)
        run_frame();
    testing::internal::GetCapturedStdout();
    EXPECT_GT(the_r3000->regs.gpr[16], passes + 100);
    EXPECT_EQ(run_state[0], 2);
    EXPECT_EQ(the_r3000->exec_mode, 1);
}

} // namespace
