/*
 * Interprets VU microprograms, one pair of upper and lower instruction words at a time. vu_start
 * or vu_continue only sets the running bit; vu_run then repeats step within a tick budget, and
 * vu_step takes a single step. Handlers come from flat tables built once from the decode tables.
 * The running bit lives in VPU-STAT, which VU1 shares with VU0 through vu0_link. When a program
 * ends, the host is told, and it may start the next one from within that call.
 */
#include "ps2/vu/vu.h"

#include "ps2/vu/vu_fp_scope.h"
#include "ps2/vu/vu_tables.h"

#include <cstdio>
#include <cstring>

namespace {

// The base class gets no decode tables, translator or access helpers, since this file supplies its
// own run loop.
cpu_info vu_cpu_info = {
    .max_run_ticks = 0,
    .ticks_per_instruction = 32,
    .flags = 0,
    .tables = nullptr,
    .translate = nullptr,
    .translate_this = 0,
    .reserved = {},
    .read8 = nullptr, .read16 = nullptr, .read32 = nullptr,
    .write8 = nullptr, .write16 = nullptr, .write32 = nullptr,
    .gpr_offset = 0, .gpr_shift = 0, .hi_offset = 0, .lo_offset = 0,
    .compiled_read8 = nullptr, .compiled_read16 = nullptr, .compiled_read32 = nullptr,
    .compiled_read64 = nullptr,
    .compiled_write8 = nullptr, .compiled_write16 = nullptr, .compiled_write32 = nullptr,
    .compiled_write64 = nullptr,
};

// The size must be a power of two, because size - 1 serves as the address mask for reads and
// writes alike.
memory_window vu_window(uint8_t* block, uint32_t size)
{
    memory_window w{};
    w.ram = block;
    w.ram_limit = size;
    w.ram_mask = size - 1;
    w.addr_mask = size - 1;
    w.write_mask = size - 1;
    w.write_ram = block;
    return w;
}

// vu_run grants 16 ticks per cycle, so a pair costs two cycles: 100 cycles pay for 50 pairs.
constexpr uint32_t pair_ticks = 32;

// VU1 keeps its VPU-STAT and FBRST bits eight bits up in VU0's registers.
uint32_t fbrst_bits(const vu& u)
{
    return u.vu0_link ? u.vu0_link->regs.ctrl[vu_slot::fbrst] >> 8 : u.regs.ctrl[vu_slot::fbrst];
}

void illegal(cpu* c, uint32_t)
{
    // run_pair advances pc before calling a handler, so the address printed there is that of the
    // following pair.
    std::printf("vu illegal @ %08x\n", static_cast<vu*>(c)->regs.pc);
}

// The decode tables flattened for the step loop: the upper word decodes on
// bits 0-10 alone, the lower word on bits 25-31 and, in the register group,
// bits 0-10. Built from the tables once, so they stay the one description.
struct pair_dispatch {
    opcode_handler upper[2048];
    opcode_handler lower[128];
    opcode_handler group[2048];
};

// Missing handlers become illegal, so the dispatch arrays hold no null and the run loop can call
// them without a test.
opcode_handler resolve(const opcode_entry& e)
{
    opcode_handler h = e.delayed_handler ? e.delayed_handler : e.handler;
    return h ? h : illegal;
}

pair_dispatch build_dispatch()
{
    const vu_opcode_tables& t = vu_tables();
    pair_dispatch d{};
    for (uint32_t code = 0; code < 2048; code++) {
        d.upper[code] = resolve(vu_decode(0, code, t.upper));
        // Opcode 0x40 in bits 25-31 marks the register group, whose members differ in bits 0-10.
        d.group[code] = resolve(vu_decode(0, 0x40u << 25 | code, t.lower));
    }
    for (uint32_t opcode = 0; opcode < 128; opcode++)
        d.lower[opcode] = resolve(vu_decode(0, opcode << 25, t.lower));
    return d;
}

// This is filled during static initialization, so vu_tables() must be usable before main begins.
const pair_dispatch dispatch = build_dispatch();

inline void run_word(vu& u, opcode_handler h, uint32_t word)
{
    h(&u, word);
    // A handler may have written to a constant register, so the constants are put back before the
    // next word can read them.
    vu_restore_constants(u.regs);
}

enum class pair_result { done, breakpoint };

// Fetches and runs the pair at pc; `ebit` tells whether it carried the E bit.
[[gnu::always_inline]] inline pair_result run_pair(vu& u, bool& ebit)
{
    vu_registers& r = u.regs;
    r.ticks_left -= pair_ticks;
    // Only the fetch address is masked: code wraps within micro memory while pc itself may run
    // past its end.
    uint32_t lower = load32(u.micro() + (r.pc & u.half_mask()));
    uint32_t upper = load32(u.micro() + ((r.pc + 4) & u.half_mask()));
    r.pc += 8;
    if (lower == vu_breakpoint_word) {
        // The 1 added keeps the saved value nonzero when exactly 0 ticks are left, since vu_run
        // takes zero to mean nothing was set aside. Neither word of the pair has run at this
        // point.
        r.ticks_set_aside += static_cast<uint32_t>(r.ticks_left + 1);
        r.breakpoint_stop = 1;
        r.ticks_left = 0;
        return pair_result::breakpoint;
    }
    if (upper & 0x80000000u)
        r.ctrl[vu_slot::i] = lower;
    else if ((lower >> 25) == 0x40)
        run_word(u, dispatch.group[lower & 0x7FF], lower);
    else
        run_word(u, dispatch.lower[lower >> 25], lower);
    run_word(u, dispatch.upper[upper & 0x7FF], upper);
    if (!(upper & 0x58000000u)) // no E, D or T bit
        return pair_result::done;
    ebit = upper & 0x40000000u;
    if (ebit) {
        if (u.print_messages)
            std::printf("ebit @ %08x\n", r.pc);
        // The E bit is treated as a branch to the pair after its delay slot. For a pair at 0x100,
        // pc is now 0x108 and the target 0x110. Setting this after the handlers replaces a branch
        // made by the same pair.
        r.branch_pending = 1;
        r.branch_target = r.pc + 8;
    }
    uint32_t enables = fbrst_bits(u);
    // D and T count only if enabled in FBRST. They set their status bit and call the host, but the
    // running bit stays as it is.
    if ((upper & 0x10000000u) && (enables & 0x4)) {
        vu_set_status(u, vu_get_status(u) | 0x2);
        u.host->vu_interrupt();
    }
    if ((upper & 0x08000000u) && (enables & 0x8)) {
        vu_set_status(u, vu_get_status(u) | 0x4);
        u.host->vu_interrupt();
    }
    return pair_result::done;
}

} // namespace

vu::vu(uint8_t* memory, uint32_t bytes, const char* name_text, vu_host* vif, vu* vu0)
    : cpu(vu_window(memory, bytes), vu_cpu_info), host(vif), vu0_link(vu0), block(memory), size(bytes),
      unit_name(name_text)
{
    // VF0 is the constant register (0, 0, 0, 1); this is 1.0 in its w field.
    regs.vf[0][3] = 0x3F800000;
}

// Wide accesses mask every byte's address, so none leaves the block.
uint8_t vu::read8(uint32_t address) { return block[address & (size - 1)]; }
uint16_t vu::read16(uint32_t address) { return read8(address) | read8(address + 1) << 8; }
uint32_t vu::read32(uint32_t address) { return read16(address) | uint32_t(read16(address + 2)) << 16; }
uint64_t vu::read64(uint32_t address) { return read32(address) | uint64_t(read32(address + 4)) << 32; }
void vu::write8(uint32_t address, uint8_t value) { block[address & (size - 1)] = value; }
void vu::write16(uint32_t address, uint16_t value)
{
    write8(address, uint8_t(value));
    write8(address + 1, uint8_t(value >> 8));
}
void vu::write32(uint32_t address, uint32_t value)
{
    write16(address, uint16_t(value));
    write16(address + 2, uint16_t(value >> 16));
}
void vu::write64(uint32_t address, uint64_t value)
{
    write32(address, uint32_t(value));
    write32(address + 4, uint32_t(value >> 32));
}

const char* vu::register_name(int index) const
{
    return index >= 0 && index < 67 ? vu_register_table[index].name : "";
}

uint32_t vu::register_type(int index) const { return index >= 0 && index < 67 ? vu_register_table[index].type : 0; }

// Indices 0-31 are the VF registers, 32 is ACC, 33 is P, 34-65 are the control registers and 66 is
// pc. An index below 0 yields VF0 and one above 66 yields pc, so the result is never null.
void* vu::register_pointer(int index)
{
    if (index < 32)
        return regs.vf[index < 0 ? 0 : index];
    if (index == 32)
        return regs.acc;
    if (index == 33)
        return &regs.p;
    if (index < 66)
        return &regs.ctrl[index - 34];
    return &regs.pc;
}

// The accessors copy raw bytes: eight for double and u64, four for float and
// u32. Every pointer has eight bytes of the block behind it.
void vu::get_register(int index, double* out) const
{
    std::memcpy(out, const_cast<vu*>(this)->register_pointer(index), 8);
}
void vu::get_register(int index, float* out) const
{
    std::memcpy(out, const_cast<vu*>(this)->register_pointer(index), 4);
}
void vu::get_register(int index, uint64_t* out) const
{
    std::memcpy(out, const_cast<vu*>(this)->register_pointer(index), 8);
}
void vu::get_register(int index, uint32_t* out) const
{
    std::memcpy(out, const_cast<vu*>(this)->register_pointer(index), 4);
}
void vu::set_register(int index, double value) { std::memcpy(register_pointer(index), &value, 8); }
void vu::set_register(int index, float value) { std::memcpy(register_pointer(index), &value, 4); }
void vu::set_register(int index, uint64_t value) { std::memcpy(register_pointer(index), &value, 8); }
void vu::set_register(int index, uint32_t value) { std::memcpy(register_pointer(index), &value, 4); }

uint32_t vu_get_status(const vu& u)
{
    if (u.vu0_link)
        return (u.vu0_link->regs.ctrl[vu_slot::vpu_stat] >> 8) & 0xFF;
    return u.regs.ctrl[vu_slot::vpu_stat] & 0xFF;
}

void vu_set_status(vu& u, uint32_t bits)
{
    bits &= 0xFF;
    if (u.vu0_link) {
        uint32_t& s = u.vu0_link->regs.ctrl[vu_slot::vpu_stat];
        // Only this unit's byte is replaced, so the other VU's state survives. VU1's running bit,
        // 1 here, is 0x100 in the register.
        s = (s & ~0xFF00u) | bits << 8;
    } else {
        uint32_t& s = u.regs.ctrl[vu_slot::vpu_stat];
        s = (s & ~0xFFu) | bits;
    }
}

void vu_start(vu& u, uint32_t address)
{
    u.regs.pc = address;
    vu_set_status(u, vu_get_status(u) | 1);
}

void vu_continue(vu& u) { vu_set_status(u, vu_get_status(u) | 1); }

// A branch's delay slot runs right after it, even beyond the budget. A delay
// slot that branches again leaves its branch pending in the registers: the
// next step runs that branch's own delay slot, so consecutive branch pairs
// neither nest nor keep one step going. The E bit ends the program after its
// delay slot.
namespace {

// Inlined into the run loop: a call per pair costs more than most pairs.
[[gnu::always_inline]] inline bool step(vu& u, bool force)
{
    vu_registers& r = u.regs;
    // force lifts the tick limit only; a VU that is not running still does nothing.
    if (!force && r.ticks_left < int32_t(pair_ticks))
        return false;
    if (!vu_is_running(u))
        return false;
    bool ending = false;
    for (;;) {
        // The pending branch is taken out before the pair runs, because that pair may set a new
        // one in the same fields.
        bool in_delay = r.branch_pending;
        uint32_t target = r.branch_target;
        r.branch_pending = 0;
        bool ebit = false;
        if (run_pair(u, ebit) == pair_result::breakpoint) {
            // The breakpoint pair did not run, so its place in a delay slot is restored for the
            // next attempt.
            r.branch_pending = in_delay;
            r.branch_target = target;
            return false;
        }
        if (in_delay)
            r.pc = target;
        if (ending)
            break;
        if (ebit) {
            ending = true;
            continue;
        }
        // Only a fresh branch goes round again. One at 0x40 to 0x80 runs 0x48 in the same step and
        // leaves pc at 0x80.
        if (!r.branch_pending || in_delay)
            break;
    }
    if (!ending)
        return true;
    // A branch made in the delay slot of the E bit is dropped, so it cannot leak into the next
    // program.
    r.branch_pending = 0;
    if (u.print_messages)
        std::printf("stopped @ %08x\n", r.pc);
    // TPC counts pairs, not bytes: a pc of 0x110 is stored as 0x22.
    r.ctrl[vu_slot::tpc] = (r.pc >> 3) & 0xFFFF;
    // The running bit must be clear before the host is called, because the host tests it before
    // letting waiting codes start another program. False is returned even if one was started,
    // which ends the current vu_run early.
    vu_set_status(u, vu_get_status(u) & ~1u);
    u.host->vif_vu_stopped();
    return false;
}

} // namespace

bool vu_step(vu& u, bool force)
{
    vu_fp_scope fp;
    return step(u, force);
}

bool vu_run(vu& u, uint32_t cycles)
{
    vu_registers& r = u.regs;
    // A breakpoint met in an earlier vu_step is reported here first, without running anything.
    if (r.breakpoint_stop) {
        r.breakpoint_stop = 0;
        return false;
    }
    vu_fp_scope fp;
    r.budget = cycles * 16;
    r.ticks_left = int32_t(r.budget);
    r.ticks_set_aside = 0;
    // Fewer than 32 ticks may remain unspent, and a delay slot may take the count below 0: a
    // branch on a budget of 32 leaves -32, charged below as 64 ticks used.
    while (step(u, false)) {
    }
    // run_pair had already moved past the breakpoint, so pc is taken back to the pair that holds
    // it.
    if (r.breakpoint_stop)
        r.pc -= 8;
    if (r.ticks_set_aside) {
        r.ticks_left = int32_t(r.ticks_set_aside);
        r.ticks_set_aside = 0;
    }
    // A VU that has stopped is charged its whole budget.
    if (!vu_is_running(u))
        r.ticks_left = 0;
    r.ticks_used += r.budget - uint32_t(r.ticks_left);
    r.budget = 0;
    r.ticks_left = 0;
    if (r.breakpoint_stop) {
        r.breakpoint_stop = 0;
        return false;
    }
    return true;
}

// Runs a single instruction word passed by the caller; pc does not advance and no ticks are
// charged. The lower table is tried first, and an entry without template text there sends the word
// to the upper table.
void vu_execute(vu& u, uint32_t word)
{
    vu_fp_scope fp;
    const vu_opcode_tables& t = vu_tables();
    const opcode_entry* e = &vu_decode(1, word, t.lower);
    if (!e->template_text)
        e = &vu_decode(0, word, t.upper);
    opcode_handler h = e->delayed_handler ? e->delayed_handler : e->handler;
    if (h) {
        h(&u, word);
        vu_restore_constants(u.regs);
    } else {
        std::printf("vu illegal @ %08x\n", u.regs.pc);
    }
}
