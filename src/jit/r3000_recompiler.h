#pragma once

// The R3000's side of the recompiler: its block and emit hooks (the
// MFC2/CFC2 hazard, branch targets, interpreter calls, the commit of its
// delayed loads and their pseudo-operands) and the attachment of a
// recompiler to a processor.

#include "cpu/r3000.h"
#include "jit/block_compiler.h"

class r3000_block_hooks : public block_hooks {
public:
    explicit r3000_block_hooks(r3000& c) : processor(c) {}
    bool hazard_check(uint32_t selector, uint32_t first, uint32_t second) override;
    int branch_target(uint32_t word, uint32_t pc, uint32_t& target) override;
    void emit_fallback(recompiler& rc, uint32_t word, uint32_t mpc, uint32_t mode) override;
    void emit_load_writeback(recompiler& rc) override;
    bool needs_interpreter() const override;
    bool idle_loop(uint32_t word, uint32_t next) const override { return word == 0x1000FFFF && next == 0; }

    r3000& processor;
};

class r3000_emit_hooks : public recompiler_emit_hooks {
public:
    using recompiler_emit_hooks::recompiler_emit_hooks;
    bool resolve_operand(uint32_t word, uint32_t pc, ir_operand& x, int index, const ir_op& op) override;
};

// Where compiled R3000 code finds the register block and the area behind it.
context_layout r3000_context_layout();

// Gives the processor a code cache and a recompiler; false when the host
// gave no executable memory (the processor then only interprets).
bool attach_r3000_recompiler(r3000& c);
