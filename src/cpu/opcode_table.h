#pragma once

#include <cstdint>

class cpu;
struct ir_op;

// Interpreter routine of one instruction: the processor and the instruction word.
using opcode_handler = void (*)(cpu* processor, uint32_t word);

// One instruction of a processor kind. The same record drives the interpreter,
// the disassembler, the block analysis and the recompiler.
struct opcode_entry {
    opcode_handler handler;          // null for reserved instructions and links
    opcode_handler delayed_handler;  // preferred by the interpreter (delayed coprocessor loads)
    const char* template_text;       // disassembly template, "illegal", or "!" and the next table's letter
    uint32_t flags;                  // opcode_flag bits
    const ir_op* ir_template;        // intermediate code; null: compiled code calls the handler
    const ir_op* branch_template;    // the part of a branch that runs after its delay slot
    const ir_op* variant_templates[5]; // chosen by the flag bits 0x400 to 0x4000
    const void* reserved[10];
};

// Flag bits of opcode_entry. Any bit of the low byte marks an instruction with
// a delay slot.
namespace opcode_flag {
constexpr uint32_t relative_branch = 0x1;   // target = address + 4 + offset x 4
constexpr uint32_t absolute_jump = 0x2;     // 26-bit target field
constexpr uint32_t register_jump = 0x4;     // target in rs
constexpr uint32_t links_jump = 0x8;
constexpr uint32_t links_branch = 0x10;
constexpr uint32_t links_register = 0x20;
constexpr uint32_t unconditional = 0x40;    // the block may end after the delay slot
constexpr uint32_t delay_slot_mask = 0xFF;
constexpr uint32_t raises_exception = 0x200;
constexpr uint32_t variant_rs_zero = 0x400;
constexpr uint32_t variant_rt_zero = 0x800;
constexpr uint32_t variant_rd_is_rs = 0x1000;
constexpr uint32_t variant_rd_is_rt = 0x2000;
constexpr uint32_t variant_rt_is_rs = 0x4000;
constexpr uint32_t produces_delayed_rt = 0x8000;   // hazard producer class 1
constexpr uint32_t consumes_rt_for_cop = 0x800000; // hazard consumer class 1
} // namespace opcode_flag

// One decode stage: the word is shifted right by `shift` and ANDed with `mask`
// to index `entries`.
struct opcode_table {
    int32_t kind;
    opcode_entry* entries;
    uint32_t shift;
    uint32_t mask;
};

// Walks the stages of a table set (element 0 the main table, closed by an
// element without entries) from the main table to the entry of the word.
inline const opcode_entry* opcode_lookup(uint32_t word, const opcode_table* tables)
{
    const opcode_entry* e = &tables[0].entries[word >> 26];
    while (!e->handler && e->template_text[0] == '!') {
        const opcode_table& t = tables[e->template_text[1] - 'a' + 1];
        e = &t.entries[(word >> t.shift) & t.mask];
    }
    return e;
}
