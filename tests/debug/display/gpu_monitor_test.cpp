// The GPU debugger on a whole machine running the guest picture program
// frame after frame, on a real X server.
#include "../../core/machine/machine_teardown.h"

#include "core/machine/machine.h"
#include "core/machine/run_loop.h"
#include "cpu/r3000.h"
#include "debug/code_dialogs.h"
#include "debug/debug_target.h"
#include "debug/debugger.h"
#include "debug/debugger_frame.h"
#include "debug/gpu_monitor.h"
#include "debug/r3000_target.h"
#include "debug/write_trace.h"
#include "gpu/gpu_base.h"
#include "gpu/soft/gpu_soft.h"
#include "gpu/soft/gpu_video.h"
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
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

struct gpu_monitor_test : testing::Test {
    void SetUp() override
    {
#ifndef KEL_GUEST_GPU_PICTURE
        GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
        REQUIRE_DISPLAY();
        machine_settings.bios_path[0] = KEL_GUEST_GPU_PICTURE;
        machine_settings.r3000_exec_mode = 1;
        ASSERT_TRUE(build_ps1_machine());
        start_emulation();
        // The program draws its picture, then a frame at each vblank.
        const uint32_t repeat = 1;
        std::memcpy(main_ram + 0x1010, &repeat, 4);
        debug_run_control.run_state = run_state;
        debug_run_control.break_flag = &break_requested;
        debug_run_control.emulation_running = &emulation_running;
        the_r3000_target.processor = the_r3000;
        gpu_monitor_hooks.machine_gpu = [] { return the_gpu; };
        make_debugger_frame = create_debugger_frame;
        d = open_r3000_debugger();
        frame = dynamic_cast<debugger_frame*>(d->view);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        for (monitor_window* w : frame->monitors())
            if (auto* g = dynamic_cast<gpu_monitor*>(w))
                gpu = g;
        ASSERT_NE(gpu, nullptr);
        for (int i = 0; i < 3; ++i)
            run_frame();
        ASSERT_GE(frame_index(), 1u);
#endif
    }
    void TearDown() override
    {
        delete frame;  // the debugger goes with it
        make_debugger_frame = nullptr;
        gpu_monitor_hooks = {};
        debug_run_control = {};
        the_r3000_target.processor = nullptr;
        tear_down_machine();
        emulation_running = false;
        break_requested = false;
        debugger_save_path = saved_path;
    }

    static uint32_t frame_index()
    {
        uint32_t n;
        std::memcpy(&n, main_ram + 0x1014, 4);
        return n;
    }
    QAction* menu_action(const char* text) const
    {
        for (QAction* a : frame->menuBar()->actions())
            if (a->text() == "GPU")
                for (QAction* item : a->menu()->actions())
                    if (item->text() == text)
                        return item;
        return nullptr;
    }
    static QDialog* open_dialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }
    // "Capture" with that many frames typed into the dialog.
    void ask_capture(const char* frames)
    {
        ASSERT_NE(menu_action("Capture"), nullptr);
        menu_action("Capture")->trigger();
        QDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Capture");
        auto* edit = dialog->findChild<QLineEdit*>("1070");
        ASSERT_NE(edit, nullptr);
        edit->setText(frames);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }
    // Frames run until the processor is held for the finished capture.
    bool run_until_held(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            run_frame();
            if (run_state[0] == 0)
                return true;
        }
        return false;
    }
    static QStringList texts(QTreeWidgetItem* parent)
    {
        QStringList out;
        for (int i = 0; i < parent->childCount(); ++i)
            out << parent->child(i)->text(0);
        return out;
    }
    static QTreeWidgetItem* child(QTreeWidgetItem* parent, const QString& prefix, int skip = 0)
    {
        for (int i = 0; parent && i < parent->childCount(); ++i)
            if (parent->child(i)->text(0).startsWith(prefix) && skip-- == 0)
                return parent->child(i);
        return nullptr;
    }
    // The list node that holds the two squares: frame 1, its transfer.
    QTreeWidgetItem* squares_node() const
    {
        QTreeWidgetItem* otag = child(child(gpu->tree->topLevelItem(0), "dma"), "otag");
        return child(otag, "6 words @");
    }

    debugger* d = nullptr;
    debugger_frame* frame = nullptr;
    gpu_monitor* gpu = nullptr;
    bool (*saved_path)(QWidget*, std::string&, const char*, const char*) = debugger_save_path;
};

TEST_F(gpu_monitor_test, two_frame_capture_tree_stores_replay_and_save)
{
    ask_capture("2");
    EXPECT_EQ(gpu_capture_frame_count, 2u);
    // The processor interprets, so every store passes the recorder.
    EXPECT_EQ(the_r3000->exec_mode, 0);
    ASSERT_NE(gpu->recorder(), nullptr);
    EXPECT_EQ(the_r3000_target.find_region(0)->writer, gpu->recorder());
    ASSERT_TRUE(run_until_held(4));
    EXPECT_EQ(frame->status_text(), "Capture finished");
    EXPECT_TRUE(break_requested);
    EXPECT_FALSE(gpu->recorder()->linked());
    EXPECT_EQ(the_r3000_target.find_region(0)->writer, nullptr);

    // Two frames, each with its transfer and the CPU's draw mode; the
    // closing brace after the last vblank makes no item.
    ASSERT_EQ(gpu->tree->topLevelItemCount(), 2);
    EXPECT_EQ(gpu->tree->topLevelItem(0)->text(0), "frame 1");
    EXPECT_EQ(gpu->tree->topLevelItem(1)->text(0), "frame 2");
    EXPECT_EQ(texts(gpu->tree->topLevelItem(0)), (QStringList{"dma", "drawmode 00000108"}));
    QTreeWidgetItem* otag = child(child(gpu->tree->topLevelItem(0), "dma"), "otag");
    ASSERT_NE(otag, nullptr);
    // The node of no words is hidden until asked for.
    ASSERT_EQ(otag->childCount(), 1);
    EXPECT_TRUE(otag->child(0)->text(0).startsWith("6 words @ "));
    menu_action("Show empty DMA packets")->trigger();
    otag = child(child(gpu->tree->topLevelItem(0), "dma"), "otag");
    ASSERT_EQ(otag->childCount(), 2);
    EXPECT_TRUE(otag->child(0)->text(0).startsWith("0 words @ "));
    menu_action("Show empty DMA packets")->trigger();
    ASSERT_NE(squares_node(), nullptr);
    EXPECT_EQ(squares_node()->childCount(), 2);

    // The first square: its place in the transfer and the CPU stores that
    // wrote its words, oldest first; its first byte marked in the data.
    QTreeWidgetItem* square = child(squares_node(), "rect");
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(texts(square).mid(1), (QStringList{"xy=280,100", "wh=20,20", "abe=0"}));
    gpu->tree->setCurrentItem(square);
    const gpu_monitor::capture_item* item = gpu->item_of(square);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->offset, 20u);  // header, the empty node, the node's header
    EXPECT_EQ(item->length, 12u);
    auto* sub = qobject_cast<QMdiSubWindow*>(gpu->parentWidget());
    EXPECT_EQ(sub->windowTitle(), QString::asprintf("%08x:0000000c  t=%016llx", item->address,
                                                    static_cast<unsigned long long>(item->node->time)));
    // The recorder ran from the request on: the frame before the capture
    // began and the two captured each stored the three words.
    ASSERT_EQ(gpu->writes->topLevelItemCount(), 9);
    uint64_t last_time = 0;
    for (int i = 0; i < 9; ++i) {
        QTreeWidgetItem* row = gpu->writes->topLevelItem(i);
        const uint64_t time = row->text(0).toULongLong(nullptr, 16);
        EXPECT_GE(time, last_time);
        last_time = time;
        const uint32_t address = row->text(1).toUInt(nullptr, 16);
        EXPECT_GE(address, item->address);
        EXPECT_LT(address, item->address + 12);
        EXPECT_EQ(row->text(2), "00000004");
        EXPECT_EQ(row->text(3).size(), 8);
    }
    ASSERT_GE(gpu->data->topLevelItemCount(), 2);
    const QString marked = gpu->data->topLevelItem(1)->text(0);
    EXPECT_EQ(marked.indexOf('*'), 12) << marked.toStdString();
    EXPECT_EQ(gpu->data->topLevelItem(0)->text(0).indexOf('*'), -1);

    // The replay up to the first square has it and not the second.
    gpu_soft* replay = gpu->replay_gpu();
    ASSERT_NE(replay, nullptr);
    EXPECT_NE(replay, the_gpu);
    EXPECT_EQ(replay->vram[101 * 1024 + 281], 0x001F);
    EXPECT_EQ(replay->vram[115 * 1024 + 295], 0x001F);

    // A packet the CPU sent has no stores behind it.
    gpu->tree->setCurrentItem(child(gpu->tree->topLevelItem(0), "drawmode"));
    EXPECT_EQ(gpu->writes->topLevelItemCount(), 0);

    // Only what the second square changed, the rest dimmed by the factor.
    menu_action("Current primitive only")->trigger();
    gpu->factor->setValue(0);
    gpu->tree->setCurrentItem(child(squares_node(), "rect", 1));
    EXPECT_EQ(replay->vram[115 * 1024 + 295], 0x7C00);  // changed: full
    EXPECT_EQ(replay->vram[101 * 1024 + 281], 0x0000);  // unchanged: black at 0
    EXPECT_EQ(replay->vram[30 * 1024 + 30], 0x0000);
    gpu->factor->setValue(256);
    EXPECT_EQ(replay->vram[101 * 1024 + 281], 0x001F);
    EXPECT_EQ(replay->vram[30 * 1024 + 30], 0x001F);
    menu_action("Current primitive only")->trigger();

    // Save VRAM writes the machine's VRAM, 1 MB raw.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kel_vram_" + std::to_string(getpid()) + ".bin")).string();
    static std::string chosen;
    chosen = path;
    debugger_save_path = [](QWidget*, std::string& p, const char* title, const char* extension) {
        EXPECT_STREQ(title, "VRAM dump");
        EXPECT_STREQ(extension, "bin");
        p = chosen;
        return true;
    };
    menu_action("Save VRAM")->trigger();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    ASSERT_EQ(bytes.size(), 1048576u);
    EXPECT_EQ(std::memcmp(bytes.data(), the_gpu->vram, bytes.size()), 0);

    menu_action("Discard capture data")->trigger();
    EXPECT_EQ(gpu->tree->topLevelItemCount(), 0);
    EXPECT_EQ(gpu->recorder(), nullptr);
}

// The video layer as a double: what was presented, at which size.
struct video_double : gpu_video {
    bool video_device_exists() override { return true; }
    void video_display_mode(int, int, int) override {}
    void video_release_frame_textures() override {}
    void video_create_frame_textures() override {}
    void video_reset() override { ++resets; }
    void video_init(int, int w, int h) override
    {
        width = w;
        height = h;
        frame.assign(size_t(w) * h * 4, 0);
    }
    void video_free_font() override {}
    void video_load_font(int) override {}
    int video_frame_format() override { return 1; }
    uint8_t* video_lock_frame(int* pitch) override
    {
        *pitch = width * 4;
        return frame.data();
    }
    void video_unlock_frame() override {}
    void video_present_frame(bool) override { ++presents; }
    void osd_clear() override {}
    int width = 0, height = 0, presents = 0, resets = 0;
    std::vector<uint8_t> frame;
};

TEST_F(gpu_monitor_test, a_replay_shows_on_the_machines_display_and_hands_it_back)
{
    static video_double video;
    auto* live = dynamic_cast<gpu_soft*>(the_gpu);
    ASSERT_NE(live, nullptr);
    live->video = &video;
    live->remembered = {};
    gpu_monitor_hooks.video = [] { return static_cast<gpu_video*>(&video); };
    run_frame();
    EXPECT_EQ(video.width, 320);
    const int resets = video.resets;
    ask_capture("1");
    ASSERT_TRUE(run_until_held(3));
    menu_action("Show VRAM")->trigger();
    const int presents = video.presents;
    gpu->tree->setCurrentItem(child(squares_node(), "rect"));
    // The replay showed all of VRAM, in place of the machine's picture,
    // without setting the device up again.
    EXPECT_GT(video.presents, presents);
    EXPECT_EQ(video.width, 1024);
    EXPECT_EQ(video.resets, resets);
    // The machine's GPU knows the layer holds another picture now.
    EXPECT_EQ(live->remembered.width, 1024);
    EXPECT_FALSE(live->remembered.source_set);
    menu_action("Show VRAM")->trigger();
    live->video = nullptr;
}

TEST_F(gpu_monitor_test, discard_during_a_capture_unlinks_the_recorder_and_the_tree_still_comes)
{
    ask_capture("1");
    run_frame();
    ASSERT_TRUE(the_gpu->capturing);
    menu_action("Discard capture data")->trigger();
    EXPECT_EQ(gpu->recorder(), nullptr);
    EXPECT_EQ(the_r3000_target.find_region(0)->writer, nullptr);
    EXPECT_EQ(the_r3000_target.find_region(0)->flags & region_flag::write_handler, 0u);
    ASSERT_TRUE(run_until_held(3));
    EXPECT_EQ(gpu->tree->topLevelItemCount(), 1);
}

TEST_F(gpu_monitor_test, closing_the_window_withdraws_its_request_and_its_running_capture)
{
    memory_region* ram = the_r3000_target.find_region(0);
    // Requested, not yet begun.
    ask_capture("2");
    EXPECT_TRUE(the_gpu->capture_requested);
    qobject_cast<QMdiSubWindow*>(gpu->parentWidget())->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(the_gpu->capture_requested);
    EXPECT_EQ(the_gpu->capture_listener, nullptr);
    EXPECT_EQ(ram->writer, nullptr);

    // Running.
    gpu = dynamic_cast<gpu_monitor*>(frame->open_monitor(5));
    ASSERT_NE(gpu, nullptr);
    ask_capture("3");
    run_frame();
    ASSERT_TRUE(the_gpu->capturing);
    EXPECT_NE(ram->writer, nullptr);
    qobject_cast<QMdiSubWindow*>(gpu->parentWidget())->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    gpu = nullptr;
    EXPECT_FALSE(the_gpu->capturing);
    EXPECT_EQ(the_gpu->receiver, nullptr);
    EXPECT_EQ(ram->writer, nullptr);
    EXPECT_EQ(ram->flags & region_flag::write_handler, 0u);
    // The frames go on with nobody to call.
    for (int i = 0; i < 4; ++i)
        run_frame();
    EXPECT_EQ(run_state[0], 2);
}

}  // namespace
