// The R3000's instruction tables and the interpreter's handlers.
#include "cpu/gte.h"
#include "cpu/opcode_table_build.h"
#include "cpu/r3000.h"
#include "cpu/r3000_access.h"
#include "cpu/r3000_templates.h"

#include <array>

namespace {

// Runs R3000 machine code one instruction at a time and builds the opcode tables that carry each
// instruction's handler, disassembly text, flags and recompiler templates. r3000_interpret and
// r3000_step call execute_one, which fetches a word, finds its handler and calls it; a branch
// handler calls execute_one again for its delay slot. Handlers share state through
// r3000_registers: pc, the general registers, the ticks left in the slice, the delay-slot fields
// and two delayed-load stages. At start-up the tables come first, then the templates are attached
// to them, then the dispatch copy is taken, and that order has to stay.
constexpr uint32_t instruction_ticks = 26;

// The downcast is unchecked, so a handler may be called only with a cpu that really is an r3000.
inline r3000& R(cpu* p) { return *static_cast<r3000*>(p); }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
// The cast through int16_t copies bit 15 upwards: 0xFFFC becomes 0xFFFFFFFC, which adds as -4 in
// wrapping 32-bit arithmetic.
inline uint32_t simm_of(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }
inline uint32_t imm_of(uint32_t w) { return w & 0xFFFF; }

// Moves the two-stage queue on by one instruction. A load put in stage A moves to stage B before
// the next instruction, which still sees the old register, and is written before the one after
// that. This gives the single delay slot of a coprocessor read.
inline void advance_delayed_loads(r3000_registers& r)
{
    // The target is a byte offset into r3000_registers, not a register number, hence the byte
    // pointer.
    if (r.stage_b_target != delayed_load_none)
        store32(reinterpret_cast<uint8_t*>(&r) + r.stage_b_target, r.stage_b_value);
    // Stage A is emptied after the copy, otherwise the same load would be written again on each
    // later instruction.
    r.stage_b_target = r.stage_a_target;
    r.stage_b_value = r.stage_a_value;
    r.stage_a_target = delayed_load_none;
}

// The interpreter's dispatch, derived from the tables once: the handler it
// runs for each main-table opcode and each SPECIAL function, null where the
// word needs the general table walk (the other stages, reserved words).
struct dispatch_tables {
    // Entry 0 is not used for dispatch: execute_one sends opcode 0 to the special array instead.
    opcode_handler main[64];
    opcode_handler special[64];
};
// Declared ahead of its definition because the references run in a circle: execute_one needs the
// dispatch, the dispatch is built from the tables, and the tables name handlers that call
// execute_one for their delay slots.
const dispatch_tables& dispatch();

// An entry with both handlers yields the delayed one, so the interpreter models the load delay of
// MFC2 and CFC2.
inline opcode_handler preferred(const opcode_entry& e)
{
    return e.delayed_handler ? e.delayed_handler : e.handler;
}

// Runs the instruction at pc, and its delay slot too if it is a branch. It does not look at the
// ticks left; the callers decide whether an instruction may start.
inline void execute_one(r3000& c)
{
    r3000_registers& r = c.regs;
    // Each XOR is zero just when that stage is empty, so one test covers both stages and the
    // common case skips the call.
    if ((r.stage_a_target ^ delayed_load_none) | (r.stage_b_target ^ delayed_load_none))
        advance_delayed_loads(r);
    // The charge is per instruction, delay slots included, so a branch with its slot takes 52
    // ticks and can leave the count below zero.
    r.slice.ticks_left -= int32_t(instruction_ticks);
    uint32_t word = r3000_fetch(c, r.pc);
    // pc moves on before the handler runs, so handlers see the address after their own
    // instruction. Branch offsets and links are computed from that.
    r.pc += 4;
    // Handlers may write r0 like any other register; clearing it here, after the delayed loads
    // have landed and before the handler reads its operands, keeps it reading 0.
    r.gpr[0] = 0;
    const dispatch_tables& d = dispatch();
    uint32_t op = word >> 26;
    // Opcode 0 is SPECIAL, where bits 0-5 choose the function; the other opcodes index the main
    // array directly.
    opcode_handler h = op ? d.main[op] : d.special[word & 63];
    // The slower walk serves words whose opcode leads to a further table, such as the REGIMM
    // branches and the COP0 and COP2 instructions.
    if (!h)
        h = preferred(*opcode_lookup(word, r3000_tables));
    if (h)
        h(&c, word);
    else
        r3000_unhandled(c, word);
}

// A branch or jump: the delay slot runs with the registers as they are, then
// execution continues at the target. A branch or jump met in a delay slot is
// dropped whole (no link either), so a run of branch words cannot nest delay
// slots without bound.
inline bool in_delay_slot(cpu* p) { return R(p).regs.in_delay_slot; }

// The slot runs inside the branch's own handler, so the pair counts as one step for the callers of
// execute_one. pc must already point at the slot, as execute_one leaves it.
inline void branch_to(r3000& c, uint32_t target)
{
    r3000_registers& r = c.regs;
    r.in_delay_slot = 1;
    r.delay_target = target;
    execute_one(c);
    r.in_delay_slot = 0;
    // The target is read back from the register context, not from the parameter: a change to
    // delay_target made during the slot takes effect, while a change to pc is overwritten here.
    r.pc = r.delay_target;
}

// Gives a reference for reading and writing. Index 0 is not special here; a value written to it
// lasts until execute_one clears it before the next handler.
inline uint32_t& G(cpu* p, uint32_t i) { return R(p).regs.gpr[i]; }

// Jumps and branches.
void op_j(cpu* p, uint32_t w)
{
    if (!in_delay_slot(p))
        branch_to(R(p), ((w & 0x1FFFFFF) << 2) | (R(p).regs.pc & 0xF8000000));
}
void op_jal(cpu* p, uint32_t w)
{
    // Checked before the link is written, since op_j alone would drop the jump but leave r31
    // changed.
    if (in_delay_slot(p))
        return;
    // pc is the address of the slot, so the link skips it: a jal at 0x80010000 stores 0x80010008.
    // The slot already sees the new r31.
    G(p, 31) = R(p).regs.pc + 4;
    op_j(p, w);
}
// The caller works out the condition first, so a slot that changes the compared registers cannot
// change the outcome. A branch not taken goes through branch_to as well, which makes its slot run
// as a slot too.
inline void branch_if(cpu* p, uint32_t w, bool taken)
{
    if (in_delay_slot(p))
        return;
    uint32_t pc = R(p).regs.pc;
    // The offset counts words from the slot. For a branch at 0x80010000 with offset 0xFFFF, pc is
    // 0x80010004 and the target is 0x80010004 - 4, the branch itself; not taken, execution goes on
    // at 0x80010008.
    branch_to(R(p), taken ? pc + (simm_of(w) << 2) : pc + 4);
}
void op_beq(cpu* p, uint32_t w) { branch_if(p, w, G(p, rs_of(w)) == G(p, rt_of(w))); }
void op_bne(cpu* p, uint32_t w) { branch_if(p, w, G(p, rs_of(w)) != G(p, rt_of(w))); }
void op_blez(cpu* p, uint32_t w) { branch_if(p, w, int32_t(G(p, rs_of(w))) <= 0); }
void op_bgtz(cpu* p, uint32_t w) { branch_if(p, w, int32_t(G(p, rs_of(w))) > 0); }
void op_bltz(cpu* p, uint32_t w) { branch_if(p, w, int32_t(G(p, rs_of(w))) < 0); }
void op_bgez(cpu* p, uint32_t w) { branch_if(p, w, int32_t(G(p, rs_of(w))) >= 0); }
void op_bltzal(cpu* p, uint32_t w)
{
    if (in_delay_slot(p))
        return;
    // The condition is read before the link is stored, because rs may be r31 itself. The link is
    // written whether or not the branch is taken.
    bool taken = int32_t(G(p, rs_of(w))) < 0;
    G(p, 31) = R(p).regs.pc + 4;
    branch_if(p, w, taken);
}
void op_bgezal(cpu* p, uint32_t w)
{
    if (in_delay_slot(p))
        return;
    // Same order as in op_bltzal: test rs, then write r31, then run the slot.
    bool taken = int32_t(G(p, rs_of(w))) >= 0;
    G(p, 31) = R(p).regs.pc + 4;
    branch_if(p, w, taken);
}
void op_jr(cpu* p, uint32_t w)
{
    // The target is read before the slot runs, so a slot that changes rs does not move the jump.
    if (!in_delay_slot(p))
        branch_to(R(p), G(p, rs_of(w)));
}
void op_jalr(cpu* p, uint32_t w)
{
    if (in_delay_slot(p))
        return;
    // The link is written first, so with rd = rs the jump goes to the link;
    // r0 keeps reading 0 (jalr r0, r0 jumps to 0).
    if (rd_of(w))
        G(p, rd_of(w)) = R(p).regs.pc + 4;
    branch_to(R(p), G(p, rs_of(w)));
}

// Arithmetic. Signed overflow keeps the destination and raises nothing.
void op_addi(cpu* p, uint32_t w)
{
    uint32_t a = G(p, rs_of(w)), b = simm_of(w), s = a + b;
    // Signed overflow happened when both operands differ in sign from the sum. For 0x7FFFFFFF + 1
    // the sum is 0x80000000, both XORs have bit 31 set, and rt keeps its old value.
    if (!((a ^ s) & (b ^ s) & 0x80000000))
        G(p, rt_of(w)) = s;
}
void op_addiu(cpu* p, uint32_t w) { G(p, rt_of(w)) = G(p, rs_of(w)) + simm_of(w); }
void op_slti(cpu* p, uint32_t w) { G(p, rt_of(w)) = int32_t(G(p, rs_of(w))) < int32_t(simm_of(w)); }
// The immediate is sign-extended and then compared as unsigned: 0xFFFF stands for 0xFFFFFFFF, so
// the result is 1 for every rs except 0xFFFFFFFF.
void op_sltiu(cpu* p, uint32_t w) { G(p, rt_of(w)) = G(p, rs_of(w)) < simm_of(w); }
// The logical immediates are zero-extended, unlike the arithmetic ones, so andi also clears the
// upper 16 bits.
void op_andi(cpu* p, uint32_t w) { G(p, rt_of(w)) = G(p, rs_of(w)) & imm_of(w); }
void op_ori(cpu* p, uint32_t w) { G(p, rt_of(w)) = G(p, rs_of(w)) | imm_of(w); }
void op_xori(cpu* p, uint32_t w) { G(p, rt_of(w)) = G(p, rs_of(w)) ^ imm_of(w); }
void op_lui(cpu* p, uint32_t w) { G(p, rt_of(w)) = imm_of(w) << 16; }

// Loads write their register at once.
inline uint32_t ea(cpu* p, uint32_t w) { return G(p, rs_of(w)) + simm_of(w); }
void op_lb(cpu* p, uint32_t w) { G(p, rt_of(w)) = uint32_t(int32_t(int8_t(r3000_load<1>(R(p), ea(p, w))))); }
void op_lbu(cpu* p, uint32_t w) { G(p, rt_of(w)) = r3000_load<1>(R(p), ea(p, w)); }
void op_lh(cpu* p, uint32_t w) { G(p, rt_of(w)) = uint32_t(int32_t(int16_t(r3000_load<2>(R(p), ea(p, w))))); }
void op_lhu(cpu* p, uint32_t w) { G(p, rt_of(w)) = r3000_load<2>(R(p), ea(p, w)); }
void op_lw(cpu* p, uint32_t w) { G(p, rt_of(w)) = r3000_load<4>(R(p), ea(p, w)); }
void op_lwl(cpu* p, uint32_t w)
{
    // The access is to the aligned word holding the address; the low two address bits then choose
    // how many of its bytes go to the top of rt. With rt = 0xAABBCCDD, the word 0x44332211 and low
    // bits 1, rt becomes 0x2211CCDD.
    uint32_t a = ea(p, w), m = r3000_load<4>(R(p), a & ~3u);
    uint32_t& t = G(p, rt_of(w));
    switch (a & 3) {
    case 0: t = (t & 0x00FFFFFF) | (m << 24); break;
    case 1: t = (t & 0x0000FFFF) | (m << 16); break;
    case 2: t = (t & 0x000000FF) | (m << 8); break;
    default: t = m; break;
    }
}
void op_lwr(cpu* p, uint32_t w)
{
    // Mirror of op_lwl: the word's upper bytes go to the bottom of rt. With the same values and
    // low bits 1, rt becomes 0xAA443322. An lwl at address + 3 and an lwr at address together load
    // an unaligned word, in either order.
    uint32_t a = ea(p, w), m = r3000_load<4>(R(p), a & ~3u);
    uint32_t& t = G(p, rt_of(w));
    switch (a & 3) {
    case 0: t = m; break;
    case 1: t = (t & 0xFF000000) | (m >> 8); break;
    case 2: t = (t & 0xFFFF0000) | (m >> 16); break;
    default: t = (t & 0xFFFFFF00) | (m >> 24); break;
    }
}
// Narrow stores hand the whole register on: devices with word-wide registers
// take all of it.
void op_sb(cpu* p, uint32_t w) { r3000_store<1>(R(p), ea(p, w), G(p, rt_of(w))); }
// The address is computed from rs and the value from rt before the store is called, so rs = rt
// needs no care.
void op_sh(cpu* p, uint32_t w) { r3000_store<2>(R(p), ea(p, w), G(p, rt_of(w))); }
void op_sw(cpu* p, uint32_t w) { r3000_store<4>(R(p), ea(p, w), G(p, rt_of(w))); }
void op_swl(cpu* p, uint32_t w)
{
    // Merges the top bytes of rt into the aligned word and writes it back whole, so the address
    // sees a load and then a 4-byte store. With rt = 0xAABBCCDD, memory 0x44332211 and low bits 1,
    // the word written is 0x4433AABB.
    uint32_t a = ea(p, w), m = r3000_load<4>(R(p), a & ~3u), t = G(p, rt_of(w));
    switch (a & 3) {
    case 0: m = (m & 0xFFFFFF00) | (t >> 24); break;
    case 1: m = (m & 0xFFFF0000) | (t >> 16); break;
    case 2: m = (m & 0xFF000000) | (t >> 8); break;
    default: m = t; break;
    }
    r3000_store<4>(R(p), a & ~3u, m);
}
void op_swr(cpu* p, uint32_t w)
{
    // The counterpart that stores the low bytes of rt: with the same values and low bits 1, the
    // word written is 0xBBCCDD11.
    uint32_t a = ea(p, w), m = r3000_load<4>(R(p), a & ~3u), t = G(p, rt_of(w));
    switch (a & 3) {
    case 0: m = t; break;
    case 1: m = (m & 0x000000FF) | (t << 8); break;
    case 2: m = (m & 0x0000FFFF) | (t << 16); break;
    default: m = (m & 0x00FFFFFF) | (t << 24); break;
    }
    r3000_store<4>(R(p), a & ~3u, m);
}

// SPECIAL.
void op_sll(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rt_of(w)) << sa_of(w); }
void op_srl(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rt_of(w)) >> sa_of(w); }
// The shift is done on the signed value so that copies of bit 31 come in from the left: 0x80000000
// shifted by 4 gives 0xF8000000.
void op_sra(cpu* p, uint32_t w) { G(p, rd_of(w)) = uint32_t(int32_t(G(p, rt_of(w))) >> sa_of(w)); }
// Only the low five bits of rs count, as on the R3000; the mask also keeps the C++ shift below 32,
// beyond which it is undefined.
void op_sllv(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rt_of(w)) << (G(p, rs_of(w)) & 31); }
void op_srlv(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rt_of(w)) >> (G(p, rs_of(w)) & 31); }
void op_srav(cpu* p, uint32_t w) { G(p, rd_of(w)) = uint32_t(int32_t(G(p, rt_of(w))) >> (G(p, rs_of(w)) & 31)); }
void op_syscall(cpu* p, uint32_t) { r3000_exception(R(p), 8, 0); }
void op_break(cpu* p, uint32_t) { r3000_exception(R(p), 9, 0); }
void op_mfhi(cpu* p, uint32_t w) { G(p, rd_of(w)) = R(p).regs.hi; }
void op_mthi(cpu* p, uint32_t w) { R(p).regs.hi = G(p, rs_of(w)); }
void op_mflo(cpu* p, uint32_t w) { G(p, rd_of(w)) = R(p).regs.lo; }
void op_mtlo(cpu* p, uint32_t w) { R(p).regs.lo = G(p, rs_of(w)); }
void op_mult(cpu* p, uint32_t w)
{
    // Both factors are taken as signed and widened before multiplying. 0xFFFFFFFF times 2 is -2
    // here, giving hi 0xFFFFFFFF and lo 0xFFFFFFFE.
    int64_t v = int64_t(int32_t(G(p, rs_of(w)))) * int32_t(G(p, rt_of(w)));
    R(p).regs.lo = uint32_t(uint64_t(v));
    R(p).regs.hi = uint32_t(uint64_t(v) >> 32);
}
void op_multu(cpu* p, uint32_t w)
{
    // The unsigned product of the same operands, 0xFFFFFFFF times 2, is 0x1FFFFFFFE: hi is 1 and
    // lo 0xFFFFFFFE.
    uint64_t v = uint64_t(G(p, rs_of(w))) * G(p, rt_of(w));
    R(p).regs.lo = uint32_t(v);
    R(p).regs.hi = uint32_t(v >> 32);
}
// Division gives the console's results for a zero divisor and for
// 0x80000000 / -1, and never divides on the host where that would trap.
void op_div(cpu* p, uint32_t w)
{
    uint32_t n = G(p, rs_of(w)), d = G(p, rt_of(w));
    r3000_registers& r = R(p).regs;
    if (d == 0) {
        // 7 / 0 gives lo 0xFFFFFFFF and hi 7; -7 / 0 gives lo 1 and hi 0xFFFFFFF9. A dividend of 0
        // counts as not negative.
        r.lo = int32_t(n) < 0 ? 1 : 0xFFFFFFFF;
        r.hi = n;
    } else if (n == 0x80000000 && d == 0xFFFFFFFF) {
        // The true quotient, 2^31, does not fit in an int32_t, so the C++ division would be
        // undefined; it must be caught before the general case.
        r.lo = 0x80000000;
        r.hi = 0;
    } else {
        // C++ rounds the quotient towards zero and gives the remainder the dividend's sign: -7 / 2
        // leaves -3 in lo and -1 in hi.
        r.lo = uint32_t(int32_t(n) / int32_t(d));
        r.hi = uint32_t(int32_t(n) % int32_t(d));
    }
}
void op_divu(cpu* p, uint32_t w)
{
    uint32_t n = G(p, rs_of(w)), d = G(p, rt_of(w));
    r3000_registers& r = R(p).regs;
    if (d == 0) {
        r.lo = 0xFFFFFFFF;
        r.hi = n;
    } else {
        r.lo = n / d;
        r.hi = n % d;
    }
}
void op_add(cpu* p, uint32_t w)
{
    uint32_t a = G(p, rs_of(w)), b = G(p, rt_of(w)), s = a + b;
    if (!((a ^ s) & (b ^ s) & 0x80000000))
        G(p, rd_of(w)) = s;
}
void op_addu(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) + G(p, rt_of(w)); }
void op_sub(cpu* p, uint32_t w)
{
    uint32_t a = G(p, rs_of(w)), b = G(p, rt_of(w)), d = a - b;
    // A subtraction overflows when the operands differ in sign and the result's sign differs from
    // the first one's. 0x80000000 - 1 gives 0x7FFFFFFF, so rd is left alone.
    if (!((a ^ b) & (a ^ d) & 0x80000000))
        G(p, rd_of(w)) = d;
}
void op_subu(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) - G(p, rt_of(w)); }
void op_and(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) & G(p, rt_of(w)); }
void op_or(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) | G(p, rt_of(w)); }
void op_xor(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) ^ G(p, rt_of(w)); }
void op_nor(cpu* p, uint32_t w) { G(p, rd_of(w)) = ~(G(p, rs_of(w)) | G(p, rt_of(w))); }
void op_slt(cpu* p, uint32_t w) { G(p, rd_of(w)) = int32_t(G(p, rs_of(w))) < int32_t(G(p, rt_of(w))); }
void op_sltu(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) < G(p, rt_of(w)); }

// COP0.
void op_mfc0(cpu* p, uint32_t w) { G(p, rt_of(w)) = R(p).regs.cop0[rd_of(w)]; }
// Goes through r3000_write_cop0, unlike the plain array read in op_mfc0, so writes to COP0
// registers have one place for their effects.
void op_mtc0(cpu* p, uint32_t w) { r3000_write_cop0(R(p), rd_of(w), G(p, rt_of(w))); }
void op_tlb(cpu*, uint32_t) {}
void op_rfe(cpu* p, uint32_t) { r3000_rfe(R(p)); }

// COP2: transfers go to the GTE's entry points; MFC2 and CFC2 reach their
// register through the delayed-load stages in the interpreter.
inline uint32_t* gte_d(cpu* p) { return R(p).regs.gte_data; }
inline uint32_t* gte_c(cpu* p) { return R(p).regs.gte_ctrl; }
// A coprocessor instruction raises the coprocessor-unusable exception (11,
// with the coprocessor's number in Cause) while the coprocessor's CU bit in
// SR is clear.
bool usable(cpu* p, uint32_t coprocessor)
{
    // The CU bits start at bit 28, so coprocessor 2, the GTE, is governed by bit 30. On false the
    // exception has already been raised, and the caller must return without touching registers or
    // memory.
    if (R(p).regs.cop0[cop0_reg::sr] & (1u << (28 + coprocessor)))
        return true;
    r3000_exception(R(p), 11, coprocessor);
    return false;
}

void op_mfc2(cpu* p, uint32_t w)
{
    // This form writes rt at once. The interpreter picks op_mfc2_delayed instead, through
    // preferred().
    if (usable(p, 2))
        G(p, rt_of(w)) = gte_read_data(gte_d(p), gte_c(p), rd_of(w));
}
void op_cfc2(cpu* p, uint32_t w)
{
    if (usable(p, 2))
        G(p, rt_of(w)) = gte_read_ctrl(gte_c(p), rd_of(w));
}
void op_mfc2_delayed(cpu* p, uint32_t w)
{
    if (!usable(p, 2))
        return;
    r3000_registers& r = R(p).regs;
    // The GTE register is read now and only its arrival in rt is delayed, so a later GTE command
    // does not alter the value. Stage A is free at this point because execute_one has just moved
    // it on.
    r.stage_a_value = gte_read_data(gte_d(p), gte_c(p), rd_of(w));
    r.stage_a_target = delayed_load_gpr(rt_of(w));
}
void op_cfc2_delayed(cpu* p, uint32_t w)
{
    if (!usable(p, 2))
        return;
    r3000_registers& r = R(p).regs;
    // Queued in the same way as in op_mfc2_delayed, from a control register.
    r.stage_a_value = gte_read_ctrl(gte_c(p), rd_of(w));
    r.stage_a_target = delayed_load_gpr(rt_of(w));
}
void op_mtc2(cpu* p, uint32_t w)
{
    if (usable(p, 2))
        gte_write_data(gte_d(p), gte_c(p), rd_of(w), G(p, rt_of(w)));
}
void op_ctc2(cpu* p, uint32_t w)
{
    if (usable(p, 2))
        gte_write_ctrl(gte_c(p), rd_of(w), G(p, rt_of(w)));
}
void op_lwc2(cpu* p, uint32_t w)
{
    // The memory access sits behind the check, so an unusable GTE causes no load. Here rt numbers
    // a GTE data register, not a general one.
    if (usable(p, 2))
        gte_write_data(gte_d(p), gte_c(p), rt_of(w), r3000_load<4>(R(p), ea(p, w)));
}
void op_swc2(cpu* p, uint32_t w)
{
    if (usable(p, 2))
        r3000_store<4>(R(p), ea(p, w), gte_read_data(gte_d(p), gte_c(p), rt_of(w)));
}
void op_gte(cpu* p, uint32_t w)
{
    if (usable(p, 2))
        gte_command(gte_d(p), gte_c(p), w);
}

// The PS1 has no coprocessors 1 and 3, and coprocessor 0 has no data loads
// and stores: with the CU bit set their instructions do nothing. The number
// is in bits 26-27 of the word.
// The debugger's breakpoint and printf words are COP3 words of their own.
void op_cop_absent(cpu* p, uint32_t w)
{
    // Tested before the CU bit, so the debugger's words reach r3000_unhandled whatever SR holds.
    if (w == breakpoint_trap || w == printf_trap)
        r3000_unhandled(R(p), w);
    else
        usable(p, (w >> 26) & 3);
}

// Table construction.
using namespace opcode_build;
using namespace opcode_flag;

constexpr std::array<opcode_entry, 64> make_main()
{
    // Slots not assigned below keep the illegal entry that all_illegal gives them, here and in the
    // other builders.
    auto t = all_illegal<64>();
    // A link entry has no instruction of its own; it sends the lookup on to another table.
    t[0] = link("!a");
    t[1] = link("!b");
    t[2] = E(op_j, "j %t", absolute_jump | unconditional);
    t[3] = E(op_jal, "jal %t", absolute_jump | links_jump);
    t[4] = E(op_beq, "beq %rs,%rt,%o", relative_branch);
    t[5] = E(op_bne, "bne %rs,%rt,%o", relative_branch);
    t[6] = E(op_blez, "blez %rs,%o", relative_branch);
    t[7] = E(op_bgtz, "bgtz %rs,%o", relative_branch);
    // The variant flags name operand patterns with a shorter template. They go with the variants
    // given for the same opcode in r3000_template_rows, so change the two together.
    t[8] = E(op_addi, "addi %rt,%rs,%is", variant_rs_zero);
    t[9] = E(op_addiu, "addiu %rt,%rs,%iu", variant_rs_zero | variant_rt_is_rs);
    t[10] = E(op_slti, "slti %rt,%rs,%is");
    t[11] = E(op_sltiu, "sltiu %rt,%rs,%iu");
    t[12] = E(op_andi, "andi %rt,%rs,%iu", variant_rt_is_rs);
    t[13] = E(op_ori, "ori %rt,%rs,%iu", variant_rt_is_rs);
    t[14] = E(op_xori, "xori %rt,%rs,%iu", variant_rt_is_rs);
    t[15] = E(op_lui, "lui %rt,%iu");
    t[16] = link("!c");
    t[17] = E(op_cop_absent, "illegal", raises_exception);
    t[18] = link("!d");
    t[19] = E(op_cop_absent, "illegal", raises_exception);
    t[32] = E(op_lb, "lb %rt,%is(%rs)");
    t[33] = E(op_lh, "lh %rt,%is(%rs)");
    t[34] = E(op_lwl, "lwl %rt,%is(%rs)");
    t[35] = E(op_lw, "lw %rt,%is(%rs)");
    t[36] = E(op_lbu, "lbu %rt,%is(%rs)");
    t[37] = E(op_lhu, "lhu %rt,%is(%rs)");
    t[38] = E(op_lwr, "lwr %rt,%is(%rs)");
    t[40] = E(op_sb, "sb %rt,%is(%rs)");
    t[41] = E(op_sh, "sh %rt,%is(%rs)");
    t[42] = E(op_swl, "swl %rt,%is(%rs)");
    t[43] = E(op_sw, "sw %rt,%is(%rs)");
    t[46] = E(op_swr, "swr %rt,%is(%rs)");
    t[49] = E(op_cop_absent, "illegal", raises_exception);
    t[50] = E(op_lwc2, "lwc2 %rc2dt,%is(%rs)");
    t[51] = E(op_cop_absent, "illegal", raises_exception);
    t[56] = E(op_cop_absent, "illegal", raises_exception);
    t[57] = E(op_cop_absent, "illegal", raises_exception);
    t[58] = E(op_swc2, "swc2 %rc2dt,%is(%rs)");
    t[59] = E(op_cop_absent, "illegal", raises_exception);
    return t;
}

constexpr std::array<opcode_entry, 64> make_special()
{
    auto t = all_illegal<64>();
    t[0] = E(op_sll, "sll %rd,%rt,%sa");
    t[2] = E(op_srl, "srl %rd,%rt,%sa");
    t[3] = E(op_sra, "sra %rd,%rt,%sa");
    t[4] = E(op_sllv, "sllv %rd,%rt,%rs");
    t[6] = E(op_srlv, "srlv %rd,%rt,%rs");
    t[7] = E(op_srav, "srav %rd,%rt,%rs");
    t[8] = E(op_jr, "jr %rs", register_jump | unconditional);
    t[9] = E(op_jalr, "jalr %rd,%rs", register_jump | links_register);
    t[12] = E(op_syscall, "syscall %sy", raises_exception);
    t[13] = E(op_break, "break %sy", raises_exception);
    t[16] = E(op_mfhi, "mfhi %rd");
    t[17] = E(op_mthi, "mthi %rs");
    t[18] = E(op_mflo, "mflo %rd");
    t[19] = E(op_mtlo, "mtlo %rs");
    t[24] = E(op_mult, "mult %rs,%rt");
    t[25] = E(op_multu, "multu %rs,%rt");
    t[26] = E(op_div, "div %rs,%rt");
    t[27] = E(op_divu, "divu %rs,%rt");
    // sub and subu take only the zero-register variants, while and, xor and nor take only those
    // where rd equals a source.
    constexpr uint32_t two_zero = variant_rs_zero | variant_rt_zero;
    constexpr uint32_t both_same = variant_rd_is_rs | variant_rd_is_rt;
    t[32] = E(op_add, "add %rd,%rs,%rt", two_zero | both_same);
    t[33] = E(op_addu, "addu %rd,%rs,%rt", two_zero | both_same);
    t[34] = E(op_sub, "sub %rd,%rs,%rt", two_zero);
    t[35] = E(op_subu, "subu %rd,%rs,%rt", two_zero);
    t[36] = E(op_and, "and %rd,%rs,%rt", both_same);
    t[37] = E(op_or, "or %rd,%rs,%rt", two_zero | both_same);
    t[38] = E(op_xor, "xor %rd,%rs,%rt", both_same);
    t[39] = E(op_nor, "nor %rd,%rs,%rt", both_same);
    t[42] = E(op_slt, "slt %rd,%rs,%rt");
    t[43] = E(op_sltu, "sltu %rd,%rs,%rt");
    return t;
}

constexpr std::array<opcode_entry, 32> make_regimm()
{
    auto t = all_illegal<32>();
    t[0] = E(op_bltz, "bltz %rs,%o", relative_branch);
    t[1] = E(op_bgez, "bgez %rs,%o", relative_branch);
    t[16] = E(op_bltzal, "bltzal %rs,%o", relative_branch | links_branch);
    t[17] = E(op_bgezal, "bgezal %rs,%o", relative_branch | links_branch);
    return t;
}

constexpr std::array<opcode_entry, 32> make_cop0()
{
    auto t = all_illegal<32>();
    t[0] = E(op_mfc0, "mfc0 %rt,%rc0cd");
    t[4] = E(op_mtc0, "mtc0 %rt,%rc0cd");
    // The index is the rs field, bits 21-25, so entries 16 to 31 are the words with bit 25 set;
    // their function is in the low bits, which the linked table decodes.
    for (int i = 16; i < 32; i++)
        t[i] = link("!e");
    return t;
}

constexpr std::array<opcode_entry, 32> make_cop2()
{
    auto t = all_illegal<32>();
    // The last argument is the delayed handler, the one the interpreter runs.
    t[0] = E(op_mfc2, "mfc2 %rt,%rc2dd", produces_delayed_rt, op_mfc2_delayed);
    t[2] = E(op_cfc2, "cfc2 %rt,%rc2cd", produces_delayed_rt, op_cfc2_delayed);
    t[4] = E(op_mtc2, "mtc2 %rt,%rc2dd", consumes_rt_for_cop);
    t[6] = E(op_ctc2, "ctc2 %rt,%rc2cd", consumes_rt_for_cop);
    // Bit 25 set: a GTE command whatever bits 21-24 hold; the GTE picks the
    // command by bits 0-5 and the disassembler names it the same way.
    for (int i = 16; i < 32; i++)
        t[i] = E(op_gte, "%g");
    return t;
}

constexpr std::array<opcode_entry, 32> make_cop0_functions()
{
    auto t = all_illegal<32>();
    t[1] = E(op_tlb, "tlbr");
    t[2] = E(op_tlb, "tlbwi");
    t[6] = E(op_tlb, "tlbwr");
    t[16] = E(op_rfe, "rfe");
    return t;
}

// Not const: the recompiler fills in the intermediate-code templates.
std::array<opcode_entry, 64> main_table = make_main();
std::array<opcode_entry, 64> special_table = make_special();
std::array<opcode_entry, 32> regimm_table = make_regimm();
std::array<opcode_entry, 32> cop0_table = make_cop0();
std::array<opcode_entry, 32> cop2_table = make_cop2();
std::array<opcode_entry, 32> cop0_function_table = make_cop0_functions();

// The recompiler's templates, attached to their entries once at start-up.
bool attach_templates()
{
    // The position in this array is the stage number used in the template rows: 0 main, 1 special,
    // 2 regimm.
    opcode_entry* const stages[] = {main_table.data(), special_table.data(), regimm_table.data()};
    attach_template_rows(stages, r3000_template_rows, r3000_template_row_count);
    return true;
}

// Exists for its initialiser, which runs attach_templates before main.
const bool templates_attached = attach_templates();

// Copies the handler pointers, so a handler changed in a table later would not reach the
// interpreter's fast path.
dispatch_tables make_dispatch()
{
    dispatch_tables d{};
    for (int i = 0; i < 64; i++) {
        d.main[i] = preferred(main_table[i]);
        d.special[i] = preferred(special_table[i]);
    }
    return d;
}

// Has to stay below the tables: objects in one source file are initialised in the order they are
// defined.
const dispatch_tables the_dispatch = make_dispatch();

inline const dispatch_tables& dispatch() { return the_dispatch; }

} // namespace

// The last two numbers of a row are the shift and mask that cut the table's index out of the word:
// 26 and 63 for the main opcode, 16 and 31 for REGIMM's rt field. The rows after the first stand
// in the order of the links "!a" to "!e", so keep both in step.
const opcode_table r3000_tables[] = {
    {-1, main_table.data(), 26, 63},
    {0, special_table.data(), 0, 63},
    {1, regimm_table.data(), 16, 31},
    {-1, cop0_table.data(), 21, 31},
    {-1, cop2_table.data(), 21, 31},
    {-1, cop0_function_table.data(), 0, 31},
    {-1, nullptr, 0, 0},
};

// Runs one instruction, or a branch with its slot, and tells whether it did. With force it runs
// even when the slice has too few ticks, which can drive ticks_left below zero.
bool r3000_step(r3000& c, bool force)
{
    if (!force && c.regs.slice.ticks_left < int32_t(instruction_ticks))
        return false;
    execute_one(c);
    return true;
}

namespace {

// "b ." (beq zero,zero back to itself) with a nop in its delay slot: the loop
// programs wait in for an interrupt.
constexpr uint32_t branch_to_self = 0x1000FFFF;

// Whether the instruction just run at `pc`, which left pc where it was, is the
// idle loop: its iterations then change nothing but the ticks left, until
// the slice ends (nothing inside the slice can interrupt it).
inline bool idle_loop_at(const r3000& c, uint32_t pc)
{
    const r3000_registers& r = c.regs;
    uint32_t branch, slot;
    // A delayed load still on its way would change a register in the next iteration, so both
    // stages must be empty. If either word cannot be fetched directly, the answer is no and the
    // loop simply runs normally.
    return r.stage_a_target == delayed_load_none && r.stage_b_target == delayed_load_none &&
           r3000_fetch_direct(c, pc, &branch) && branch == branch_to_self && r3000_fetch_direct(c, pc + 4, &slot) &&
           slot == 0;
}

} // namespace

void r3000_interpret(r3000& c)
{
    r3000_registers& r = c.regs;
    while (r.slice.ticks_left >= int32_t(instruction_ticks)) {
        uint32_t pc = r.pc;
        execute_one(c);
        // The cheap pc comparison comes first, so memory is read again only after an instruction
        // that returned to itself. The tick test matters as well: with 25 ticks left the formula
        // below would still yield one iteration.
        if (r.pc == pc && idle_loop_at(c, pc) && r.slice.ticks_left >= int32_t(instruction_ticks)) {
            // The iterations the loop above would still run, each the branch
            // and its slot, taken at once.
            constexpr int32_t iteration = 2 * int32_t(instruction_ticks);
            // Rounds up, because an iteration starts whenever at least 26 ticks are left. With 100
            // left, (100 - 26) / 52 + 1 = 2 iterations take 104 and leave -4, just as stepping
            // would: 100, 48, -4.
            int32_t iterations = (r.slice.ticks_left - int32_t(instruction_ticks)) / iteration + 1;
            r.slice.ticks_left -= iterations * iteration;
        }
    }
}
