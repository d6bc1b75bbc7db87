/*
 * Keeps the kinds of monitor window in one linked list ordered by position, threaded through the
 * factories themselves. A factory links itself in when constructed and out when destroyed, and
 * asking for the first one makes sure that all seven exist.
 */
#include "debug/monitor_window.h"

#include "log/fixed_font.h"

#include <QFont>

namespace {

// Initialised to a constant, so it is null before a static constructor can link into it.
monitor_factory* factories = nullptr;

} // namespace

monitor_factory::monitor_factory(int p, const char* n, const char* c) : position(p), name(n), class_name(c)
{
    // Sorted by position: static constructors run in no fixed order across files.
    monitor_factory** at = &factories;
    // With 1 and 4 linked, position 2 stops at the link to 4 and goes between them.
    while (*at && (*at)->position < position)
        at = &(*at)->next;
    next = *at;
    *at = this;
}

monitor_factory::~monitor_factory()
{
    for (monitor_factory** at = &factories; *at; at = &(*at)->next)
        if (*at == this) {
            *at = next;
            break;
        }
}

monitor_factory& disasm_monitor_factory();
monitor_factory& memory_monitor_factory();
monitor_factory& callstack_monitor_factory();
monitor_factory& breakpoint_monitor_factory();
monitor_factory& register_monitor_factory();
monitor_factory& gpu_monitor_factory();
monitor_factory& cdrom_monitor_factory();

monitor_factory* first_monitor_factory()
{
    // Every kind there is; each one takes its place by its position.
    static const bool made = [] {
        disasm_monitor_factory();
        memory_monitor_factory();
        callstack_monitor_factory();
        breakpoint_monitor_factory();
        register_monitor_factory();
        gpu_monitor_factory();
        cdrom_monitor_factory();
        return true;
    }();
    (void)made;
    return factories;
}

const QFont& debugger_font()
{
    return fixed_font();
}
