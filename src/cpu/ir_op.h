#pragma once

// The recompiler's intermediate code: x86 instructions whose operands may
// still name guest state. The instruction tables carry templates written in
// it; the recompiler resolves and encodes them.

#include <cstdint>

// One operand: a descriptor and its value. Values are 64 bits wide so that a
// host code address fits.
struct ir_operand {
    uint32_t desc = 0;
    int64_t value = 0;
};

// One op: the op code (row | arity << 8, macros with bit 31) and two operands.
struct ir_op {
    uint32_t code = 0;
    ir_operand a;
    ir_operand b;
};

namespace ir {

// Descriptor fields.
constexpr uint32_t pseudo = 0x80000000;       // guest pseudo-operand
constexpr uint32_t pseudo_code_mask = 0x800000FF;
constexpr uint32_t kind_shift = 24;
constexpr uint32_t kind_mask = 0x0F000000;
constexpr uint32_t size_shift = 20;
constexpr uint32_t size_mask = 0x00F00000;
constexpr uint32_t needs_patch = 1u << 19;    // code address whose target has no code yet
constexpr uint32_t reg_mask = 0xF;            // register number, 0-15

enum kind : uint32_t { k_none = 0, k_reg = 1, k_mem = 2, k_imm = 3, k_code = 4, k_cond = 5, k_temp = 6 };
// Sizes in bytes; 0 leaves the size to the other operand.
enum size : uint32_t { s_any = 0, s_byte = 1, s_word = 2, s_dword = 4, s_qword = 8 };

constexpr uint32_t kind_of(uint32_t desc) { return (desc & kind_mask) >> kind_shift; }
constexpr uint32_t size_of(uint32_t desc) { return (desc & size_mask) >> size_shift; }
constexpr uint32_t with_size(uint32_t desc, uint32_t size)
{
    return (desc & ~size_mask) | size << size_shift;
}

// Host registers (eax..edi as the 32-bit names; r8..r15 only in host stubs).
enum host_reg : uint32_t { eax = 0, ecx, edx, ebx, esp, ebp, esi, edi, r8, r9, r10, r11, r12, r13, r14, r15 };

// Memory addressing modes: 1 [base], 2 [base + disp], 3 [base + index x scale + disp].
// Mode 0, an absolute address, is RIP-relative on x86-64 and never produced.
constexpr uint32_t mem_base_shift = 2, mem_index_shift = 5, mem_scale_shift = 8;
constexpr uint32_t no_index = 4;

constexpr uint32_t reg_desc(uint32_t r, uint32_t size = s_dword) { return k_reg << kind_shift | size << size_shift | r; }
constexpr uint32_t mem_desc(uint32_t mode, uint32_t base, uint32_t size = s_dword, uint32_t index = no_index,
                            uint32_t log2_scale = 0)
{
    return k_mem << kind_shift | size << size_shift | mode | base << mem_base_shift | index << mem_index_shift |
           log2_scale << mem_scale_shift;
}
constexpr uint32_t imm_desc(uint32_t size = s_dword) { return k_imm << kind_shift | size << size_shift; }
constexpr uint32_t code_desc() { return k_code << kind_shift; }
constexpr uint32_t cond_desc() { return k_cond << kind_shift; }
constexpr uint32_t temp_desc(uint32_t n, uint32_t size = s_dword) { return k_temp << kind_shift | size << size_shift | n; }

constexpr ir_operand reg(uint32_t r, uint32_t size = s_dword) { return {reg_desc(r, size), 0}; }
constexpr ir_operand mem(uint32_t base, int32_t disp, uint32_t size = s_dword)
{
    return {mem_desc(2, base, size), disp};
}
constexpr ir_operand mem_index(uint32_t base, uint32_t index, uint32_t log2_scale, int32_t disp,
                               uint32_t size = s_dword)
{
    return {mem_desc(3, base, size, index, log2_scale), disp};
}
constexpr ir_operand imm(int64_t v, uint32_t size = s_dword) { return {imm_desc(size), v}; }
constexpr ir_operand temp(uint32_t n, uint32_t size = s_dword) { return {temp_desc(n, size), 0}; }
constexpr ir_operand cond(int32_t cc) { return {cond_desc(), cc}; }

// x86 condition codes; always (-1) only in the branch macro.
enum condition : int32_t {
    cc_o = 0, cc_no, cc_b, cc_ae, cc_e, cc_ne, cc_be, cc_a, cc_s, cc_ns, cc_p, cc_np, cc_l, cc_ge, cc_le, cc_g,
    cc_always = -1
};

// Op codes: row | arity << 8.
enum op_code : uint32_t {
    op_nop = 0x000, op_break, op_pushf, op_popf, op_cmc, op_lahf, op_sahf, op_pushfd, op_popfd, op_clc, op_stc,
    op_cdq,
    op_ret, // the exit stub's return into the entry stub
    op_inc = 0x100, op_dec, op_push, op_pop, op_call, op_mul, op_imul, op_div, op_idiv, op_not, op_neg, op_jmp,
    op_mov = 0x200, op_and, op_or, op_xor, op_sal, op_sar, op_shr, op_rcl, op_rcr, op_adc, op_sbb, op_add, op_sub,
    op_test, op_cmp, op_jcc, op_movzx, op_movsx, op_bsf, op_lea, op_set, op_cmovs, op_cmovz, op_cmovo, op_cmovnz,
    op_cmovns, op_shldcl, op_shrdcl,
};
constexpr uint32_t end_code = 0xFFFFFFFF;    // ends a template
constexpr uint32_t macro_bit = 0x80000000;
constexpr uint32_t macro_dispatch = 0x80000100; // full guest address: continue there
constexpr uint32_t macro_read64 = 0x80000101;   // guest address; ebx holds the context offset of 8 bytes
constexpr uint32_t macro_write64 = 0x80000102;
// Operand b of macro_read64 and macro_write64 when one instruction moves two
// doublewords (LQ, SQ): the slice is checked only after the second, so a
// device that cuts the slice at the first still sees the second, as the
// interpreter moves both before it looks at the slice.
constexpr int32_t access_pair_first = 1, access_pair_second = 2;
constexpr uint32_t macro_branch = 0x80000200;   // condition, target guest address

constexpr uint32_t arity_of(uint32_t code) { return (code >> 8) & 0xFF; }

// Guest pseudo-operands (descriptor codes). The value's high 16 bits hold a
// signed byte offset where noted.
enum pseudo_code : uint32_t {
    p_pc = 0x80000000,        // [context pc]: the segment bits while compiled code runs
    p_pcrel = 0x80000001,     // immediate: offset + masked pc of the instruction
    p_field = 0x80000002,     // immediate: a field of the instruction word (selector)
    p_gpr = 0x80000003,       // [general register named by a field (selector) + offset]
    p_hi = 0x80000004,
    p_lo = 0x80000005,
    p_ra = 0x80000006,        // [general register 31 + offset]
    p_pending_pointer = 0x80000007, // R3000: delayed-load stage A target
    p_pending_value = 0x80000008,   // R3000: delayed-load stage A value
    p_branch_value = 0x80000009,    // the context slot that keeps a branch operand across its delay slot
    p_entry = 0x80000080,     // code address of a linear index's compiled code
    p_mem = 0x80000081,       // guest memory; the value is the descriptor of the address operand
};

// Field selectors of FIELD and GPR.
enum field_selector : uint32_t {
    f_rt = 0, f_rd = 1, f_rs = 2, f_sa = 3, f_imm16 = 4, f_simm16 = 5, f_imm16_sign = 6, f_imm16_high = 7,
    f_simm16_x4 = 8, f_jump_target = 9, f_branch_target = 10,
};

constexpr ir_operand gpr(uint32_t selector, int32_t offset = 0)
{
    return {p_gpr | s_dword << size_shift, int64_t(uint32_t(offset) << 16 | selector)};
}
constexpr ir_operand field(uint32_t selector, uint32_t size = s_any) { return {p_field | size << size_shift, selector}; }
constexpr ir_operand pcrel(int32_t offset) { return {p_pcrel | s_dword << size_shift, offset}; }
constexpr ir_operand pc() { return {p_pc | s_dword << size_shift, 0}; }
constexpr ir_operand hi() { return {p_hi | s_dword << size_shift, 0}; }
constexpr ir_operand lo() { return {p_lo | s_dword << size_shift, 0}; }
constexpr ir_operand ra() { return {p_ra | s_dword << size_shift, 0}; }
constexpr ir_operand branch_value() { return {p_branch_value | s_dword << size_shift, 0}; }
constexpr ir_operand entry(uint32_t key) { return {p_entry, key}; }
// Guest memory of `size` at the address held by `address`.
constexpr ir_operand guest_mem(uint32_t size, ir_operand address) { return {p_mem | size << size_shift, address.desc}; }

constexpr ir_op op(uint32_t code) { return {code, {}, {}}; }
constexpr ir_op op(uint32_t code, ir_operand a) { return {code, a, {}}; }
constexpr ir_op op(uint32_t code, ir_operand a, ir_operand b) { return {code, a, b}; }
constexpr ir_op end() { return {end_code, {}, {}}; }

} // namespace ir
