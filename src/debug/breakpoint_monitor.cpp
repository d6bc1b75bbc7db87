/*
 * Lists the debugger's breakpoints and edits them through two dialogs. Keys, menu items and double
 * clicks all become a number for command, which acts on it and refreshes the rows. Rows and open
 * dialogs keep a breakpoint's serial instead of its pointer, since it can be deleted while they
 * exist. The dialogs do not block: their changes are made in the handler of the OK button, which
 * replaces an edited breakpoint by a new one and then calls done so that the list can follow.
 */
#include "debug/breakpoint_monitor.h"

#include "debug/breakpoint.h"
#include "debug/code_dialogs.h"
#include "debug/debug_target.h"
#include "debug/debugger.h"
#include "debug/dma_breakpoints.h"
#include "debug/expression.h"
#include "debug/mem_breakpoint.h"
#include "win/file_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTreeWidget>

namespace {

constexpr int command_add = 41035;
constexpr int command_remove = 41036;
constexpr int command_edit = 41038;
// The target's kinds are numbered from here, so kind 2 is 40962. Only 75 fit below command_add; a
// number that equals a fixed command would run that command instead.
constexpr int first_target_kind = 40960;

// The id becomes the object name, under which the field can be looked up among the dialog's
// children.
QLineEdit* field(QWidget* parent, QFormLayout* form, const char* label, const char* id, int length = 1023)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(id);
    edit->setMaxLength(length);
    form->addRow(label, edit);
    return edit;
}

} // namespace

monitor_factory& breakpoint_monitor_factory()
{
    static monitor_kind<breakpoint_monitor> factory(3, "Breakpoints", "KELBRKPT");
    return factory;
}

breakpoint_monitor::breakpoint_monitor(debugger& d)
    : list_monitor(d, {"Address", "Type", "Condition", "Count"}, {0.3, 0.2, 0.3, 0.2})
{
    context_menu = new QMenu("Breakpoint", this);
    // The text behind the tab only displays the key; the key press itself is handled in
    // eventFilter.
    for (auto [text, id] : {std::pair{"Add\tIns", command_add}, {"Remove\tDel", command_remove}, {"Edit", command_edit}})
        context_menu->addAction(text)->setData(id);
    for (int i = 0; i < d.target->breakpoint_kind_count(); i++)
        context_menu->addAction(d.target->breakpoint_kind_name(i))->setData(first_target_kind + i);
    connect(list, &QTreeWidget::customContextMenuRequested, this, [this] {
        // exec returns null when the menu is closed without a choice.
        if (QAction* a = context_menu->exec(QCursor::pos()))
            command(a->data().toInt());
    });
    connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { command(command_edit); });
    list->installEventFilter(this);
    refresh();
}

bool breakpoint_monitor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true keeps the tree from handling the key as well.
        if (key == Qt::Key_Insert || key == Qt::Key_Delete) {
            command(key == Qt::Key_Insert ? command_add : command_remove);
            return true;
        }
    }
    return list_monitor::eventFilter(watched, event);
}

void breakpoint_monitor::refresh()
{
    // Clearing also drops the current row, so selected returns null until a row is current again.
    list->clear();
    // The last column reads counter:count; 2:3 means that two occurrences were counted and the
    // next one is a hit.
    for (breakpoint* b = dbg->breakpoints; b; b = b->next) {
        auto* item = new QTreeWidgetItem(list, QStringList{QString::fromStdString(b->describe()), b->kind(),
                                                           QString::fromStdString(b->condition),
                                                           QString::asprintf("%d:%d", b->hit_counter, b->count)});
        // Rows name their breakpoint by serial: temporary ones go between refreshes.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(b->serial));
    }
}

breakpoint* breakpoint_monitor::selected() const
{
    QTreeWidgetItem* item = list->currentItem();
    return item ? find_breakpoint_serial(*dbg, item->data(0, Qt::UserRole).toULongLong()) : nullptr;
}

void breakpoint_monitor::edit(breakpoint* b)
{
    // The target gets the first chance to edit the breakpoint; the common dialog opens only when
    // it declines by returning false.
    if (dbg->target->edit_breakpoint(this, *dbg, *b))
        return;
    show_breakpoint_dialog(*dbg, this, b, [this] { refresh(); });
}

bool breakpoint_monitor::command(int id)
{
    switch (id) {
    // The refresh after the switch runs while this dialog is still open, so the dialog needs its
    // own for the time after OK.
    case command_add: show_breakpoint_dialog(*dbg, this, nullptr, [this] { refresh(); }); break;
    // Without a current row this passes null, which remove_breakpoint ignores.
    case command_remove: remove_breakpoint(selected(), *dbg); break;
    case command_edit:
        if (breakpoint* b = selected())
            edit(b);
        break;
    default:
        // Numbers outside the target's kinds are reported as not handled, and the list is not
        // refreshed.
        if (id >= first_target_kind && id < first_target_kind + dbg->target->breakpoint_kind_count()) {
            dbg->target->new_breakpoint(this, *dbg, id - first_target_kind);
            break;
        }
        return false;
    }
    refresh();
    return true;
}

QDialog* show_breakpoint_dialog(debugger& d, QWidget* owner, breakpoint* b, std::function<void()> done)
{
    QFormLayout* form;
    QDialog* dialog = new_form_dialog(owner, "Breakpoint", &form);
    QLineEdit* address = field(dialog, form, "Address", "1056");
    QLineEdit* size = field(dialog, form, "Size", "1061");
    QLineEdit* condition = field(dialog, form, "Condition", "1062", 2048);
    QLineEdit* count = field(dialog, form, "Count", "1000");
    auto* execute = new QRadioButton("Execute", dialog);
    auto* memory = new QRadioButton("Memory", dialog);
    auto* read = new QCheckBox("Read", dialog);
    auto* write = new QCheckBox("Write", dialog);
    execute->setObjectName("1057");
    memory->setObjectName("1058");
    read->setObjectName("1059");
    write->setObjectName("1060");
    for (QWidget* w : {static_cast<QWidget*>(execute), static_cast<QWidget*>(memory), static_cast<QWidget*>(read),
                       static_cast<QWidget*>(write)})
        form->addRow(w);
    // Captured by copy, because the handlers run after this function has returned.
    auto enable = [=](bool on) {
        read->setEnabled(on);
        write->setEnabled(on);
        size->setEnabled(on);
    };
    // clicked is sent for the user's clicks but not for setChecked, which is why enable is also
    // called by hand below.
    QObject::connect(execute, &QRadioButton::clicked, dialog, [=] { enable(false); });
    QObject::connect(memory, &QRadioButton::clicked, dialog, [=] { enable(true); });
    execute->setChecked(true);
    enable(false);
    read->setChecked(true);
    write->setChecked(true);
    size->setText("1");
    // 0 means a new breakpoint, as serials start at 1. The handler looks the serial up again, so a
    // breakpoint deleted while the dialog is open does no harm.
    uint64_t editing = 0;
    if (b) {
        editing = b->serial;
        // The kind has to be compared before the cast, since the address is a member of the
        // derived classes.
        if (b->kind() == kind_execute) {
            address->setText(QString::asprintf("0x%08x", static_cast<exec_breakpoint*>(b)->address));
        } else if (b->kind() == kind_memory) {
            auto* m = static_cast<mem_breakpoint*>(b);
            memory->setChecked(true);
            enable(true);
            address->setText(QString::asprintf("0x%08x", m->address));
            size->setText(QString::asprintf("0x%08x", m->length));
            read->setChecked(m->mode & 1);
            write->setChecked(m->mode & 2);
        }
        condition->setText(QString::fromStdString(b->condition));
        if (b->count)
            count->setText(QString::number(b->count));
    }
    QDialogButtonBox* buttons = add_ok_cancel(dialog, form);
    // A pointer, because capturing the reference d by copy would copy the debugger itself.
    debugger* dbg = &d;
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [=] {
        uint32_t a, n = 0, c;
        // All fields are read before anything is removed, so one that fails leaves the old
        // breakpoint and the dialog as they are. The size is evaluated for memory breakpoints
        // only.
        if (!read_expression_field(*dbg, dialog, "Address", address->text().toStdString(), &a) ||
            (memory->isChecked() && !read_expression_field(*dbg, dialog, "Size", size->text().toStdString(), &n)) ||
            !read_expression_field(*dbg, dialog, "Count", count->text().toStdString(), &c))
            return;
        // An edit replaces the breakpoint; its counter starts again.
        if (editing)
            remove_breakpoint(find_breakpoint_serial(*dbg, editing), *dbg);
        // Stays null when Memory is chosen with neither Read nor Write, hence the test further
        // down.
        breakpoint* made = nullptr;
        if (execute->isChecked()) {
            made = add_exec_breakpoint(*dbg, a, nullptr, nullptr, nullptr, 0);
        } else {
            // Bit 0 is read and bit 1 is write, so both boxes give 3. A size of 0 is taken as 1.
            uint32_t mode = (read->isChecked() ? 1 : 0) | (write->isChecked() ? 2 : 0);
            if (mode)
                made = add_mem_breakpoint(*dbg, mode, a, n ? n : 1);
        }
        if (made) {
            if (!condition->text().isEmpty())
                set_breakpoint_condition(*made, condition->text().toStdString().c_str());
            made->count = int(c);
        }
        dialog->accept();
        if (done)
            done();
    });
    center_dialog(dialog);
    // open returns at once, and the caller gets a dialog that is still showing.
    dialog->open();
    return dialog;
}

QDialog* show_dma_breakpoint_dialog(debugger& d, QWidget* owner, breakpoint* b, std::function<void()> done)
{
    QFormLayout* form;
    QDialog* dialog = new_form_dialog(owner, "DMA breakpoint", &form);
    auto* type = new QComboBox(dialog);
    type->setObjectName("1066");
    // The position in this list is used as the channel number, both to select the entry and to
    // make the breakpoint, so the names must stay in channel order.
    for (const char* name : dma_channel_names)
        type->addItem(name);
    form->addRow("Type", type);
    auto* range = new QCheckBox("Address range", dialog);
    range->setObjectName("1128");
    form->addRow(range);
    QLineEdit* address = field(dialog, form, "Address", "1126");
    QLineEdit* size = field(dialog, form, "Size", "1127");
    QLineEdit* condition = field(dialog, form, "Condition", "1130", 2048);
    QLineEdit* count = field(dialog, form, "Count", "1132");
    auto enable = [=] {
        address->setEnabled(range->isChecked());
        size->setEnabled(range->isChecked());
    };
    QObject::connect(range, &QCheckBox::clicked, dialog, enable);
    uint64_t editing = 0;
    address->setText("0");
    size->setText("0");
    // A breakpoint of another kind is treated like null: the fields keep their defaults and OK
    // adds a new one.
    if (b && b->kind() == kind_dma) {
        auto* dma = static_cast<dma_breakpoint*>(b);
        editing = b->serial;
        type->setCurrentIndex(int(dma->channel));
        // Address 0 with no_range is what the OK handler makes when the range box is off, so that
        // pair leaves the box unticked.
        if (dma->address || dma->size != dma_breakpoint::no_range) {
            range->setChecked(true);
            address->setText(QString::asprintf("0x%08x", dma->address));
            size->setText(QString::asprintf("0x%08x", dma->size));
        }
        condition->setText(QString::fromStdString(b->condition));
        if (b->count)
            count->setText(QString::number(b->count));
    }
    // Called after the fields are filled, because it reads the state of the range box.
    enable();
    QDialogButtonBox* buttons = add_ok_cancel(dialog, form);
    debugger* dbg = &d;
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [=] {
        uint32_t a = 0, n = dma_breakpoint::no_range, c;
        if (range->isChecked() &&
            (!read_expression_field(*dbg, dialog, "Address", address->text().toStdString(), &a) ||
             !read_expression_field(*dbg, dialog, "Size", size->text().toStdString(), &n)))
            return;
        if (!read_expression_field(*dbg, dialog, "Count", count->text().toStdString(), &c))
            return;
        // Reached only when each needed field could be read; otherwise the edited breakpoint
        // stays.
        if (editing)
            remove_breakpoint(find_breakpoint_serial(*dbg, editing), *dbg);
        // Made directly, so it joins the list only through link_breakpoint below, by which time
        // its condition and count are set.
        auto* made = new dma_breakpoint(*dbg, a, uint32_t(type->currentIndex()), n);
        if (!condition->text().isEmpty())
            set_breakpoint_condition(*made, condition->text().toStdString().c_str());
        made->count = int(c);
        link_breakpoint(*made, *dbg);
        dialog->accept();
        if (done)
            done();
    });
    center_dialog(dialog);
    dialog->open();
    return dialog;
}
