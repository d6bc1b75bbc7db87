#pragma once

// Random R5900 programs for differential testing: straight code of the
// integer, 64-bit, multiply and divide (both pipelines), SA and multimedia
// instruction classes over 128-bit registers, and FPU arithmetic; loads and
// stores of every width over RAM, over a buffer region with unmapped space
// behind it and over a device, through kseg0, kseg1 and TLB-mapped pages,
// aligned and misaligned; forward branches (BC1 among them),
// branches-likely and jumps with their delay slots; counted loops closed by
// a branch or a branch-likely; calls into routines and into their middles;
// stores of one, two and four words that rewrite those routines (often
// called at once, so the rewritten words run) or that give a routine word
// another immediate on every pass of a loop; syscall, break and trap
// exceptions with a handler at the general vector; and device stores that
// raise an interrupt, which cuts the slice and is taken at the start of the
// next. A program ends with the breakpoint word.
//
// What the two modes may do differently is left out by construction: no
// branch in a delay slot, no store into the code of the block that runs it,
// no access that misses the TLB (compiled code raises no TLB miss), and no
// read of Count or Random.

#include "jit/random_program.h"
#include "ps2/r5900.h"

#include <cstdint>
#include <random>
#include <vector>

namespace r5900_random_program {

// The main program, the routines and the data where the R3000's programs
// have them; r28 (kseg0) and r29 (kseg1) reach 32 KB of data.
using random_program::code_base;
using random_program::data_base;
using random_program::routine_base;
using random_program::routine_count;
using random_program::routine_words;
constexpr uint32_t data_size = 0x8000;
constexpr uint32_t buffer_base = 0xB1000000;  // r25: a 16 KB buffer region, unmapped behind it,
constexpr uint32_t device_base = 0xB0FF8000;  // and before it, at negative offsets, 32 KB of a device
constexpr uint32_t mapped_data = 0x00400000;  // r21: the data through two 16 KB pages
constexpr uint32_t mapped_buffer = 0x00800000; // r20: the buffer's first 4 KB, then an unmapped page
constexpr uint32_t vector = 0x80000180;
constexpr uint32_t interrupt_vector = 0x80000200;
// Stores to these device offsets from the buffer's base raise and clear the
// EE's interrupt line 0; Status enables it (its mask bit is Cause's bit).
constexpr int32_t raise_offset = -0x10, clear_offset = -0x8;
constexpr uint32_t status = 0x34000000 | r5900_status::eie | r5900_cause::int0 | r5900_status::ie;
constexpr uint32_t trap = r5900_breakpoint_word;

// The TLB entries a program runs with (valid, dirty and global halves).
struct tlb_mapping {
    uint32_t page_mask, entry_hi, entry_lo0, entry_lo1;
};
constexpr uint32_t entry_lo(uint32_t physical) { return (physical >> 12) << 6 | 7; }
constexpr tlb_mapping mappings[] = {
    {0x6000, mapped_data, entry_lo(data_base & 0x1FFFFFFF), entry_lo((data_base & 0x1FFFFFFF) + 0x4000)},
    {0, mapped_buffer, entry_lo(buffer_base & 0x1FFFFFFF), entry_lo((buffer_base & 0x1FFFFFFF) + 0x5000)},
};

// Registers with a role: the mapped views, the loop counter, the buffer, the
// handler's k0 and k1, the data views, the routines and the link. r22 and r23
// carry computed targets and rewritten words.
namespace reg {
constexpr uint32_t mapped_buffer = 20, mapped_data = 21, target = 22, word = 23, counter = 24, buffer = 25, k0 = 26,
                   k1 = 27, data = 28, data_kseg1 = 29, routines = 30, link = 31;
}

struct program {
    std::vector<uint32_t> main;
    std::vector<std::vector<uint32_t>> routines;
    std::vector<uint32_t> handler, interrupt_handler;
    r5900_quad gpr[32];
    r5900_quad hi, lo;
    uint32_t sa;
    uint32_t fpr[32];
};

// The MIPS encodings the R3000's programs use.
using random_program::i_type;
using random_program::r_type;
inline uint32_t mmi(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct)
{
    return 28u << 26 | r_type(rs, rt, rd, sa, funct);
}
inline uint32_t regimm(uint32_t rs, uint32_t fn, uint32_t imm) { return i_type(1, rs, fn, imm); }

// Opcodes by class, as the decode tables place them.
namespace ops {
// SPECIAL functions over rs and rt into rd: add to nor, slt, sltu, dadd to
// dsubu, movz, movn.
constexpr uint32_t alu[] = {32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 44, 45, 46, 47, 10, 11};
// Shifts by sa (sll, srl, sra, dsll, dsrl, dsra and the 32 forms) and by rs.
constexpr uint32_t shifts[] = {0, 2, 3, 56, 58, 59, 60, 62, 63};
constexpr uint32_t variable_shifts[] = {4, 6, 7, 20, 22, 23};
// addi to lui, daddi, daddiu.
constexpr uint32_t immediates[] = {8, 9, 10, 11, 12, 13, 14, 15, 24, 25};
// mult, multu (rd too), div, divu; in the MMI stage madd, maddu, mult1,
// multu1, madd1, maddu1 (rd too), div1, divu1.
constexpr uint32_t multiplies[] = {24, 25};
constexpr uint32_t mmi_multiplies[] = {0, 1, 24, 25, 32, 33};
// The rows of the four multimedia sub-stages (MMI0 at function 8, MMI1 at
// 40, MMI2 at 9, MMI3 at 41) and of PMFHL (48).
constexpr uint32_t mmi0[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 30, 31};
constexpr uint32_t mmi1[] = {1, 2, 3, 4, 5, 6, 7, 10, 16, 17, 18, 20, 21, 22, 24, 25, 26, 27};
constexpr uint32_t mmi2[] = {0, 2, 3, 4, 8, 9, 10, 12, 13, 14, 16, 17, 18, 19, 20, 21, 26, 27, 28, 29, 30, 31};
constexpr uint32_t mmi3[] = {0, 3, 8, 9, 10, 12, 13, 14, 18, 19, 26, 27, 30};
constexpr uint32_t pmfhl_rows = 5;
// psllh, psrlh, psrah, psllw, psrlw, psraw.
constexpr uint32_t mmi_shifts[] = {52, 54, 55, 60, 62, 63};
// lb to lwu, ldl, ldr, ld, lq, lwc1; sb to swr, sd, sq, swc1.
constexpr uint32_t loads[] = {32, 33, 34, 35, 36, 37, 38, 39, 26, 27, 55, 30, 49};
constexpr uint32_t stores[] = {40, 41, 42, 43, 44, 45, 46, 63, 31, 57};
// The FPU's single-precision functions: add to neg, rsqrt, adda, suba,
// mula, madd, msub, madda, msuba, cvt.w, max, min, c.f, c.eq, c.lt, c.le.
constexpr uint32_t fpu[] = {0, 1, 2, 3, 4, 5, 6, 7, 22, 24, 25, 26, 28, 29, 30, 31, 36, 40, 41, 48, 50, 52, 54};
// tge to tne; tgei to tnei.
constexpr uint32_t traps[] = {48, 49, 50, 51, 52, 54};
constexpr uint32_t immediate_traps[] = {8, 9, 10, 11, 12, 14};
} // namespace ops

class generator {
public:
    explicit generator(uint32_t seed) : rng(seed) {}

    program make()
    {
        program p;
        for (uint32_t i = 0; i < 32; i++) {
            p.gpr[i] = quad();
            p.fpr[i] = edge32();
        }
        p.gpr[0] = {};
        auto address = [](uint32_t a) { return r5900_quad{uint64_t(int64_t(int32_t(a))), 0}; };
        p.gpr[reg::data] = address(data_base);
        p.gpr[reg::data_kseg1] = address(data_base | 0x20000000);
        p.gpr[reg::buffer] = address(buffer_base);
        p.gpr[reg::mapped_data] = address(mapped_data);
        p.gpr[reg::mapped_buffer] = address(mapped_buffer);
        p.gpr[reg::routines] = address(routine_base);
        p.gpr[reg::counter] = {};
        p.hi = quad();
        p.lo = quad();
        p.sa = below(16);
        for (uint32_t r = 0; r < routine_count; r++) {
            std::vector<uint32_t> w;
            for (uint32_t i = 0; i < routine_words; i++)
                w.push_back(straight());
            // An exception in this slot would go on behind the routine.
            w.push_back(r_type(reg::link, 0, 0, 0, 8)); // jr r31
            w.push_back(straight(false));
            p.routines.push_back(w);
        }
        p.handler = handler();
        // The interrupt clears its line and returns to where it was taken.
        p.interrupt_handler = {i_type(43, reg::buffer, 0, uint32_t(clear_offset)), 0x42000018};
        uint32_t items = 30 + below(90);
        for (uint32_t i = 0; i < items; i++)
            item(p.main);
        p.main.push_back(trap);
        p.main.push_back(0);
        return p;
    }

private:
    uint32_t below(uint32_t n) { return uint32_t(rng() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    template <size_t n> uint32_t pick(const uint32_t (&a)[n]) { return a[below(n)]; }

    uint32_t edge32()
    {
        static const uint32_t values[] = {0,          1,          2,          0x7F,       0x80,      0xFF,
                                          0x7FFF,     0x8000,     0xFFFF,     0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                          0xFFFF8000, 0x00010000, 31,         32,         63};
        return chance(40) ? pick(values) : uint32_t(rng());
    }
    uint64_t edge64()
    {
        switch (below(4)) {
        case 0: return uint64_t(int64_t(int32_t(edge32()))); // a sign-extended word
        case 1: return uint64_t(edge32()) << 32 | edge32();
        case 2: return chance(50) ? 0x7FFFFFFFFFFFFFFF : 0x8000000000000000;
        default: return uint64_t(rng()) << 32 | uint32_t(rng());
        }
    }
    r5900_quad quad() { return {edge64(), edge64()}; }

    // Destinations leave the registers with a role alone; r0 is among them.
    uint32_t dest() { return below(20); }
    uint32_t src() { return below(32); }
    uint32_t imm() { return chance(30) ? edge32() & 0xFFFF : uint32_t(rng()) & 0xFFFF; }

    // The alignment an access needs (the merging forms need none).
    static uint32_t alignment(uint32_t op)
    {
        switch (op) {
        case 33: case 37: case 41: return 2;
        case 35: case 39: case 43: case 49: case 57: return 4;
        case 26: case 27: case 55: case 63: return 8;
        case 30: case 31: return 16;
        default: return 1;
        }
    }

    uint32_t memory_op(bool store)
    {
        uint32_t op = store ? pick(ops::stores) : pick(ops::loads);
        uint32_t base, offset;
        switch (below(6)) {
        case 0: // the buffer, part of it unmapped, or the device
            base = reg::buffer;
            offset = chance(50) ? below(0x5000) : 0x8000 + below(0x8000);
            break;
        case 1: base = reg::mapped_buffer; offset = below(0x2000); break;
        case 2: base = reg::data_kseg1; offset = below(data_size - 16); break;
        case 3: base = reg::mapped_data; offset = below(data_size - 16); break;
        default: base = reg::data; offset = below(data_size - 16); break;
        }
        // Mostly aligned to the access; the rest reads 0 or drops the store.
        if (chance(75))
            offset &= ~(alignment(op) - 1);
        uint32_t rt = store || op == 49 ? src() : dest();
        return i_type(op, base, rt, offset);
    }

    uint32_t multimedia()
    {
        uint32_t rs = src(), rt = src(), rd = dest();
        switch (below(8)) {
        case 0: return mmi(rs, rt, rd, pick(ops::mmi0), 8);
        case 1: return mmi(rs, rt, rd, pick(ops::mmi1), 40);
        case 2: return mmi(rs, rt, rd, pick(ops::mmi2), 9);
        case 3: return mmi(rs, rt, rd, pick(ops::mmi3), 41);
        case 4: return chance(70) ? mmi(0, 0, rd, below(ops::pmfhl_rows), 48) : mmi(rs, 0, 0, 0, 49);
        case 5: return mmi(0, rt, rd, below(32), pick(ops::mmi_shifts));
        case 6: return mmi(rs, rt, rd, 0, 4); // plzcw
        default: // qfsrv after an SA of its own
            return mmi(rs, rt, rd, 27, 40);
        }
    }

    uint32_t multiply_divide()
    {
        switch (below(10)) {
        case 0: case 1: return r_type(src(), src(), chance(50) ? dest() : 0, 0, pick(ops::multiplies));
        case 2: return r_type(src(), src(), 0, 0, 26 + below(2)); // div, divu
        case 3: case 4: return mmi(src(), src(), chance(50) ? dest() : 0, 0, pick(ops::mmi_multiplies));
        case 5: return mmi(src(), src(), 0, 0, 26 + below(2)); // div1, divu1
        case 6: { // mfhi or mflo, mfhi1 or mflo1 at the same functions of the MMI stage
            uint32_t fn = chance(50) ? 16 : 18;
            return chance(50) ? r_type(0, 0, dest(), 0, fn) : mmi(0, 0, dest(), 0, fn);
        }
        case 7: { // mthi or mtlo, mthi1 or mtlo1
            uint32_t fn = chance(50) ? 17 : 19;
            return chance(50) ? r_type(src(), 0, 0, 0, fn) : mmi(src(), 0, 0, 0, fn);
        }
        case 8: return chance(50) ? r_type(0, 0, dest(), 0, 40) : r_type(src(), 0, 0, 0, 41); // mfsa, mtsa
        default: return regimm(src(), 24 + below(2), imm());                             // mtsab, mtsah
        }
    }

    // FPU arithmetic, CVT.S.W, and FCR31 read and written (its rounding mode
    // and condition bit among the bits).
    uint32_t floating_point()
    {
        uint32_t ft = below(32), fs = below(32), fd = below(32);
        switch (below(10)) {
        case 0: return 0x46800000 | fs << 11 | fd << 6 | 32;       // cvt.s.w
        case 1: return 0x44C00000 | src() << 16 | 31 << 11;       // ctc1 FCR31
        case 2: return 0x44400000 | dest() << 16 | (chance(50) ? 31 : 0) << 11; // cfc1
        default: return 0x46000000 | ft << 16 | fs << 11 | fd << 6 | pick(ops::fpu);
        }
    }

    // One instruction that may stand anywhere, a delay slot included; a trap
    // among them only when one may raise its exception there.
    uint32_t straight(bool may_trap = true)
    {
        switch (below(26)) {
        case 0: case 1: case 2:
            return r_type(src(), src(), dest(), 0, pick(ops::alu));
        case 3:
            return r_type(0, src(), dest(), below(32), pick(ops::shifts));
        case 4:
            return r_type(src(), src(), dest(), 0, pick(ops::variable_shifts));
        case 5: case 6: case 7: {
            uint32_t op = pick(ops::immediates);
            return i_type(op, op == 15 ? 0 : src(), dest(), imm());
        }
        case 8: case 9:
            return multiply_divide();
        case 10: case 11: case 12: case 13:
            return multimedia();
        case 14: case 15: case 16:
            return memory_op(false);
        case 17: case 18: case 19:
            return memory_op(true);
        case 20:
            switch (below(4)) {
            case 0: return 0x44800000 | src() << 16 | below(32) << 11;  // mtc1
            case 1: return 0x44000000 | dest() << 16 | below(32) << 11; // mfc1
            default: return 0x40000000 | dest() << 16 | (12 + below(3)) << 11; // mfc0 Status, Cause or EPC
            }
        case 21:
            // Traps fire often enough to matter and seldom enough not to dominate.
            if (may_trap && chance(30))
                return chance(50) ? r_type(src(), src(), 0, 0, pick(ops::traps))
                                  : regimm(src(), pick(ops::immediate_traps), imm());
            return 0;
        case 22: case 23:
            return floating_point();
        default:
            return chance(50) ? 0 : r_type(src(), src(), dest(), 0, 45); // nop or daddu
        }
    }

    uint32_t branch_word(int32_t offset, bool likely)
    {
        auto o = uint32_t(offset);
        if (likely) {
            switch (below(9)) {
            case 0: return i_type(20, src(), src(), o); // beql
            case 1: return i_type(21, src(), src(), o); // bnel
            case 2: return i_type(22, src(), 0, o);     // blezl
            case 3: return i_type(23, src(), 0, o);     // bgtzl
            case 4: return regimm(src(), 2, o);         // bltzl
            case 5: return regimm(src(), 3, o);         // bgezl
            case 6: return 0x45000000 | (2 + below(2)) << 16 | (o & 0xFFFF); // bc1fl, bc1tl
            default: return regimm(src(), 18 + below(2), o); // bltzall, bgezall
            }
        }
        switch (below(9)) {
        case 0: return i_type(4, src(), src(), o);
        case 1: return i_type(5, src(), src(), o);
        case 2: return i_type(6, src(), 0, o);
        case 3: return i_type(7, src(), 0, o);
        case 4: return regimm(src(), 0, o);
        case 5: return regimm(src(), 1, o);
        case 6: return 0x45000000 | below(2) << 16 | (o & 0xFFFF); // bc1f, bc1t
        default: return regimm(src(), 16 + below(2), o); // bltzal, bgezal
        }
    }

    // A delay slot: mostly straight code, now and then an exception.
    uint32_t slot()
    {
        if (chance(5))
            return chance(50) ? 0x0000000C : 0x0000000D; // syscall, break
        return straight();
    }

    static uint32_t hi16(uint32_t v) { return v >> 16; }
    void load_word(std::vector<uint32_t>& out, uint32_t r, uint32_t v)
    {
        out.push_back(i_type(15, 0, r, hi16(v)));
        out.push_back(i_type(13, r, r, v & 0xFFFF));
    }
    uint32_t routine_address(uint32_t r) { return routine_base + r * 0x100; }
    void call(std::vector<uint32_t>& out, uint32_t r)
    {
        out.push_back(0x0C000000 | ((routine_address(r) & 0x0FFFFFFF) >> 2)); // jal
        out.push_back(straight());
    }

    // Rewrites one, two or four words of a routine (sw, sd of a pair joined
    // by PEXTLW, sq of a quad joined by PCPYLD), and often calls it at once.
    void rewrite(std::vector<uint32_t>& out)
    {
        uint32_t r = below(routine_count);
        uint32_t width = 1u << below(3);
        uint32_t offset = r * 0x100 + below(routine_words / width) * width * 4;
        uint32_t w[4];
        for (uint32_t& x : w)
            x = straight();
        load_word(out, reg::word, w[0]);
        if (width == 1) {
            out.push_back(i_type(43, reg::routines, reg::word, offset)); // sw
        } else {
            load_word(out, reg::target, w[1]);
            out.push_back(mmi(reg::target, reg::word, reg::word, 18, 8)); // pextlw r23, r22, r23
            if (width == 2) {
                out.push_back(i_type(63, reg::routines, reg::word, offset)); // sd
            } else {
                // The loop counter is free outside loops.
                load_word(out, reg::target, w[2]);
                load_word(out, reg::counter, w[3]);
                out.push_back(mmi(reg::counter, reg::target, reg::target, 18, 8)); // pextlw r22, r24, r22
                out.push_back(mmi(reg::target, reg::word, reg::word, 14, 9));      // pcpyld r23, r22, r23
                out.push_back(i_type(31, reg::routines, reg::word, offset));       // sq
            }
        }
        if (chance(60))
            call(out, r);
    }

    // The body of a counted loop: straight words and calls.
    void loop_body(std::vector<uint32_t>& out)
    {
        uint32_t m = 1 + below(8);
        for (uint32_t i = 0; i < m; i++) {
            if (chance(15))
                call(out, below(routine_count));
            else
                out.push_back(straight());
        }
    }

    // A branch or jump, its slot and the k words it may pass over.
    void forward(std::vector<uint32_t>& out, uint32_t word, uint32_t k)
    {
        out.push_back(word);
        out.push_back(slot());
        for (uint32_t i = 0; i < k; i++)
            out.push_back(straight());
    }

    void item(std::vector<uint32_t>& out)
    {
        switch (below(24)) {
        case 0: case 1: { // forward branch over k instructions
            uint32_t k = below(6);
            forward(out, branch_word(int32_t(k), false), k);
            return;
        }
        case 2: case 3: { // forward branch-likely: the slot runs only when taken
            uint32_t k = below(6);
            forward(out, branch_word(int32_t(k), true), k);
            return;
        }
        case 4: { // forward jump
            uint32_t k = below(5);
            uint32_t target = code_base + uint32_t(out.size() + 2 + k) * 4;
            forward(out, 0x08000000 | ((target & 0x0FFFFFFF) >> 2), k);
            return;
        }
        case 5: { // counted loop closed by bgtz
            out.push_back(i_type(9, 0, reg::counter, 1 + below(12)));
            size_t top = out.size();
            loop_body(out);
            out.push_back(i_type(9, reg::counter, reg::counter, 0xFFFF));
            int32_t offset = int32_t(top) - int32_t(out.size() + 1);
            out.push_back(i_type(7, reg::counter, 0, uint32_t(offset)));
            out.push_back(straight());
            return;
        }
        case 6: { // counted loop closed by bgtzl, the count in its slot
            out.push_back(i_type(9, 0, reg::counter, below(12)));
            size_t top = out.size();
            loop_body(out);
            int32_t offset = int32_t(top) - int32_t(out.size() + 1);
            out.push_back(i_type(23, reg::counter, 0, uint32_t(offset)));
            out.push_back(i_type(9, reg::counter, reg::counter, 0xFFFF));
            return;
        }
        case 13: { // a loop that gives a routine word another immediate each time, then runs it
            uint32_t r = below(routine_count);
            uint32_t word = chance(50) ? i_type(9, 0, dest(), 0) : i_type(13, src(), dest(), 0x100);
            out.push_back(i_type(9, 0, reg::counter, 1 + below(8)));
            size_t top = out.size();
            load_word(out, reg::word, word);
            out.push_back(r_type(reg::word, reg::counter, reg::word, 0, 37)); // or r23, r23, r24
            out.push_back(i_type(43, reg::routines, reg::word, r * 0x100 + below(routine_words) * 4));
            call(out, r);
            out.push_back(i_type(9, reg::counter, reg::counter, 0xFFFF));
            int32_t offset = int32_t(top) - int32_t(out.size() + 1);
            out.push_back(i_type(7, reg::counter, 0, uint32_t(offset)));
            out.push_back(straight());
            return;
        }
        case 7: // call a routine
            call(out, below(routine_count));
            return;
        case 8: { // jump into the middle of a routine through a register
            uint32_t target = routine_address(below(routine_count)) + below(routine_words) * 4;
            load_word(out, reg::target, target);
            // JALR writes its link first: with rd = rs it goes on behind its slot.
            out.push_back(r_type(reg::target, 0, chance(20) ? reg::target : reg::link, 0, 9));
            out.push_back(straight());
            return;
        }
        case 9: case 10:
            rewrite(out);
            return;
        case 11: // syscall or break
            out.push_back(chance(50) ? 0x0000000C : 0x0000000D);
            return;
        case 14: // a store that raises the interrupt line, which cuts the slice
            out.push_back(i_type(43, reg::buffer, src(), uint32_t(raise_offset)));
            return;
        case 12: { // QFSRV after MTSAB or MTSAH
            uint32_t rs = src();
            out.push_back(regimm(rs, 24 + below(2), imm()));
            out.push_back(mmi(src(), src(), dest(), 27, 40));
            return;
        }
        default:
            out.push_back(straight());
            return;
        }
    }

    // At the vector: go on behind the instruction that raised the exception
    // (EPC names it), or behind its branch's delay slot when it sat in one.
    std::vector<uint32_t> handler()
    {
        using namespace reg;
        return {
            0x40000000 | k0 << 16 | 14 << 11, // mfc0 k0, EPC
            0x40000000 | k1 << 16 | 13 << 11, // mfc0 k1, Cause
            regimm(k1, 0, 3),                 // bltz k1, in_slot
            i_type(9, k0, k0, 4),             // addiu k0, k0, 4
            0x40800000 | k0 << 16 | 14 << 11, // mtc0 k0, EPC
            0x42000018,                       // eret
            i_type(9, k0, k0, 4),             // in_slot: addiu k0, k0, 4
            0x40800000 | k0 << 16 | 14 << 11,
            0x42000018,
        };
    }

    std::mt19937 rng;
};

} // namespace r5900_random_program
