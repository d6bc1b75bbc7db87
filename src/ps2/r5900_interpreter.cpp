// The R5900's decode tables and the interpreter's handlers of its integer,
// branch, load and store instructions. The FPU's, VU0's and the multimedia
// stages are built beside their handlers.
#include "cpu/opcode_table_build.h"
#include "ps2/r5900.h"
#include "ps2/r5900_fields.h"
#include "ps2/r5900_memory.h"
#include "ps2/r5900_templates.h"

#include <array>
#include <cstring>

namespace {

using namespace r5900_fields;

// The price of one instruction in ticks, the same for all of them. execute_one takes it per
// instruction, r5900_delay_slot takes it once more for the slot, and r5900_interpret uses it as
// the least budget worth starting on.
constexpr int32_t instruction_ticks = 16;

// The interpreter's dispatch, derived from the tables once: the handler of
// every main-table opcode (slots 0-63) and every SPECIAL function (slots
// 64-127), and of the multimedia stage (its 64 functions, then the 32 rows of
// each of its five sub-stages); words of the other stages and reserved words
// take the general walk, so no slot is empty.
struct dispatch_tables {
    // Opcode 0 is sent to the SPECIAL half, so slot 0 is filled like the others but execute_word
    // never calls it.
    opcode_handler slot[128];
    // The last index in use is 64 + 4 * 32 + 31 = 223, which is what the size allows.
    opcode_handler mmi[64 + 5 * 32];
};
// Declared ahead of its definition because execute_word needs it here, while the tables it is
// built from come much further down.
const dispatch_tables& dispatch();

// Both walk_tables and make_dispatch choose through this function, so a word reaches the same
// handler by the fast slots and by the general walk. The result is null when the entry has neither
// handler.
inline opcode_handler preferred(const opcode_entry& e)
{
    return e.delayed_handler ? e.delayed_handler : e.handler;
}

// The slow path: it decodes the word from the main table down on every call. It has the signature
// of a handler, so it can stand in any dispatch slot, and an entry without a handler ends in
// r5900_no_handler.
void walk_tables(cpu* p, uint32_t word)
{
    if (opcode_handler h = preferred(*opcode_lookup(word, r5900_opcode_tables)))
        h(p, word);
    else
        r5900_no_handler(*static_cast<r5900*>(p), word);
}

// Register 0 reads 0 in all 128 bits: whatever the last instruction wrote
// there is gone before the next one runs.
inline void execute_word(r5900& c, uint32_t word)
{
    c.regs.gpr[0] = {};
    uint32_t op = word >> 26;
    // Word 0x24020001 has opcode 9 and goes through slot 9 to op_addiu. Word 0x00000021 has opcode
    // 0 and function 33, so it goes through slot 64 + 33 = 97 to op_addu.
    dispatch().slot[op ? op : 64 + (word & 63)](&c, word);
}

// The fetch of the interpreter: kseg0 and kseg1 over RAM and the BIOS
// directly, every other address through the full fetch.
inline bool fetch(r5900& c, uint32_t pc, uint32_t* word)
{
    const memory_window& w = c.window;
    // The segment map holds two bits for each 512 MB of address space, and 0 lets the fetch go
    // direct. For pc 0x80001000 the top three bits are 4, so bits 8 and 9 of the map decide.
    if (((c.regs.segment_map >> (pc >> 29 << 1)) & 3) == 0) {
        uint32_t a = pc & 0x1FFFFFFC & w.addr_mask;
        // The limit may reach past the RAM itself: an address below ram_limit but beyond ram_mask
        // wraps around onto RAM.
        if (a < w.ram_limit) {
            *word = load32(w.ram + (a & w.ram_mask));
            return true;
        }
        // The subtraction is unsigned, so an address below bios_base becomes a huge offset and
        // fails the first test. The second test asks for four bytes before the end, so the word
        // read never runs past the image.
        if (a - w.bios_base < w.bios_size && w.bios_size - (a - w.bios_base) >= 4) {
            *word = load32(w.bios + (a - w.bios_base));
            return true;
        }
    }
    return r5900_fetch(c, pc, word);
}

inline void execute_one(r5900& c)
{
    r5900_registers& r = c.regs;
    // Charged before the fetch, so an instruction that can't be fetched still uses up budget and
    // r5900_interpret can't spin on it without end.
    r.slice.ticks_left -= instruction_ticks;
    uint32_t word;
    if (!fetch(c, r.pc, &word))
        return;
    // The pc moves on before the handler runs. A handler therefore finds it at the following
    // instruction, which for a jump is the delay slot, and may overwrite it freely.
    r.pc += 4;
    execute_word(c, word);
}

// The signed view of a register's 64 bits, for the comparisons and the arithmetic right shifts; G
// alone compares and shifts as unsigned.
inline int64_t S(cpu* p, uint32_t i) { return int64_t(G(p, i)); }

// The jump's delay slot gives address bits 27-31, the word bits 2-26.
void op_j(cpu* p, uint32_t w)
{
    // A jump that itself sits in a delay slot does nothing. This keeps r5900_delay_slot from
    // nesting and from replacing the target of the jump already under way.
    if (!in_delay(p))
        r5900_delay_slot(R(p), (pc_of(p) & 0xF8000000) | ((w & 0x1FFFFFF) << 2));
}
void op_jal(cpu* p, uint32_t w)
{
    // Tested here as well as in op_j, because the link must also stay unwritten when the jump is
    // ignored.
    if (in_delay(p))
        return;
    // With the jump at 0x1000 the pc is 0x1004 here and the link becomes 0x1008, the instruction
    // after the slot. It is written before op_j runs the slot, so the slot already sees the new
    // register 31.
    G(p, 31) = sx32(pc_of(p) + 4);
    op_j(p, w);
}
void op_jr(cpu* p, uint32_t w)
{
    // The target is read as an argument, before the slot executes, so a slot that changes rs
    // doesn't move the jump.
    if (!in_delay(p))
        r5900_delay_slot(R(p), G32(p, rs_of(w)));
}
// The link is written first, so with rd = rs the jump goes to the link.
void op_jalr(cpu* p, uint32_t w)
{
    if (in_delay(p))
        return;
    // The link goes to whatever rd names, not always to register 31, and the slot that runs next
    // can read it.
    G(p, rd_of(w)) = sx32(pc_of(p) + 4);
    r5900_delay_slot(R(p), G32(p, rs_of(w)));
}
// In this and the following branches the condition is worked out as an argument, from the
// registers as they were before the delay slot. Equality takes in all 64 bits, and the comparisons
// with zero use bit 63 as the sign.
void op_beq(cpu* p, uint32_t w) { branch_if(p, w, G(p, rs_of(w)) == G(p, rt_of(w))); }
void op_bne(cpu* p, uint32_t w) { branch_if(p, w, G(p, rs_of(w)) != G(p, rt_of(w))); }
void op_blez(cpu* p, uint32_t w) { branch_if(p, w, S(p, rs_of(w)) <= 0); }
void op_bgtz(cpu* p, uint32_t w) { branch_if(p, w, S(p, rs_of(w)) > 0); }
void op_bltz(cpu* p, uint32_t w) { branch_if(p, w, S(p, rs_of(w)) < 0); }
void op_bgez(cpu* p, uint32_t w) { branch_if(p, w, S(p, rs_of(w)) >= 0); }
void op_beql(cpu* p, uint32_t w) { branch_likely(p, w, G(p, rs_of(w)) == G(p, rt_of(w))); }
void op_bnel(cpu* p, uint32_t w) { branch_likely(p, w, G(p, rs_of(w)) != G(p, rt_of(w))); }
void op_blezl(cpu* p, uint32_t w) { branch_likely(p, w, S(p, rs_of(w)) <= 0); }
void op_bgtzl(cpu* p, uint32_t w) { branch_likely(p, w, S(p, rs_of(w)) > 0); }
void op_bltzl(cpu* p, uint32_t w) { branch_likely(p, w, S(p, rs_of(w)) < 0); }
void op_bgezl(cpu* p, uint32_t w) { branch_likely(p, w, S(p, rs_of(w)) >= 0); }
// The linking branches test rs before the link is written; the link has
// bits 32-63 clear.
inline void branch_and_link(cpu* p, uint32_t w, bool taken)
{
    // Leaves before the link is written, so a linking branch inside a delay slot changes nothing
    // at all.
    if (in_delay(p))
        return;
    // Written whether or not the branch is taken. The caller has already settled the condition, so
    // rs = 31 is tested with its old value.
    G(p, 31) = pc_of(p) + 4;
    branch_if(p, w, taken);
}
void op_bltzal(cpu* p, uint32_t w) { branch_and_link(p, w, S(p, rs_of(w)) < 0); }
void op_bgezal(cpu* p, uint32_t w) { branch_and_link(p, w, S(p, rs_of(w)) >= 0); }
// BLTZALL, BGEZALL, SYNC, PREF, the cache operations and the BC0 and BC2
// branches do nothing.
void op_nothing(cpu*, uint32_t) {}

// Arithmetic. Signed overflow raises nothing: a 32-bit one leaves the
// destination's low word sign-extended, a 64-bit one leaves it unchanged.
inline void add32(cpu* p, uint32_t d, uint32_t a, uint32_t b)
{
    uint32_t s = a + b;
    // The sum overflowed if its sign differs from the signs of both operands. For 0x7FFFFFFF + 1
    // the sum is 0x80000000, both XORs have bit 31 set, and the destination keeps its old low
    // word.
    G(p, d) = (a ^ s) & (b ^ s) & 0x80000000 ? sx32(G32(p, d)) : sx32(s);
}
inline void sub32(cpu* p, uint32_t d, uint32_t a, uint32_t b)
{
    uint32_t s = a - b;
    // A difference can overflow only if the operands have different signs, and it did if the
    // result's sign is not that of a. For 0x80000000 - 1 the result is 0x7FFFFFFF, so both XORs
    // have bit 31 set.
    G(p, d) = (a ^ b) & (a ^ s) & 0x80000000 ? sx32(G32(p, d)) : sx32(s);
}
inline void add64(cpu* p, uint32_t d, uint64_t a, uint64_t b)
{
    uint64_t s = a + b;
    // The same sign test as in add32, on bit 63. The operands came in by value, so the destination
    // may also be one of the sources.
    if (!(((a ^ s) & (b ^ s)) >> 63))
        G(p, d) = s;
}
inline void sub64(cpu* p, uint32_t d, uint64_t a, uint64_t b)
{
    uint64_t s = a - b;
    // The same sign test as in sub32, on bit 63.
    if (!(((a ^ b) & (a ^ s)) >> 63))
        G(p, d) = s;
}
void op_addi(cpu* p, uint32_t w) { add32(p, rt_of(w), G32(p, rs_of(w)), uint32_t(simm_of(w))); }
// Unlike op_addi this wraps without a test. The immediate is signed despite the instruction's
// name: 0xFFFF added to a zero register gives -1 in all 64 bits.
void op_addiu(cpu* p, uint32_t w) { G(p, rt_of(w)) = sx32(G32(p, rs_of(w)) + uint32_t(simm_of(w))); }
void op_daddi(cpu* p, uint32_t w) { add64(p, rt_of(w), G(p, rs_of(w)), simm_of(w)); }
void op_daddiu(cpu* p, uint32_t w) { G(p, rt_of(w)) = G(p, rs_of(w)) + simm_of(w); }
void op_slti(cpu* p, uint32_t w) { G(p, rt_of(w)) = S(p, rs_of(w)) < int64_t(simm_of(w)); }
// The immediate is compared zero-extended.
void op_sltiu(cpu* p, uint32_t w) { G(p, rt_of(w)) = G(p, rs_of(w)) < imm_of(w); }
void op_andi(cpu* p, uint32_t w) { G(p, rt_of(w)) = G(p, rs_of(w)) & imm_of(w); }
void op_ori(cpu* p, uint32_t w) { G(p, rt_of(w)) = G(p, rs_of(w)) | imm_of(w); }
void op_xori(cpu* p, uint32_t w) { G(p, rt_of(w)) = G(p, rs_of(w)) ^ imm_of(w); }
// The immediate becomes the upper half of a 32-bit word that is then sign-extended: 0x8000 gives
// 0xFFFFFFFF80000000.
void op_lui(cpu* p, uint32_t w) { G(p, rt_of(w)) = sx32(uint32_t(imm_of(w) << 16)); }

void op_add(cpu* p, uint32_t w) { add32(p, rd_of(w), G32(p, rs_of(w)), G32(p, rt_of(w))); }
void op_addu(cpu* p, uint32_t w) { G(p, rd_of(w)) = sx32(G32(p, rs_of(w)) + G32(p, rt_of(w))); }
void op_sub(cpu* p, uint32_t w) { sub32(p, rd_of(w), G32(p, rs_of(w)), G32(p, rt_of(w))); }
void op_subu(cpu* p, uint32_t w) { G(p, rd_of(w)) = sx32(G32(p, rs_of(w)) - G32(p, rt_of(w))); }
void op_dadd(cpu* p, uint32_t w) { add64(p, rd_of(w), G(p, rs_of(w)), G(p, rt_of(w))); }
void op_daddu(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) + G(p, rt_of(w)); }
void op_dsub(cpu* p, uint32_t w) { sub64(p, rd_of(w), G(p, rs_of(w)), G(p, rt_of(w))); }
void op_dsubu(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) - G(p, rt_of(w)); }
void op_and(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) & G(p, rt_of(w)); }
void op_or(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) | G(p, rt_of(w)); }
void op_xor(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) ^ G(p, rt_of(w)); }
void op_nor(cpu* p, uint32_t w) { G(p, rd_of(w)) = ~(G(p, rs_of(w)) | G(p, rt_of(w))); }
void op_slt(cpu* p, uint32_t w) { G(p, rd_of(w)) = S(p, rs_of(w)) < S(p, rt_of(w)); }
void op_sltu(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rs_of(w)) < G(p, rt_of(w)); }
void op_movz(cpu* p, uint32_t w)
{
    // The test covers all 64 bits of rt. When it fails, rd isn't written and keeps its value;
    // op_movn does the same with the opposite test.
    if (!G(p, rt_of(w)))
        G(p, rd_of(w)) = G(p, rs_of(w));
}
void op_movn(cpu* p, uint32_t w)
{
    if (G(p, rt_of(w)))
        G(p, rd_of(w)) = G(p, rs_of(w));
}

// Shifts. SRL leaves bits 32-63 clear; the other 32-bit shifts sign-extend.
void op_sll(cpu* p, uint32_t w) { G(p, rd_of(w)) = sx32(G32(p, rt_of(w)) << sa_of(w)); }
void op_srl(cpu* p, uint32_t w) { G(p, rd_of(w)) = G32(p, rt_of(w)) >> sa_of(w); }
// The cast to int32_t makes the shift copy bit 31 downward: 0x80000000 shifted by 4 gives
// 0xF8000000 before the extension.
void op_sra(cpu* p, uint32_t w) { G(p, rd_of(w)) = sx32(uint32_t(int32_t(G32(p, rt_of(w))) >> sa_of(w))); }
// The count is the low five bits of rs, so 33 shifts by 1. The mask also keeps the C++ shift
// defined, which a count of 32 or more on a 32-bit value would not be.
void op_sllv(cpu* p, uint32_t w) { G(p, rd_of(w)) = sx32(G32(p, rt_of(w)) << (G32(p, rs_of(w)) & 31)); }
void op_srlv(cpu* p, uint32_t w) { G(p, rd_of(w)) = sx32(G32(p, rt_of(w)) >> (G32(p, rs_of(w)) & 31)); }
void op_srav(cpu* p, uint32_t w)
{
    G(p, rd_of(w)) = sx32(uint32_t(int32_t(G32(p, rt_of(w))) >> (G32(p, rs_of(w)) & 31)));
}
void op_dsll(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rt_of(w)) << sa_of(w); }
void op_dsrl(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rt_of(w)) >> sa_of(w); }
void op_dsra(cpu* p, uint32_t w) { G(p, rd_of(w)) = uint64_t(S(p, rt_of(w)) >> sa_of(w)); }
// The field holds only 0 to 31, so this form and the two after it add 32 to reach counts of 32 to
// 63.
void op_dsll32(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rt_of(w)) << (sa_of(w) + 32); }
void op_dsrl32(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rt_of(w)) >> (sa_of(w) + 32); }
void op_dsra32(cpu* p, uint32_t w) { G(p, rd_of(w)) = uint64_t(S(p, rt_of(w)) >> (sa_of(w) + 32)); }
// The doubleword shifts take six bits of the count, so 65 shifts by 1.
void op_dsllv(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rt_of(w)) << (G(p, rs_of(w)) & 63); }
void op_dsrlv(cpu* p, uint32_t w) { G(p, rd_of(w)) = G(p, rt_of(w)) >> (G(p, rs_of(w)) & 63); }
void op_dsrav(cpu* p, uint32_t w) { G(p, rd_of(w)) = uint64_t(S(p, rt_of(w)) >> (G(p, rs_of(w)) & 63)); }

// Multiply and divide over bits 0-63 of HI and LO.
inline uint64_t& HI(cpu* p) { return R(p).regs.hi.lo; }
// A reference like HI, so that the same accessor serves for reading and for writing.
inline uint64_t& LO(cpu* p) { return R(p).regs.lo.lo; }
// Shared by op_mult and op_multu. Each half is sign-extended on its own, for unsigned products
// too: 0xFFFFFFFF times itself is 0xFFFFFFFE00000001, which leaves 1 in LO and 0xFFFFFFFFFFFFFFFE
// in HI. A nonzero rd receives a copy of LO.
inline void set_product(cpu* p, uint32_t w, uint64_t product)
{
    LO(p) = sx32(uint32_t(product));
    HI(p) = sx32(uint32_t(product >> 32));
    if (rd_of(w))
        G(p, rd_of(w)) = LO(p);
}
void op_mult(cpu* p, uint32_t w)
{
    // Widening the first operand makes the multiplication a 64-bit one, so the full product of two
    // 32-bit values fits.
    set_product(p, w, uint64_t(int64_t(int32_t(G32(p, rs_of(w)))) * int32_t(G32(p, rt_of(w)))));
}
void op_multu(cpu* p, uint32_t w) { set_product(p, w, uint64_t(G32(p, rs_of(w))) * G32(p, rt_of(w))); }
// The quotients sign-extended, the unsigned ones too.
void op_div(cpu* p, uint32_t w)
{
    r5900_quotient d = r5900_divide(G32(p, rs_of(w)), G32(p, rt_of(w)));
    LO(p) = sx32(d.quotient);
    HI(p) = sx32(d.remainder);
}
void op_divu(cpu* p, uint32_t w)
{
    r5900_quotient d = r5900_divide_unsigned(G32(p, rs_of(w)), G32(p, rt_of(w)));
    LO(p) = sx32(d.quotient);
    HI(p) = sx32(d.remainder);
}
void op_mfhi(cpu* p, uint32_t w) { G(p, rd_of(w)) = HI(p); }
void op_mflo(cpu* p, uint32_t w) { G(p, rd_of(w)) = LO(p); }
void op_mthi(cpu* p, uint32_t w) { HI(p) = G(p, rs_of(w)); }
void op_mtlo(cpu* p, uint32_t w) { LO(p) = G(p, rs_of(w)); }
// SA counts bytes, 0 to 15.
void op_mfsa(cpu* p, uint32_t w) { G(p, rd_of(w)) = R(p).regs.sa; }
void op_mtsa(cpu* p, uint32_t w) { R(p).regs.sa = G32(p, rs_of(w)) & 15; }

// Loads and stores.
void op_lb(cpu* p, uint32_t w) { G(p, rt_of(w)) = uint64_t(int64_t(int8_t(r5900_load<1>(R(p), ea(p, w))))); }
// The unsigned loads store the value as it was read, so the higher bits stay zero. The signed ones
// go through a signed type of the access width first: byte 0x80 gives 0x80 here and
// 0xFFFFFFFFFFFFFF80 in op_lb.
void op_lbu(cpu* p, uint32_t w) { G(p, rt_of(w)) = r5900_load<1>(R(p), ea(p, w)); }
void op_lh(cpu* p, uint32_t w) { G(p, rt_of(w)) = uint64_t(int64_t(int16_t(r5900_load<2>(R(p), ea(p, w))))); }
void op_lhu(cpu* p, uint32_t w) { G(p, rt_of(w)) = r5900_load<2>(R(p), ea(p, w)); }
void op_lw(cpu* p, uint32_t w) { G(p, rt_of(w)) = sx32(uint32_t(r5900_load<4>(R(p), ea(p, w)))); }
void op_lwu(cpu* p, uint32_t w) { G(p, rt_of(w)) = r5900_load<4>(R(p), ea(p, w)); }
void op_ld(cpu* p, uint32_t w) { G(p, rt_of(w)) = r5900_load<8>(R(p), ea(p, w)); }
// The narrow stores cut the register down to the access width before handing it over.
void op_sb(cpu* p, uint32_t w) { r5900_store<1>(R(p), ea(p, w), G(p, rt_of(w)) & 0xFF); }
void op_sh(cpu* p, uint32_t w) { r5900_store<2>(R(p), ea(p, w), G(p, rt_of(w)) & 0xFFFF); }
void op_sw(cpu* p, uint32_t w) { r5900_store<4>(R(p), ea(p, w), G32(p, rt_of(w))); }
void op_sd(cpu* p, uint32_t w) { r5900_store<8>(R(p), ea(p, w), G(p, rt_of(w))); }

// The unaligned forms merge with the aligned word or doubleword, as the
// little-endian MIPS definitions do. LWL and LWR leave bits 32-63 clear.
void op_lwl(cpu* p, uint32_t w)
{
    // For an unaligned word at 0x1001, LWR at 0x1001 fills the low three bytes and LWL at 0x1004
    // the top one. In that LWL the offset is 0, so the shift is 24, keep is 0x00FFFFFF and byte
    // 0x1004 lands in bits 24-31.
    uint32_t a = ea(p, w), shift = (3 - (a & 3)) * 8;
    uint32_t m = uint32_t(r5900_load<4>(R(p), a & ~3u));
    uint32_t t = G32(p, rt_of(w));
    // A shift of 0 needs its own case, here and in the functions below, because shifting a 32-bit
    // value by 32 is undefined in C++. Nothing of the register is kept then, as the aligned word
    // replaces it whole.
    uint32_t keep = shift ? 0xFFFFFFFFu >> (32 - shift) : 0;
    G(p, rt_of(w)) = (t & keep) | (m << shift);
}
void op_lwr(cpu* p, uint32_t w)
{
    uint32_t a = ea(p, w), shift = (a & 3) * 8;
    uint32_t m = uint32_t(r5900_load<4>(R(p), a & ~3u));
    uint32_t t = G32(p, rt_of(w));
    // At offset 1 the shift is 8 and keep is 0xFF000000: the top byte of the register survives and
    // bytes 1 to 3 of the word move down into bits 0-23.
    uint32_t keep = shift ? ~(0xFFFFFFFFu >> shift) : 0;
    G(p, rt_of(w)) = (t & keep) | (m >> shift);
}
void op_ldl(cpu* p, uint32_t w)
{
    uint32_t a = ea(p, w), shift = (7 - (a & 7)) * 8;
    uint64_t m = r5900_load<8>(R(p), a & ~7u);
    // At offset 2 the shift is 40: bytes 0 to 2 of the doubleword go to the top three bytes of the
    // register, and its low 40 bits are kept.
    uint64_t keep = shift ? ~uint64_t(0) >> (64 - shift) : 0;
    G(p, rt_of(w)) = (G(p, rt_of(w)) & keep) | (m << shift);
}
void op_ldr(cpu* p, uint32_t w)
{
    uint32_t a = ea(p, w), shift = (a & 7) * 8;
    uint64_t m = r5900_load<8>(R(p), a & ~7u);
    // At offset 2 the shift is 16: bytes 2 to 7 of the doubleword go to the low 48 bits, and the
    // top 16 bits of the register are kept.
    uint64_t keep = shift ? ~(~uint64_t(0) >> shift) : 0;
    G(p, rt_of(w)) = (G(p, rt_of(w)) & keep) | (m >> shift);
}
// A merging store translates once, as a store, before it reads.
template <uint32_t width, typename merge_fn> inline void merge_store(cpu* p, uint32_t a, merge_fn merge)
{
    uint32_t physical;
    // Clearing the low bits aligns the address, which relies on width being a power of two. When
    // the translation fails nothing is read or written.
    if (!r5900_data_address<width>(R(p), a & ~(width - 1), r5900_access::store, &physical))
        return;
    uint64_t m = r5900_physical_read<width>(R(p), physical);
    // The callback receives the old contents and the byte offset inside the unit and returns the
    // complete new unit. The write covers all of it, with the bytes outside the store put back as
    // they were read.
    r5900_physical_write<width>(R(p), physical, merge(m, a & (width - 1)));
}
void op_swl(cpu* p, uint32_t w)
{
    uint32_t t = G32(p, rt_of(w));
    merge_store<4>(p, ea(p, w), [t](uint64_t m, uint32_t k) {
        // At offset 1 the shift is 16: the upper half of the register goes into bytes 0 and 1, and
        // keep, 0xFFFF0000, saves bytes 2 and 3. At offset 3 the whole register is stored.
        uint32_t shift = (3 - k) * 8;
        uint32_t keep = shift ? ~(0xFFFFFFFFu >> shift) : 0;
        return uint64_t((uint32_t(m) & keep) | (t >> shift));
    });
}
void op_swr(cpu* p, uint32_t w)
{
    uint32_t t = G32(p, rt_of(w));
    merge_store<4>(p, ea(p, w), [t](uint64_t m, uint32_t k) {
        // The mirror of op_swl: at offset 1 the low three bytes of the register go into bytes 1 to
        // 3, and keep, 0xFF, saves byte 0.
        uint32_t shift = k * 8;
        uint32_t keep = shift ? 0xFFFFFFFFu >> (32 - shift) : 0;
        return uint64_t((uint32_t(m) & keep) | (t << shift));
    });
}
void op_sdl(cpu* p, uint32_t w)
{
    uint64_t t = G(p, rt_of(w));
    merge_store<8>(p, ea(p, w), [t](uint64_t m, uint32_t k) {
        // At offset 2 the shift is 40: the top three bytes of the register go into bytes 0 to 2
        // and the other five bytes of memory are kept.
        uint32_t shift = (7 - k) * 8;
        uint64_t keep = shift ? ~(~uint64_t(0) >> shift) : 0;
        return (m & keep) | (t >> shift);
    });
}
void op_sdr(cpu* p, uint32_t w)
{
    uint64_t t = G(p, rt_of(w));
    merge_store<8>(p, ea(p, w), [t](uint64_t m, uint32_t k) {
        // At offset 2 the shift is 16: the low six bytes of the register go into bytes 2 to 7 and
        // bytes 0 and 1 of memory are kept.
        uint32_t shift = k * 8;
        uint64_t keep = shift ? ~uint64_t(0) >> (64 - shift) : 0;
        return (m & keep) | (t << shift);
    });
}
// LQ and SQ ignore the low four address bits and move all 128 bits.
void op_lq(cpu* p, uint32_t w)
{
    uint32_t a;
    // Starts as zero and is written to the register in either case, so a failed translation leaves
    // rt zero.
    r5900_quad q{};
    // One translation serves both halves, since a block aligned to 16 bytes can't straddle a page.
    // The low half lies at the lower address.
    if (r5900_data_address<16>(R(p), ea(p, w) & ~15u, 0, &a)) {
        q.lo = r5900_physical_read<8>(R(p), a);
        q.hi = r5900_physical_read<8>(R(p), a + 8);
    }
    R(p).regs.gpr[rt_of(w)] = q;
}
void op_sq(cpu* p, uint32_t w)
{
    uint32_t a;
    // Translated once before either half is written, so a failed translation leaves both halves of
    // memory as they were.
    if (!r5900_data_address<16>(R(p), ea(p, w) & ~15u, r5900_access::store, &a))
        return;
    const r5900_quad& q = R(p).regs.gpr[rt_of(w)];
    r5900_physical_write<8>(R(p), a, q.lo);
    r5900_physical_write<8>(R(p), a + 8, q.hi);
}

// Traps compare all 64 bits.
inline void trap_if(cpu* p, bool condition)
{
    if (condition)
        r5900_exception(R(p), r5900_exc::trap);
}
// The rt operand of the register traps. It is unsigned, so the signed traps cast it and the
// unsigned ones use it as it is.
inline uint64_t T(cpu* p, uint32_t w) { return G(p, rt_of(w)); }
void op_tge(cpu* p, uint32_t w) { trap_if(p, S(p, rs_of(w)) >= int64_t(T(p, w))); }
void op_tgeu(cpu* p, uint32_t w) { trap_if(p, G(p, rs_of(w)) >= T(p, w)); }
void op_tlt(cpu* p, uint32_t w) { trap_if(p, S(p, rs_of(w)) < int64_t(T(p, w))); }
void op_tltu(cpu* p, uint32_t w) { trap_if(p, G(p, rs_of(w)) < T(p, w)); }
void op_teq(cpu* p, uint32_t w) { trap_if(p, G(p, rs_of(w)) == T(p, w)); }
void op_tne(cpu* p, uint32_t w) { trap_if(p, G(p, rs_of(w)) != T(p, w)); }
void op_tgei(cpu* p, uint32_t w) { trap_if(p, S(p, rs_of(w)) >= int64_t(simm_of(w))); }
// The immediate is sign-extended and then compared as unsigned: 0xFFFF stands for 2^64 - 1, which
// only a register of all ones reaches. This differs from op_sltiu, which zero-extends.
void op_tgeiu(cpu* p, uint32_t w) { trap_if(p, G(p, rs_of(w)) >= simm_of(w)); }
void op_tlti(cpu* p, uint32_t w) { trap_if(p, S(p, rs_of(w)) < int64_t(simm_of(w))); }
void op_tltiu(cpu* p, uint32_t w) { trap_if(p, G(p, rs_of(w)) < simm_of(w)); }
void op_teqi(cpu* p, uint32_t w) { trap_if(p, G(p, rs_of(w)) == simm_of(w)); }
void op_tnei(cpu* p, uint32_t w) { trap_if(p, G(p, rs_of(w)) != simm_of(w)); }
// The code field of the word is not looked at here or in op_break; only the kind of exception is
// passed on.
void op_syscall(cpu* p, uint32_t) { r5900_exception(R(p), r5900_exc::syscall); }
void op_break(cpu* p, uint32_t) { r5900_exception(R(p), r5900_exc::breakpoint); }

// COP0.
void op_mfc0(cpu* p, uint32_t w) { G(p, rt_of(w)) = sx32(r5900_read_cop0(R(p), rd_of(w))); }
// Only the low 32 bits of rt are passed on, and op_mfc0 sign-extends what it reads back. In both,
// rd names the COP0 register.
void op_mtc0(cpu* p, uint32_t w) { r5900_write_cop0(R(p), rd_of(w), G32(p, rt_of(w))); }
void op_tlbr(cpu* p, uint32_t) { r5900_tlbr(R(p)); }
void op_tlbwi(cpu* p, uint32_t) { r5900_tlbwi(R(p)); }
void op_tlbwr(cpu* p, uint32_t) { r5900_tlbwr(R(p)); }
void op_tlbp(cpu* p, uint32_t) { r5900_tlbp(R(p)); }
void op_eret(cpu* p, uint32_t) { r5900_eret(R(p)); }
void op_ei(cpu* p, uint32_t) { r5900_ei(R(p)); }
void op_di(cpu* p, uint32_t) { r5900_di(R(p)); }

// Table construction.
using namespace opcode_build;
using namespace opcode_flag;

constexpr uint32_t branch = relative_branch;
// The handlers never look at these flags. r5900_branch_target reads them, to compute a target and
// to tell the linking forms from the rest.
constexpr uint32_t linking_branch = relative_branch | links_branch;
constexpr uint32_t immediate_add = variant_rs_zero;
constexpr uint32_t immediate_logic = variant_rt_is_rs;

// Indexed by the top six bits of the word. Slots that are not assigned keep the illegal entry that
// all_illegal put there.
constexpr std::array<opcode_entry, 64> make_main()
{
    auto t = all_illegal<64>();
    // A link names the next table by letter: the letter's distance from 'a' plus 1 is the position
    // in r5900_opcode_tables. Here "!a" leads to position 1, special_table, and "!c" below to
    // position 3, cop0_table. Moving a row there means changing the letters too.
    t[0] = link("!a");
    t[1] = link("!b");
    t[2] = E(op_j, "j %t", absolute_jump | unconditional);
    t[3] = E(op_jal, "jal %t", absolute_jump | links_jump);
    t[4] = E(op_beq, "beq %rs,%rt,%o", branch);
    t[5] = E(op_bne, "bne %rs,%rt,%o", branch);
    t[6] = E(op_blez, "blez %rs,%o", branch);
    t[7] = E(op_bgtz, "bgtz %rs,%o", branch);
    t[8] = E(op_addi, "addi %rt,%rs,%is", immediate_add);
    t[9] = E(op_addiu, "addiu %rt,%rs,%iu", immediate_add);
    t[10] = E(op_slti, "slti %rt,%rs,%is");
    t[11] = E(op_sltiu, "sltiu %rt,%rs,%iu");
    t[12] = E(op_andi, "andi %rt,%rs,%iu", immediate_logic);
    t[13] = E(op_ori, "ori %rt,%rs,%iu", immediate_logic);
    t[14] = E(op_xori, "xori %rt,%rs,%iu", immediate_logic);
    t[15] = E(op_lui, "lui %rt,%iu");
    t[16] = link("!c");
    t[17] = link("!d");
    t[18] = link("!e");
    t[20] = E(op_beql, "beql %rs,%rt,%o", branch);
    t[21] = E(op_bnel, "bnel %rs,%rt,%o", branch);
    t[22] = E(op_blezl, "blezl %rs,%o", branch);
    t[23] = E(op_bgtzl, "bgtzl %rs,%o", branch);
    t[24] = E(op_daddi, "daddi %rt,%rs,%is", immediate_add);
    t[25] = E(op_daddiu, "daddiu %rt,%rs,%iu", immediate_add);
    t[26] = E(op_ldl, "ldl %rt,%is(%rs)");
    t[27] = E(op_ldr, "ldr %rt,%is(%rs)");
    t[28] = link("!f");
    t[30] = E(op_lq, "lq %rt,%is(%rs)");
    t[31] = E(op_sq, "sq %rt,%is(%rs)");
    t[32] = E(op_lb, "lb %rt,%is(%rs)");
    t[33] = E(op_lh, "lh %rt,%is(%rs)");
    t[34] = E(op_lwl, "lwl %rt,%is(%rs)");
    t[35] = E(op_lw, "lw %rt,%is(%rs)");
    t[36] = E(op_lbu, "lbu %rt,%is(%rs)");
    t[37] = E(op_lhu, "lhu %rt,%is(%rs)");
    t[38] = E(op_lwr, "lwr %rt,%is(%rs)");
    t[39] = E(op_lwu, "lwu %rt,%is(%rs)");
    t[40] = E(op_sb, "sb %rt,%is(%rs)");
    t[41] = E(op_sh, "sh %rt,%is(%rs)");
    t[42] = E(op_swl, "swl %rt,%is(%rs)");
    t[43] = E(op_sw, "sw %rt,%is(%rs)");
    t[44] = E(op_sdl, "sdl %rt,%is(%rs)");
    t[45] = E(op_sdr, "sdr %rt,%is(%rs)");
    t[46] = E(op_swr, "swr %rt,%is(%rs)");
    t[47] = link("!g");
    t[51] = E(op_nothing, "pref");
    t[55] = E(op_ld, "ld %rt,%is(%rs)");
    t[63] = E(op_sd, "sd %rt,%is(%rs)");
    t[49] = E(r5900_op_lwc1, "lwc1 %ft,%is(%rs)");
    t[54] = E(r5900_op_lqc2, "lqc2 %rt,%is(%rs)");
    t[57] = E(r5900_op_swc1, "swc1 %ft,%is(%rs)");
    t[62] = E(r5900_op_sqc2, "sqc2 %rt,%is(%rs)");
    return t;
}

// Indexed by the low six bits of a word whose opcode is 0.
constexpr std::array<opcode_entry, 64> make_special()
{
    auto t = all_illegal<64>();
    // The all-zero word lands here as a shift of register 0 into itself. It has no effect, since
    // register 0 is cleared before the next instruction.
    t[0] = E(op_sll, "sll %rd,%rt,%sa");
    t[2] = E(op_srl, "srl %rd,%rt,%sa");
    t[3] = E(op_sra, "sra %rd,%rt,%sa");
    t[4] = E(op_sllv, "sllv %rd,%rt,%rs");
    t[6] = E(op_srlv, "srlv %rd,%rt,%rs");
    t[7] = E(op_srav, "srav %rd,%rt,%rs");
    t[8] = E(op_jr, "jr %rs", register_jump | unconditional);
    t[9] = E(op_jalr, "jalr %rs,%rd", register_jump | links_register);
    t[10] = E(op_movz, "movz %rd,%rs,%rt");
    t[11] = E(op_movn, "movn %rd,%rs,%rt");
    t[12] = E(op_syscall, "syscall %sy", raises_exception);
    t[13] = E(op_break, "break %sy", raises_exception);
    t[15] = E(op_nothing, "sync");
    t[16] = E(op_mfhi, "mfhi %rd");
    t[17] = E(op_mthi, "mthi %rs");
    t[18] = E(op_mflo, "mflo %rd");
    t[19] = E(op_mtlo, "mtlo %rs");
    t[20] = E(op_dsllv, "dsllv %rd,%rt,%rs");
    t[22] = E(op_dsrlv, "dsrlv %rd,%rt,%rs");
    t[23] = E(op_dsrav, "dsrav %rd,%rt,%rs");
    t[24] = E(op_mult, "mult %rd,%rs,%rt");
    t[25] = E(op_multu, "multu %rd,%rs,%rt");
    t[26] = E(op_div, "div %rs,%rt");
    t[27] = E(op_divu, "divu %rs,%rt");
    t[32] = E(op_add, "add %rd,%rs,%rt", 0x3C00);
    t[33] = E(op_addu, "addu %rd,%rs,%rt", 0xC00);
    t[34] = E(op_sub, "sub %rd,%rs,%rt", 0xC00);
    t[35] = E(op_subu, "subu %rd,%rs,%rt", 0xC00);
    t[36] = E(op_and, "and %rd,%rs,%rt", 0x3000);
    t[37] = E(op_or, "or %rd,%rs,%rt", 0x3C00);
    t[38] = E(op_xor, "xor %rd,%rs,%rt", 0x3000);
    t[39] = E(op_nor, "nor %rd,%rs,%rt", 0x3000);
    t[40] = E(op_mfsa, "mfsa %rd");
    t[41] = E(op_mtsa, "mtsa %rs");
    t[42] = E(op_slt, "slt %rd,%rs,%rt");
    t[43] = E(op_sltu, "sltu %rd,%rs,%rt");
    t[44] = E(op_dadd, "dadd %rd,%rs,%rt");
    t[45] = E(op_daddu, "daddu %rd,%rs,%rt");
    t[46] = E(op_dsub, "dsub %rd,%rs,%rt");
    t[47] = E(op_dsubu, "dsubu %rd,%rs,%rt");
    t[48] = E(op_tge, "tge %rs,%rt");
    t[49] = E(op_tgeu, "tgeu %rs,%rt");
    t[50] = E(op_tlt, "tlt %rs,%rt");
    t[51] = E(op_tltu, "tltu %rs,%rt");
    t[52] = E(op_teq, "teq %rs,%rt");
    t[54] = E(op_tne, "tne %rs,%rt");
    t[56] = E(op_dsll, "dsll %rd,%rt,%sa");
    t[58] = E(op_dsrl, "dsrl %rd,%rt,%sa");
    t[59] = E(op_dsra, "dsra %rd,%rt,%sa");
    t[60] = E(op_dsll32, "dsll32 %rd,%rt,%sa");
    t[62] = E(op_dsrl32, "dsrl32 %rd,%rt,%sa");
    t[63] = E(op_dsra32, "dsra32 %rd,%rt,%sa");
    return t;
}

// Indexed by bits 16-20, the place where other instructions carry rt.
constexpr std::array<opcode_entry, 32> make_regimm()
{
    auto t = all_illegal<32>();
    t[0] = E(op_bltz, "bltz %rs,%o", branch);
    t[1] = E(op_bgez, "bgez %rs,%o", branch);
    t[2] = E(op_bltzl, "bltzl %rs,%o", branch);
    t[3] = E(op_bgezl, "bgezl %rs,%o", branch);
    t[8] = E(op_tgei, "tgei %rs,%is");
    t[9] = E(op_tgeiu, "tgeiu %rs,%iu");
    t[10] = E(op_tlti, "tlti %rs,%is");
    t[11] = E(op_tltiu, "tltiu %rs,%iu");
    t[12] = E(op_teqi, "teqi %rs,%is");
    t[14] = E(op_tnei, "tnei %rs,%is");
    t[16] = E(op_bltzal, "bltzal %rs,%o", linking_branch);
    t[17] = E(op_bgezal, "bgezal %rs,%o", linking_branch);
    t[18] = E(op_nothing, "bltzall %rs,%o", linking_branch);
    t[19] = E(op_nothing, "bgezall %rs,%o", linking_branch);
    t[24] = E(r5900_op_mtsab, "mtsab %rs,%iu");
    t[25] = E(r5900_op_mtsah, "mtsah %rs,%iu");
    return t;
}

constexpr std::array<opcode_entry, 32> make_cop0()
{
    auto t = all_illegal<32>();
    t[0] = E(op_mfc0, "mfc0 %rt,%rd");
    t[4] = E(op_mtc0, "mtc0 %rt,%rd");
    t[8] = link("!h");
    t[16] = link("!i");
    return t;
}

// The size is deduced from the list of names, so the table can't be longer or shorter than it.
template <size_t n> constexpr std::array<opcode_entry, n> all_nothing(const char* const (&names)[n])
{
    std::array<opcode_entry, n> a{};
    for (size_t i = 0; i < n; i++)
        a[i] = E(op_nothing, names[i]);
    return a;
}

constexpr const char* cache_names[8] = {"idxinv %is(%rs)",   "idxldtag %is(%rs)", "idxsttag %is(%rs)",
                                        "crdrtyexcl %is(%rs)", "hitinv %is(%rs)", "hitwbinv %is(%rs)",
                                        "hitwb %is(%rs)",    "hitsetv %is(%rs)"};

// The names come in as a template argument, so one function builds both the BC0 and the BC2 table.
// Slots 4 to 31 stay illegal.
template <const char* const* names> constexpr std::array<opcode_entry, 32> make_bc()
{
    auto t = all_illegal<32>();
    for (int i = 0; i < 4; i++)
        t[i] = E(op_nothing, names[i]);
    return t;
}
constexpr const char* bc0_names[4] = {"bc0f %o", "bc0t %o", "bc0fl %o", "bc0tl %o"};
constexpr const char* bc2_names[4] = {"bc2f %o", "bc2t %o", "bc2fl %o", "bc2tl %o"};

// Indexed by the low six bits, for the COP0 words that reach it through "!i".
constexpr std::array<opcode_entry, 64> make_c0()
{
    auto t = all_illegal<64>();
    t[1] = E(op_tlbr, "tlbr");
    t[2] = E(op_tlbwi, "tlbwi");
    t[6] = E(op_tlbwr, "tlbwr");
    t[8] = E(op_tlbp, "tlbp");
    t[24] = E(op_eret, "eret", 0x100);
    t[56] = E(op_ei, "ei");
    t[57] = E(op_di, "di");
    return t;
}

// Not const: the recompiler fills in the intermediate-code templates.
std::array<opcode_entry, 64> main_table = make_main();
std::array<opcode_entry, 64> special_table = make_special();
std::array<opcode_entry, 32> regimm_table = make_regimm();
std::array<opcode_entry, 32> cop0_table = make_cop0();
std::array<opcode_entry, 8> cache_table = all_nothing(cache_names);
std::array<opcode_entry, 32> bc0_table = make_bc<bc0_names>();
std::array<opcode_entry, 64> c0_table = make_c0();
std::array<opcode_entry, 32> bc2_table = make_bc<bc2_names>();

// The recompiler's templates, attached to their entries once at start-up.
bool attach_templates()
{
    // cop0_table and c0_table are not in this list, so their entries receive no templates here.
    opcode_entry* const stages[] = {main_table.data(), special_table.data(), regimm_table.data(),
                                    cache_table.data(), bc0_table.data(),     bc2_table.data()};
    attach_template_rows(stages, r5900_template_rows, r5900_template_row_count);
    return true;
}

// The flag exists so that its initializer runs attach_templates at start-up. It must stay below
// the tables, because the initializers of one source file run in the order of their definitions.
const bool templates_attached = attach_templates();

// The multimedia stage: its function, then for a sub-stage the sa field.
void dispatch_mmi(cpu* p, uint32_t word) { dispatch().mmi[word & 63](p, word); }
// The group is a template argument because a handler receives nothing but the processor and the
// word. Group 2 with an sa field of 5 calls slot 64 + 2 * 32 + 5 = 133.
template <int group> void dispatch_mmi_group(cpu* p, uint32_t word)
{
    dispatch().mmi[64 + group * 32 + ((word >> 6) & 31)](p, word);
}
constexpr opcode_handler mmi_groups[5] = {dispatch_mmi_group<0>, dispatch_mmi_group<1>, dispatch_mmi_group<2>,
                                          dispatch_mmi_group<3>, dispatch_mmi_group<4>};
// The sub-stages in the order of their links "!m" to "!q".
const std::array<opcode_entry, 32>* const mmi_stages[5] = {&r5900_mmi0_table, &r5900_mmi1_table, &r5900_mmi2_table,
                                                           &r5900_mmi3_table, &r5900_pmfhl_table};

dispatch_tables make_dispatch()
{
    dispatch_tables d{};
    for (int fn = 0; fn < 64; fn++) {
        const opcode_entry& e = r5900_mmi_table[fn];
        opcode_handler h = preferred(e);
        // An entry without a handler may be a link to a sub-stage, and "!o" gives index 2. The
        // links must stay within 'm' to 'q' to fit mmi_groups, and the text is read for every
        // entry that has no handler, so it must not be null.
        if (!h && e.template_text[0] == '!')
            h = mmi_groups[e.template_text[1] - 'm'];
        d.mmi[fn] = h ? h : walk_tables;
    }
    for (int g = 0; g < 5; g++)
        for (int row = 0; row < 32; row++) {
            opcode_handler h = preferred((*mmi_stages[g])[row]);
            // The layout must match the index that dispatch_mmi_group computes: 32 rows for each
            // group, after the first 64 slots.
            d.mmi[64 + g * 32 + row] = h ? h : walk_tables;
        }
    for (int i = 0; i < 64; i++) {
        opcode_handler main = preferred(main_table[i]);
        opcode_handler special = preferred(special_table[i]);
        // Entries that only link to another table have no handler of their own, so COP0, COP1 and
        // the like take the general walk.
        d.slot[i] = main ? main : walk_tables;
        d.slot[64 + i] = special ? special : walk_tables;
    }
    // Must follow the loop, which has just put walk_tables here because main-table slot 28 is only
    // the link "!f".
    d.slot[28] = dispatch_mmi;
    return d;
}

// Holds copies of the handler pointers, so a handler changed in a table later isn't seen by the
// dispatch. The tables must already be filled when this initializer runs, the multimedia ones
// defined elsewhere included.
const dispatch_tables the_dispatch = make_dispatch();

inline const dispatch_tables& dispatch() { return the_dispatch; }

} // namespace

// After the table pointer, each row gives the shift and mask that pick the index from the word: 26
// and 63 take the top six bits, 6 and 31 the sa field. These must agree with the indices computed
// in execute_word and the multimedia dispatch. The row with the null pointer comes last.
const opcode_table r5900_opcode_tables[] = {
    {-1, main_table.data(), 26, 63},
    {0, special_table.data(), 0, 63},
    {1, regimm_table.data(), 16, 31},
    {-1, cop0_table.data(), 21, 31},
    {-1, r5900_cop1_table.data(), 21, 31},
    {-1, r5900_cop2_table.data(), 21, 31},
    {-1, r5900_mmi_table.data(), 0, 63},
    {-1, cache_table.data(), 18, 7},
    {-1, bc0_table.data(), 16, 31},
    {0x10, c0_table.data(), 0, 63},
    {-1, r5900_bc1_table.data(), 16, 31},
    {-1, r5900_cop1_s_table.data(), 0, 63},
    {-1, r5900_cop1_w_table.data(), 0, 63},
    {-1, r5900_mmi0_table.data(), 6, 31},
    {-1, r5900_mmi1_table.data(), 6, 31},
    {-1, r5900_mmi2_table.data(), 6, 31},
    {-1, r5900_mmi3_table.data(), 6, 31},
    {-1, r5900_pmfhl_table.data(), 6, 31},
    {-1, bc2_table.data(), 16, 31},
    {-1, nullptr, 0, 0},
};

// Runs the instruction after a jump and then completes the jump. For a jump at 0x1000 it executes
// the word at 0x1004 and leaves the pc at the target. It runs inside the jump's own handler, so
// one execute_one covers both instructions.
void r5900_delay_slot(r5900& c, uint32_t target)
{
    r5900_registers& r = c.regs;
    r.delay_target = target;
    r.slice.ticks_left -= instruction_ticks;
    // Set before the fetch and cleared only after the slot has executed, so the jump handlers
    // called in between see it and do nothing.
    r.in_delay = 1;
    uint32_t word;
    if (fetch(c, r.pc, &word)) {
        r.pc += 4;
        execute_word(c, word);
    }
    r.in_delay = 0;
    // Taken from the register field and not from the argument, so a change to delay_target while
    // the slot runs decides where execution goes on. It also overrides any pc set during the slot,
    // and it applies when the fetch failed.
    r.pc = r.delay_target;
}

// Runs without looking at the remaining budget, which may therefore go below zero.
void r5900_step(r5900& c) { execute_one(c); }

void r5900_interpret(r5900& c)
{
    r5900_registers& r = c.regs;
    // A jump charges for its slot as well, so the budget can end below zero: with 16 ticks left, a
    // taken jump leaves -16.
    while (r.slice.ticks_left >= instruction_ticks)
        execute_one(c);
}

// Works out where a branch or jump would go without executing it. It returns 0 and leaves target
// alone if the word is neither, 1 for the linking forms and 2 for the others. For a register jump
// the answer is the register's value at the time of the call. A branch at 0x1000 with offset
// 0xFFFF gives 0x1000 + 4 - 4, itself.
int r5900_branch_target(const r5900& c, uint32_t address, uint32_t word, uint32_t* target)
{
    const opcode_entry* e = opcode_lookup(word, r5900_opcode_tables);
    uint32_t f = e->flags;
    if (f & relative_branch)
        *target = address + 4 + (uint32_t(int32_t(int16_t(word & 0xFFFF))) << 2);
    else if (f & absolute_jump)
        *target = (address & 0xF8000000) | ((word & 0x1FFFFFF) << 2);
    else if (f & register_jump)
        *target = uint32_t(c.regs.gpr[rs_of(word)].lo);
    else
        return 0;
    return f & (links_jump | links_branch | links_register | 0x80) ? 1 : 2;
}
