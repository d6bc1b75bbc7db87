/*
 * Captures frames of GPU work, shows them as a tree of commands and replays them up to the chosen
 * item on a software GPU of its own. start_capture asks the machine's GPU for a capture and
 * records stores to RAM meanwhile; capture_finished takes over the resulting node list, and
 * build_tree turns it into items. Choosing an item replays the list up to it, then lists the
 * recorded writes to its packet and the node's raw bytes. Entries of items_ point into
 * capture_list_, so the two must be replaced together.
 */
#include "debug/gpu_monitor.h"

#include "core/bus_device.h"
#include "cpu/cpu.h"
#include "debug/code_dialogs.h"
#include "debug/debug_target.h"
#include "debug/debugger.h"
#include "debug/debugger_frame.h"
#include "debug/r3000_target.h"
#include "debug/write_trace.h"
#include "gpu/gpu_capture_text.h"
#include "gpu/gpu_commands.h"
#include "gpu/gpu_text.h"
#include "gpu/soft/gpu_soft.h"

#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QDialogButtonBox>
#include <QSlider>
#include <QTreeWidget>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

gpu_monitor_services gpu_monitor_hooks;
// Shared by all GPU windows: the dialog starts from this number and stores the accepted one back.
uint32_t gpu_capture_frame_count = 5;

namespace {

// The video memory is 1024 by 512 pixels of two bytes, 1048576 bytes in all.
constexpr uint32_t vram_bytes = 1024 * 512 * 2;

// The id goes to the frame's on_command; only checkable items have a state worth keeping.
struct menu_item {
    const char* text;
    int id;
    bool checkable;
};

const menu_item menu_items[] = {
    {"Capture", gpu_command::capture, false},
    {"Discard capture data", gpu_command::discard, false},
    {"Show VRAM", gpu_command::show_vram, true},
    {"Show draw area", gpu_command::show_draw_area, true},
    {"Show mask", gpu_command::show_mask, true},
    {"Show empty DMA packets", gpu_command::show_empty_packets, true},
    {"Current primitive only", gpu_command::current_only, true},
    {"Save VRAM", gpu_command::save_vram, false},
};

// The menu goes to the first frame that shows a GPU window (and again to the
// next one when that frame has closed); its check states are the program's.
QPointer<QMenu> gpu_menu;
// Runs parallel to menu_items, one state per entry at the same index.
bool menu_checked[std::size(menu_items)] = {};

// An id that is not in the menu counts as unchecked.
bool is_checked(int id)
{
    for (size_t i = 0; i < std::size(menu_items); ++i)
        if (menu_items[i].id == id)
            return menu_checked[i];
    return false;
}

void add_gpu_menu(debugger_frame& frame)
{
    gpu_menu = frame.menuBar()->addMenu("GPU");
    // The action's handler may run after the frame is gone, so it holds a guarded pointer and
    // tests it before passing the command on.
    QPointer<debugger_frame> owner(&frame);
    for (size_t i = 0; i < std::size(menu_items); ++i) {
        const menu_item& item = menu_items[i];
        QAction* a = gpu_menu->addAction(item.text);
        a->setData(item.id);
        a->setCheckable(item.checkable);
        a->setChecked(menu_checked[i]);
        // A toggle flips once per command, however many GPU windows the
        // frame hands it to.
        QObject::connect(a, &QAction::triggered, a, [owner, a, i] {
            if (menu_items[i].checkable)
                menu_checked[i] = a->isChecked();
            if (owner)
                owner->on_command(menu_items[i].id);
        });
    }
}

} // namespace

gpu_monitor::gpu_monitor(debugger& d) : monitor_window(d)
{
    dialog_ = new QWidget(this);
    dialog_->setObjectName("139");
    tree = new QTreeWidget(dialog_);
    tree->setObjectName("1074");
    tree->setHeaderHidden(true);
    tree->setFont(debugger_font());
    writes = new QTreeWidget(dialog_);
    writes->setObjectName("1079");
    writes->setRootIsDecorated(false);
    writes->setHeaderLabels({"Time", "Address", "Size", "PC"});
    for (int c = 0; c < 4; ++c)
        writes->setColumnWidth(c, 80);
    data = new QTreeWidget(dialog_);
    data->setObjectName("1084");
    data->setRootIsDecorated(false);
    data->setHeaderHidden(true);
    data->setHeaderLabels({"nothing"});
    data->setColumnWidth(0, 1000);
    data->setFont(debugger_font());
    factor = new QSlider(Qt::Horizontal, dialog_);
    factor->setObjectName("1089");
    factor->setRange(0, 256);
    // A null item, passed when nothing is current, is turned away in select by way of item_of.
    connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { select(item); });
    connect(factor, &QSlider::valueChanged, this, [this] { show_changes(); });
}

// A pending request is withdrawn only if requested_from_ is still the machine's GPU. The pointers
// are compared before the old one is followed, since that GPU may have been replaced after the
// request.
gpu_monitor::~gpu_monitor()
{
    // No GPU keeps a listener that is gone, and no region a recorder.
    if (requested_from_ && gpu_monitor_hooks.machine_gpu && gpu_monitor_hooks.machine_gpu() == requested_from_)
        gpu_withdraw_capture(*requested_from_, this);
    discard();
}

// The menu is added on showing and not in the constructor, because window() has to lead to the
// debugger frame by then. gpu_menu turns null by itself when its menu is destroyed, which lets the
// next frame add one.
void gpu_monitor::showEvent(QShowEvent* event)
{
    if (!gpu_menu)
        if (auto* frame = dynamic_cast<debugger_frame*>(window()))
            add_gpu_menu(*frame);
    monitor_window::showEvent(event);
}

void gpu_monitor::resizeEvent(QResizeEvent* event)
{
    const int w = width(), h = height();
    dialog_->setGeometry(0, 0, w, h);
    // The tree takes 240 pixels, or half of a window narrower than 480: at 400 wide it gets 200.
    // The slider lies in the 8 pixels below it, and the two lists share the rest, one above the
    // other.
    const int t = w < 480 ? w / 2 : 240;
    tree->setGeometry(0, 0, t, std::max(0, h - 8));
    factor->setGeometry(0, std::max(0, h - 8), t, 8);
    writes->setGeometry(t, 0, w - t, h / 2);
    data->setGeometry(t, h / 2, w - t, h - h / 2);
    monitor_window::resizeEvent(event);
}

// Answers true for the commands handled here, and false leaves the command to others.
bool gpu_monitor::command(int id)
{
    switch (id) {
    case gpu_command::capture:
        open_capture_dialog();
        return true;
    case gpu_command::discard:
        discard();
        return true;
    case gpu_command::show_vram:
    case gpu_command::show_draw_area:
    case gpu_command::show_mask:
        // With no replay GPU yet there is nothing to set; build_tree reads the same check states
        // when it creates one.
        if (replay_) {
            replay_->show_vram = is_checked(gpu_command::show_vram);
            replay_->show_draw_area = is_checked(gpu_command::show_draw_area);
            replay_->show_mask = is_checked(gpu_command::show_mask);
        }
        return true;
    case gpu_command::show_empty_packets:
        // Bit 0 has the opposite sense of the menu item: checked clears it, unchecked sets it. The
        // DMA texts depend on it, so the tree is built again, which also drops the current
        // selection.
        text_flags_ = (text_flags_ & ~1u) | (is_checked(id) ? 0 : 1);
        build_tree();
        return true;
    // Nothing is done at once, as select reads the check state the next time an item is chosen.
    case gpu_command::current_only:
        return true;
    case gpu_command::save_vram:
        save_vram();
        return true;
    default:
        return false;
    }
}

void gpu_monitor::open_capture_dialog()
{
    QFormLayout* form;
    QDialog* dialog = new_form_dialog(this, "Capture", &form);
    auto* edit = new QLineEdit(QString::number(gpu_capture_frame_count), dialog);
    edit->setObjectName("1070");
    form->addRow("Number of frames", edit);
    QDialogButtonBox* buttons = add_ok_cancel(dialog, form);
    // The dialog does not block, so the window is held by a guarded pointer and tested again when
    // OK is pressed.
    QPointer<gpu_monitor> self(this);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [self, dialog, edit] {
        gpu_capture_frame_count = edit->text().trimmed().toUInt();
        dialog->accept();
        if (self)
            self->start_capture(gpu_capture_frame_count);
    });
    // open() returns immediately; the capture starts from the accepted handler above.
    dialog->open();
}

void gpu_monitor::start_capture(uint32_t frames)
{
    // The hook may be unset or give no GPU; the capture is then dropped and the earlier one stays
    // on show.
    gpu_base* gpu = gpu_monitor_hooks.machine_gpu ? gpu_monitor_hooks.machine_gpu() : nullptr;
    if (!gpu)
        return;
    // The old recorder and nodes go first, so that no earlier recorder is still held when a new
    // one is made for the region.
    discard();
    // The PS1 GPU is fed from the R3000's main RAM, whichever processor's
    // debugger asks: its stores are recorded. Without that RAM the capture
    // goes on without them.
    debug_target& ps1 = the_r3000_target.processor ? static_cast<debug_target&>(the_r3000_target) : *dbg->target;
    memory_region* region = ps1.find_region(0);
    if (region && (region->flags & region_flag::main_ram) && ps1.cpu()) {
        ps1.cpu()->set_exec_mode(0);  // every store to RAM goes through the region's handler
        recorder_ = std::make_unique<write_trace>(ps1, *region);
    }
    // Noted before the request, so that capture_finished can clear it even if it is called from
    // inside the request.
    requested_from_ = gpu;
    gpu_request_capture(*gpu, frames, this);
}

// Takes ownership of the list at first, which is later released through gpu_capture_free. Clearing
// requested_from_ tells the destructor that there is no request left to withdraw.
void gpu_monitor::capture_finished(gpu_capture_node* first)
{
    requested_from_ = nullptr;
    debugger_status(*dbg, "Capture finished");
    dbg->target->break_execution();
    // The recorder is unlinked but kept, because fill_writes queries its records for as long as
    // the capture is shown.
    if (recorder_)
        recorder_->unlink();
    gpu_capture_free(capture_list_);
    capture_list_ = first;
    build_tree();
}

// Returns the window to its empty state. The tree and items_ are emptied before the nodes are
// freed, as items_ holds pointers to them. The snapshots go too, which makes show_changes do
// nothing until the next comparison.
void gpu_monitor::discard()
{
    tree->setUpdatesEnabled(false);
    tree->clear();
    tree->setUpdatesEnabled(true);
    items_.clear();
    writes->clear();
    data->clear();
    gpu_capture_free(capture_list_);
    capture_list_ = nullptr;
    recorder_.reset();
    vram_before_.reset();
    vram_after_.reset();
}

// A tree item carries only its index into items_. A missing item, a value that is not a number or
// an index past the end gives null.
const gpu_monitor::capture_item* gpu_monitor::item_of(const QTreeWidgetItem* item) const
{
    if (!item)
        return nullptr;
    bool ok = false;
    const size_t index = item->data(0, Qt::UserRole).toULongLong(&ok);
    return ok && index < items_.size() ? &items_[index] : nullptr;
}

// Each node is first written as text into one reused buffer, and the text is then cut into tree
// items by its marks. Nesting comes from the text alone: parents and last live outside the loop
// over the nodes, so a brace opened by one node can be closed by a later one.
void gpu_monitor::build_tree()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    tree->setUpdatesEnabled(false);
    tree->clear();
    items_.clear();
    // The texts touch only the GPU's scratch count; the replay GPU lends it.
    if (!replay_) {
        replay_ = std::make_unique<gpu_soft>();
        // This GPU belongs to the window alone and must not stay among the machine's devices.
        remove_from_device_list(*replay_);
        replay_->show_vram = is_checked(gpu_command::show_vram);
        replay_->show_draw_area = is_checked(gpu_command::show_draw_area);
        replay_->show_mask = is_checked(gpu_command::show_mask);
        replay_->video = gpu_monitor_hooks.video ? gpu_monitor_hooks.video() : nullptr;
    }
    gpu_base& gpu = *replay_;
    std::vector<char> text(1 << 20);
    std::vector<QTreeWidgetItem*> parents;
    QTreeWidgetItem* last = nullptr;
    int frame = 1;
    // Carried from node to node: the packet and DMA texts receive it, and each single image word
    // takes one off, stopping at 0.
    uint32_t owed = 0;
    for (const gpu_capture_node* node = capture_list_; node; node = node->next) {
        text_sink out(text.data(), text.size());
        const auto* words = reinterpret_cast<const uint32_t*>(node->data);
        switch (node->kind) {
        case capture_kind::snapshot:
            out.add("frame %d{", frame++);
            break;
        case capture_kind::gp1:
            // The top byte selects the table entry, and this limit keeps it at 0x10 or below:
            // 0x11000000 is reported as illegal. An entry without a text function adds nothing.
            if (node->value > 0x10FFFFFF)
                out.add("illegal cmd %08x", node->value);
            else if (const auto text_of = gp1_table[node->value >> 24].text)
                text_of(node->value, out);
            break;
        case capture_kind::packet:
            // The length is in bytes, so dividing by 4 gives the end in words.
            gpu_capture_text(words, words + node->length / 4, out, gpu, owed);
            break;
        case capture_kind::image_word:
            out.add("loadimage_data %08x", node->value);
            if (owed)
                --owed;
            break;
        case capture_kind::dma:
            gpu_dma_text(gpu, out, owed, text_flags_, node->data, node->length);
            break;
        case 5:
            out.add("vblank");
            break;
        case capture_kind::vblank:
            // A vblank closes the running frame and opens the next, so a capture reads "frame 1{
            // ... }frame 2{ ... }". The last node only closes, which avoids an empty frame at the
            // end.
            if (node->next)
                out.add("}frame %d{", frame++);
            else
                out.add("}");
            break;
        default:
            break;
        }

        // Cut into items: "{" opens the item made last, "}" closes it, line
        // feeds part items, and a tag gives the packet's place for the items
        // after it.
        capture_item place{node, 0, 0, 0};
        const char* p = text.data();
        const char* end = out.cursor;
        QByteArray run;
        // Turns the collected characters into an item under the innermost open parent, or at the
        // top level if none is open. An empty run makes no item, so neighbouring marks such as "}"
        // and a line feed leave no blank rows. place is copied into items_, and later tags do not
        // alter items already made.
        auto flush = [&] {
            if (run.isEmpty())
                return;
            auto* item = parents.empty() ? new QTreeWidgetItem(tree) : new QTreeWidgetItem(parents.back());
            item->setText(0, QString::fromLatin1(run));
            item->setData(0, Qt::UserRole, qulonglong(items_.size()));
            items_.push_back(place);
            last = item;
            run.clear();
        };
        while (p < end) {
            const char c = *p;
            if (c == '{') {
                flush();
                // After "frame 1{" the item "frame 1" has just been made by flush and becomes the
                // parent of what follows.
                if (last)
                    parents.push_back(last);
                ++p;
            } else if (c == '}') {
                flush();
                // A closing brace without an open parent is ignored.
                if (!parents.empty())
                    parents.pop_back();
                ++p;
            } else if (c == '\n' || c == '\r') {
                flush();
                ++p;
            } else if (c == '$') {
                // The text before a tag still belongs to the old place, so it is flushed first. A
                // tag takes 28 characters: the '$' and three fields of eight hex digits at 1, 10
                // and 19, each followed by one separator. A tag cut short ends the text of this
                // node.
                flush();
                if (end - p < 28)
                    break;
                auto field = [&](int at) { return uint32_t(std::strtoul(std::string(p + at, 8).c_str(), nullptr, 16)); };
                place.offset = field(1);
                place.address = field(10);
                place.length = field(19);
                p += 28;
            } else {
                run.append(c);
                ++p;
            }
        }
        // The last item of a node need not end in a mark.
        flush();
    }
    tree->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
}

void gpu_monitor::select(QTreeWidgetItem* item)
{
    const capture_item* chosen = item_of(item);
    if (!chosen || !replay_ || !capture_list_)
        return;
    const capture_item* previous = nullptr;
    // The item before the chosen one under the same parent gives the state to compare with. A
    // first child has none, and is then replayed without a comparison.
    if (is_checked(gpu_command::current_only)) {
        QTreeWidgetItem* parent = item->parent();
        const int index = parent ? parent->indexOfChild(item) : tree->indexOfTopLevelItem(item);
        if (index > 0)
            previous = item_of(parent ? parent->child(index - 1) : tree->topLevelItem(index - 1));
    }
    // Old snapshots are dropped first, or the slider could go on comparing two states that no
    // longer belong to the selection.
    vram_before_.reset();
    vram_after_.reset();
    share_display();
    if (previous) {
        // Replaying up to the previous item and then up to the chosen one leaves two snapshots
        // whose difference is the chosen item's own drawing.
        gpu_capture_replay(capture_list_, *replay_, previous->node, previous->offset);
        vram_before_ = replay_->gpu_vram_snapshot();
    }
    gpu_capture_replay(capture_list_, *replay_, chosen->node, chosen->offset);
    if (vram_before_) {
        vram_after_ = replay_->gpu_vram_snapshot();
        gpu_show_vram_changes(vram_after_.get(), *replay_, uint32_t(factor->value()), vram_before_.get());
    }
    hand_back_display();
    char text[1024];
    gpu_texpage_text(*replay_, text, sizeof text);
    std::printf("status: %s\n", text);
    fill_writes(*chosen);
    fill_data(*chosen);
}

// The replay shows its picture where the machine's software GPU shows its
// frames. The video layer is set up by whichever of the two used it last, so
// the replay starts from what the machine's GPU left (and its display
// settings), and hands back what it leaves (see hand_back_display).
gpu_soft* gpu_monitor::shared_display_owner() const
{
    // Gives null unless the machine's GPU is a software one drawing to the same video layer as the
    // replay. In that case there is no display state to copy in either direction.
    gpu_base* live = gpu_monitor_hooks.machine_gpu ? gpu_monitor_hooks.machine_gpu() : nullptr;
    auto* soft = dynamic_cast<gpu_soft*>(live);
    return soft && replay_->video && soft->video == replay_->video ? soft : nullptr;
}

// Must come before the replay draws and be paired with hand_back_display afterwards, as select and
// show_changes both do.
void gpu_monitor::share_display()
{
    if (gpu_soft* live = shared_display_owner()) {
        replay_->remembered = live->remembered;
        replay_->ntsc_width = live->ntsc_width;
        replay_->ntsc_height = live->ntsc_height;
        replay_->ntsc_refresh = live->ntsc_refresh;
        replay_->pal_width = live->pal_width;
        replay_->pal_height = live->pal_height;
        replay_->pal_refresh = live->pal_refresh;
        replay_->bilinear_interpolation = live->bilinear_interpolation;
    }
    replay_->remembered.source_set = false;  // the replay's picture is always drawn
}

void gpu_monitor::hand_back_display()
{
    if (gpu_soft* live = shared_display_owner()) {
        live->remembered = replay_->remembered;
        live->remembered.source_set = false;  // the machine's next frame is drawn whole
    }
}

// Moving the slider shows the two stored snapshots again with the new factor and replays nothing.
// Without a comparison there are no snapshots, and the slider has no effect.
void gpu_monitor::show_changes()
{
    if (!replay_ || !vram_before_ || !vram_after_)
        return;
    share_display();
    gpu_show_vram_changes(vram_after_.get(), *replay_, uint32_t(factor->value()), vram_before_.get());
    hand_back_display();
}

void gpu_monitor::fill_writes(const capture_item& item)
{
    writes->clear();
    // Items without a packet address have length 0 and leave the list empty.
    if (item.length && recorder_) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
            sub->setWindowTitle(QString::asprintf("%08x:%08x  t=%016" PRIx64, item.address, item.length,
                                                  item.node->time));
        // The query takes an inclusive last address: 0x10 bytes at 0x1000 ask for 0x1000 to
        // 0x100F.
        std::vector<write_record> records = recorder_->query(item.address, item.address + item.length - 1);
        // Records with equal times keep the order in which the query gave them.
        std::stable_sort(records.begin(), records.end(),
                         [](const write_record& a, const write_record& b) { return a.time < b.time; });
        for (const write_record& r : records)
            new QTreeWidgetItem(writes, {QString::asprintf("%016" PRIx64, r.time), QString::asprintf("%08x", r.address),
                                         QString::asprintf("%08x", r.size), QString::asprintf("%08x", r.pc)});
    }
    for (int c = 0; c < 4; ++c)
        writes->resizeColumnToContents(c);
}

void gpu_monitor::fill_data(const capture_item& item)
{
    data->clear();
    const gpu_capture_node& node = *item.node;
    // Sixteen bytes go on a row and the last may be shorter: 20 bytes make rows of 16 and 4. An
    // asterisk marks the byte at the item's offset, where its packet begins within the node.
    for (uint32_t row = 0; row < node.length; row += 16) {
        QString line;
        for (uint32_t i = row; i < std::min(node.length, row + 16); ++i)
            line += QString::asprintf("%c%02x", i == item.offset ? '*' : ' ', node.data[i]);
        new QTreeWidgetItem(data, {line});
    }
    data->resizeColumnToContents(0);
}

void gpu_monitor::save_vram()
{
    // Static, so the chosen path is still there the next time the command is used.
    static std::string path;
    if (!debugger_save_path(this, path, "VRAM dump", "bin"))
        return;
    gpu_base* gpu = gpu_monitor_hooks.machine_gpu ? gpu_monitor_hooks.machine_gpu() : nullptr;
    if (!gpu)
        return;
    // The whole area is synced before the snapshot is taken, so that the file holds the current
    // picture.
    gpu->sync_vram(0, 0, 1024, 512);
    std::unique_ptr<uint16_t[]> snapshot = gpu->gpu_vram_snapshot();
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(snapshot.get(), 1, vram_bytes, f) == vram_bytes;
    // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
    // write. A file that could not be opened has already left ok false.
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        QMessageBox::warning(this, "Error", QString("Cannot write %1").arg(path.c_str()));
}

monitor_factory& gpu_monitor_factory()
{
    static monitor_kind<gpu_monitor> factory(5, "GPU", "KELGPU");
    return factory;
}
