#pragma once

// Compiles single R3000 instructions with their templates and runs them
// through the entry stub on a register context, for tests and benchmarks.

#include "cpu/r3000.h"
#include "jit/code_arena.h"
#include "jit/emitter.h"
#include "jit/r3000_recompiler.h"
#include "jit/runtime_stubs.h"

#include <cstddef>
#include <memory>

// The R3000's register block with the compiled-code area behind it.
struct r3000_context {
    r3000_registers regs;
    compiled_area area;
};
static_assert(offsetof(r3000_context, area) == sizeof(r3000_registers));


class r3000_jit_harness {
public:
    static constexpr size_t code_size = 0x10000;
    static constexpr int32_t instruction_ticks = 26;

    // `c` supplies the memory routines' processor (current_cpu).
    explicit r3000_jit_harness(r3000& c) : processor(c)
    {
        code_arena& arena = shared_code_arena();
        ok = arena.usable() && build_runtime_stubs(arena, *c.info, r3000_context_layout(), stubs);
        code = ok ? arena.allocate(code_size) : nullptr;
        ok = ok && code;
        runtime_routines r = stubs.memory;
        r.dispatch_jump = stubs.leave_jump;
        r.dispatch_merge = stubs.leave_merge;
        hooks = std::make_unique<emit_hooks>(r3000_context_layout(), r);
        e = std::make_unique<emitter>(*hooks);
    }
    ~r3000_jit_harness()
    {
        if (code)
            shared_code_arena().release(code);
    }

    // The template of a word for the emitter: its variant or its main one.
    static const ir_op* template_of(uint32_t word, const opcode_entry& entry)
    {
        int v = select_template_variant(word, entry.flags);
        return v ? entry.variant_templates[v - 1] : entry.ir_template;
    }

    // Emits one instruction (a branch with a nop in its delay slot) alone, as
    // a block that leaves behind itself; false when it has no template.
    // ticks receives what the run costs, next the masked pc behind it.
    bool emit_instruction(uint32_t word, uint32_t masked_pc, int32_t* ticks, uint32_t* next)
    {
        const opcode_entry& entry = *opcode_lookup(word, r3000_tables);
        if (!entry.ir_template)
            return false;
        const ir_block outside{};
        // The run is charged up front, as a block's tick check does.
        *ticks = entry.branch_template ? 2 * instruction_ticks : instruction_ticks;
        *next = masked_pc + (entry.branch_template ? 8 : 4);
        emit_ir(*e, 0, masked_pc, ir::op(ir::op_sub, ir::reg(ir::edi), ir::imm(*ticks)), outside);
        emit_template(template_of(word, entry), masked_pc, outside, *e, word);
        if (entry.branch_template) {
            const opcode_entry& slot = *opcode_lookup(0, r3000_tables);
            emit_template(template_of(0, slot), masked_pc + 4, outside, *e, 0);
            emit_template(entry.branch_template, masked_pc, outside, *e, word);
        }
        return true;
    }

    // Compiles the word at code; false when it has no template or does not
    // assemble.
    bool compile(uint32_t word, uint32_t masked_pc)
    {
        int32_t ticks;
        uint32_t next;
        if (!emit_instruction(word, masked_pc, &ticks, &next))
            return false;
        emit_exit_stub(*e, 0, next);
        uint8_t* end = assemble_ir(*e, code, code + code_size);
        return end && !e->relocations;
    }

    void run(r3000_context& ctx)
    {
        ctx.area.addr_mask = processor.window.addr_mask;
        current_cpu = &processor;
        stubs.enter(&ctx.regs, code);
    }

    r3000& processor;
    bool ok = false;
    runtime_stubs stubs;
    uint8_t* code = nullptr;
    std::unique_ptr<emit_hooks> hooks;
    std::unique_ptr<emitter> e;
};
