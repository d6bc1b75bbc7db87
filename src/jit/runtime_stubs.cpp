#include "jit/runtime_stubs.h"

#include "cpu/code_cache.h"
#include "cpu/cpu.h"
#include "jit/code_arena.h"

#include <cstddef>

using namespace ir;
using namespace host_operand;

cpu* current_cpu = nullptr;

namespace {

constexpr size_t stub_space = 4096;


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

// The RAM fast path in front of a memory routine: an aligned access below
// the RAM limit goes straight to RAM, a store only where its page holds no
// compiled code; everything else continues at `slow` with the routine's
// registers untouched. With a segment map, only an address in a directly
// mapped segment takes it, as its physical address. ecx and edx are free
// here; a 64-bit access moves the 8 bytes at the context offset in ebx.
void emit_ram_fast_path(stub_writer& w, const context_layout& c, uint32_t width, bool store, const uint8_t* slow)
{
    auto window = [&](size_t field, uint32_t size = s_dword) {
        return ir::mem(ebp, c.window_offset + int32_t(field), size);
    };
    const ir_operand to_slow = code_address(slow);
    if (width > 1) {
        w(ir::op(op_test, d(eax), ir::imm(width - 1)));
        w(ir::op(op_jcc, ir::cond(cc_ne), to_slow));
    }
    w(ir::op(op_mov, d(ecx), d(eax)));
    if (c.segment_map_offset >= 0) {
        w(ir::op(op_shr, d(ecx), ir::imm(29, s_byte)));
        w(ir::op(op_add, d(ecx), d(ecx)));
        w(ir::op(op_mov, d(edx), ctx(uint32_t(c.segment_map_offset))));
        w(ir::op(op_shr, d(edx), ir::reg(ecx, s_byte)));
        w(ir::op(op_test, d(edx), ir::imm(3)));
        w(ir::op(op_jcc, ir::cond(cc_ne), to_slow));
        w(ir::op(op_mov, d(ecx), d(eax)));
        w(ir::op(op_and, d(ecx), ir::imm(0x1FFFFFFF)));
    }
    w(ir::op(op_and, d(ecx), window(store ? offsetof(memory_window, write_mask) : offsetof(memory_window, addr_mask))));
    w(ir::op(op_cmp, d(ecx), window(offsetof(memory_window, ram_limit))));
    w(ir::op(op_jcc, ir::cond(cc_ae), to_slow));
    w(ir::op(op_and, d(ecx), window(offsetof(memory_window, ram_mask))));
    if (store) {
        w(ir::op(op_mov, d(edx), d(ecx)));
        w(ir::op(op_shr, d(edx), ir::imm(code_cache::page_shift, s_byte)));
        w(ir::op(op_sal, d(edx), ir::imm(4, s_byte)));
        w(ir::op(op_add, q(edx), ctx(c.area_offset + offsetof(compiled_area, code_pages), s_qword)));
        w(ir::op(op_cmp, ir::mem(edx, 0, s_qword), ir::imm(0, s_byte)));
        w(ir::op(op_jcc, ir::cond(cc_ne), to_slow));
        w(ir::op(op_mov, q(edx), window(offsetof(memory_window, write_ram), s_qword)));
        if (width == 8) {
            w(ir::op(op_mov, q(eax), ir::mem_index(ebp, ebx, 0, 0, s_qword)));
            w(ir::op(op_mov, ir::mem_index(edx, ecx, 0, 0, s_qword), q(eax)));
        } else {
            w(ir::op(op_mov, ir::mem_index(edx, ecx, 0, 0, width), ir::reg(ebx, width)));
        }
    } else {
        w(ir::op(op_mov, q(edx), window(offsetof(memory_window, ram), s_qword)));
        if (width == 8) {
            w(ir::op(op_mov, q(eax), ir::mem_index(edx, ecx, 0, 0, s_qword)));
            w(ir::op(op_mov, ir::mem_index(ebp, ebx, 0, 0, s_qword), q(eax)));
        } else if (width == 4) {
            w(ir::op(op_mov, d(eax), ir::mem_index(edx, ecx, 0, 0)));
        } else {
            w(ir::op(op_movzx, d(eax), ir::mem_index(edx, ecx, 0, 0, width)));
        }
    }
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
        uint32_t width;
        const void* base_routine; // the cpu base's routine, whose RAM path the glue may take itself
    };
    const glue glues[] = {
        {&m.read8, reinterpret_cast<const void*>(info.compiled_read8), false, false, 1,
         reinterpret_cast<const void*>(::compiled_read8)},
        {&m.read16, reinterpret_cast<const void*>(info.compiled_read16), false, false, 2,
         reinterpret_cast<const void*>(::compiled_read16)},
        {&m.read32, reinterpret_cast<const void*>(info.compiled_read32), false, false, 4,
         reinterpret_cast<const void*>(::compiled_read32)},
        {&m.read64, reinterpret_cast<const void*>(info.compiled_read64), false, true, 8, nullptr},
        {&m.write8, reinterpret_cast<const void*>(info.compiled_write8), true, false, 1,
         reinterpret_cast<const void*>(::compiled_write8)},
        {&m.write16, reinterpret_cast<const void*>(info.compiled_write16), true, false, 2,
         reinterpret_cast<const void*>(::compiled_write16)},
        {&m.write32, reinterpret_cast<const void*>(info.compiled_write32), true, false, 4,
         reinterpret_cast<const void*>(::compiled_write32)},
        {&m.write64, reinterpret_cast<const void*>(info.compiled_write64), true, true, 8, nullptr},
    };
    for (const glue& g : glues) {
        if (!g.helper)
            continue; // the kind has no such routine (the R3000 no 64-bit ones)
        *g.where = p;
        emit_memory_glue(w, c, g.helper, g.store, g.wide);
        if (!assemble())
            return false;
        // The cpu base's routines go through the window first; a processor
        // with a segment map has its own routines take the same path for
        // its directly mapped segments.
        if (c.fast_ram && (g.helper == g.base_routine || c.segment_map_offset >= 0)) {
            const uint8_t* slow = *g.where;
            *g.where = p;
            emit_ram_fast_path(w, c, g.width, g.store, slow);
            if (!assemble())
                return false;
        }
    }
    arena.shrink(start, size_t(p - start));
    out.enter = reinterpret_cast<compiled_entry_stub>(const_cast<uint8_t*>(enter));
    out.leave_merge = leave_merge;
    out.leave_jump = leave_jump;
    out.memory = m;
    return true;
}
