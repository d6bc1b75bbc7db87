#include "jit/r5900_recompiler.h"

#include <cstddef>

using namespace ir;
using namespace host_operand;

namespace {

void no_handler(cpu* p, uint32_t word) { r5900_no_handler(*static_cast<r5900*>(p), word); }

} // namespace

context_layout r5900_context_layout()
{
    return {uint32_t(offsetof(r5900_registers, gpr)), 4, uint32_t(offsetof(r5900_registers, hi)),
            uint32_t(offsetof(r5900_registers, lo)), uint32_t(offsetof(r5900_registers, pc)),
            uint32_t(offsetof(r5900_registers, slice) + offsetof(slice_counters, ticks_left)),
            uint32_t(sizeof(r5900_registers))};
}

int r5900_block_hooks::branch_target(uint32_t word, uint32_t pc, uint32_t& target)
{
    return r5900_branch_target(processor, pc, word, &target);
}

void r5900_block_hooks::emit_fallback(recompiler& rc, uint32_t word, uint32_t mpc, uint32_t mode)
{
    const opcode_entry& e = *opcode_lookup(word, r5900_opcode_tables);
    // The interpreter prefers the alternative handler, so compiled code does.
    opcode_handler h = e.delayed_handler ? e.delayed_handler : e.handler ? e.handler : no_handler;
    const context_layout& c = rc.layout;
    const uint32_t in_delay = offsetof(r5900_registers, in_delay);
    const uint32_t delay_target = offsetof(r5900_registers, delay_target);
    // The breakpoint word stops at once: it leaves the block as an exception does.
    bool stop = word == r5900_breakpoint_word;
    if (stop)
        mode |= fallback_mode::branch_form;
    bool branch = mode & fallback_mode::branch_form;
    // Every handler sees the interpreter's pc (an exception takes its EPC
    // from it) and, in a delay slot, the slot flag.
    if (rc.in_delay)
        rc.emit(ir::op(op_mov, ctx(in_delay, s_byte), ir::imm(1, s_byte)));
    emit_interpreter_call(rc, h, word, mpc, mode | fallback_mode::branch_form | fallback_mode::own_tail);
    if (rc.in_delay)
        rc.emit(ir::op(op_mov, ctx(in_delay, s_byte), ir::imm(0, s_byte)));
    // r0 reads 0 in all 128 bits, whatever the handler wrote there.
    rc.emit(ir::op(op_mov, ctx(c.gpr_offset + 4), ir::imm(0)));
    rc.emit(ir::op(op_mov, ctx(c.gpr_offset + 8, s_qword), ir::imm(0)));
    if (stop && rc.in_delay) {
        // A stop in a delay slot leaves pc on the branch, through the delay target.
        rc.emit(ir::op(op_mov, d(eax), ctx(delay_target)));
        rc.emit(ir::op(op_jmp, code_address(rc.dispatch_jump)));
        return;
    }
    if (branch && !rc.in_delay) {
        // A branch has run its delay slot: execution goes on wherever pc is.
        rc.emit(ir::op(op_mov, d(eax), ctx(c.pc_offset)));
        rc.emit(ir::op(op_jmp, code_address(rc.dispatch_jump)));
        return;
    }
    // Any other instruction may raise an exception (a trap, a failed
    // translation, SYSCALL in a delay slot), which moves pc to its vector:
    // execution then goes on there. Otherwise pc holds what it held before.
    rc.emit(ir::op(op_mov, d(eax), ctx(c.pc_offset)));
    rc.emit(ir::op(op_xor, ctx(c.pc_offset), ir::imm(mpc + 4)));
    rc.emit(ir::op(op_test, ctx(c.pc_offset), ir::imm(int32_t(rc.owner.window.addr_mask))));
    rc.emit(ir::op(op_jcc, ir::cond(cc_ne), code_address(rc.dispatch_jump)));
    rc.emit_ticks_after_call();
}

bool r5900_emit_hooks::resolve_operand(uint32_t word, uint32_t pc, ir_operand& x, int index, const ir_op& op)
{
    if ((x.desc & pseudo_code_mask) == p_field && uint32_t(x.value) == f_jump_target) {
        x = ir::imm(((pc + 4) & 0xF8000000) | ((word & 0x1FFFFFF) << 2));
        return true;
    }
    return recompiler_emit_hooks::resolve_operand(word, pc, x, index, op);
}

void r5900_emit_hooks::expand_macro(emitter& e, uint32_t word, uint32_t pc, const ir_op& op, const ir_block& block)
{
    if (op.code != macro_read64 && op.code != macro_write64) {
        recompiler_emit_hooks::expand_macro(e, word, pc, op, block);
        return;
    }
    // The two halves of a pair share one tick adjustment around both calls.
    int32_t pair = kind_of(op.b.desc) == k_imm ? int32_t(op.b.value) : 0;
    emit_ir(e, word, pc, ir::op(op_mov, ir::reg(eax), op.a), block);
    if (pair != access_pair_second)
        before_helper_call(e);
    emit_ir(e, word, pc, ir::op(op_call, code_address(op.code == macro_read64 ? routines.read64 : routines.write64)),
            block);
    if (pair != access_pair_first)
        after_helper_call(e);
}

bool attach_r5900_recompiler(r5900& c)
{
    if (c.cache)
        return true;
    // The compiled area must follow the stored block directly.
    if (reinterpret_cast<uint8_t*>(&c.area) - reinterpret_cast<uint8_t*>(&c.regs) != sizeof(r5900_registers))
        return false;
    context_layout layout = r5900_context_layout();
    layout.window_offset = int32_t(reinterpret_cast<uint8_t*>(&c.window) - reinterpret_cast<uint8_t*>(&c.regs));
    layout.fast_ram = true;
    layout.segment_map_offset = int32_t(offsetof(r5900_registers, segment_map));
    return attach_recompiler(c, &c.regs, layout, std::make_unique<r5900_block_hooks>(c),
                             std::make_unique<r5900_emit_hooks>(layout, runtime_routines{}));
}
