#pragma once

#include "debug/monitor_window.h"
#include "gpu/gpu_capture.h"

#include <memory>
#include <vector>

class QSlider;
class QTreeWidget;
class QTreeWidgetItem;
class gpu_base;
class gpu_soft;
class gpu_video;
class write_trace;

// What the GPU window needs of the program: the machine's GPU, and the video
// layer its replays show on (none: a replay is not shown).
struct gpu_monitor_services {
    gpu_base* (*machine_gpu)() = nullptr;
    gpu_video* (*video)() = nullptr;
};
extern gpu_monitor_services gpu_monitor_hooks;

// The "GPU" menu's command ids.
namespace gpu_command {
constexpr int capture = 40016;
constexpr int show_vram = 40017;
constexpr int show_empty_packets = 40019;
constexpr int discard = 40021;
constexpr int show_mask = 40032;
constexpr int current_only = 40033;
constexpr int show_draw_area = 40034;
constexpr int save_vram = 40035;
} // namespace gpu_command

// The GPU debugger: captures frames of GPU traffic while recording the CPU's
// stores into main RAM, shows them as a tree of frames and packets, and
// replays the capture up to a chosen packet on a software GPU of its own.
class gpu_monitor : public monitor_window, public gpu_capture_listener {
public:
    explicit gpu_monitor(debugger& d);
    ~gpu_monitor() override;

    bool command(int id) override;
    void capture_finished(gpu_capture_node* first) override;

    // Starts a capture of that many frames (what OK in "Capture" does).
    void start_capture(uint32_t frames);
    void discard();

    // The packet a tree item stands for.
    struct capture_item {
        const gpu_capture_node* node;
        uint32_t offset, address, length;
    };
    const capture_item* item_of(const QTreeWidgetItem* item) const;

    QTreeWidget* tree;
    QTreeWidget* writes;
    QTreeWidget* data;
    QSlider* factor;
    gpu_soft* replay_gpu() const { return replay_.get(); }
    write_trace* recorder() const { return recorder_.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_tree();
    void select(QTreeWidgetItem* item);
    void show_changes();
    gpu_soft* shared_display_owner() const;
    void share_display();
    void hand_back_display();
    void fill_writes(const capture_item& item);
    void fill_data(const capture_item& item);
    void open_capture_dialog();
    void save_vram();

    QWidget* dialog_;
    gpu_capture_node* capture_list_ = nullptr;
    std::unique_ptr<gpu_soft> replay_;
    std::unique_ptr<write_trace> recorder_;
    gpu_base* requested_from_ = nullptr;
    uint32_t text_flags_ = 1;
    std::vector<capture_item> items_;
    std::unique_ptr<uint16_t[]> vram_before_, vram_after_;
};

// The frame count the next "Capture" offers: the last one chosen, 5 at first.
extern uint32_t gpu_capture_frame_count;
