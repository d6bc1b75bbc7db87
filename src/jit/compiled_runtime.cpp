// How compiled code is entered and how it passes control between blocks:
// the dispatch routines look the next guest address up in the code cache
// (compiling as needed) and jump there, or leave compiled code when the
// address has no compiled code or the processor holds state that only the
// interpreter handles.
#include "cpu/code_cache.h"
#include "cpu/cpu.h"
#include "jit/block_compiler.h"
#include "jit/code_arena.h"

#include <cstddef>

using namespace ir;
using namespace host_operand;

recompiler* current_recompiler = nullptr;

namespace {

constexpr size_t dispatch_space = 512;


// Called by the dispatch routines with the context, whose pc holds the full
// guest address to continue at: leaves only its segment bits there and the
// masked address in the compiled area, and answers the code to jump to.
const uint8_t* dispatch_lookup(uint8_t* context)
{
    recompiler& rc = *current_recompiler;
    uint32_t& pc = *reinterpret_cast<uint32_t*>(context + rc.layout.pc_offset);
    auto& area = *reinterpret_cast<compiled_area*>(context + rc.layout.area_offset);
    uint32_t full = pc;
    pc = full & ~area.addr_mask;
    area.next_pc = full & area.addr_mask;
    if (rc.hooks->needs_interpreter())
        return rc.leave;
    code_cache& cache = *rc.cache;
    // The common case first: compiled code at the address and no page to
    // clean, found with one translation.
    uint32_t index = translate_address(cache, full);
    if (index == no_linear_index)
        return rc.leave;
    uint32_t masked = full & cache.window->addr_mask;
    if (masked > cache.window->ram_mask && masked < cache.ram_limit)
        return rc.leave; // a RAM mirror above the first
    if (cache.dirty_pages.empty())
        if (uint32_t e = cache.entries[index / 4])
            return rc.code_at(e);
    const uint8_t* code = code_cache_lookup(cache, full);
    return code ? code : rc.leave;
}

} // namespace

bool recompiler::build_dispatch()
{
    uint8_t* start = arena.allocate(dispatch_space);
    if (!start)
        return false;
    const uint8_t* limit = start + dispatch_space;
    uint8_t* p = start;
    const ir_block none{};
    auto w = [&](const ir_op& op) { emit_ir(e, 0, 0, op, none); };
    auto assemble = [&]() {
        p = assemble_ir(e, p, limit);
        if (!p)
            return false;
        while ((p - start) & 15)
            *p++ = 0xCC;
        return true;
    };
    const uint32_t saved_rsp = layout.area_offset + offsetof(compiled_area, saved_rsp);
    const uint32_t next_pc = layout.area_offset + offsetof(compiled_area, next_pc);

    // Leaving: rsp is the compiled code's, the return address into the
    // entry stub on top; esi holds the masked pc.
    leave = p;
    w(ir::op(op_ret));
    if (!assemble())
        return false;
    for (int merge = 0; merge < 2; merge++) {
        (merge ? dispatch_merge : dispatch_jump) = p;
        w(ir::op(merge ? op_or : op_mov, ctx(layout.pc_offset), d(eax)));
        w(ir::op(op_mov, ctx(layout.ticks_left_offset), d(edi)));
        // Whatever compiled code left on the stack is dropped here.
        w(ir::op(op_mov, q(esp), ctx(saved_rsp, s_qword)));
        w(ir::op(op_mov, q(edi), q(ebp)));
        w(ir::op(op_mov, q(eax), host(reinterpret_cast<const void*>(dispatch_lookup))));
        w(ir::op(op_call, q(eax)));
        w(ir::op(op_mov, d(edi), ctx(layout.ticks_left_offset)));
        w(ir::op(op_mov, d(esi), ctx(next_pc)));
        w(ir::op(op_jmp, q(eax)));
        if (!assemble())
            return false;
    }
    arena.shrink(start, size_t(p - start));
    return true;
}

void recompiler::run_compiled(cpu& c)
{
    code_cache& cc = *c.cache;
    cache = &cc;
    free_retired_blocks(cc);
    if (flush_pending) {
        flush_code_cache(cc);
        flush_pending = false;
    }
    current_cpu = &c;
    current_recompiler = this;
    auto* base = static_cast<uint8_t*>(context);
    auto& area = *reinterpret_cast<compiled_area*>(base + layout.area_offset);
    area.addr_mask = c.window.addr_mask;
    area.code_pages = reinterpret_cast<uintptr_t>(cc.pages.data());
    uint32_t pc = *reinterpret_cast<uint32_t*>(base + layout.pc_offset);
    if (!compiled_code_may_run(cc, pc))
        return;
    const uint8_t* code = code_cache_lookup(cc, pc);
    if (!code)
        return;
    stubs.enter(context, code);
}
