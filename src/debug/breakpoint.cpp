/*
 * Keeps a debugger's breakpoints in a singly linked list and makes execute breakpoints work by
 * writing a trap word over the guarded instruction. check_exec_breakpoints finds those at the
 * program counter and hands each to breakpoint_hit, which decides by condition and count whether
 * on_hit runs. To go on past a trap, rearm puts the guarded word back and plants temporary
 * breakpoints behind the instruction; the hit of one of them calls replant_trap. Steps refer to
 * their breakpoints by serial, since one may be deleted before the other is reached.
 */
#include "debug/breakpoint.h"

#include "cpu/cpu.h"
#include "cpu/r3000.h"
#include "debug/debug_target.h"
#include "debug/debugger.h"
#include "debug/expression.h"

#include <cstdio>
#include <vector>

const char kind_execute[] = "execute";
const char kind_memory[] = "memory";
const char kind_dma[] = "KELDMA";
uint32_t break_addr = 0;

namespace {

// Serials start at 1, so that 0 can stand for no breakpoint in a step_record.
uint64_t next_serial = 1;

uint32_t address_mask(debugger& d) { return d.target->memory_descriptor().addr_mask; }

// Writes an instruction word for the debugger; compiled code over it is
// compiled again.
void put_word(cpu& c, uint32_t physical, uint32_t word)
{
    c.write32(physical, word);
    // The range covers the whole aligned word: 0x1006 gives 0x1004 up to 0x1008.
    uint32_t masked = physical & c.window.addr_mask & ~3u;
    invalidate_code_range(c, masked, masked + 4);
}

void step_breakpoint_hit(debugger& d, uint32_t pc, void* user_data)
{
    // The record outlives the callback even if that resets pending_step, because the breakpoint
    // being hit still holds it through its step member.
    auto* record = static_cast<step_record*>(user_data);
    if (record->callback)
        record->callback(d, pc, record->user_data);
    // The other breakpoint of the step goes; the one hit is temporary and
    // goes right after.
    uint64_t other = (pc & address_mask(d)) == record->first ? record->second_serial : record->first_serial;
    if (other)
        remove_breakpoint(find_breakpoint_serial(d, other), d);
}

void replant_trap(debugger& d, uint32_t, void* user_data)
{
    // The breakpoint still exists here, because its destructor removes the breakpoints of a
    // pending step.
    auto* b = static_cast<exec_breakpoint*>(user_data);
    put_word(*d.target->cpu(), b->physical, breakpoint_trap);
    b->pending_step.reset();
}

void remove_step(debugger& d, const std::shared_ptr<step_record>& record)
{
    if (!record)
        return;
    // Each removal drops a reference to the record; this copy keeps it alive until both serials
    // are done.
    std::shared_ptr<step_record> keep = record;
    for (uint64_t serial : {keep->first_serial, keep->second_serial})
        if (serial)
            remove_breakpoint(find_breakpoint_serial(d, serial), d);
}

} // namespace

breakpoint::breakpoint(debugger& d) : owner(&d), serial(next_serial++) {}

exec_breakpoint::exec_breakpoint(debugger& d, uint32_t a) : breakpoint(d)
{
    cpu& c = *d.target->cpu();
    address = a & address_mask(d);
    physical = c.debug_translate(address);
    // A second breakpoint at a guarded address keeps the guarded word, not
    // the trap of the first.
    saved_word = guest_word(d, address);
    // The trap goes in last, since guest_word has to read the memory before it is covered.
    put_word(c, physical, breakpoint_trap);
}

exec_breakpoint::~exec_breakpoint()
{
    debugger& d = *owner;
    // A step left pending would later call replant_trap with a pointer to this deleted breakpoint.
    remove_step(d, pending_step);
    // The word goes back only when no other breakpoint still guards it.
    for (breakpoint* b = d.breakpoints; b; b = b->next)
        if (b != this && b->kind() == kind_execute && static_cast<exec_breakpoint*>(b)->physical == physical)
            return;
    put_word(*d.target->cpu(), physical, saved_word);
}

// A status text of its own is shown even with no_status set, which only silences the default line;
// single steps rely on this. A temporary breakpoint is not re-armed, because breakpoint_hit
// deletes it and the destructor restores the word.
void exec_breakpoint::on_hit()
{
    debugger& d = *owner;
    if (has_status_text)
        debugger_status_text(d, status_text);
    else if (!(flags & breakpoint_flag::no_status))
        debugger_status(d, "Breakpoint on execute at %04x (v%08x)", d.target->cpu()->get_pc(), address);
    if (!(flags & breakpoint_flag::temporary))
        rearm();
    if (!(flags & breakpoint_flag::no_stop))
        d.target->break_execution();
}

void exec_breakpoint::rearm()
{
    debugger& d = *owner;
    remove_step(d, pending_step);
    pending_step.reset();
    put_word(*d.target->cpu(), physical, saved_word);
    // Stopped on the branch of the delay slot it guards, execution goes on
    // past the branch: the trap comes back behind the branch's ways.
    uint32_t pc = d.target->cpu()->get_pc() & address_mask(d);
    // With the trap at 0x10004 in the delay slot of a branch at 0x10000, pc is 0x10000 and the
    // step is planted from there. Planted from the slot itself, it would miss the branch's target.
    uint32_t from = ((pc + 4) & address_mask(d)) == address ? pc : address;
    pending_step = plant_step_breakpoints(from, d, replant_trap, this, nullptr, false,
                                          breakpoint_flag::temporary | breakpoint_flag::no_status |
                                              breakpoint_flag::no_stop);
}

std::string exec_breakpoint::describe() const
{
    char text[16];
    std::snprintf(text, sizeof text, "v%08x", address);
    return text;
}

// A trap word with no execute breakpoint at its address belongs to the program and is returned as
// it is.
uint32_t guest_word(debugger& d, uint32_t address)
{
    cpu& c = *d.target->cpu();
    uint32_t word = c.read32(c.debug_translate(address & address_mask(d)));
    if (word == breakpoint_trap)
        if (exec_breakpoint* b = find_exec_breakpoint(d, address))
            word = b->saved_word;
    return word;
}

exec_breakpoint* add_exec_breakpoint(debugger& d, uint32_t address, breakpoint_callback callback, void* user_data,
                                     const char* status_text, uint8_t flags)
{
    // Constructed before it is linked, so that guest_word in the constructor finds only older
    // breakpoints and not this one, whose saved_word is not set yet.
    auto* b = new exec_breakpoint(d, address);
    link_breakpoint(*b, d);
    if (callback) {
        b->callback = callback;
        b->user_data = user_data;
    }
    if (status_text) {
        b->status_text = status_text;
        b->has_status_text = true;
    }
    b->flags = flags;
    return b;
}

void link_breakpoint(breakpoint& b, debugger& d)
{
    b.owner = &d;
    b.next = d.breakpoints;
    d.breakpoints = &b;
}

exec_breakpoint* find_exec_breakpoint(debugger& d, uint32_t address)
{
    address &= address_mask(d);
    for (breakpoint* b = d.breakpoints; b; b = b->next)
        if (b->kind() == kind_execute && static_cast<exec_breakpoint*>(b)->address == address)
            return static_cast<exec_breakpoint*>(b);
    return nullptr;
}

void remove_exec_breakpoint(debugger& d, uint32_t address)
{
    remove_breakpoint(find_exec_breakpoint(d, address), d);
}

void remove_breakpoint(breakpoint* b, debugger& d)
{
    if (!b)
        return;
    for (breakpoint** p = &d.breakpoints; *p; p = &(*p)->next)
        if (*p == b) {
            *p = b->next;
            // Unlinked before the delete, because the destructor walks the list and may remove
            // further breakpoints from it. The walk ends here, as p may then point into a deleted
            // one.
            delete b;
            return;
        }
}

breakpoint* find_breakpoint_serial(debugger& d, uint64_t serial)
{
    for (breakpoint* b = d.breakpoints; b; b = b->next)
        if (b->serial == serial)
            return b;
    return nullptr;
}

// The pointer is only compared, so it may be stale; a later breakpoint at the same memory would
// match too, which find_breakpoint_serial avoids.
bool breakpoint_listed(debugger& d, const breakpoint* b)
{
    for (breakpoint* p = d.breakpoints; p; p = p->next)
        if (p == b)
            return true;
    return false;
}

void remove_all_breakpoints(debugger& d)
{
    // Deleting one breakpoint may delete others (a pending step's), so each
    // round takes the head again.
    while (breakpoint* b = d.breakpoints)
        remove_breakpoint(b, d);
}

void set_breakpoint_condition(breakpoint& b, const char* text)
{
    b.condition = text ? text : "";
}

bool breakpoint_hit(breakpoint& b)
{
    if (b.flags & breakpoint_flag::disabled)
        return true;
    debugger& d = *b.owner;
    // An occurrence whose condition is false leaves the counter alone.
    if (!b.condition.empty() && !evaluate_expression(&d, b.condition.c_str())) {
        b.rearm();
        return true;
    }
    // With count 3 the counter goes 1, 2, 3 and the third occurrence is the hit; the fourth starts
    // again at 1. With count 0 each occurrence is a hit and the counter keeps rising.
    if (b.count == b.hit_counter)
        b.hit_counter = 0;
    b.hit_counter++;
    if (b.count && b.count != b.hit_counter) {
        b.rearm();
        return true;
    }
    b.on_hit();
    if (b.callback)
        b.callback(d, d.target->cpu()->get_pc(), b.user_data);
    if (b.flags & breakpoint_flag::temporary) {
        remove_breakpoint(&b, d);
        return false;
    }
    return true;
}

namespace {

// A trap in a branch's delay slot stops with pc on the branch, so that going
// on runs the branch again: the occurrence is the slot's.
bool stopped_for_delay_slot(debugger& d, uint32_t pc)
{
    cpu& c = *d.target->cpu();
    // Read raw instead of through guest_word, because the traps themselves are looked for: one at
    // pc means that the occurrence is pc's own.
    uint32_t word = c.read32(c.debug_translate(pc));
    uint32_t target;
    return word != breakpoint_trap && d.target->branch_target(word, pc, &target) != 0 &&
           c.read32(c.debug_translate((pc + 4) & address_mask(d))) == breakpoint_trap;
}

} // namespace

void check_exec_breakpoints(debugger& d)
{
    cpu& c = *d.target->cpu();
    uint32_t pc = c.get_pc() & address_mask(d);
    if (stopped_for_delay_slot(d, pc))
        pc = (pc + 4) & address_mask(d);
    uint32_t phys = c.debug_translate(pc);
    // Paired with end_status_deferral below; a return added in between would leave the count
    // raised.
    d.status_deferral++;
    // Every breakpoint at the address gets this occurrence once, even when
    // another one's hit deletes or adds breakpoints on the way.
    std::vector<uint64_t> due;
    for (breakpoint* b = d.breakpoints; b; b = b->next)
        if (b->kind() == kind_execute) {
            auto* e = static_cast<exec_breakpoint*>(b);
            // The physical comparison also finds a breakpoint set through another address of the
            // same memory.
            if (e->address == pc || e->physical == phys)
                due.push_back(b->serial);
        }
    for (uint64_t serial : due)
        if (breakpoint* b = find_breakpoint_serial(d, serial))
            breakpoint_hit(*b);
    end_status_deferral(d);
}

std::shared_ptr<step_record> plant_step_breakpoints(uint32_t address, debugger& d, breakpoint_callback callback,
                                                    void* user_data, const char* text, bool into, uint8_t flags)
{
    debug_target& t = *d.target;
    uint32_t mask = address_mask(d);
    auto n = uint32_t(t.instruction_words());
    uint32_t second = 0xFFFFFFFF;
    // The guarded word is needed here, since a trap at the address would hide a branch.
    uint32_t word = guest_word(d, address);
    int k = t.branch_target(word, address, &second);
    uint32_t next;
    if (k == 0) {
        next = address + 4 * n;
        second = 0xFFFFFFFF;
    } else {
        // Past the branch and its delay slot: with n = 1, a conditional branch at 0x1000 to 0x1040
        // gives 0x1008 and 0x1040. When k is 1, a single breakpoint is enough, at the target if
        // into is set and at 0x1008 if not.
        next = address + 8 * n;
        if (k == 1) {
            if (into)
                next = second;
            second = 0xFFFFFFFF;
        }
    }
    auto record = std::make_shared<step_record>();
    record->first = next & mask;
    record->callback = callback;
    record->user_data = user_data;
    exec_breakpoint* first = add_exec_breakpoint(d, record->first, step_breakpoint_hit, record.get(), text, flags);
    // user_data is a bare pointer, so each planted breakpoint shares ownership of the record;
    // single_step drops the returned reference at once.
    first->step = record;
    record->first_serial = first->serial;
    // A branch to its own fall-through gets one breakpoint, as step_breakpoint_hit tells the two
    // apart by address.
    if (second != 0xFFFFFFFF && (second & mask) != record->first) {
        record->second = second & mask;
        exec_breakpoint* b = add_exec_breakpoint(d, record->second, step_breakpoint_hit, record.get(), text, flags);
        b->step = record;
        record->second_serial = b->serial;
    }
    return record;
}

void single_step(debugger& d, bool into)
{
    // Without no_stop the hit stops the processor again. The breakpoints must be in place before
    // resume.
    plant_step_breakpoints(d.target->cpu()->get_pc(), d, nullptr, nullptr, "Single step", into,
                           breakpoint_flag::temporary | breakpoint_flag::no_status);
    d.target->resume();
}
