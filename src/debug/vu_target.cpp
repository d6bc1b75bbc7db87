/*
 * Presents the two vector units to the debugger, one target object per unit, each usable once its
 * unit pointer is set. Run control and reset go through the same shared state as the R5900 target,
 * while memory and disassembly come from the unit itself. When a debugger frame attaches, it gains
 * a "VU" menu whose one item mirrors a flag held by the unit's VIF, and detaching drops the
 * references to the item and the debugger.
 */
#include "debug/vu_target.h"

#include "cpu/r3000.h"
#include "debug/debugger.h"
#include "debug/debugger_frame.h"
#include "debug/r3000_target.h"
#include "debug/r5900_target.h"
#include "ps2/vif.h"
#include "ps2/vu/vu.h"
#include "ps2/vu/vu_tables.h"

#include <QAction>
#include <QMenu>

vu_target the_vu_targets[2] = {vu_target(0), vu_target(1)};
debugger* vu_debuggers[2] = {nullptr, nullptr};

void vu_target::attach(debugger& d)
{
    auto* frame = dynamic_cast<debugger_frame*>(d.view);
    // A view that isn't a debugger_frame gets no menu.
    if (!frame)
        return;
    QMenu* menu = frame->add_menu("VU");
    break_on_run_item = menu->addAction("Break on run");
    break_on_run_item->setCheckable(true);
    break_on_run_item->setData(command_break_on_run);
    if (auto* v = unit ? dynamic_cast<vif*>(unit->host) : nullptr)
        break_on_run_item->setChecked(v->break_on_run);
    QObject::connect(break_on_run_item, &QAction::triggered, frame,
                     [frame] { frame->on_command(command_break_on_run); });
}

void vu_target::detach()
{
    // With the item cleared, command() still flips the flag but skips the check mark.
    break_on_run_item = nullptr;
    vu_debuggers[unit_index] = nullptr;
}

::cpu* vu_target::cpu()
{
    return unit;
}

const char* vu_target::name() const
{
    return unit ? unit->name() : unit_index ? "vu1" : "vu0";
}

bool vu_target::resume()
{
    // Unit 0 uses run-state slot 2 and unit 1 slot 3; the separate 2 is the running state.
    return set_run_state(int(2 + unit_index), 2, false);
}

bool vu_target::break_execution()
{
    return set_run_state(int(2 + unit_index), 0, true);
}

bool vu_target::is_held()
{
    return debug_run_control.break_flag && *debug_run_control.break_flag;
}

void vu_target::reset()
{
    if (the_r3000_target.processor)
        r3000_reset(*the_r3000_target.processor);
}

void vu_target::focus_changed(bool lost)
{
    if (debug_run_control.focus_changed)
        debug_run_control.focus_changed(lost, 4 + unit_index);
}

void vu_target::disassemble(uint32_t address, const uint32_t* words, char* out)
{
    // An instruction is 64 bits, with the first word as the low half: 0x11111111 and 0x22222222
    // become 0x2222222211111111. The words array must therefore hold at least two entries.
    vu_disassemble(out, address, words[0] | uint64_t(words[1]) << 32);
}

// The unit's whole block, micro then data memory; an address at or past its
// end has no host memory, so nothing reads beyond the block.
bool vu_target::host_pointer(uint32_t address, uint8_t** out, uint32_t* bytes_left)
{
    const memory_window& w = unit->window;
    if (address >= w.ram_limit)
        return false;
    *out = w.ram + address;
    // The count is optional; an address 4 below the limit leaves 4 bytes.
    if (bytes_left)
        *bytes_left = w.ram_limit - address;
    return true;
}

int vu_target::branch_target(uint32_t word, uint32_t address, uint32_t* target)
{
    return vu_branch_target(*unit, word, address, target);
}

const memory_window& vu_target::memory_descriptor()
{
    return unit->window;
}

// "Break on run" flips the VIF's flag and the item's check. The frame passes
// the command on to its monitor windows as well.
bool vu_target::command(int id)
{
    if (id != command_break_on_run || !unit)
        return false;
    auto* v = dynamic_cast<vif*>(unit->host);
    if (!v)
        return false;
    bool on = !v->break_on_run;
    v->break_on_run = on;
    // A click has already toggled the item, so this sets it from the flag, which is what counts.
    // setChecked() doesn't emit triggered, so the command isn't run again.
    if (break_on_run_item)
        break_on_run_item->setChecked(on);
    return false;
}

debugger* open_vu_debugger(uint32_t unit)
{
    // Checked before the number indexes the two-element arrays.
    if (unit > 1)
        return nullptr;
    if (!vu_debuggers[unit] && the_vu_targets[unit].unit) {
        vu_debuggers[unit] = new debugger(the_vu_targets[unit]);
        if (make_debugger_frame)
            make_debugger_frame(*vu_debuggers[unit]);
    }
    return vu_debuggers[unit];
}
