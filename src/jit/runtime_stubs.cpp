#include "jit/runtime_stubs.h"

#include "cpu/cpu.h"
#include "jit/code_arena.h"

#include <cstddef>

using namespace ir;

cpu* current_cpu = nullptr;

namespace {

constexpr size_t stub_space = 2048;

ir_operand q(uint32_t r) { return ir::reg(r, s_qword); }
ir_operand d(uint32_t r) { return ir::reg(r, s_dword); }
ir_operand ctx(uint32_t offset, uint32_t size = s_dword) { return ir::mem(ebp, int32_t(offset), size); }
ir_operand host(const void* p) { return ir::imm(int64_t(reinterpret_cast<uintptr_t>(p)), s_qword); }

// Appends host ops; none of them names guest state.
struct stub_writer {
    emitter& e;
    void operator()(const ir_op& op) { emit_ir(e, 0, 0, op, ir_block{}); }
};

// rsi keeps T0 and rdi the ticks; the helper follows the System V convention
// (cpu, address[, value]) and answers in eax.
void emit_memory_glue(stub_writer& w, const context_layout& c, const void* helper, bool store, bool wide)
{
    w(ir::op(op_push, q(esi))); // also realigns rsp for the call
    w(ir::op(op_mov, ctx(c.ticks_left_offset), d(edi)));
    w(ir::op(op_mov, d(esi), d(eax)));
    if (store && !wide)
        w(ir::op(op_mov, d(edx), d(ebx)));
    if (store && wide)
        w(ir::op(op_mov, q(edx), ir::mem_index(ebp, ebx, 0, 0, s_qword)));
    w(ir::op(op_mov, q(edi), host(&current_cpu)));
    w(ir::op(op_mov, q(edi), {mem_desc(1, edi, s_qword), 0}));
    w(ir::op(op_mov, q(eax), host(helper)));
    w(ir::op(op_call, q(eax)));
    if (!store && wide)
        w(ir::op(op_mov, ir::mem_index(ebp, ebx, 0, 0, s_qword), q(eax)));
    w(ir::op(op_mov, d(edi), ctx(c.ticks_left_offset)));
    w(ir::op(op_pop, q(esi)));
    w(ir::op(op_ret));
}

} // namespace

bool build_runtime_stubs(code_arena& arena, const cpu_info& info, const context_layout& c, runtime_stubs& out)
{
    uint8_t* start = arena.allocate(stub_space);
    if (!start)
        return false;
    const uint8_t* limit = start + stub_space;
    emit_hooks hooks(c, runtime_routines{});
    emitter e(hooks);
    stub_writer w{e};
    uint8_t* p = start;
    uint32_t saved_rsp = c.area_offset + offsetof(compiled_area, saved_rsp);
    uint32_t mask = c.area_offset + offsetof(compiled_area, addr_mask);
    // Encodes what was written so far; the next routine starts on a 16-byte
    // boundary.
    auto assemble = [&]() {
        p = assemble_ir(e, p, limit);
        if (!p) {
            arena.release(start);
            return false;
        }
        while ((p - start) & 15)
            *p++ = 0xCC;
        return true;
    };

    // The entry stub, called as enter(context, code).
    const uint8_t* enter = p;
    for (uint32_t r : {ebx, ebp, r12, r13, r14, r15})
        w(ir::op(op_push, q(r)));
    w(ir::op(op_mov, q(ebp), q(edi)));
    w(ir::op(op_mov, q(r12), q(esi)));
    // rsp inside the code: below the return address that the call pushes.
    w(ir::op(op_lea, q(eax), ir::mem(esp, -8)));
    w(ir::op(op_mov, ctx(saved_rsp, s_qword), q(eax)));
    w(ir::op(op_mov, d(edi), ctx(c.ticks_left_offset)));
    w(ir::op(op_mov, d(eax), ctx(c.pc_offset)));
    w(ir::op(op_mov, d(ecx), ctx(mask)));
    w(ir::op(op_mov, d(esi), d(eax)));
    w(ir::op(op_and, d(esi), d(ecx)));
    w(ir::op(op_not, d(ecx)));
    w(ir::op(op_and, d(eax), d(ecx)));
    w(ir::op(op_mov, ctx(c.pc_offset), d(eax)));
    w(ir::op(op_call, q(r12)));
    w(ir::op(op_mov, ctx(c.ticks_left_offset), d(edi)));
    w(ir::op(op_mov, d(eax), ctx(c.pc_offset)));
    w(ir::op(op_mov, d(ecx), ctx(mask)));
    w(ir::op(op_and, d(esi), d(ecx)));
    w(ir::op(op_not, d(ecx)));
    w(ir::op(op_and, d(eax), d(ecx)));
    w(ir::op(op_or, d(eax), d(esi)));
    w(ir::op(op_mov, ctx(c.pc_offset), d(eax)));
    for (uint32_t r : {r15, r14, r13, r12, ebp, ebx})
        w(ir::op(op_pop, q(r)));
    w(ir::op(op_ret));
    if (!assemble())
        return false;

    // The leaving dispatch routines reset rsp, so that whatever compiled code
    // left on the stack, the return reaches the entry stub.
    const uint8_t* leave_merge = p;
    w(ir::op(op_mov, d(esi), d(eax)));
    w(ir::op(op_mov, q(esp), ctx(saved_rsp, s_qword)));
    w(ir::op(op_ret));
    if (!assemble())
        return false;
    const uint8_t* leave_jump = p;
    w(ir::op(op_mov, ctx(c.pc_offset), d(eax)));
    w(ir::op(op_mov, d(esi), d(eax)));
    w(ir::op(op_mov, q(esp), ctx(saved_rsp, s_qword)));
    w(ir::op(op_ret));
    if (!assemble())
        return false;

    runtime_routines m;
    struct glue {
        const uint8_t** where;
        const void* helper;
        bool store, wide;
    };
    const glue glues[] = {
        {&m.read8, reinterpret_cast<const void*>(info.compiled_read8), false, false},
        {&m.read16, reinterpret_cast<const void*>(info.compiled_read16), false, false},
        {&m.read32, reinterpret_cast<const void*>(info.compiled_read32), false, false},
        {&m.read64, reinterpret_cast<const void*>(info.compiled_read64), false, true},
        {&m.write8, reinterpret_cast<const void*>(info.compiled_write8), true, false},
        {&m.write16, reinterpret_cast<const void*>(info.compiled_write16), true, false},
        {&m.write32, reinterpret_cast<const void*>(info.compiled_write32), true, false},
        {&m.write64, reinterpret_cast<const void*>(info.compiled_write64), true, true},
    };
    for (const glue& g : glues) {
        if (!g.helper)
            continue; // the kind has no such routine (the R3000 no 64-bit ones)
        *g.where = p;
        emit_memory_glue(w, c, g.helper, g.store, g.wide);
        if (!assemble())
            return false;
    }
    arena.shrink(start, size_t(p - start));
    out.enter = reinterpret_cast<compiled_entry_stub>(const_cast<uint8_t*>(enter));
    out.leave_merge = leave_merge;
    out.leave_jump = leave_jump;
    out.memory = m;
    return true;
}
