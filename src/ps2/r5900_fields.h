#pragma once

// The fields of an R5900 instruction word and the register views its
// handlers share; for the handler files only.

#include "ps2/r5900.h"

#include <array>
#include <cstdint>

namespace r5900_fields {

inline r5900& R(cpu* p) { return *static_cast<r5900*>(p); }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
inline uint64_t simm_of(uint32_t w) { return uint64_t(int64_t(int16_t(w & 0xFFFF))); }
inline uint64_t imm_of(uint32_t w) { return w & 0xFFFF; }
inline uint64_t sx32(uint32_t v) { return uint64_t(int64_t(int32_t(v))); }

// Bits 0-63 of a general register.
inline uint64_t& G(cpu* p, uint32_t i) { return R(p).regs.gpr[i].lo; }
inline uint32_t G32(cpu* p, uint32_t i) { return uint32_t(R(p).regs.gpr[i].lo); }

// The effective address of a load or store: the low word of rs plus the offset.
inline uint32_t ea(cpu* p, uint32_t w) { return G32(p, rs_of(w)) + uint32_t(simm_of(w)); }

// A branch or jump met in a delay slot is dropped whole (no link either), so
// a run of branch words cannot nest delay slots without bound. pc holds the
// delay slot's address.
inline bool in_delay(cpu* p) { return R(p).regs.in_delay; }
inline uint32_t pc_of(cpu* p) { return R(p).regs.pc; }
inline uint32_t relative_target(cpu* p, uint32_t w) { return pc_of(p) + (uint32_t(simm_of(w)) << 2); }

inline void branch_if(cpu* p, uint32_t w, bool taken)
{
    if (!in_delay(p))
        r5900_delay_slot(R(p), taken ? relative_target(p, w) : pc_of(p) + 4);
}
// A branch-likely that is not taken skips its delay slot.
inline void branch_likely(cpu* p, uint32_t w, bool taken)
{
    if (in_delay(p))
        return;
    if (taken)
        r5900_delay_slot(R(p), relative_target(p, w));
    else
        R(p).regs.pc += 4;
}

} // namespace r5900_fields

// A 32-bit division as the console gives it, without the host's trap: a zero
// divisor gives the quotient -1 (+1 for a negative signed dividend) and the
// dividend as remainder; -2^31 / -1 gives -2^31, remainder 0.
struct r5900_quotient {
    uint32_t quotient, remainder;
};
inline r5900_quotient r5900_divide(uint32_t dividend, uint32_t divisor)
{
    int32_t n = int32_t(dividend), d = int32_t(divisor);
    if (d == 0)
        return {n < 0 ? 1u : 0xFFFFFFFFu, dividend};
    if (n == INT32_MIN && d == -1)
        return {0x80000000u, 0};
    return {uint32_t(n / d), uint32_t(n % d)};
}
inline r5900_quotient r5900_divide_unsigned(uint32_t dividend, uint32_t divisor)
{
    if (divisor == 0)
        return {0xFFFFFFFFu, dividend};
    return {dividend / divisor, dividend % divisor};
}

// The decode stages built beside their handlers, and the handlers the main
// and REGIMM stages take from those files.
extern std::array<opcode_entry, 32> r5900_cop1_table, r5900_bc1_table, r5900_cop2_table;
extern std::array<opcode_entry, 64> r5900_cop1_s_table, r5900_cop1_w_table, r5900_mmi_table;
extern std::array<opcode_entry, 32> r5900_mmi0_table, r5900_mmi1_table, r5900_mmi2_table, r5900_mmi3_table,
    r5900_pmfhl_table;

void r5900_op_lwc1(cpu* p, uint32_t w);
void r5900_op_swc1(cpu* p, uint32_t w);
void r5900_op_lqc2(cpu* p, uint32_t w);
void r5900_op_sqc2(cpu* p, uint32_t w);
void r5900_op_mtsab(cpu* p, uint32_t w);
void r5900_op_mtsah(cpu* p, uint32_t w);
