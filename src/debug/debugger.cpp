/*
 * Carries out the run-control commands on the target and turns each stop into a status text and
 * refreshed windows. Commands set flags that debugger_on_stop reads later: forced_break explains a
 * requested stop, and status_shown tells whether the stop already has a text. The view may be
 * null, in which case texts are merely stored.
 */
#include "debug/debugger.h"

#include "cpu/cpu.h"
#include "debug/breakpoint.h"
#include "debug/debug_target.h"

#include <cstdarg>
#include <cstdio>

run_control debug_run_control;

uint32_t debug_target::continuation_pc()
{
    return cpu()->get_pc();
}

debugger::debugger(debug_target& t) : target(&t) {}

debugger::~debugger()
{
    // Breakpoints go first, so the processor does not resume into one that belongs to a dying
    // debugger. The target is detached last because both earlier steps use it.
    remove_all_breakpoints(*this);
    // A processor held for this debugger would have nothing left to let it go.
    if (target->is_held())
        target->resume();
    target->detach();
}

void debugger::run()
{
    if (!target->is_held())
        return;
    target->resume();
    debugger_status_text(*this, "Running...");
    // Showing the text sets this flag, so it is cleared afterwards; otherwise the next unexplained
    // stop would keep "Running...".
    status_shown = false;
}

void debugger::break_command()
{
    if (target->is_held())
        return;
    // Set before the request, so the flag is in place when the stop is reported.
    forced_break = true;
    target->break_execution();
}

void debugger::step(bool into)
{
    if (target->is_held())
        single_step(*this, into);
}

void debugger::run_to_cursor()
{
    if (!target->is_held())
        return;
    uint32_t cursor = view ? view->cursor_address() : 0;
    if (!cursor)
        return;
    add_exec_breakpoint(*this, cursor, nullptr, nullptr, nullptr, breakpoint_flag::temporary);
    target->resume();
    debugger_status_text(*this, "Running to cursor");
    status_shown = false;
}

void debugger::set_next()
{
    if (!target->is_held())
        return;
    // A window without a cursor answers 0, which is no place to go.
    uint32_t cursor = view ? view->cursor_address() : 0;
    if (!cursor)
        return;
    cpu& c = *target->cpu();
    uint32_t mask = target->memory_descriptor().addr_mask;
    // Address bits outside the mask come from the current pc. With mask 0x1FFFFFFF, pc 0x80010000
    // and cursor 0x00012340 give 0x80012340.
    c.set_pc((c.get_pc() & ~mask) | (cursor & mask));
    refresh_monitors(*this);
}

void debugger::reset()
{
    target->reset();
    debugger_on_stop(*this);
}

void debugger_on_stop(debugger& d)
{
    if (d.forced_break) {
        d.forced_break = false;
        debugger_status_text(d, "Forced break");
    } else {
        check_exec_breakpoints(d);
    }
    // If the processor is not held after the checks, the windows are left alone.
    if (!d.target->is_held())
        return;
    if (!d.status_shown)
        debugger_status_text(d, "Illegal instruction");
    if (d.view)
        d.view->follow_pc();
    if (d.view)
        d.view->refresh_monitors();
    d.target->refresh();
}

void debugger_status_text(debugger& d, const std::string& text)
{
    std::string cut = text.size() > 1023 ? text.substr(0, 1023) : text;
    // While deferral lasts, a newer text replaces the waiting one, so just the last is shown.
    if (d.status_deferral) {
        d.pending_status = cut;
        d.has_pending_status = true;
        return;
    }
    d.status = cut;
    if (d.view)
        d.view->show_status(cut);
    d.status_shown = true;
}

void debugger_status(debugger& d, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    debugger_status_text(d, text);
}

void end_status_deferral(debugger& d)
{
    // Each call must match an earlier increment: nested deferrals show nothing until the count
    // reaches 0, and a count below 0 would keep deferring.
    if (--d.status_deferral || !d.has_pending_status)
        return;
    d.has_pending_status = false;
    std::string text;
    text.swap(d.pending_status);
    debugger_status_text(d, text);
}

void refresh_monitors(debugger& d)
{
    if (d.view)
        d.view->refresh_monitors();
    d.target->refresh();
}
