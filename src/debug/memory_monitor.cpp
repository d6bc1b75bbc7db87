/*
 * Shows the processor's memory in a hex editor that fills the window. The editor pulls bytes
 * through the nested source, which forwards reads and writes to the debugger target's processor,
 * so nothing is cached here. Keys sent to the window are handed on to the editor, and cursor moves
 * come back through the source to retitle the enclosing window.
 */
#include "debug/memory_monitor.h"

#include "cpu/cpu.h"
#include "debug/debug_target.h"
#include "debug/debugger.h"
#include "debug/hexedit.h"

#include <QCoreApplication>
#include <QKeyEvent>

monitor_factory& memory_monitor_factory()
{
    static monitor_kind<memory_monitor> factory(1, "Memory", "KELMEM");
    return factory;
}

memory_monitor::memory_monitor(debugger& d) : monitor_window(d)
{
    edit = new hexedit(this, &data);
    // Focus given to the window lands on the editor; keys that still reach the window are
    // forwarded by keyPressEvent.
    setFocusProxy(edit);
    resize(320, 240);
}

void memory_monitor::refresh()
{
    edit->refresh();
}

void memory_monitor::go_to(uint32_t address)
{
    edit->go_to(address);
}

void memory_monitor::resizeEvent(QResizeEvent*)
{
    edit->resize(size());
}

void memory_monitor::keyPressEvent(QKeyEvent* event)
{
    QCoreApplication::sendEvent(edit, event);
}

uint32_t memory_monitor::source::address_mask()
{
    return monitor.dbg->target->memory_descriptor().addr_mask;
}

bool memory_monitor::source::readable(uint32_t address)
{
    uint8_t* p;
    // Only whether the lookup succeeds matters; the pointer is dropped.
    return monitor.dbg->target->host_pointer(address, &p, nullptr);
}

uint32_t memory_monitor::source::read32(uint32_t address)
{
    return monitor.dbg->target->cpu()->read32(address);
}

uint16_t memory_monitor::source::read16(uint32_t address)
{
    return monitor.dbg->target->cpu()->read16(address);
}

uint8_t memory_monitor::source::read8(uint32_t address)
{
    return monitor.dbg->target->cpu()->read8(address);
}

void memory_monitor::source::written(uint32_t address, uint32_t size)
{
    cpu& c = *monitor.dbg->target->cpu();
    // Both ends use the masked address, so a 4-byte write at masked 0x1000 passes 0x1000 and
    // 0x1004.
    invalidate_code_range(c, address & c.window.addr_mask, (address & c.window.addr_mask) + size);
}

void memory_monitor::source::write32(uint32_t address, uint32_t value)
{
    // The value is stored first, so code compiled after the invalidation sees the new bytes.
    monitor.dbg->target->cpu()->write32(address, value);
    written(address, 4);
}

void memory_monitor::source::write16(uint32_t address, uint16_t value)
{
    monitor.dbg->target->cpu()->write16(address, value);
    written(address, 2);
}

void memory_monitor::source::write8(uint32_t address, uint8_t value)
{
    monitor.dbg->target->cpu()->write8(address, value);
    written(address, 1);
}

void memory_monitor::source::cursor_moved(uint32_t address)
{
    if (QWidget* sub = monitor.parentWidget())
        sub->setWindowTitle(QString::asprintf("%s - $%08x", "Memory", address));
}
