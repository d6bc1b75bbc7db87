#pragma once

// The block compiler: turns a block of guest MIPS code into host code in the
// code arena. The analysis finds where the block ends, its entry points,
// delay slots, delayed-load hazards and the tick cost of each entry's run;
// the compile pass emits each instruction's template or an interpreter
// call, a tick check per entry, stubs for entries in delay slots and one
// exit stub per check. A processor kind adapts it through block_hooks and
// its emit_hooks.

#include "cpu/code_cache.h"
#include "jit/emitter.h"
#include "jit/runtime_stubs.h"

#include <cstdint>
#include <memory>
#include <vector>

class code_arena;
class recompiler;

// Bits of an analysis word; the low 16 bits hold an entry's run cost.
namespace analysis_bit {
constexpr uint32_t entry = 0x40000000;
constexpr uint32_t delay_slot = 0x20000000;
constexpr uint32_t writeback = 0x10000000; // complete a pending delayed load after this instruction
constexpr uint32_t interpret = 0x08000000; // an interpreter call in its delayed-load form
} // namespace analysis_bit

// A tick check's way out: the masked pc of its entry, the ticks it gives
// back, and its stub once assembled.
struct exit_record {
    uint32_t pc;
    uint32_t ticks;
    const uint8_t* stub;
};

// Fallback mode bits.
namespace fallback_mode {
constexpr uint32_t branch_form = 1;  // the call may change pc: continue wherever it leaves pc
constexpr uint32_t delayed_load = 2; // the delayed-load handler
constexpr uint32_t own_tail = 4;     // the caller emits what follows the call
} // namespace fallback_mode

// What a processor kind contributes to block compilation.
class block_hooks {
public:
    virtual ~block_hooks() = default;
    virtual bool hazard_check(uint32_t selector, uint32_t first, uint32_t second);
    // 0 not a branch with a known target; 1 a linking branch; 2 another one.
    virtual int branch_target(uint32_t word, uint32_t pc, uint32_t& target);
    virtual void emit_fallback(recompiler& rc, uint32_t word, uint32_t mpc, uint32_t mode);
    virtual void emit_load_writeback(recompiler& rc);
    virtual void emit_dispatch(recompiler& rc, uint32_t guest_pc);
    virtual void emit_block_exit(recompiler& rc, uint32_t ticks, uint32_t mpc);
    // Whether the processor holds state that compiled code does not model
    // (the interpreter must run until it is gone).
    virtual bool needs_interpreter() const { return false; }
    // Whether a branch word and its slot form the processor's idle loop, a
    // branch to itself that changes nothing but the ticks.
    virtual bool idle_loop(uint32_t, uint32_t) const { return false; }
};

// The base's emit hooks as the block compiler uses them: entry keys resolve
// through the code cache and the exit records, and the memory routines'
// calls see the interpreter's tick count.
class recompiler_emit_hooks : public emit_hooks {
public:
    recompiler_emit_hooks(const context_layout& layout, const runtime_routines& routines)
        : emit_hooks(layout, routines) {}
    const uint8_t* compiled_entry(uint32_t key) override;
    void before_helper_call(emitter& e) override;
    void after_helper_call(emitter& e) override;

    recompiler* rc = nullptr;
};

// One processor's recompiler: its code cache's compiler, the runtime stubs
// and the state of the block being compiled.
class recompiler : public block_compiler {
public:
    // `context` is the register context compiled code runs on; a
    // compiled_area lies at layout.area_offset behind it.
    recompiler(cpu& owner, void* context, const context_layout& layout, std::unique_ptr<block_hooks> hooks,
               std::unique_ptr<recompiler_emit_hooks> emit, code_arena& arena);
    ~recompiler() override;

    bool ready() const { return ready_; }

    void compile_block(code_cache& cache, code_block& block) override;
    void free_code(code_block& block) override;
    const uint8_t* code_at(uint32_t entry) const override;
    void run_compiled(cpu& c) override;

    // For the hooks while a block is compiled.
    uint32_t add_exit_record(uint32_t mpc, uint32_t ticks);
    // Stores the interpreter's tick count for a call that may read or
    // change it, and after the call leaves the slice when the call ended it.
    void emit_ticks_before_call();
    void emit_ticks_after_call();
    void emit(const ir_op& op, uint32_t word = 0, uint32_t pc = 0);
    uint32_t entry_value(const uint8_t* code) const;

    cpu& owner;
    void* context;
    context_layout layout;
    std::unique_ptr<block_hooks> hooks;
    std::unique_ptr<recompiler_emit_hooks> emit_hooks_;
    emitter e;
    code_arena& arena;
    runtime_stubs stubs;
    const uint8_t* dispatch_jump = nullptr;
    const uint8_t* dispatch_merge = nullptr;
    const uint8_t* leave = nullptr;
    code_cache* cache = nullptr;

    // The block being compiled.
    ir_block block;
    std::vector<exit_record> exits;
    uint32_t rest_ticks = 0; // ticks of the current run after the current instruction
    uint32_t next_mpc = 0;   // masked pc behind the current instruction
    bool in_delay = false;   // the current instruction sits in a delay slot
    bool flush_pending = false;

private:
    bool build_dispatch();
    bool ready_ = false;
};

// Gives a processor a code cache and a recompiler that runs its code on
// `context` (its register block, the compiled area at layout.area_offset
// behind it); false when the host gave no executable memory.
bool attach_recompiler(cpu& c, void* context, const context_layout& layout, std::unique_ptr<block_hooks> hooks,
                       std::unique_ptr<recompiler_emit_hooks> emit);

// Finds the block's end, entries, slots, hazards and run costs in the
// cache's analysis buffer; true when the scan stopped at its limit.
bool analyze_block(code_cache& cache, code_block& block, block_hooks& hooks);

// Emits a call of an interpreter handler (processor, word) into the block.
void emit_interpreter_call(recompiler& rc, void (*handler)(cpu*, uint32_t), uint32_t word, uint32_t mpc,
                           uint32_t mode);

// Ticks spent compiling, in time-stamp counter ticks; the profile reads and clears it.
extern uint64_t compile_ticks;
// The recompiler whose code runs (the dispatch routines look up through it).
extern recompiler* current_recompiler;
