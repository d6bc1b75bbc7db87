#pragma once

#include "cpu/opcode_table.h"

#include <cstddef>
#include <cstdint>

class vu;

// The two decode arrays of the vector units: rows of opcode_table (kind -1),
// closed by a row of kind 0. An entry's template is its mnemonic or a link
// "!x" to row x - 'a'.
struct vu_opcode_tables {
    const opcode_table* lower;
    const opcode_table* upper;
};
const vu_opcode_tables& vu_tables();

// Branch flag bits of the lower entries.
namespace vu_branch_flag {
constexpr uint32_t relative = 0x01;
constexpr uint32_t register_jump = 0x04;
constexpr uint32_t call = 0x80;
} // namespace vu_branch_flag

// The entry of a word, walking the links from `row`; may be an illegal entry
// (no handler, no template).
const opcode_entry& vu_decode(int row, uint32_t word, const opcode_table* array);

// Runs a word through the array from row 0, or says it is illegal.
void vu_execute_word(vu& unit, uint32_t word, const opcode_table* array);

// Expands a mnemonic template for a word at a micro-memory byte address;
// answers the end of the text written at out.
char* vu_format(char* out, const char* text, uint32_t word, uint32_t address);

// One disassembly line for the pair at a byte address (lower word first).
void vu_disassemble(char* out, uint32_t address, uint64_t pair);
// One COP2 macro instruction as the R5900's disassembler shows it.
void vu_disassemble_macro(char* out, uint32_t word);

// 0 no branch, 1 a call, 2 a branch; target receives where it goes. `unit`
// gives the register of a register jump.
int vu_branch_target(const vu& unit, uint32_t word, uint32_t address, uint32_t* target);

struct vu_register_info {
    uint32_t type;
    const char* name;
};
extern const vu_register_info vu_register_table[67];
