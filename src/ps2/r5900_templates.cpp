// The R5900's intermediate-code templates for its integer rows. Guest
// registers stay in the register block and pass through the temporaries T0
// and T1 one instruction at a time; the 32-bit operations work on the low
// words and write their results sign-extended to 64 bits, the 64-bit ones
// on bits 0-63. Bits 64-127 are never touched. Results follow the
// interpreter exactly: signed overflow keeps the destination (a 32-bit one
// sign-extends its low word), division gives the console's values without
// a host trap, links are written before the delay slot, and loads and
// stores reach memory through the compiled-code memory routines.
#include "ps2/r5900_templates.h"

#include "ps2/r5900.h"

#include <cstddef>
#include <iterator>

namespace {

using namespace ir;

constexpr ir_operand T0 = temp(0);
constexpr ir_operand T0q = temp(0, s_qword);
constexpr ir_operand T1 = temp(1);
constexpr ir_operand T1q = temp(1, s_qword);
constexpr ir_operand T1b = temp(1, s_byte);
constexpr ir_operand T1w = temp(1, s_word);
constexpr ir_operand T2 = temp(2); // eax, where the memory routines take the address
constexpr ir_operand RS = gpr(f_rs);
constexpr ir_operand RT = gpr(f_rt);
constexpr ir_operand RD = gpr(f_rd);
constexpr ir_operand q_gpr(uint32_t selector) { return {p_gpr | s_qword << size_shift, selector}; }
constexpr ir_operand RS64 = q_gpr(f_rs);
constexpr ir_operand RT64 = q_gpr(f_rt);
constexpr ir_operand RD64 = q_gpr(f_rd);
constexpr ir_operand RA64{p_ra | s_qword << size_shift, 0};
constexpr ir_operand HI64{p_hi | s_qword << size_shift, 0};
constexpr ir_operand LO64{p_lo | s_qword << size_shift, 0};
constexpr ir_operand SIMM = field(f_simm16);
constexpr ir_operand IMM = field(f_imm16);
constexpr ir_operand SA = field(f_sa, s_byte);
constexpr ir_operand EAX = reg(eax), ECX = reg(ecx), EDX = reg(edx), CL = reg(ecx, s_byte), EDI = reg(edi);
constexpr ir_operand RBP = reg(ebp, s_qword);
constexpr ir_operand BV = branch_value();
// The shift-amount register and the two halves of r0, named directly: an
// op naming r0 through its field is dropped.
constexpr ir_operand SA_REG = mem(ebp, int32_t(offsetof(r5900_registers, sa)));
constexpr ir_operand R0_LOW = mem(ebp, int32_t(offsetof(r5900_registers, gpr)), s_qword);
constexpr ir_operand R0_HIGH = mem(ebp, int32_t(offsetof(r5900_registers, gpr) + 8), s_qword);

constexpr ir_op END = end();

// T0's low word sign-extended over all of T0.
#define SX op(op_movsx, T0q, T0)
// A 32-bit result in T0 into a register, sign-extended.
#define PUT32(dst) SX, op(op_mov, dst, T0q)

// Immediate arithmetic.
constexpr ir_op addi[] = {op(op_mov, T0, RS), op(op_add, T0, SIMM), op(op_cmovo, T0, RT), PUT32(RT64), END};
constexpr ir_op addiu[] = {op(op_mov, T0, RS), op(op_add, T0, SIMM), PUT32(RT64), END};
constexpr ir_op set_simm[] = {op(op_mov, RT64, SIMM), END};
constexpr ir_op daddi[] = {op(op_mov, T0q, RS64), op(op_add, T0q, SIMM), op(op_cmovo, T0q, RT64), op(op_mov, RT64, T0q),
                           END};
constexpr ir_op daddiu[] = {op(op_mov, T0q, RS64), op(op_add, T0q, SIMM), op(op_mov, RT64, T0q), END};
#define COMPARE_IMM(cc, imm_) \
    {op(op_xor, T1, T1), op(op_cmp, RS64, imm_), op(op_set, cond(cc), T1b), op(op_mov, RT64, T1q), END}
constexpr ir_op slti[] = COMPARE_IMM(cc_l, SIMM);
// The immediate is compared zero-extended, as the interpreter compares it.
constexpr ir_op sltiu[] = COMPARE_IMM(cc_b, IMM);
#define LOGIC_IMM(x) {op(op_mov, T0q, RS64), op(x, T0q, IMM), op(op_mov, RT64, T0q), END}
#define LOGIC_IMM_SAME(x) {op(x, RT64, IMM), END}
constexpr ir_op andi[] = LOGIC_IMM(op_and);
constexpr ir_op andi_same[] = LOGIC_IMM_SAME(op_and);
constexpr ir_op ori[] = LOGIC_IMM(op_or);
constexpr ir_op ori_same[] = LOGIC_IMM_SAME(op_or);
constexpr ir_op xori[] = LOGIC_IMM(op_xor);
constexpr ir_op xori_same[] = LOGIC_IMM_SAME(op_xor);
constexpr ir_op lui[] = {op(op_mov, RT64, field(f_imm16_high)), END};

// Loads and stores: the address rs + simm in T2, or in T0 where it must
// outlive a routine's call; the 64-bit routines move the 8 bytes at the
// block offset in T1 (ebx).
#define ADDRESS op(op_mov, T2, RS), op(op_add, T2, SIMM)
#define KEPT_ADDRESS op(op_mov, T0, RS), op(op_add, T0, SIMM)
#define RT_OFFSET op(op_lea, T1q, RT64), op(op_sub, T1q, RBP)
constexpr ir_op lb[] = {ADDRESS, op(op_movsx, T0, guest_mem(s_byte, T2)), PUT32(RT64), END};
constexpr ir_op lbu[] = {ADDRESS, op(op_movzx, T0, guest_mem(s_byte, T2)), op(op_mov, RT64, T0q), END};
constexpr ir_op lh[] = {ADDRESS, op(op_movsx, T0, guest_mem(s_word, T2)), PUT32(RT64), END};
constexpr ir_op lhu[] = {ADDRESS, op(op_movzx, T0, guest_mem(s_word, T2)), op(op_mov, RT64, T0q), END};
constexpr ir_op lw[] = {ADDRESS, op(op_mov, T0, guest_mem(s_dword, T2)), PUT32(RT64), END};
constexpr ir_op lwu[] = {ADDRESS, op(op_mov, T0, guest_mem(s_dword, T2)), op(op_mov, RT64, T0q), END};
constexpr ir_op ld[] = {ADDRESS, RT_OFFSET, op(macro_read64, T2), END};
// A load into r0 reads (a device may see it) and leaves r0 at 0.
constexpr ir_op ld_r0[] = {ADDRESS, RT_OFFSET, op(macro_read64, T2), op(op_mov, R0_LOW, imm(0)), END};
// LQ and SQ ignore the low four address bits and move both doublewords.
#define QUAD(macro)                                                                                          \
    KEPT_ADDRESS, op(op_and, T0, imm(-16)), RT_OFFSET, op(macro, T0), op(op_add, T0, imm(8, s_byte)),                 \
        op(op_add, T1, imm(8, s_byte)), op(macro, T0)
constexpr ir_op lq[] = {QUAD(macro_read64), END};
constexpr ir_op lq_r0[] = {QUAD(macro_read64), op(op_mov, R0_LOW, imm(0)), op(op_mov, R0_HIGH, imm(0)), END};
constexpr ir_op sb[] = {ADDRESS, op(op_mov, T1, RT), op(op_mov, guest_mem(s_byte, T2), T1b), END};
constexpr ir_op sh[] = {ADDRESS, op(op_mov, T1, RT), op(op_mov, guest_mem(s_word, T2), T1w), END};
constexpr ir_op sw[] = {ADDRESS, op(op_mov, guest_mem(s_dword, T2), RT), END};
constexpr ir_op sd[] = {ADDRESS, RT_OFFSET, op(macro_write64, T2), END};
constexpr ir_op sq[] = {QUAD(macro_write64), END};

// Shifts. x86 masks a 32-bit count to 5 bits and a 64-bit one to 6, as the
// R5900 does. SRL leaves bits 32-63 clear; the other 32-bit shifts
// sign-extend.
#define SHIFT_IMM(x) {op(op_mov, T0, RT), op(x, T0, SA), PUT32(RD64), END}
#define SHIFT_VAR(x) {op(op_mov, T0, RT), op(op_mov, ECX, RS), op(x, T0, CL), PUT32(RD64), END}
#define DSHIFT_IMM(x) {op(op_mov, T0q, RT64), op(x, T0q, SA), op(op_mov, RD64, T0q), END}
#define DSHIFT32(x) {op(op_mov, T0q, RT64), op(x, T0q, imm(32, s_byte)), op(x, T0q, SA), op(op_mov, RD64, T0q), END}
#define DSHIFT_VAR(x) {op(op_mov, T0q, RT64), op(op_mov, ECX, RS), op(x, T0q, CL), op(op_mov, RD64, T0q), END}
constexpr ir_op sll[] = SHIFT_IMM(op_sal);
constexpr ir_op srl[] = {op(op_mov, T0, RT), op(op_shr, T0, SA), op(op_mov, RD64, T0q), END};
constexpr ir_op sra[] = SHIFT_IMM(op_sar);
constexpr ir_op sllv[] = SHIFT_VAR(op_sal);
constexpr ir_op srlv[] = SHIFT_VAR(op_shr);
constexpr ir_op srav[] = SHIFT_VAR(op_sar);
constexpr ir_op dsll[] = DSHIFT_IMM(op_sal);
constexpr ir_op dsrl[] = DSHIFT_IMM(op_shr);
constexpr ir_op dsra[] = DSHIFT_IMM(op_sar);
constexpr ir_op dsll32[] = DSHIFT32(op_sal);
constexpr ir_op dsrl32[] = DSHIFT32(op_shr);
constexpr ir_op dsra32[] = DSHIFT32(op_sar);
constexpr ir_op dsllv[] = DSHIFT_VAR(op_sal);
constexpr ir_op dsrlv[] = DSHIFT_VAR(op_shr);
constexpr ir_op dsrav[] = DSHIFT_VAR(op_sar);

// Conditional moves test all 64 bits of rt.
#define MOVE_IF(x) {op(op_mov, T0q, RD64), op(op_cmp, RT64, imm(0, s_byte)), op(x, T0q, RS64), op(op_mov, RD64, T0q), END}
constexpr ir_op movz[] = MOVE_IF(op_cmovz);
constexpr ir_op movn[] = MOVE_IF(op_cmovnz);

// HI, LO and SA.
#define MOVE64(dst, src) {op(op_mov, T0q, src), op(op_mov, dst, T0q), END}
constexpr ir_op mfhi[] = MOVE64(RD64, HI64);
constexpr ir_op mthi[] = MOVE64(HI64, RS64);
constexpr ir_op mflo[] = MOVE64(RD64, LO64);
constexpr ir_op mtlo[] = MOVE64(LO64, RS64);
constexpr ir_op mfsa[] = {op(op_mov, T0, SA_REG), op(op_mov, RD64, T0q), END};
constexpr ir_op mtsa[] = {op(op_mov, T0, RS), op(op_and, T0, imm(15, s_byte)), op(op_mov, SA_REG, T0), END};

// Multiply: LO and HI the product's words sign-extended, rd a copy of LO.
#define PRODUCT                                                                                             \
    op(op_mov, T0, EAX), PUT32(LO64), op(op_mov, RD64, T0q), op(op_mov, T0, EDX), PUT32(HI64)
constexpr ir_op mult[] = {op(op_mov, EAX, RS), op(op_imul, RT), PRODUCT, END};
constexpr ir_op multu[] = {op(op_mov, EAX, RS), op(op_mul, RT), PRODUCT, END};
#define QUOTIENT op(op_mov, T0, EAX), PUT32(LO64), op(op_mov, T0, EDX), PUT32(HI64)
constexpr ir_op div_[] = {MIPS_SIGNED_DIVISION, QUOTIENT, END};
constexpr ir_op divu[] = {MIPS_UNSIGNED_DIVISION, QUOTIENT, END};

// Three-register arithmetic and logic.
#define ALU32(x) {op(op_mov, T0, RS), op(x, T0, RT), PUT32(RD64), END}
#define ALU32_TRAPLESS(x) {op(op_mov, T0, RS), op(x, T0, RT), op(op_cmovo, T0, RD), PUT32(RD64), END}
#define ALU64(x) {op(op_mov, T0q, RS64), op(x, T0q, RT64), op(op_mov, RD64, T0q), END}
#define ALU64_TRAPLESS(x) {op(op_mov, T0q, RS64), op(x, T0q, RT64), op(op_cmovo, T0q, RD64), op(op_mov, RD64, T0q), END}
constexpr ir_op add[] = ALU32_TRAPLESS(op_add);
constexpr ir_op addu[] = ALU32(op_add);
constexpr ir_op sub[] = ALU32_TRAPLESS(op_sub);
constexpr ir_op subu[] = ALU32(op_sub);
constexpr ir_op dadd[] = ALU64_TRAPLESS(op_add);
constexpr ir_op daddu[] = ALU64(op_add);
constexpr ir_op dsub[] = ALU64_TRAPLESS(op_sub);
constexpr ir_op dsubu[] = ALU64(op_sub);
constexpr ir_op and_[] = ALU64(op_and);
constexpr ir_op or_[] = ALU64(op_or);
constexpr ir_op xor_[] = ALU64(op_xor);
constexpr ir_op nor[] = {op(op_mov, T0q, RS64), op(op_or, T0q, RT64), op(op_not, T0q), op(op_mov, RD64, T0q), END};
// The common register moves: or/addu/daddu rd, rs, r0 and rd, r0, rt.
constexpr ir_op move_rs_to_rd[] = MOVE64(RD64, RS64);
constexpr ir_op move_rt_to_rd[] = MOVE64(RD64, RT64);
#define COMPARE(cc) \
    {op(op_xor, T1, T1), op(op_mov, T0q, RS64), op(op_cmp, T0q, RT64), op(op_set, cond(cc), T1b), op(op_mov, RD64, T1q), END}
constexpr ir_op slt[] = COMPARE(cc_l);
constexpr ir_op sltu[] = COMPARE(cc_b);

// Jumps and branches. The main template keeps what the branch needs in the
// context's branch slot (never the host stack, so nothing is left behind
// when the delay slot leaves compiled code); the branch template, emitted
// after the delay slot, tests it. Conditions compare all 64 bits. Links are
// written before the delay slot: sign-extended by the jumps, zero-extended
// by the linking branches, as the interpreter writes them.
constexpr ir_op nothing[] = {END};
#define LINK_VALUE op(op_mov, T0, pcrel(8)), op(op_or, T0, pc())
#define KEEP_RS op(op_mov, T0, RS), op(op_mov, BV, T0)
#define TEST2(cc) op(op_xor, T1, T1), op(op_mov, T0q, RS64), op(op_cmp, T0q, RT64), op(op_set, cond(cc), T1b)
#define TEST1(cc) op(op_xor, T1, T1), op(op_cmp, RS64, imm(0, s_byte)), op(op_set, cond(cc), T1b)
#define KEEP_TEST op(op_mov, BV, T1)
constexpr ir_op j_after[] = {op(macro_branch, cond(cc_always), field(f_jump_target)), END};
constexpr ir_op jal[] = {LINK_VALUE, PUT32(RA64), END};
constexpr ir_op beq[] = {TEST2(cc_e), KEEP_TEST, END};
constexpr ir_op bne[] = {TEST2(cc_ne), KEEP_TEST, END};
constexpr ir_op blez[] = {TEST1(cc_le), KEEP_TEST, END};
constexpr ir_op bgtz[] = {TEST1(cc_g), KEEP_TEST, END};
constexpr ir_op bltz[] = {TEST1(cc_l), KEEP_TEST, END};
constexpr ir_op bgez[] = {TEST1(cc_ge), KEEP_TEST, END};
constexpr ir_op bltzal[] = {TEST1(cc_l), KEEP_TEST, LINK_VALUE, op(op_mov, RA64, T0q), END};
constexpr ir_op bgezal[] = {TEST1(cc_ge), KEEP_TEST, LINK_VALUE, op(op_mov, RA64, T0q), END};
constexpr ir_op branch_if_kept[] = {op(op_mov, T0, BV), op(op_test, T0, T0),
                                    op(macro_branch, cond(cc_ne), field(f_branch_target)), END};
// A branch-likely that is not taken skips its delay slot, whose ticks the
// run charged: they go back before the jump behind the slot.
// The tests set T1 when the branch is not taken.
#define SKIP_UNLESS_TAKEN                                                                                    \
    op(op_mov, T0, T1), op(op_sal, T0, imm(4, s_byte)), op(op_add, EDI, T0), op(op_test, T1, T1),                \
        op(macro_branch, cond(cc_ne), pcrel(8))
constexpr ir_op beql[] = {TEST2(cc_ne), SKIP_UNLESS_TAKEN, END};
constexpr ir_op bnel[] = {TEST2(cc_e), SKIP_UNLESS_TAKEN, END};
constexpr ir_op blezl[] = {TEST1(cc_g), SKIP_UNLESS_TAKEN, END};
constexpr ir_op bgtzl[] = {TEST1(cc_le), SKIP_UNLESS_TAKEN, END};
constexpr ir_op bltzl[] = {TEST1(cc_ge), SKIP_UNLESS_TAKEN, END};
constexpr ir_op bgezl[] = {TEST1(cc_l), SKIP_UNLESS_TAKEN, END};
constexpr ir_op branch_always[] = {op(macro_branch, cond(cc_always), field(f_branch_target)), END};
// jalr writes rd first and then reads rs, so with rd = rs it jumps to the link.
constexpr ir_op jalr[] = {LINK_VALUE, PUT32(RD64), KEEP_RS, END};
constexpr ir_op keep_rs[] = {KEEP_RS, END};
constexpr ir_op jump_register_after[] = {op(op_mov, T0, BV), op(macro_dispatch, T0), END};

constexpr uint8_t main_stage = 0, special = 1, regimm = 2, cache_stage = 3, bc0 = 4, bc2 = 5;
constexpr uint32_t rt_zero = 0x800;

} // namespace

const template_row r5900_template_rows[] = {
    {main_stage, 2, nothing, j_after, {}},
    {main_stage, 3, jal, j_after, {}},
    {main_stage, 4, beq, branch_if_kept, {}},
    {main_stage, 5, bne, branch_if_kept, {}},
    {main_stage, 6, blez, branch_if_kept, {}},
    {main_stage, 7, bgtz, branch_if_kept, {}},
    {main_stage, 8, addi, nullptr, {set_simm}},
    {main_stage, 9, addiu, nullptr, {set_simm}},
    {main_stage, 10, slti, nullptr, {}},
    {main_stage, 11, sltiu, nullptr, {}},
    {main_stage, 12, andi, nullptr, {nullptr, nullptr, nullptr, nullptr, andi_same}},
    {main_stage, 13, ori, nullptr, {nullptr, nullptr, nullptr, nullptr, ori_same}},
    {main_stage, 14, xori, nullptr, {nullptr, nullptr, nullptr, nullptr, xori_same}},
    {main_stage, 15, lui, nullptr, {}},
    {main_stage, 20, beql, branch_always, {}},
    {main_stage, 21, bnel, branch_always, {}},
    {main_stage, 22, blezl, branch_always, {}},
    {main_stage, 23, bgtzl, branch_always, {}},
    {main_stage, 24, daddi, nullptr, {set_simm}},
    {main_stage, 25, daddiu, nullptr, {set_simm}},
    {main_stage, 30, lq, nullptr, {nullptr, lq_r0}, rt_zero},
    {main_stage, 31, sq, nullptr, {}},
    {main_stage, 32, lb, nullptr, {}},
    {main_stage, 33, lh, nullptr, {}},
    {main_stage, 35, lw, nullptr, {}},
    {main_stage, 36, lbu, nullptr, {}},
    {main_stage, 37, lhu, nullptr, {}},
    {main_stage, 39, lwu, nullptr, {}},
    {main_stage, 40, sb, nullptr, {}},
    {main_stage, 41, sh, nullptr, {}},
    {main_stage, 43, sw, nullptr, {}},
    {main_stage, 51, nothing, nullptr, {}},
    {main_stage, 55, ld, nullptr, {nullptr, ld_r0}, rt_zero},
    {main_stage, 63, sd, nullptr, {}},
    {special, 0, sll, nullptr, {}},
    {special, 2, srl, nullptr, {}},
    {special, 3, sra, nullptr, {}},
    {special, 4, sllv, nullptr, {}},
    {special, 6, srlv, nullptr, {}},
    {special, 7, srav, nullptr, {}},
    {special, 8, keep_rs, jump_register_after, {}},
    {special, 9, jalr, jump_register_after, {}},
    {special, 10, movz, nullptr, {}},
    {special, 11, movn, nullptr, {}},
    {special, 15, nothing, nullptr, {}},
    {special, 16, mfhi, nullptr, {}},
    {special, 17, mthi, nullptr, {}},
    {special, 18, mflo, nullptr, {}},
    {special, 19, mtlo, nullptr, {}},
    {special, 20, dsllv, nullptr, {}},
    {special, 22, dsrlv, nullptr, {}},
    {special, 23, dsrav, nullptr, {}},
    {special, 24, mult, nullptr, {}},
    {special, 25, multu, nullptr, {}},
    {special, 26, div_, nullptr, {}},
    {special, 27, divu, nullptr, {}},
    {special, 32, add, nullptr, {}},
    {special, 33, addu, nullptr, {}},
    {special, 34, sub, nullptr, {}},
    {special, 35, subu, nullptr, {}},
    {special, 36, and_, nullptr, {}},
    {special, 37, or_, nullptr, {move_rt_to_rd, move_rs_to_rd}},
    {special, 38, xor_, nullptr, {}},
    {special, 39, nor, nullptr, {}},
    {special, 40, mfsa, nullptr, {}},
    {special, 41, mtsa, nullptr, {}},
    {special, 42, slt, nullptr, {}},
    {special, 43, sltu, nullptr, {}},
    {special, 44, dadd, nullptr, {}},
    {special, 45, daddu, nullptr, {move_rt_to_rd, move_rs_to_rd}, 0xC00},
    {special, 46, dsub, nullptr, {}},
    {special, 47, dsubu, nullptr, {}},
    {special, 56, dsll, nullptr, {}},
    {special, 58, dsrl, nullptr, {}},
    {special, 59, dsra, nullptr, {}},
    {special, 60, dsll32, nullptr, {}},
    {special, 62, dsrl32, nullptr, {}},
    {special, 63, dsra32, nullptr, {}},
    {regimm, 0, bltz, branch_if_kept, {}},
    {regimm, 1, bgez, branch_if_kept, {}},
    {regimm, 2, bltzl, branch_always, {}},
    {regimm, 3, bgezl, branch_always, {}},
    {regimm, 16, bltzal, branch_if_kept, {}},
    {regimm, 17, bgezal, branch_if_kept, {}},
    {cache_stage, 0, nothing, nullptr, {}},
    {cache_stage, 1, nothing, nullptr, {}},
    {cache_stage, 2, nothing, nullptr, {}},
    {cache_stage, 3, nothing, nullptr, {}},
    {cache_stage, 4, nothing, nullptr, {}},
    {cache_stage, 5, nothing, nullptr, {}},
    {cache_stage, 6, nothing, nullptr, {}},
    {cache_stage, 7, nothing, nullptr, {}},
    {bc0, 0, nothing, nullptr, {}},
    {bc0, 1, nothing, nullptr, {}},
    {bc0, 2, nothing, nullptr, {}},
    {bc0, 3, nothing, nullptr, {}},
    {bc2, 0, nothing, nullptr, {}},
    {bc2, 1, nothing, nullptr, {}},
    {bc2, 2, nothing, nullptr, {}},
    {bc2, 3, nothing, nullptr, {}},
};

const size_t r5900_template_row_count = std::size(r5900_template_rows);
