/*
 * Lets the debugger drive and inspect the R3000. Running and stopping only write the shared
 * run-control words, while memory, region and register queries go to the processor object, which
 * must be set before they are used. It also carries out the guest's printf on the host's standard
 * output, works out where branches lead and opens breakpoint dialogs. The call stack helper and
 * the processor pointer kept here are used by other targets too.
 */
#include "debug/r3000_target.h"

#include "cpu/call_stack.h"
#include "cpu/mips_disassembler.h"
#include "cpu/opcode_table.h"
#include "cpu/r3000.h"
#include "debug/breakpoint.h"
#include "debug/breakpoint_monitor.h"
#include "debug/debugger.h"
#include "debug/debugger_frame.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

r3000_target the_r3000_target;
debugger* r3000_debugger = nullptr;

namespace {

// This processor's slot in the shared run_state array.
constexpr int r3000_index = 0;

// The guest's zero-terminated text at an address, never read past the end
// of the buffer that holds it.
void print_guest_string(const cpu& c, uint32_t address)
{
    uint8_t* p;
    uint32_t left;
    if (!cpu_host_pointer(c, address, &p, &left)) {
        std::fputs("<illegal address>", stdout);
        return;
    }
    const void* end = std::memchr(p, 0, left);
    // Without a terminator in the buffer, the text is cut at the buffer's end.
    size_t n = end ? size_t(static_cast<const uint8_t*>(end) - p) : left;
    std::fwrite(p, 1, n, stdout);
}

// The guest's printf: the format at a0, one argument register per conversion
// from a1 on.
void guest_printf(cpu& c)
{
    uint32_t format_address;
    // Register 4 is a0 in the MIPS calling convention, and 5 is a1.
    c.get_register(4, &format_address);
    uint8_t* p;
    uint32_t left;
    if (!cpu_host_pointer(c, format_address, &p, &left))
        return;
    const char* s = reinterpret_cast<const char*>(p);
    const char* end = s + left;
    int next_register = 5;
    // Each call consumes one register, starting at a1. Once register 31 has been used the result
    // is 0, so a format with too many conversions can't index past the register file.
    auto argument = [&] {
        uint32_t v = 0;
        if (next_register < 32)
            c.get_register(next_register, &v);
        next_register++;
        return v;
    };
    while (s < end && *s) {
        char ch = *s++;
        if (ch != '%') {
            std::fputc(ch, stdout);
            continue;
        }
        // A lone '%' at the end of the format prints nothing.
        if (s >= end || !*s)
            break;
        char conversion = *s;
        // Flags and width are skipped up to the 'x', and the value is printed as eight digits. For
        // "%08x", s moves from the '0' to the 'x', which the case below then steps over.
        if (conversion == '#' || conversion == '0') {
            while (s < end && *s && *s != 'x')
                s++;
            if (s >= end || !*s)
                break;
            conversion = 'x';
        }
        switch (conversion) {
        case 'x':
            std::printf("%08x", argument());
            s++;
            break;
        case 'd':
            std::printf("%d", int32_t(argument()));
            s++;
            break;
        case 'l':
            // Steps over the 'l' and, below, over the letter after it; anything but 'x' prints as
            // signed decimal.
            s++;
            if (s < end && *s == 'x')
                std::printf("%lx", static_cast<unsigned long>(argument()));
            else
                std::printf("%ld", static_cast<long>(int32_t(argument())));
            if (s < end && *s)
                s++;
            break;
        case 's':
            print_guest_string(c, argument());
            s++;
            break;
        default:
            // The '%' goes; scanning goes on at the character after it.
            break;
        }
    }
    std::fflush(stdout);
}

} // namespace

void r3000_target::detach()
{
    r3000_debugger = nullptr;
}

::cpu* r3000_target::cpu()
{
    return processor;
}

bool r3000_target::resume()
{
    const run_control& rc = debug_run_control;
    // The pointer is null until the program supplies its run control, so both the pointer and the
    // flag are tested. Resuming sets only this processor's state and leaves the break flag as it
    // is.
    if (!rc.emulation_running || !*rc.emulation_running)
        return false;
    rc.run_state[r3000_index] = 2;
    return true;
}

bool r3000_target::break_execution()
{
    const run_control& rc = debug_run_control;
    if (!rc.emulation_running || !*rc.emulation_running)
        return false;
    // State 0 stops this processor, where resume() uses 2; the break flag is shared, and is_held()
    // reads it.
    rc.run_state[r3000_index] = 0;
    *rc.break_flag = true;
    return true;
}

bool r3000_target::is_held()
{
    return debug_run_control.break_flag && *debug_run_control.break_flag;
}

void r3000_target::reset()
{
    r3000_reset(*processor);
}

void r3000_target::focus_changed(bool lost)
{
    // The second argument tells the processors apart: 2 here, 3 for the R5900 and 4 or 5 for the
    // VUs.
    if (debug_run_control.focus_changed)
        debug_run_control.focus_changed(lost, 2);
}

void r3000_target::disassemble(uint32_t address, const uint32_t* words, char* out)
{
    // The zero word is a shift of register 0 into itself, which MIPS assemblers write as nop, so
    // it is caught before the table lookup.
    if (words[0] == 0) {
        std::strcpy(out, "nop");
        return;
    }
    const opcode_entry* e = opcode_lookup(words[0], r3000_tables);
    mips_disassemble(e->template_text ? e->template_text : "illegal", *processor, address, words[0], out);
}

bool r3000_target::host_pointer(uint32_t address, uint8_t** out, uint32_t* bytes_left)
{
    return cpu_host_pointer(*processor, address, out, bytes_left);
}

int r3000_target::branch_target(uint32_t word, uint32_t address, uint32_t* target)
{
    if (word == 0)
        return 0;
    const opcode_entry* e = opcode_lookup(word, r3000_tables);
    uint32_t f = e->flags;
    if (!(f & opcode_flag::delay_slot_mask))
        return 0;
    // The 16-bit offset counts words from the delay slot and is sign-extended. At 0x80010008 an
    // offset of 0xFFFF gives 0x8001000C - 4 = 0x80010008, a branch to itself. An absolute jump
    // instead keeps the top four bits of the delay slot's address. A register jump takes the
    // register's value at the time of the call, so its answer holds only for the current processor
    // state.
    if (f & opcode_flag::relative_branch)
        *target = address + 4 + (uint32_t(int32_t(int16_t(word & 0xFFFF))) << 2);
    else if (f & opcode_flag::absolute_jump)
        *target = ((address + 4) & 0xF0000000) | ((word & 0x3FFFFFF) << 2);
    else if (f & opcode_flag::register_jump)
        processor->get_register(int((word >> 21) & 31), target);
    else
        return 0;
    // 1 means a call, which saves a return address, and 2 a plain branch or jump; 0 was returned
    // above for anything else, with target left unwritten.
    return f & (opcode_flag::links_jump | opcode_flag::links_branch | opcode_flag::links_register) ? 1 : 2;
}

const memory_window& r3000_target::memory_descriptor()
{
    return processor->window;
}

memory_region* r3000_target::find_region(uint32_t address)
{
    return cpu_find_region(*processor, address);
}

uint32_t r3000_target::continuation_pc()
{
    // An access in a branch's delay slot goes on at the branch's target; pc
    // is then the fall-through.
    const r3000_registers& r = processor->regs;
    return r.in_delay_slot ? r.delay_target : r.pc;
}

// The dialog opens and the user goes on in it; the breakpoints window
// fills its list again when the dialog made its breakpoint.
bool r3000_target::new_breakpoint(QWidget* owner, debugger& d, int kind)
{
    // Kind 0, "DMA", is the one kind this target offers.
    if (kind != 0)
        return false;
    show_dma_breakpoint_dialog(d, owner, nullptr, [owner] {
        if (auto* w = dynamic_cast<monitor_window*>(owner))
            w->refresh();
    });
    return true;
}

bool r3000_target::edit_breakpoint(QWidget* owner, debugger& d, breakpoint& b)
{
    if (b.kind() != kind_dma)
        return false;
    show_dma_breakpoint_dialog(d, owner, &b, [owner] {
        if (auto* w = dynamic_cast<monitor_window*>(owner))
            w->refresh();
    });
    return true;
}

bool r3000_target::call_function(const char* name, int, const uint32_t*, uint32_t* result)
{
    // The comparison ignores case and returns nonzero on a mismatch. The caller's arguments are
    // not used, since guest_printf takes its own from the guest's registers.
    if (strcasecmp(name, "printf"))
        return false;
    guest_printf(*processor);
    *result = 0;
    return true;
}

// Walks the stack only while the processor is held, and returns the number of entries before the
// first zero, or capacity if there is none. The R5900 target uses it as well.
int held_call_stack(cpu& processor, bool held, uint32_t* out, int capacity)
{
    if (!held || capacity <= 0)
        return 0;
    walk_call_stack(processor, out, uint32_t(capacity));
    int n = 0;
    while (n < capacity && out[n])
        n++;
    return n;
}

int r3000_target::call_stack(uint32_t* out, int capacity)
{
    return held_call_stack(*processor, is_held(), out, capacity);
}

debugger* open_r3000_debugger()
{
    // The pointer is set before the frame is built, so code reached from there already finds the
    // debugger. detach() clears it, and the next call makes a new one.
    if (!r3000_debugger) {
        r3000_debugger = new debugger(the_r3000_target);
        // The frame owns the debugger from here on; closing it ends both.
        if (make_debugger_frame)
            make_debugger_frame(*r3000_debugger);
    }
    return r3000_debugger;
}
