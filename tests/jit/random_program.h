#pragma once

// Random R3000 programs for differential testing: straight code of every
// instruction class, forward branches and counted loops with their delay
// slots, calls into routines and into their middles, stores that rewrite
// those routines, syscall and break with a handler at the exception vector,
// and GTE transfers and commands. A program ends with the breakpoint trap.
//
// What the two modes are allowed to do differently is left out by
// construction: no instruction right after MFC2/CFC2 touches its register
// (except MTC2/CTC2 reading it, the hazard both modes must agree on), no
// branch in a delay slot, and no store into code of the block that runs it.

#include <cstdint>
#include <random>
#include <vector>

namespace random_program {

constexpr uint32_t code_base = 0x80010000;    // main program
constexpr uint32_t routine_base = 0x80030000; // routines, 0x100 bytes apart
constexpr uint32_t routine_count = 8;
constexpr uint32_t routine_words = 12;        // straight words before "jr r31; nop"
constexpr uint32_t data_base = 0x80100000;    // r28: 32 KB of data
constexpr uint32_t scratch_base = 0x1F800000; // r29: the scratchpad
constexpr uint32_t vector = 0x80000080;
constexpr uint32_t trap = 0x4C444444;

struct program {
    std::vector<uint32_t> main;
    std::vector<std::vector<uint32_t>> routines;
    std::vector<uint32_t> handler;
    uint32_t gpr[32];
    uint32_t gte_data[32], gte_ctrl[32];
    uint32_t sr; // the GTE usable
};

inline uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
inline uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}

class generator {
public:
    explicit generator(uint32_t seed) : rng(seed) {}

    program make()
    {
        program p;
        for (uint32_t i = 0; i < 32; i++) {
            p.gpr[i] = edge();
            p.gte_data[i] = edge();
            p.gte_ctrl[i] = edge();
        }
        p.gpr[0] = 0;
        p.gpr[28] = data_base;
        p.gpr[29] = scratch_base;
        p.gpr[30] = routine_base;
        p.gpr[24] = 0;
        for (uint32_t r = 0; r < routine_count; r++) {
            std::vector<uint32_t> w;
            for (uint32_t i = 0; i < routine_words; i++)
                w.push_back(straight());
            w.push_back(r_type(31, 0, 0, 0, 8)); // jr r31
            w.push_back(straight());
            p.routines.push_back(w);
        }
        p.handler = handler();
        p.sr = 0x40000000;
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

    uint32_t edge()
    {
        static const uint32_t values[] = {0, 1, 2, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 31, 32};
        return chance(40) ? values[below(sizeof values / 4)] : uint32_t(rng());
    }
    // Destinations leave the bases, the loop counter, the handler's k0/k1
    // and the link register alone; r0 is among them.
    uint32_t dest() { return below(22); }
    uint32_t src() { return below(32); }
    uint32_t imm() { return chance(30) ? edge() & 0xFFFF : uint32_t(rng()) & 0xFFFF; }

    uint32_t memory_op(bool store)
    {
        static const uint32_t loads[] = {32, 33, 34, 35, 36, 37, 38};
        static const uint32_t stores[] = {40, 41, 42, 43, 46};
        uint32_t op = store ? stores[below(5)] : loads[below(7)];
        bool scratch = chance(30);
        uint32_t base = scratch ? 29 : 28;
        uint32_t offset = below(scratch ? 0x3F0 : 0x7FF0);
        if (chance(70))
            offset &= op == 33 || op == 37 || op == 41 ? ~1u : op == 35 || op == 43 ? ~3u : ~0u;
        return i_type(op, base, store ? src() : dest(), offset);
    }

    uint32_t gte_command()
    {
        static const uint32_t codes[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                                         0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
        return 0x4A000000 | (uint32_t(rng()) & 0x01FFFC00) | codes[below(sizeof codes / 4)];
    }

    // One instruction that may stand anywhere, a delay slot included.
    uint32_t straight()
    {
        static const uint32_t alu[] = {32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 4, 6, 7};
        static const uint32_t shifts[] = {0, 2, 3};
        static const uint32_t imm_ops[] = {8, 9, 10, 11, 12, 13, 14, 15};
        static const uint32_t muldiv[] = {24, 25, 26, 27};
        switch (below(16)) {
        case 0: case 1: case 2:
            return r_type(src(), src(), dest(), 0, alu[below(13)]);
        case 3:
            return r_type(0, src(), dest(), below(32), shifts[below(3)]);
        case 4: case 5: case 6:
            return i_type(imm_ops[below(8)], src(), dest(), imm());
        case 7:
            return r_type(src(), src(), 0, 0, muldiv[below(4)]);
        case 8:
            switch (below(4)) {
            case 0: return r_type(0, 0, dest(), 0, 16);
            case 1: return r_type(0, 0, dest(), 0, 18);
            case 2: return r_type(src(), 0, 0, 0, 17);
            default: return r_type(src(), 0, 0, 0, 19);
            }
        case 9: case 10:
            return memory_op(false);
        case 11: case 12:
            return memory_op(true);
        case 13:
            switch (below(4)) {
            case 0: return 0x48800000 | src() << 16 | below(32) << 11; // mtc2
            case 1: return 0x48C00000 | src() << 16 | below(32) << 11; // ctc2
            case 2: return i_type(chance(50) ? 50 : 58, 28, below(32), below(0x2000) * 4);
            default: return gte_command();
            }
        case 14:
            return 0x40000000 | dest() << 16 | (12 + below(3)) << 11; // mfc0 SR, Cause or EPC
        default:
            return chance(50) ? 0 : r_type(src(), src(), dest(), 0, 33);
        }
    }

    bool touches(uint32_t word, uint32_t r)
    {
        if (r == 0)
            return false;
        uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
        return rs == r || rt == r || rd == r;
    }

    uint32_t branch_word(int32_t offset)
    {
        switch (below(8)) {
        case 0: return i_type(4, src(), src(), uint32_t(offset));
        case 1: return i_type(5, src(), src(), uint32_t(offset));
        case 2: return i_type(6, src(), 0, uint32_t(offset));
        case 3: return i_type(7, src(), 0, uint32_t(offset));
        case 4: return i_type(1, src(), 0, uint32_t(offset));
        case 5: return i_type(1, src(), 1, uint32_t(offset));
        case 6: return i_type(1, src(), 16, uint32_t(offset));
        default: return i_type(1, src(), 17, uint32_t(offset));
        }
    }

    uint32_t li_hi(uint32_t v) { return v >> 16; }

    void item(std::vector<uint32_t>& out)
    {
        switch (below(20)) {
        case 0: case 1: { // forward branch over k instructions
            uint32_t k = below(6);
            out.push_back(branch_word(int32_t(k)));
            out.push_back(chance(5) ? (chance(50) ? 0x0000000C : 0x0000000D) : straight());
            for (uint32_t i = 0; i < k; i++)
                out.push_back(straight());
            return;
        }
        case 2: { // counted loop
            uint32_t m = 1 + below(8);
            out.push_back(i_type(9, 0, 24, 1 + below(12)));
            size_t top = out.size();
            for (uint32_t i = 0; i < m; i++)
                out.push_back(straight());
            out.push_back(i_type(9, 24, 24, 0xFFFF));
            int32_t offset = int32_t(top) - int32_t(out.size() + 1);
            out.push_back(i_type(7, 24, 0, uint32_t(offset))); // bgtz r24, top
            out.push_back(straight());
            return;
        }
        case 3: { // call a routine
            uint32_t r = below(routine_count);
            out.push_back(0x0C000000 | (((routine_base + r * 0x100) & 0x0FFFFFFF) >> 2));
            out.push_back(straight());
            return;
        }
        case 4: { // jump into the middle of a routine through a register
            uint32_t target = routine_base + below(routine_count) * 0x100 + below(routine_words) * 4;
            out.push_back(i_type(15, 0, 22, li_hi(target)));
            out.push_back(i_type(13, 22, 22, target & 0xFFFF));
            out.push_back(r_type(22, 0, 31, 0, 9)); // jalr r31, r22
            out.push_back(straight());
            return;
        }
        case 5: { // rewrite one word of a routine
            uint32_t word = straight();
            uint32_t offset = below(routine_count) * 0x100 + below(routine_words) * 4;
            out.push_back(i_type(15, 0, 23, li_hi(word)));
            out.push_back(i_type(13, 23, 23, word & 0xFFFF));
            out.push_back(i_type(43, 30, 23, offset));
            return;
        }
        case 6: // syscall or break
            out.push_back(chance(50) ? 0x0000000C : 0x0000000D);
            return;
        case 7: { // a delayed GTE read, with or without the MTC2/CTC2 hazard
            uint32_t rt = 1 + below(21);
            out.push_back((chance(50) ? 0x48000000 : 0x48400000) | rt << 16 | below(32) << 11);
            if (chance(50)) {
                out.push_back((chance(50) ? 0x48800000 : 0x48C00000) | rt << 16 | below(32) << 11);
                return;
            }
            uint32_t next;
            do
                next = straight();
            while (touches(next, rt));
            out.push_back(next);
            return;
        }
        default:
            out.push_back(straight());
            return;
        }
    }

    // At the vector: skip the instruction that raised the exception (the
    // EPC of a syscall or of an unusable GTE is the instruction, a break's
    // the word behind it); in a delay slot, go on behind the slot.
    std::vector<uint32_t> handler()
    {
        return {
            0x40000000 | 26 << 16 | 13 << 11, // mfc0 r26, Cause
            0x40000000 | 27 << 16 | 14 << 11, // mfc0 r27, EPC
            i_type(1, 26, 0, 8),              // bltz r26, in_slot
            0,
            i_type(12, 26, 26, 0x7C),         // andi r26, r26, 0x7C
            i_type(9, 26, 26, 0xFFDC),        // addiu r26, r26, -0x24 (break)
            i_type(4, 26, 0, 2),              // beq r26, r0, back
            0,
            i_type(9, 27, 27, 4),
            r_type(27, 0, 0, 0, 8),           // back: jr r27
            0x42000010,                       // rfe
            i_type(9, 27, 27, 8),             // in_slot:
            r_type(27, 0, 0, 0, 8),
            0x42000010,
        };
    }

    std::mt19937 rng;
};

} // namespace random_program
