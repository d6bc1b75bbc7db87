#pragma once

// The R5900's side of the recompiler: its block hooks (branch targets and
// the interpreter calls of instructions without a template) and the
// attachment of a recompiler to the processor.

#include "jit/block_compiler.h"
#include "ps2/r5900.h"

class r5900_block_hooks : public block_hooks {
public:
    explicit r5900_block_hooks(r5900& c) : processor(c) {}
    int branch_target(uint32_t word, uint32_t pc, uint32_t& target) override;
    void emit_fallback(recompiler& rc, uint32_t word, uint32_t mpc, uint32_t mode) override;
    // A stop leaves compiled code at the next dispatch.
    bool needs_interpreter() const override { return processor.regs.stop; }
    bool idle_loop(uint32_t word, uint32_t next) const override { return word == 0x1000FFFF && next == 0; }

    r5900& processor;
};

// The R5900's translation: a jump's target takes its region from the delay
// slot's address, as the interpreter's jump does, and the 64-bit memory
// routines see the interpreter's tick count as the others do.
class r5900_emit_hooks : public recompiler_emit_hooks {
public:
    using recompiler_emit_hooks::recompiler_emit_hooks;
    bool resolve_operand(uint32_t word, uint32_t pc, ir_operand& x, int index, const ir_op& op) override;
    void expand_macro(emitter& e, uint32_t word, uint32_t pc, const ir_op& op, const ir_block& block) override;
};

// Where compiled R5900 code finds the register block and the area behind it.
context_layout r5900_context_layout();

// Gives the processor a code cache and a recompiler; false when the host
// gave no executable memory (the processor then only interprets).
bool attach_r5900_recompiler(r5900& c);
