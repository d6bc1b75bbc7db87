#pragma once

// Where a processor's intermediate-code templates go in its instruction
// tables, and the ops both MIPS processors divide with.

#include "cpu/ir_op.h"

#include <cstddef>
#include <cstdint>

struct opcode_entry;

// The templates of one instruction-table entry: the stage (an index into
// the processor's list of stages) and index of the entry, the main
// template, the part of a branch emitted after its delay slot, the variants
// that the entry's flags enable, and flag bits added to the entry (the
// variants it has beyond its own).
struct template_row {
    uint8_t stage;
    uint8_t index;
    const ir_op* ir;
    const ir_op* branch;
    const ir_op* variants[5];
    uint32_t flags = 0;
};

// Puts each row's templates on its entry; called once at start-up.
void attach_template_rows(opcode_entry* const* stages, const template_row* rows, size_t count);

// A 32-bit MIPS division with the console's results, quotient in eax and
// remainder in edx, for templates that name T0, RS, RT, EAX, ECX and EDX.
// The signed divisor becomes 1 for 0x80000000 / -1 (whose quotient is then
// the console's 0x80000000, remainder 0) and for a zero divisor, after
// which the console's zero-divisor results replace the quotient and
// remainder: rs < 0 ? 1 : -1, and rs.
#define MIPS_SIGNED_DIVISION                                                                                 \
    ir::op(ir::op_mov, T0, RT), ir::op(ir::op_mov, ECX, T0), ir::op(ir::op_add, ECX, ir::imm(1, ir::s_byte)),    \
        ir::op(ir::op_mov, EDX, RS), ir::op(ir::op_xor, EDX, ir::imm(0x80000000)),                               \
        ir::op(ir::op_or, ECX, EDX), /* zero: rs = 0x80000000 and rt = -1 */                                    \
        ir::op(ir::op_mov, EDX, ir::imm(1)), ir::op(ir::op_cmovz, T0, EDX), ir::op(ir::op_test, T0, T0),          \
        ir::op(ir::op_cmovz, T0, EDX), ir::op(ir::op_mov, EAX, RS), ir::op(ir::op_cdq), ir::op(ir::op_idiv, T0),  \
        ir::op(ir::op_mov, ECX, RS), ir::op(ir::op_sar, ECX, ir::imm(31, ir::s_byte)),                           \
        ir::op(ir::op_sal, ECX, ir::imm(1, ir::s_byte)), ir::op(ir::op_not, ECX),                                \
        ir::op(ir::op_cmp, RT, ir::imm(0, ir::s_byte)), ir::op(ir::op_cmovz, EAX, ECX), ir::op(ir::op_cmovz, EDX, RS)
// The unsigned one: a zero divisor gives the quotient -1 and the remainder rs.
#define MIPS_UNSIGNED_DIVISION                                                                               \
    ir::op(ir::op_mov, T0, RT), ir::op(ir::op_mov, EDX, ir::imm(1)), ir::op(ir::op_test, T0, T0),                \
        ir::op(ir::op_cmovz, T0, EDX), ir::op(ir::op_mov, EAX, RS), ir::op(ir::op_xor, EDX, EDX),                \
        ir::op(ir::op_div, T0), ir::op(ir::op_mov, ECX, ir::imm(0xFFFFFFFF)),                                    \
        ir::op(ir::op_cmp, RT, ir::imm(0, ir::s_byte)), ir::op(ir::op_cmovz, EAX, ECX), ir::op(ir::op_cmovz, EDX, RS)
