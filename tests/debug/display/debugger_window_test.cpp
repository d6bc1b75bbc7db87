// The debugger's frame and its code views over a test machine, on a real X
// server.
#include "debug/debug_fixture.h"

#include "debug/breakpoint_monitor.h"
#include "debug/code_dialogs.h"
#include "debug/debugger_frame.h"
#include "debug/disasm_monitor.h"
#include "debug/gpu_monitor.h"
#include "debug/register_monitor.h"
#include "gpu/soft/gpu_soft.h"
#include "win/display/display_app.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Swaps the fixture's debugger for one with a real frame. From then on the frame owns the
// debugger: deleting the frame deletes both, so d must not be used afterwards.
struct debugger_window_test : debug_fixture {
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        // Has to be set before the debugger is opened, since opening it is what creates the frame
        // through this pointer.
        make_debugger_frame = create_debugger_frame;
        delete r3000_debugger; // the fixture's, made without a frame
        d = open_r3000_debugger();
        frame = dynamic_cast<debugger_frame*>(d->view);
        ASSERT_NE(frame, nullptr);
        load(counting_loop());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
    }
    void TearDown() override
    {
        // Cleared so that debuggers opened by later tests come without a frame.
        make_debugger_frame = nullptr;
        // Null when SetUp didn't get as far as the frame, or when a test has closed the frame
        // itself.
        if (frame) {
            delete frame; // deletes the debugger
            d = nullptr;
        }
    }
    // Returns the first window of the type in the frame's order, or null. A second window of the
    // same kind is not reached this way.
    template <typename T> T* monitor() const
    {
        for (monitor_window* w : frame->monitors())
            if (auto* t = dynamic_cast<T*>(w))
                return t;
        return nullptr;
    }
    // Holds the processor at a breakpoint, as a run loop's stop does.
    void stop_at(uint32_t address)
    {
        // The breakpoint is a lasting one: it stays in the list and its trap in the code after the
        // stop, so a test that runs on past this address has to remove it.
        add_exec_breakpoint(*d, address, nullptr, nullptr, nullptr, 0);
        ASSERT_TRUE(run_until_held());
    }
    // Finds a dialog that a key or a command opened, where the test has no pointer to it. It
    // returns null when none is visible, which some tests use as the expected result.
    static QDialog* open_dialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }
    static void press_ok(QDialog* dialog)
    {
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }
    // A test that closes the frame must set this to null, or TearDown would delete it a second
    // time.
    debugger_frame* frame = nullptr;
};

TEST_F(debugger_window_test, a_new_frame_holds_one_window_of_each_kind_and_the_menus)
{
    EXPECT_EQ(frame->windowTitle(), "r3000 debugger");
    EXPECT_EQ(frame->objectName(), "KELMON");
    EXPECT_EQ(frame->status_text(), "Running...");
    QStringList classes;
    for (QMdiSubWindow* sub : frame->mdi()->subWindowList())
        classes << sub->objectName();
    // The order is that of creation, and the New menu below lists the same seven kinds in the same
    // order.
    EXPECT_EQ(classes, (QStringList{"KELDIS", "KELMEM", "CALLSTACK", "KELBRKPT", "KELREG", "KELGPU", "KELCDROM"}));
    QStringList popups, items;
    QMenu* new_menu = nullptr;
    for (QAction* a : frame->menuBar()->actions()) {
        popups << a->text();
        for (QAction* item : a->menu()->actions()) {
            // The shortcut is joined with a tab, so one list checks texts and keys together.
            items << item->text() + (item->shortcut().isEmpty() ? "" : "\t" + item->shortcut().toString());
            // New is the one entry with a menu of its own, which is how it is found here.
            if (item->menu())
                new_menu = item->menu();
        }
    }
    // The GPU window's menu comes with the first frame that shows one.
    EXPECT_EQ(popups, (QStringList{"&File", "&Debug", "&Window", "GPU"}));
    EXPECT_EQ(items, (QStringList{"&Disassemble", "&Save binary", "E&xit", "Run\tF9", "Break", "Step over\tF8",
                                  "Step into\tF7", "Run to cursor\tF6", "Set next\tF4", "Reset", "New",
                                  "Tile vertical", "Tile horizontal", "Cascade", "Capture", "Discard capture data",
                                  "Show VRAM", "Show draw area", "Show mask", "Show empty DMA packets",
                                  "Current primitive only", "Save VRAM"}));
    ASSERT_NE(new_menu, nullptr);
    QStringList names;
    QList<int> ids;
    for (QAction* a : new_menu->actions()) {
        names << a->text();
        ids << a->data().toInt();
    }
    EXPECT_EQ(names, (QStringList{"Disassembly", "Memory", "Call stack", "Breakpoints", "Registers", "GPU", "CDROM"}));
    // The ids follow the order of the names without a gap.
    EXPECT_EQ(ids, (QList<int>{6969, 6970, 6971, 6972, 6973, 6974, 6975}));
    // Index 4 is Registers. A second window of a kind that is already there opens beside it, which
    // makes eight.
    new_menu->actions()[4]->trigger();
    EXPECT_EQ(frame->mdi()->subWindowList().size(), 8);
}

TEST_F(debugger_window_test, after_a_stop_the_pc_line_has_its_marker_five_lines_below_the_top)
{
    // A second copy of the loop away from the fixture's code. The processor is sent to it, so the
    // window has to follow the pc.
    load(counting_loop(), 0x80010400);
    machine.cpu->set_pc(0x80010400);
    stop_at(0x80010404);
    auto* dis = monitor<disasm_monitor>();
    ASSERT_NE(dis, nullptr);
    int line = dis->cursor_line;
    // After a stop the cursor address is the masked pc, 0x10404 for 0x80010404.
    EXPECT_EQ(dis->cursor_address(nullptr), 0x10404u);
    EXPECT_EQ(line - dis->top, 5);
    disasm_monitor::line_text t = dis->line(line);
    EXPECT_EQ(t.marker, ">");
    EXPECT_EQ(t.address, "00010404:");
    // The guarded instruction, not the trap word.
    EXPECT_EQ(t.words, "25290002");
    EXPECT_EQ(t.text.left(5), "addiu");
    EXPECT_EQ(dis->line(line + 1).marker, "");
    EXPECT_EQ(frame->status_text(), "Breakpoint on execute at 80010404 (v00010404)");
}

TEST_F(debugger_window_test, the_cursor_moves_the_window_near_its_ends)
{
    auto* dis = monitor<disasm_monitor>();
    dis->go_to(0x8F04);
    // The window begins 2 KB before the address it is sent to, which leaves room to scroll both
    // ways.
    EXPECT_EQ(dis->window_start, 0x8F04u - 2048);
    EXPECT_EQ(dis->cursor_address(nullptr), 0x8F04u);
    dis->go_to(0);
    dis->setFocus();
    QTest::keyClick(dis, Qt::Key_Up);
    // Up on address 0 stays there and must not wrap round to the top of the address space.
    EXPECT_EQ(dis->cursor_address(nullptr), 0u);
    dis->go_to(0x10000);
    // 0x10800 - 300 is 0x106D4, which the window set up for 0x10000 already covers, so its start
    // stays where it was.
    dis->go_to(0x10800 - 300);
    EXPECT_EQ(dis->window_start, 0x10000u - 2048);
    // The first line into the last 256 bytes moves the window so that the
    // cursor's address lies 2 KB in, the cursor staying on it.
    for (int i = 0; i < 12; i++)
        QTest::keyClick(dis, Qt::Key_Down);
    // Twelve lines of 4 bytes lead from 0x106D4 to 0x10704.
    EXPECT_EQ(dis->cursor_address(nullptr), 0x10704u);
    EXPECT_EQ(dis->window_start, 0x10704u - 2048);
}

TEST_F(debugger_window_test, run_keys_act_only_on_a_held_processor)
{
    auto* dis = monitor<disasm_monitor>();
    // The disassembly window is made active before the commands that need a cursor.
    frame->mdi()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(dis->parentWidget()));
    // Running: steps, run to cursor and set next do nothing.
    for (int id : {frame_command::step_over, frame_command::step_into, frame_command::run_to_cursor,
                   frame_command::set_next})
        frame->on_command(id);
    EXPECT_EQ(d->breakpoints, nullptr);
    EXPECT_EQ(machine.cpu->get_pc(), code);
    // The pc is already at code, so this holds the processor before the first instruction of the
    // loop.
    stop_at(code);
    frame->on_command(frame_command::step_into);
    ASSERT_TRUE(run_until_held());
    EXPECT_EQ(machine.cpu->get_pc(), code + 4);
    EXPECT_EQ(frame->status_text(), "Single step");
    dis->go_to(code + 8);
    frame->on_command(frame_command::set_next);
    EXPECT_EQ(machine.cpu->get_pc(), code + 8);
    // From code + 8 the loop reaches code + 4 only by way of code. A breakpoint left there would
    // stop the run before the cursor's address.
    remove_exec_breakpoint(*d, code);
    dis->go_to(code + 4);
    frame->on_command(frame_command::run_to_cursor);
    EXPECT_EQ(frame->status_text(), "Running to cursor");
    ASSERT_TRUE(run_until_held());
    EXPECT_EQ(machine.cpu->get_pc(), code + 4);
    // Run is the action of F9.
    for (QAction* a : frame->findChildren<QAction*>())
        if (a->shortcut() == QKeySequence(Qt::Key_F9))
            a->trigger();
    EXPECT_EQ(run_state[0], 2);
    EXPECT_EQ(frame->status_text(), "Running...");
}

TEST_F(debugger_window_test, goto_refuses_a_bad_expression_and_moves_the_window)
{
    auto* dis = monitor<disasm_monitor>();
    QDialog* dialog = show_goto_dialog(*d, dis);
    // The dialogs' fields carry their control numbers as object names.
    auto* edit = dialog->findChild<QLineEdit*>("1054");
    // The expression is evaluated against the current pc, which is code here.
    edit->setText("pc+8");
    press_ok(dialog);
    EXPECT_EQ(dis->cursor_address(nullptr), code + 8);
    dialog = show_goto_dialog(*d, dis);
    dialog->findChild<QLineEdit*>("1054")->setText("pc+");
    // Set before OK is pressed, because the error box may keep that call from returning. The timer
    // then closes the box from within its event loop.
    QTimer::singleShot(100, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == "Error" && w->isVisible())
                w->close();
    });
    testing::internal::CaptureStdout();
    press_ok(dialog);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dialog->isVisible()) << "a bad expression keeps the dialog open";
    dialog->reject();
}

TEST_F(debugger_window_test, registers_show_their_values_and_edit_takes_an_expression)
{
    auto* regs = monitor<register_monitor>();
    machine.cpu->regs.gpr[8] = 0xABC;
    // The register was written behind the window's back, so the list shows it only after a
    // refresh.
    regs->refresh();
    EXPECT_EQ(regs->list->topLevelItem(8)->text(0), "r8");
    EXPECT_EQ(regs->list->topLevelItem(8)->text(1), "00000abc");
    // Row and register number agree for the general registers, so 9 is r9 here and in the list
    // below.
    QDialog* dialog = regs->edit_register(9);
    EXPECT_EQ(dialog->windowTitle(), "Edit register r9");
    auto* edit = dialog->findChild<QLineEdit*>("1000");
    EXPECT_EQ(edit->text(), "0x00000000");
    edit->setText("0x10+4");
    press_ok(dialog);
    // The text is an expression and not only a number: 0x10 + 4 is 0x14. The row changes without a
    // refresh from the test.
    EXPECT_EQ(reg(9), 0x14u);
    EXPECT_EQ(regs->list->topLevelItem(9)->text(1), "00000014");
    // Edit with no row selected does nothing.
    regs->list->setCurrentItem(nullptr);
    // The id of the edit command, sent while no row is current.
    regs->command(41003);
    EXPECT_EQ(open_dialog(), nullptr);
}

TEST_F(debugger_window_test, the_breakpoints_window_adds_edits_and_removes)
{
    auto* bw = monitor<breakpoint_monitor>();
    bw->list->setFocus();
    QTest::keyClick(bw->list, Qt::Key_Insert);
    QDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Breakpoint");
    // Field 1056 takes the address as an expression and field 1000 the count. The row below shows
    // them as v00010004 and 0:3, the hits so far before the count.
    dialog->findChild<QLineEdit*>("1056")->setText("pc+4");
    dialog->findChild<QLineEdit*>("1000")->setText("3");
    press_ok(dialog);
    ASSERT_EQ(bw->list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = bw->list->topLevelItem(0);
    EXPECT_EQ(row->text(0), "v00010004");
    EXPECT_EQ(row->text(1), "execute");
    EXPECT_EQ(row->text(3), "0:3");
    // The context menu ends with the target's own kind.
    QList<QAction*> items = bw->context_menu->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items.last()->text(), "DMA");
    EXPECT_EQ(items.last()->data().toInt(), 40960);
    // The id of the target's own entry, which opens a dialog for a DMA breakpoint and not the
    // general one.
    bw->command(40960);
    dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "DMA breakpoint");
    press_ok(dialog);
    ASSERT_EQ(bw->list->topLevelItemCount(), 2);
    // The newest breakpoint is the top row. With the dialog left as it opened, the range covers
    // all addresses.
    EXPECT_EQ(bw->list->topLevelItem(0)->text(0), "00000000-ffffffff  DMA MDEC In");
    // Double-clicking a DMA breakpoint opens its own dialog.
    bw->list->setCurrentItem(bw->list->topLevelItem(0));
    bw->command(41038);
    dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "DMA breakpoint");
    // Closed without OK, so the list must still hold both rows for the deletion that follows.
    dialog->reject();
    bw->list->setCurrentItem(bw->list->topLevelItem(0));
    QTest::keyClick(bw->list, Qt::Key_Delete);
    EXPECT_EQ(bw->list->topLevelItemCount(), 1);
    bw->list->setCurrentItem(nullptr);
    // With no current row Delete must remove nothing.
    QTest::keyClick(bw->list, Qt::Key_Delete);
    EXPECT_EQ(bw->list->topLevelItemCount(), 1);
    // The trap still stands, so the deletion took the DMA breakpoint and left the execute one
    // armed.
    EXPECT_EQ(word(code + 4), breakpoint_trap);
}

TEST_F(debugger_window_test, a_call_stack_double_click_moves_only_the_disassembly_windows)
{
    // jal 0x80010100; nop; ... callee: b . ; nop
    load({0x0C004040, 0, 0, 0});
    // The callee branches to itself, so the processor can't run on into empty memory.
    load({mips::beq(0, 0, -1), 0}, code + 0x100);
    // The run starts at the jal, so the stop lies inside a real call.
    stop_at(code + 0x100);
    frame->refresh_monitors();
    QTreeWidget* calls = nullptr;
    for (QMdiSubWindow* sub : frame->mdi()->subWindowList())
        if (sub->objectName() == "CALLSTACK")
            calls = sub->widget()->findChild<QTreeWidget*>();
    ASSERT_NE(calls, nullptr);
    ASSERT_GE(calls->topLevelItemCount(), 1);
    // The top row is the innermost entry, the pc of the stop.
    EXPECT_EQ(calls->topLevelItem(0)->text(0), "80010100");
    auto* dis = monitor<disasm_monitor>();
    // Moved away first, so that the cursor can only get to the callee through the double-click.
    dis->go_to(0x8000);
    calls->setCurrentItem(calls->topLevelItem(0));
    Q_EMIT calls->itemDoubleClicked(calls->topLevelItem(0), 0);
    EXPECT_EQ(dis->cursor_address(nullptr), 0x80010100u);
}

// Reads in binary mode, so the sizes and line ends are those on disk. A file that can't be opened
// gives an empty string, just like an empty file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(debugger_window_test, a_listing_and_a_binary_of_a_range)
{
    std::string dir = testing::TempDir() + "kel_debugger_files";
    std::filesystem::create_directories(dir);
    // Puts a trap into the listed range. The listing has to show the guarded addiu, 25290002, in
    // its place.
    add_exec_breakpoint(*d, code + 4, nullptr, nullptr, nullptr, 0);
    std::string listing = dir + "/a.lst";
    // A size that is not a multiple of 4 rounds up to whole words: 10 bytes give three lines, just
    // as 12 do.
    for (uint32_t size : {12u, 10u}) {
        ASSERT_TRUE(write_asm_listing(*d, listing, code, size));
        std::string text = read_file(listing);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
        EXPECT_EQ(text.substr(0, 18), "80010000: 25080001");
        EXPECT_NE(text.find("80010004: 25290002 addiu"), std::string::npos) << text;
    }
    // An empty range still succeeds and leaves an empty file, not the listing from the round
    // before.
    ASSERT_TRUE(write_asm_listing(*d, listing, code, 0));
    EXPECT_EQ(read_file(listing), "");
    std::string binary = dir + "/a.bin";
    // RAM ends at 0x80200000, 8 bytes past this start, so only 8 of the 64 bytes can be written.
    ASSERT_TRUE(save_memory_binary(*d, binary, 0x801FFFF8, 64));
    EXPECT_EQ(read_file(binary).size(), 8u) << "clipped to the end of RAM";
    // No memory lies behind this address. The call has to fail without leaving a file.
    EXPECT_FALSE(save_memory_binary(*d, binary + "2", 0x1F000000, 16));
    EXPECT_FALSE(std::filesystem::exists(binary + "2"));
    std::filesystem::remove_all(dir);
}

TEST_F(debugger_window_test, closing_the_frame_ends_the_hold_and_the_debugger)
{
    stop_at(code + 4);
    EXPECT_EQ(run_state[0], 0);
    frame->close();
    // Already true when close returns, before the frame itself is deleted.
    EXPECT_EQ(run_state[0], 2);
    QTest::qWait(50);
    // The frame is deleted through a deferred event, so that event is delivered here, before the
    // checks that the debugger is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frame = nullptr;
    d = nullptr;
    EXPECT_EQ(r3000_debugger, nullptr);
    // The debugger took its trap out of the code as it went.
    EXPECT_EQ(word(code + 4), mips::addiu(9, 9, 2));
}

} // namespace

#include "debug/ps2_targets_fixture.h"

namespace {

// The same frame over VU1's debugger. The frame owns the debugger here too.
struct vu_window_test : ps2_targets_fixture {
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        make_debugger_frame = create_debugger_frame;
        frame = dynamic_cast<debugger_frame*>(open_vu_debugger(1)->view);
        ASSERT_NE(frame, nullptr);
    }
    void TearDown() override
    {
        make_debugger_frame = nullptr;
        delete frame; // deletes the debugger
    }
    debugger_frame* frame = nullptr;
};

TEST_F(vu_window_test, the_vu_menu_toggles_break_on_run)
{
    EXPECT_EQ(frame->windowTitle(), "vu1 debugger");
    QStringList popups;
    QAction* item = nullptr;
    for (QAction* a : frame->menuBar()->actions()) {
        popups << a->text();
        // value(0) gives null for an empty menu, which the assertion below catches, where indexing
        // would not be valid.
        if (a->text() == "VU")
            item = a->menu()->actions().value(0);
    }
    // Every frame shows one window of each kind, so the GPU window's menu
    // comes too.
    EXPECT_EQ(popups, (QStringList{"&File", "&Debug", "VU", "&Window", "GPU"}));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "Break on run");
    EXPECT_EQ(item->data().toInt(), command_break_on_run);
    // One trigger has to change both the flag in vif1 and the check mark, and the next one has to
    // change both back.
    item->trigger();
    EXPECT_TRUE(vif1.break_on_run);
    EXPECT_TRUE(item->isChecked());
    item->trigger();
    EXPECT_FALSE(vif1.break_on_run);
    EXPECT_FALSE(item->isChecked());
    // A microprogram start while it is checked holds VU1.
    static int held;
    held = -1;
    vif1.request_break = [](int processor) { held = processor; };
    // The third trigger, so the item is checked again when the microprogram starts.
    item->trigger();
    vif_command(vif1, 0x14000000); // MSCAL 0
    EXPECT_EQ(held, 3);
}

TEST_F(vu_window_test, capture_from_a_vu_frame_records_without_a_ram_region)
{
    gpu_monitor* gpu = nullptr;
    for (monitor_window* w : frame->monitors())
        if (auto* g = dynamic_cast<gpu_monitor*>(w))
            gpu = g;
    ASSERT_NE(gpu, nullptr);
    // Static for the same reason: the hook's lambda captures nothing. It points at a local GPU, so
    // the hook is only good inside this test.
    static gpu_soft* machine_gpu;
    gpu_soft live;
    machine_gpu = &live;
    gpu_monitor_hooks.machine_gpu = [] { return static_cast<gpu_base*>(machine_gpu); };
    // Without an R3000 there is no RAM region to record. The capture has to go on without a
    // recorder and not give up.
    the_r3000_target.processor = nullptr;
    gpu->start_capture(1);
    EXPECT_EQ(gpu->recorder(), nullptr);
    EXPECT_TRUE(live.capture_requested);
    // So far the capture has only been requested. The two vblanks carry it through to a single row
    // in the tree.
    gpu_capture_vblank(live);
    gpu_capture_vblank(live);
    EXPECT_EQ(gpu->tree->topLevelItemCount(), 1);
    // Cleared before live goes out of scope, since the hook hands out its address.
    gpu_monitor_hooks = {};
}

} // namespace
