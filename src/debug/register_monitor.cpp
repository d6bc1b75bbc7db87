/*
 * Lists the processor's registers in two columns and lets the user change one. Rows are made once
 * in the constructor; a refresh rewrites only the value column, formatting each value by the type
 * word the processor reports. Editing starts from the context menu, goes through command() to a
 * dialog, and ends with another refresh. The row number serves as the register index throughout,
 * so the rows must stay in register order.
 */
#include "debug/register_monitor.h"

#include "cpu/cpu.h"
#include "debug/code_dialogs.h"
#include "debug/debug_target.h"
#include "debug/debugger.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cinttypes>

monitor_factory& register_monitor_factory()
{
    static monitor_kind<register_monitor> factory(4, "Registers", "KELREG");
    return factory;
}

QString register_value_text(cpu& c, int i)
{
    uint32_t type = c.register_type(i);
    uint32_t size = type & 3;
    QString out;
    // The top two bits choose the format: 0 integer, 1 floating point, 2 a vector shown in hex, 3
    // a vector of floats. For the first two, the low two bits give the width, 0 for 32 bits and 1
    // for 64; other widths give empty text. So 0x40000001 is a double.
    switch (type >> 30) {
    case 0:
        if (size == 0) {
            uint32_t v;
            c.get_register(i, &v);
            return QString::asprintf("%08x", v);
        }
        if (size == 1) {
            uint64_t v;
            c.get_register(i, &v);
            return QString::asprintf("%016" PRIx64, v);
        }
        return out;
    case 1:
        if (size == 0) {
            float v;
            c.get_register(i, &v);
            return QString::asprintf("%f", double(v));
        }
        if (size == 1) {
            double v;
            c.get_register(i, &v);
            return QString::asprintf("%f", v);
        }
        return out;
    case 2: {
        // The low byte counts elements and the next one is their size in bytes: 0x80000208 is
        // eight 2-byte elements, each shown as four hex digits.
        uint32_t n = type & 0xFF, element = (type >> 8) & 0xFF;
        const auto* p = static_cast<const uint8_t*>(c.register_pointer(i));
        if (!p || (element != 2 && element != 4))
            return out;
        for (uint32_t k = 0; k < n; k++) {
            if (element == 2)
                out += QString::asprintf("%04x ", load16(p + 2 * k));
            else
                out += QString::asprintf("%08x ", load32(p + 4 * k));
        }
        return out;
    }
    default: {
        uint32_t n = type & 0xFF;
        const auto* p = static_cast<const uint8_t*>(c.register_pointer(i));
        if (!p)
            return out;
        for (uint32_t k = 0; k < n; k++) {
            float f;
            // Copied bytewise because a byte pointer guarantees no alignment for a float.
            std::memcpy(&f, p + 4 * k, 4);
            out += QString::asprintf("%f ", double(f));
        }
        return out;
    }
    }
}

register_monitor::register_monitor(debugger& d) : list_monitor(d, {"Register", "Value"}, {0.5, 0.5})
{
    cpu& c = *d.target->cpu();
    for (int i = 0; i < c.register_count(); i++)
        new QTreeWidgetItem(list, QStringList{c.register_name(i), QString()});
    // The rows must exist by now, since refresh() only fills in existing ones.
    refresh();
    connect(list, &QTreeWidget::customContextMenuRequested, this, [this] {
        QMenu menu("Register", this);
        QAction* edit = menu.addAction("Edit");
        // exec() waits for the menu to close and returns null if nothing was chosen.
        if (menu.exec(QCursor::pos()) == edit)
            command(41003);
    });
}

void register_monitor::refresh()
{
    cpu& c = *dbg->target->cpu();
    // Bounded by both counts, so neither a missing row nor a missing register is touched.
    for (int i = 0; i < list->topLevelItemCount() && i < c.register_count(); i++)
        list->topLevelItem(i)->setText(1, register_value_text(c, i));
}

bool register_monitor::command(int id)
{
    if (id != 41003)
        return false;
    QTreeWidgetItem* item = list->currentItem();
    // With no row selected nothing opens, but the command still counts as handled.
    if (item)
        edit_register(list->indexOfTopLevelItem(item));
    return true;
}

QDialog* register_monitor::edit_register(int index)
{
    cpu& c = *dbg->target->cpu();
    auto* dialog = new QDialog(this);
    // The dialog deletes itself when closed, so the returned pointer is good only until then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString("Edit register %1").arg(c.register_name(index)));
    auto* layout = new QVBoxLayout(dialog);
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName("1000");
    edit->setMaxLength(1024);
    uint32_t v;
    c.get_register(index, &v);
    edit->setText(QString::asprintf("0x%08x", v));
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, edit, index] {
        uint32_t value;
        // If the text can't be read as a value, the register is left alone and the dialog stays
        // open for another try.
        if (!read_expression_field(*dbg, dialog, "Value", edit->text().toStdString(), &value))
            return;
        dbg->target->cpu()->set_register(index, value);
        dialog->accept();
        refresh();
    });
    // open() returns at once; the register is set later, from the accepted handler.
    dialog->open();
    return dialog;
}
