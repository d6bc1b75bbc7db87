#pragma once

// Translation of template ops into the intermediate-code list of host ops:
// guest pseudo-operands become host operands, macros and guest memory
// accesses expand into several ops. `assemble_ir` encodes the list.

#include "cpu/compiled_area.h"
#include "cpu/ir_op.h"
#include "jit/x86_assembler.h"

#include <cstddef>
#include <cstdint>
#include <vector>


// Where a processor kind's register context (what rbp points at while its
// compiled code runs) holds what the intermediate code names.
struct context_layout {
    uint32_t gpr_offset;
    uint32_t gpr_shift;
    uint32_t hi_offset;
    uint32_t lo_offset;
    uint32_t pc_offset;
    uint32_t ticks_left_offset;
    uint32_t area_offset; // the compiled_area
    // The processor's memory_window relative to the context, for the memory
    // routines' RAM fast path; none when fast_ram is clear.
    int32_t window_offset = 0;
    bool fast_ram = false;
    // A processor whose segments are mapped (the R5900): the context offset
    // of its segment map, whose code 0 marks a segment that reaches physical
    // memory directly (address AND 0x1FFFFFFF); its own memory routines,
    // the 64-bit ones too, then take the RAM fast path for such segments.
    // Negative for none.
    int32_t segment_map_offset = -1;
};

// Host code in the code arena that expanded ops reach by rel32 calls and jumps.
struct runtime_routines {
    const uint8_t* dispatch_jump = nullptr;  // continue at the full guest address in eax
    const uint8_t* dispatch_merge = nullptr; // continue at the masked guest address in eax
    // Memory routines: address in eax, store value in ebx, result in eax; the
    // 64-bit ones take the context offset of the 8 bytes in ebx.
    const uint8_t* read8 = nullptr;
    const uint8_t* read16 = nullptr;
    const uint8_t* read32 = nullptr;
    const uint8_t* read64 = nullptr;
    const uint8_t* write8 = nullptr;
    const uint8_t* write16 = nullptr;
    const uint8_t* write32 = nullptr;
    const uint8_t* write64 = nullptr;
};

// The block being compiled, as the branch macro sees it: linear addresses
// (the code cache's index space) of its first word and behind its last, and
// the masked guest pc of its first word.
struct ir_block {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t guest_start = 0;
};

class emitter;

// Operands of host code written directly (stubs, checks, calls): 32- and
// 64-bit registers, a field of the context rbp points at, a host address
// as an immediate, and a code address to jump or call to.
namespace host_operand {
inline ir_operand d(uint32_t r) { return ir::reg(r, ir::s_dword); }
inline ir_operand q(uint32_t r) { return ir::reg(r, ir::s_qword); }
inline ir_operand ctx(uint32_t offset, uint32_t size = ir::s_dword) { return ir::mem(ir::ebp, int32_t(offset), size); }
inline ir_operand host(const void* p) { return ir::imm(int64_t(reinterpret_cast<uintptr_t>(p)), ir::s_qword); }
inline ir_operand code_address(const uint8_t* p)
{
    return {ir::code_desc(), int64_t(reinterpret_cast<uintptr_t>(p))};
}
} // namespace host_operand

// What a processor kind contributes to the translation. The base resolves
// the shared pseudo-operands from the context layout; a kind overrides what
// it adds (the R3000 its delayed-load operands).
class emit_hooks {
public:
    emit_hooks(const context_layout& layout, const runtime_routines& routines) : layout(layout), routines(routines) {}
    virtual ~emit_hooks() = default;

    // A FIELD pseudo-operand's value; false for anything else.
    virtual bool fold_operand(const ir_operand& x, uint32_t word, uint32_t pc, int64_t& out);
    virtual void expand_macro(emitter& e, uint32_t word, uint32_t pc, const ir_op& op, const ir_block& block);
    // Rewrites a pseudo-operand (operand `index`, 1 or 2, of op) into a host
    // operand; false drops the op. The op already stands at the end of the
    // emitter's list, so this hook appends nothing.
    virtual bool resolve_operand(uint32_t word, uint32_t pc, ir_operand& x, int index, const ir_op& op);
    virtual void emit_memory_access(emitter& e, uint32_t word, uint32_t pc, const ir_op& op, const ir_block& block);
    // Around each call of a memory routine.
    virtual void before_helper_call(emitter&) {}
    virtual void after_helper_call(emitter&) {}
    // The host code of a key (a linear index, or an exit index with bit 31
    // set), or null while it has none.
    virtual const uint8_t* compiled_entry(uint32_t key);

    context_layout layout;
    runtime_routines routines;
};

class emitter {
public:
    explicit emitter(emit_hooks& hooks);
    ~emitter();
    emitter(const emitter&) = delete;
    emitter& operator=(const emitter&) = delete;

    // Returns every relocation to the pool.
    void release_relocations();

    std::vector<ir_op> list;  // room for 512 ops at first, doubling
    emit_hooks* hooks;
    relocation* relocations = nullptr; // newest first
    // Set by assemble_ir when an op had no form; that op is kept here.
    bool failed = false;
    ir_op failed_op;
};

// Appends the translation of one template op of the instruction `word` at
// masked pc `pc`.
void emit_ir(emitter& e, uint32_t word, uint32_t pc, const ir_op& op, const ir_block& block);
// emit_ir for each op of a template up to its end marker.
void emit_template(const ir_op* t, uint32_t pc, const ir_block& block, emitter& e, uint32_t word);
// The first variant (1-5) that the entry's flags enable and the word meets,
// else 0 (the main template).
int select_template_variant(uint32_t word, uint32_t flags);
// The value of a field selector for an instruction word at a masked pc.
uint32_t field_value(uint32_t selector, uint32_t word, uint32_t pc);

// Encodes the list at out and empties it; answers the address behind the
// code. Null when an op has no form (failed and failed_op are set, and the
// bytes from out on are not valid code) or when the code would pass `limit`.
uint8_t* assemble_ir(emitter& e, uint8_t* out, const uint8_t* limit = nullptr);

// The exit stub: gives back `ticks`, leaves with the masked pc to continue at
// in esi and returns into the entry stub.
void emit_exit_stub(emitter& e, int32_t ticks, uint32_t masked_pc);
