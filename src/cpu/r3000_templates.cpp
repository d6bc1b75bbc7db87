// The R3000's intermediate-code templates. Guest registers stay in the
// register context and pass through the temporaries T0 and T1 one
// instruction at a time. Results follow the interpreter exactly: signed
// overflow keeps the destination, division gives the console's values for a
// zero divisor and for 0x80000000 / -1 (without a host trap), and a jump's
// link is written before its delay slot.
#include "cpu/r3000_templates.h"

#include <iterator>

namespace {

using namespace ir;

// Describes, as constant lists of x86-like operations, what the recompiler emits for the R3000
// instructions listed in r3000_template_rows. The first part names operands and common shapes, the
// middle spells out one list per instruction or operand pattern, each closed by END, and the rows
// tie the lists to a table stage and opcode. A branch has two lists, one emitted before its delay
// slot and one after, and the value the second needs travels in the context's branch slot. The
// interpreter's tables pick the rows up at start-up.
constexpr ir_operand T0 = temp(0);
constexpr ir_operand T1 = temp(1);
// Byte and word views of T1, for set instructions and narrow stores.
constexpr ir_operand T1b = temp(1, s_byte);
constexpr ir_operand T1w = temp(1, s_word);
// These stand for whichever register the instruction's field names, so one list serves all
// register numbers.
constexpr ir_operand RS = gpr(f_rs);
constexpr ir_operand RT = gpr(f_rt);
constexpr ir_operand RD = gpr(f_rd);
constexpr ir_operand SIMM = field(f_simm16);
constexpr ir_operand IMM = field(f_imm16);
constexpr ir_operand EAX = reg(eax), ECX = reg(ecx), EDX = reg(edx), CL = reg(ecx, s_byte);
// The branch slot in the register context; it carries a value over the delay slot, whose own code
// reuses T0 and T1.
constexpr ir_operand BV = branch_value();

constexpr ir_op END = end();

// Moves and the three-operand ALU shapes.
#define MOVE(dst, src) {op(op_mov, T0, src), op(op_mov, dst, T0), END}
// rd is written last, after both sources have been read, so the shape holds when rd equals rs or
// rt.
#define ALU3(x) {op(op_mov, T0, RS), op(x, T0, RT), op(op_mov, RD, T0), END}
// For rd equal to one source: rd is updated in place with the other. When rd is rt the operands
// swap sides, so x must be commutative, and subtraction has no such variant.
#define ALU_INTO_RD(x, other) {op(op_mov, T0, other), op(x, RD, T0), END}
#define ALU_IMM(x, imm) {op(op_mov, T0, RS), op(x, T0, imm), op(op_mov, RT, T0), END}

// Immediate arithmetic.
constexpr ir_op addi[] = {op(op_mov, T0, RS), op(op_add, T0, SIMM), op(op_cmovo, T0, RT), op(op_mov, RT, T0), END};
// With rs = r0 the sum is the immediate itself and cannot overflow, so addi and addiu share this
// list.
constexpr ir_op addi_rs0[] = {op(op_mov, RT, SIMM), END};
constexpr ir_op addiu[] = ALU_IMM(op_add, SIMM);
constexpr ir_op addiu_same[] = {op(op_add, RT, SIMM), END};
// T1 is cleared before the compare because xor changes the flags, and it must be cleared because
// set writes only the low byte.
constexpr ir_op slti[] = {op(op_mov, T0, RS), op(op_xor, T1, T1), op(op_cmp, T0, SIMM), op(op_set, cond(cc_l), T1b),
                          op(op_mov, RT, T1), END};
// Differs from slti in the condition alone: below, the unsigned test, against the same
// sign-extended immediate.
constexpr ir_op sltiu[] = {op(op_mov, T0, RS), op(op_xor, T1, T1), op(op_cmp, T0, SIMM),
                           op(op_set, cond(cc_b), T1b), op(op_mov, RT, T1), END};
constexpr ir_op andi[] = ALU_IMM(op_and, IMM);
constexpr ir_op andi_same[] = {op(op_and, RT, IMM), END};
constexpr ir_op ori[] = ALU_IMM(op_or, IMM);
constexpr ir_op ori_same[] = {op(op_or, RT, IMM), END};
constexpr ir_op xori[] = ALU_IMM(op_xor, IMM);
constexpr ir_op xori_same[] = {op(op_xor, RT, IMM), END};
constexpr ir_op lui[] = {op(op_mov, RT, field(f_imm16_high)), END};

// Loads and stores: the address rs + simm in T0, the access through the
// processor's memory routines.
#define ADDRESS op(op_mov, T0, RS), op(op_add, T0, SIMM)
// The loaded value goes through T0, widened with its sign here and with zeros in lbu, before it
// replaces the whole of rt.
constexpr ir_op lb[] = {ADDRESS, op(op_movsx, T0, guest_mem(s_byte, T0)), op(op_mov, RT, T0), END};
constexpr ir_op lbu[] = {ADDRESS, op(op_movzx, T0, guest_mem(s_byte, T0)), op(op_mov, RT, T0), END};
constexpr ir_op lh[] = {ADDRESS, op(op_movsx, T0, guest_mem(s_word, T0)), op(op_mov, RT, T0), END};
constexpr ir_op lhu[] = {ADDRESS, op(op_movzx, T0, guest_mem(s_word, T0)), op(op_mov, RT, T0), END};
constexpr ir_op lw[] = {ADDRESS, op(op_mov, T0, guest_mem(s_dword, T0)), op(op_mov, RT, T0), END};
// The value is fetched into T1 so that its low byte can be named as the source; T0 is taken by the
// address.
constexpr ir_op sb[] = {ADDRESS, op(op_mov, T1, RT), op(op_mov, guest_mem(s_byte, T0), T1b), END};
constexpr ir_op sh[] = {ADDRESS, op(op_mov, T1, RT), op(op_mov, guest_mem(s_word, T0), T1w), END};
constexpr ir_op sw[] = {ADDRESS, op(op_mov, guest_mem(s_dword, T0), RT), END};

// Shifts; x86 masks a count in cl to 5 bits as the R3000 does.
#define SHIFT_IMM(x) {op(op_mov, T0, RT), op(x, T0, field(f_sa, s_byte)), op(op_mov, RD, T0), END}
// The count has to be in cl, the only register x86 takes a variable shift count from.
#define SHIFT_VAR(x) {op(op_mov, T0, RT), op(op_mov, ECX, RS), op(x, T0, CL), op(op_mov, RD, T0), END}
constexpr ir_op sll[] = SHIFT_IMM(op_sal);
constexpr ir_op srl[] = SHIFT_IMM(op_shr);
constexpr ir_op sra[] = SHIFT_IMM(op_sar);
constexpr ir_op sllv[] = SHIFT_VAR(op_sal);
constexpr ir_op srlv[] = SHIFT_VAR(op_shr);
constexpr ir_op srav[] = SHIFT_VAR(op_sar);

// HI and LO.
constexpr ir_op mfhi[] = MOVE(RD, hi());
constexpr ir_op mthi[] = MOVE(hi(), RS);
constexpr ir_op mflo[] = MOVE(RD, lo());
constexpr ir_op mtlo[] = MOVE(lo(), RS);
// One-operand imul multiplies by EAX and leaves the 64-bit product in EDX:EAX, so EDX is the high
// half and goes to HI.
constexpr ir_op mult[] = {op(op_mov, EAX, RS), op(op_imul, RT), op(op_mov, lo(), EAX), op(op_mov, hi(), EDX), END};
constexpr ir_op multu[] = {op(op_mov, EAX, RS), op(op_mul, RT), op(op_mov, lo(), EAX), op(op_mov, hi(), EDX), END};
// The division macro leaves the quotient in EAX and the remainder in EDX, which the two moves put
// in LO and HI.
constexpr ir_op div_[] = {MIPS_SIGNED_DIVISION, op(op_mov, lo(), EAX), op(op_mov, hi(), EDX), END};
constexpr ir_op divu[] = {MIPS_UNSIGNED_DIVISION, op(op_mov, lo(), EAX), op(op_mov, hi(), EDX), END};

// Three-register ALU ops and their variants.
constexpr ir_op move_rt_to_rd[] = MOVE(RD, RT);
// The same for rt = r0, where it also covers sub and subu.
constexpr ir_op move_rs_to_rd[] = MOVE(RD, RS);
// Signed overflow moves the destination's old value back.
constexpr ir_op add[] = {op(op_mov, T0, RS), op(op_add, T0, RT), op(op_cmovo, T0, RD), op(op_mov, RD, T0), END};
// T1 holds rd's old value, which is both the second operand and the value to restore on overflow,
// so rd is read only once.
constexpr ir_op add_rd_rs[] = {op(op_mov, T0, RT), op(op_mov, T1, RD), op(op_add, T0, T1), op(op_cmovo, T0, T1),
                               op(op_mov, RD, T0), END};
constexpr ir_op add_rd_rt[] = {op(op_mov, T0, RS), op(op_mov, T1, RD), op(op_add, T0, T1), op(op_cmovo, T0, T1),
                               op(op_mov, RD, T0), END};
constexpr ir_op addu[] = ALU3(op_add);
// No flag is looked at, so the addition can be made straight into rd.
constexpr ir_op addu_rd_rs[] = ALU_INTO_RD(op_add, RT);
constexpr ir_op addu_rd_rt[] = ALU_INTO_RD(op_add, RS);
// If the subtraction overflows, as 0x80000000 - 1 does, rd's old value is moved back and stored
// again.
constexpr ir_op sub[] = {op(op_mov, T0, RS), op(op_sub, T0, RT), op(op_cmovo, T0, RD), op(op_mov, RD, T0), END};
// 0 - 0x80000000 overflows too: neg sets OF exactly then.
constexpr ir_op sub_rs0[] = {op(op_mov, T0, RT), op(op_neg, T0), op(op_cmovo, T0, RD), op(op_mov, RD, T0), END};
constexpr ir_op subu[] = ALU3(op_sub);
constexpr ir_op subu_rs0[] = {op(op_mov, T0, RT), op(op_neg, T0), op(op_mov, RD, T0), END};
constexpr ir_op and_[] = ALU3(op_and);
constexpr ir_op and_rd_rs[] = ALU_INTO_RD(op_and, RT);
constexpr ir_op and_rd_rt[] = ALU_INTO_RD(op_and, RS);
constexpr ir_op or_[] = ALU3(op_or);
constexpr ir_op or_rd_rs[] = ALU_INTO_RD(op_or, RT);
constexpr ir_op or_rd_rt[] = ALU_INTO_RD(op_or, RS);
constexpr ir_op xor_[] = ALU3(op_xor);
constexpr ir_op xor_rd_rs[] = ALU_INTO_RD(op_xor, RT);
constexpr ir_op xor_rd_rt[] = ALU_INTO_RD(op_xor, RS);
constexpr ir_op nor[] = {op(op_mov, T0, RS), op(op_or, T0, RT), op(op_not, T0), op(op_mov, RD, T0), END};
// rd is both source and destination: it takes the OR first and is then inverted in place.
constexpr ir_op nor_rd_rs[] = {op(op_mov, T0, RT), op(op_or, RD, T0), op(op_not, RD), END};
constexpr ir_op nor_rd_rt[] = {op(op_mov, T0, RS), op(op_or, RD, T0), op(op_not, RD), END};
constexpr ir_op slt[] = {op(op_mov, T0, RS), op(op_xor, T1, T1), op(op_cmp, T0, RT), op(op_set, cond(cc_l), T1b),
                         op(op_mov, RD, T1), END};
// Builds the result from the carry flag without T1: if rs is below rt, sbb turns T0 into
// 0xFFFFFFFF and neg makes that 1; otherwise both give 0.
constexpr ir_op sltu[] = {op(op_mov, T0, RS), op(op_cmp, T0, RT), op(op_sbb, T0, T0), op(op_neg, T0),
                          op(op_mov, RD, T0), END};

// Jumps and branches. The main template computes what the branch needs
// into the context's branch slot (never the host stack, so nothing is left
// behind when the delay slot leaves compiled code); the branch template,
// emitted after the delay slot, tests it. Links are written before the
// delay slot, as the interpreter writes them.
constexpr ir_op nothing[] = {END};
// Overwrites T0, so a value needed later must have been saved before it.
#define LINK(dst) op(op_mov, T0, pcrel(8)), op(op_or, T0, pc()), op(op_mov, dst, T0)
#define KEEP(x) op(op_mov, T0, x), op(op_mov, BV, T0)
// test clears the overflow flag, so the signed conditions depend only on the sign and zero of the
// saved value.
#define TEST_AND_BRANCH(c) {op(op_mov, T0, BV), op(op_test, T0, T0), op(macro_branch, cond(c), field(f_branch_target)), END}
constexpr ir_op j_after[] = {op(macro_branch, cond(cc_always), field(f_jump_target)), END};
constexpr ir_op jal[] = {LINK(ra()), END};
// Saves rs - rt, which is zero exactly when the two are equal, even if the subtraction wraps. bne
// uses the same list and tests the opposite condition afterwards.
constexpr ir_op beq[] = {op(op_mov, T0, RS), op(op_sub, T0, RT), op(op_mov, BV, T0), END};
// rs is saved before the delay slot because the slot may change it.
constexpr ir_op keep_rs[] = {KEEP(RS), END};
constexpr ir_op beq_after[] = TEST_AND_BRANCH(cc_e);
constexpr ir_op bne_after[] = TEST_AND_BRANCH(cc_ne);
constexpr ir_op blez_after[] = TEST_AND_BRANCH(cc_le);
constexpr ir_op bgtz_after[] = TEST_AND_BRANCH(cc_g);
constexpr ir_op bltz_after[] = TEST_AND_BRANCH(cc_s);
constexpr ir_op bgez_after[] = TEST_AND_BRANCH(cc_ns);
// Greater-or-equal and not-negative agree here, since the overflow flag is clear after test.
constexpr ir_op bgezal_after[] = TEST_AND_BRANCH(cc_ge);
// rs is kept before the link is written, so a branch on r31 tests its old value, as op_bltzal and
// op_bgezal do.
constexpr ir_op branch_and_link[] = {KEEP(RS), LINK(ra()), END};
// jalr writes rd first and then reads rs, so with rd = rs it jumps to the link.
constexpr ir_op jalr[] = {LINK(RD), KEEP(RS), END};
// The target is known only at run time, so it goes to the dispatch macro instead of a fixed
// branch.
constexpr ir_op jump_register_after[] = {op(op_mov, T0, BV), op(macro_dispatch, T0), END};

// These must match the positions in the stages array of attach_templates.
constexpr uint8_t main_stage = 0, special = 1, regimm = 2;

} // namespace

// A row holds the stage, the index in that table, the main list, the list for after the delay slot
// or null, and the variants. The variant places are, in order: rs is r0, rt is r0, rd is rs, rd is
// rt, rt is rs; null means no special list. Instructions such as lwl, swr and syscall have no row.
const r3000_template_row r3000_template_rows[] = {
    {main_stage, 2, nothing, j_after, {}},
    {main_stage, 3, jal, j_after, {}},
    {main_stage, 4, beq, beq_after, {}},
    {main_stage, 5, beq, bne_after, {}},
    {main_stage, 6, keep_rs, blez_after, {}},
    {main_stage, 7, keep_rs, bgtz_after, {}},
    {main_stage, 8, addi, nullptr, {addi_rs0}},
    {main_stage, 9, addiu, nullptr, {addi_rs0, nullptr, nullptr, nullptr, addiu_same}},
    {main_stage, 10, slti, nullptr, {}},
    {main_stage, 11, sltiu, nullptr, {}},
    {main_stage, 12, andi, nullptr, {nullptr, nullptr, nullptr, nullptr, andi_same}},
    {main_stage, 13, ori, nullptr, {nullptr, nullptr, nullptr, nullptr, ori_same}},
    {main_stage, 14, xori, nullptr, {nullptr, nullptr, nullptr, nullptr, xori_same}},
    {main_stage, 15, lui, nullptr, {}},
    {main_stage, 32, lb, nullptr, {}},
    {main_stage, 33, lh, nullptr, {}},
    {main_stage, 35, lw, nullptr, {}},
    {main_stage, 36, lbu, nullptr, {}},
    {main_stage, 37, lhu, nullptr, {}},
    {main_stage, 40, sb, nullptr, {}},
    {main_stage, 41, sh, nullptr, {}},
    {main_stage, 43, sw, nullptr, {}},
    {special, 0, sll, nullptr, {}},
    {special, 2, srl, nullptr, {}},
    {special, 3, sra, nullptr, {}},
    {special, 4, sllv, nullptr, {}},
    {special, 6, srlv, nullptr, {}},
    {special, 7, srav, nullptr, {}},
    {special, 8, keep_rs, jump_register_after, {}},
    {special, 9, jalr, jump_register_after, {}},
    {special, 16, mfhi, nullptr, {}},
    {special, 17, mthi, nullptr, {}},
    {special, 18, mflo, nullptr, {}},
    {special, 19, mtlo, nullptr, {}},
    {special, 24, mult, nullptr, {}},
    {special, 25, multu, nullptr, {}},
    {special, 26, div_, nullptr, {}},
    {special, 27, divu, nullptr, {}},
    {special, 32, add, nullptr, {move_rt_to_rd, move_rs_to_rd, add_rd_rs, add_rd_rt}},
    {special, 33, addu, nullptr, {move_rt_to_rd, move_rs_to_rd, addu_rd_rs, addu_rd_rt}},
    {special, 34, sub, nullptr, {sub_rs0, move_rs_to_rd}},
    {special, 35, subu, nullptr, {subu_rs0, move_rs_to_rd}},
    {special, 36, and_, nullptr, {nullptr, nullptr, and_rd_rs, and_rd_rt}},
    {special, 37, or_, nullptr, {move_rt_to_rd, move_rs_to_rd, or_rd_rs, or_rd_rt}},
    {special, 38, xor_, nullptr, {nullptr, nullptr, xor_rd_rs, xor_rd_rt}},
    {special, 39, nor, nullptr, {nullptr, nullptr, nor_rd_rs, nor_rd_rt}},
    {special, 42, slt, nullptr, {}},
    {special, 43, sltu, nullptr, {}},
    {regimm, 0, keep_rs, bltz_after, {}},
    {regimm, 1, keep_rs, bgez_after, {}},
    {regimm, 16, branch_and_link, bltz_after, {}},
    {regimm, 17, branch_and_link, bgezal_after, {}},
};

// Handed over beside the array because attach_templates in the interpreter's file passes the rows
// on as a plain array, and the count must follow any row added here.
const size_t r3000_template_row_count = std::size(r3000_template_rows);
