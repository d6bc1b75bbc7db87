#include "jit/r3000_recompiler.h"


#include <cstddef>

using namespace ir;

namespace {

constexpr ir_operand pending_pointer{p_pending_pointer | s_dword << size_shift, 0};
constexpr ir_operand pending_value{p_pending_value | s_dword << size_shift, 0};

uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }

void unhandled(cpu* p, uint32_t word) { r3000_unhandled(*static_cast<r3000*>(p), word); }

} // namespace

context_layout r3000_context_layout()
{
    return {uint32_t(offsetof(r3000_registers, gpr)), 2, uint32_t(offsetof(r3000_registers, hi)),
            uint32_t(offsetof(r3000_registers, lo)), uint32_t(offsetof(r3000_registers, pc)),
            uint32_t(offsetof(r3000_registers, slice) + offsetof(slice_counters, ticks_left)),
            uint32_t(sizeof(r3000_registers))};
}

bool r3000_block_hooks::hazard_check(uint32_t selector, uint32_t first, uint32_t second)
{
    return (selector & 1) && rt_of(first) == rt_of(second);
}

int r3000_block_hooks::branch_target(uint32_t word, uint32_t pc, uint32_t& target)
{
    uint32_t flags = opcode_lookup(word, r3000_tables)->flags;
    if (flags & opcode_flag::relative_branch)
        target = pc + 4 + (uint32_t(int32_t(int16_t(word & 0xFFFF))) << 2);
    else if (flags & opcode_flag::absolute_jump)
        target = ((word << 2) & 0x7FFFFFF) | (pc & 0xF8000000);
    else if (flags & opcode_flag::register_jump)
        target = processor.regs.gpr[(word >> 21) & 31];
    else
        return 0;
    return flags & 0xB8 ? 1 : 2;
}

void r3000_block_hooks::emit_fallback(recompiler& rc, uint32_t word, uint32_t mpc, uint32_t mode)
{
    const opcode_entry& e = *opcode_lookup(word, r3000_tables);
    opcode_handler h = (mode & fallback_mode::delayed_load) && e.delayed_handler ? e.delayed_handler
                       : e.handler                                             ? e.handler
                                                                               : unhandled;
    // The breakpoint trap stops at once, at the interpreter's pc: it leaves
    // the block as an exception does.
    if (word == breakpoint_trap)
        mode |= fallback_mode::branch_form;
    const uint32_t in_slot = offsetof(r3000_registers, in_delay_slot);
    const uint32_t delay_target = offsetof(r3000_registers, delay_target);
    const uint32_t pc = offsetof(r3000_registers, pc);
    uint32_t op = word >> 26;
    if (!(mode & fallback_mode::branch_form) && (op == 18 || op == 50 || op == 58)) {
        // A GTE instruction raises the coprocessor-unusable exception while
        // SR's CU2 bit is clear: the handler then sees the interpreter's pc
        // and slot flag, and execution goes on at the vector. The exception
        // sets the delay target, so a mark there tells whether it was taken.
        rc.emit(ir::op(op_mov, ir::mem(ebp, delay_target), ir::imm(-1)));
        if (rc.in_delay)
            rc.emit(ir::op(op_mov, ir::mem(ebp, in_slot, s_byte), ir::imm(1, s_byte)));
        emit_interpreter_call(rc, h, word, mpc, mode | fallback_mode::branch_form | fallback_mode::own_tail);
        if (rc.in_delay)
            rc.emit(ir::op(op_mov, ir::mem(ebp, in_slot, s_byte), ir::imm(0, s_byte)));
        rc.emit(ir::op(op_mov, ir::reg(eax), ir::mem(ebp, pc)));
        rc.emit(ir::op(op_cmp, ir::mem(ebp, delay_target), ir::imm(-1, s_byte)));
        rc.emit(ir::op(op_jcc, ir::cond(cc_ne), host_operand::code_address(rc.dispatch_jump)));
        rc.emit(ir::op(op_xor, ir::mem(ebp, pc), ir::imm(mpc + 4)));
        rc.emit_ticks_after_call();
        return;
    }
    if (!(rc.in_delay && (mode & fallback_mode::branch_form))) {
        emit_interpreter_call(rc, h, word, mpc, mode);
        return;
    }
    // An exception or a stop in a delay slot sees what the interpreter shows
    // it: the slot flag set, pc behind the slot; execution goes on wherever
    // the handler left the delay target.
    rc.emit(ir::op(op_mov, ir::mem(ebp, in_slot, s_byte), ir::imm(1, s_byte)));
    emit_interpreter_call(rc, h, word, mpc, mode | fallback_mode::own_tail);
    rc.emit(ir::op(op_mov, ir::mem(ebp, in_slot, s_byte), ir::imm(0, s_byte)));
    rc.emit(ir::op(op_mov, ir::reg(eax), ir::mem(ebp, delay_target)));
    rc.emit(ir::op(op_jmp, host_operand::code_address(rc.dispatch_jump)));
}

void r3000_block_hooks::emit_load_writeback(recompiler& rc)
{
    // The target is the offset of a register in the block; committing leaves
    // it at stage A's own value word, so a second commit changes nothing.
    rc.emit(ir::op(op_mov, ir::reg(eax), pending_pointer));
    rc.emit(ir::op(op_mov, ir::reg(ebx), pending_value));
    rc.emit(ir::op(op_mov, ir::mem_index(ebp, eax, 0, 0), ir::reg(ebx)));
    rc.emit(ir::op(op_mov, pending_pointer, ir::imm(delayed_load_none)));
}

bool r3000_block_hooks::needs_interpreter() const
{
    const r3000_registers& r = processor.regs;
    return r.stage_a_target != delayed_load_none || r.stage_b_target != delayed_load_none;
}

bool r3000_emit_hooks::resolve_operand(uint32_t word, uint32_t pc, ir_operand& x, int index, const ir_op& op)
{
    switch (x.desc & pseudo_code_mask) {
    case p_pending_pointer:
        x = ir::mem(ebp, int32_t(offsetof(r3000_registers, stage_a_target)));
        return true;
    case p_pending_value:
        x = ir::mem(ebp, int32_t(offsetof(r3000_registers, stage_a_value)));
        return true;
    default:
        return emit_hooks::resolve_operand(word, pc, x, index, op);
    }
}

bool attach_r3000_recompiler(r3000& c)
{
    if (c.cache)
        return true;
    // The compiled area must follow the stored block directly.
    if (reinterpret_cast<uint8_t*>(&c.area) - reinterpret_cast<uint8_t*>(&c.regs) != sizeof(r3000_registers))
        return false;
    context_layout layout = r3000_context_layout();
    layout.window_offset = int32_t(reinterpret_cast<uint8_t*>(&c.window) - reinterpret_cast<uint8_t*>(&c.regs));
    layout.fast_ram = true;
    return attach_recompiler(c, &c.regs, layout, std::make_unique<r3000_block_hooks>(c),
                             std::make_unique<r3000_emit_hooks>(layout, runtime_routines{}));
}
