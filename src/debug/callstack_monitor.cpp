/*
 * Lists up to 16 return addresses that the target reports, as hexadecimal text in one column. A
 * double click parses the row's text back into a number and passes it to each monitor window of
 * the debugger's frame.
 */
#include "debug/list_monitor.h"

#include "debug/debug_target.h"
#include "debug/debugger.h"
#include "debug/debugger_frame.h"

#include <QTreeWidget>

namespace {

// The return addresses of the held processor; a double click shows one in
// every disassembly window.
class callstack_monitor : public list_monitor {
public:
    explicit callstack_monitor(debugger& d) : list_monitor(d, {"Address"}, {1.0})
    {
        refresh();
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { show_selected(); });
    }

    void refresh() override
    {
        uint32_t entries[16];
        int n = dbg->target->call_stack(entries, 16);
        list->clear();
        for (int i = 0; i < n; i++)
            new QTreeWidgetItem(list, QStringList{QString::asprintf("%08x", entries[i])});
    }

    void show_selected()
    {
        QTreeWidgetItem* item = list->currentItem();
        // Without a current row the address is 0.
        uint32_t address = item ? item->text(0).left(128).toUInt(nullptr, 16) : 0;
        // When the view is not a debugger_frame the cast gives null and nothing is shown.
        if (auto* frame = dynamic_cast<debugger_frame*>(dbg->view))
            for (monitor_window* w : frame->monitors())
                w->show_address(address);
    }
};

} // namespace

monitor_factory& callstack_monitor_factory()
{
    static monitor_kind<callstack_monitor> factory(2, "Call stack", "CALLSTACK");
    return factory;
}
