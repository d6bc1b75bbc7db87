/*
 * Connects the debugger to the R5900, with most queries passed straight to the processor object.
 * Run control goes through set_run_state, which the VU targets share, and held state comes from
 * the one break flag common to these targets. Reset acts on the R3000, and a refresh here also
 * updates the VU0 debugger's windows.
 */
#include "debug/r5900_target.h"

#include "cpu/opcode_table.h"
#include "cpu/r3000.h"
#include "debug/debugger.h"
#include "debug/debugger_frame.h"
#include "debug/r3000_target.h"
#include "debug/vu_target.h"
#include "ps2/r5900.h"

#include <cstring>

r5900_target the_r5900_target;
debugger* r5900_debugger = nullptr;

namespace {
constexpr int r5900_index = 1;
constexpr uint32_t r5900_focus_bit = 3;
} // namespace

// The index picks a slot in run_state: 1 for the R5900, 2 and 3 for the VUs, while the R3000
// target writes slot 0 itself. While the emulation isn't running nothing is changed, so the caller
// can tell from false that the request had no effect.
bool set_run_state(int processor, int state, bool raise_break)
{
    const run_control& rc = debug_run_control;
    if (!rc.emulation_running || !*rc.emulation_running)
        return false;
    rc.run_state[processor] = state;
    if (raise_break)
        *rc.break_flag = true;
    return true;
}

void r5900_target::detach()
{
    r5900_debugger = nullptr;
}

::cpu* r5900_target::cpu()
{
    return processor;
}

bool r5900_target::resume()
{
    return set_run_state(r5900_index, 2, false);
}

bool r5900_target::break_execution()
{
    return set_run_state(r5900_index, 0, true);
}

bool r5900_target::is_held()
{
    return debug_run_control.break_flag && *debug_run_control.break_flag;
}

void r5900_target::reset()
{
    // Does nothing until the R3000 target has its processor.
    if (the_r3000_target.processor)
        r3000_reset(*the_r3000_target.processor);
}

void r5900_target::focus_changed(bool lost)
{
    if (debug_run_control.focus_changed)
        debug_run_control.focus_changed(lost, r5900_focus_bit);
}

void r5900_target::disassemble(uint32_t address, const uint32_t* words, char* out)
{
    if (words[0] == 0) {
        std::strcpy(out, "nop");
        return;
    }
    const opcode_entry* e = opcode_lookup(words[0], r5900_opcode_tables);
    // Both an unmatched word and an entry without a template come out as "illegal".
    r5900_disassemble(e && e->template_text ? e->template_text : "illegal", words[0], *processor, address, out);
}

bool r5900_target::host_pointer(uint32_t address, uint8_t** out, uint32_t* bytes_left)
{
    return cpu_host_pointer(*processor, address, out, bytes_left);
}

int r5900_target::branch_target(uint32_t word, uint32_t address, uint32_t* target)
{
    return r5900_branch_target(*processor, address, word, target);
}

const memory_window& r5900_target::memory_descriptor()
{
    return processor->window;
}

memory_region* r5900_target::find_region(uint32_t address)
{
    return cpu_find_region(*processor, address);
}

void r5900_target::refresh()
{
    // A VU0 debugger without a view has no windows to refresh.
    if (vu_debuggers[0] && vu_debuggers[0]->view)
        refresh_monitors(*vu_debuggers[0]);
}

int r5900_target::call_stack(uint32_t* out, int capacity)
{
    return held_call_stack(*processor, is_held(), out, capacity);
}

debugger* open_r5900_debugger()
{
    // Without a processor this returns null and makes nothing, so a later call can still succeed.
    if (!r5900_debugger && the_r5900_target.processor) {
        r5900_debugger = new debugger(the_r5900_target);
        if (make_debugger_frame)
            make_debugger_frame(*r5900_debugger);
    }
    return r5900_debugger;
}
