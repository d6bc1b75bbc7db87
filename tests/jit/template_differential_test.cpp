// Every templated R3000 instruction, compiled alone and entered through the
// entry stub, leaves the register block and memory exactly as the
// interpreter does, over a table of edge values and of register choices
// that reach every template variant.
#include "cpu/r3000_templates.h"
#include "cpu/test_machine.h"
#include "jit/r3000_jit_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t code_pc = 0x80001000; // kseg0: the context pc keeps 0x80000000 while the code runs
constexpr uint32_t data_base = 0x80000100;
const std::vector<uint32_t> edge_values = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
const std::vector<uint32_t> shift_counts = {0, 1, 31, 32, 33, 0xFFFFFFE1};
const uint32_t immediates[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF};

struct case_regs {
    uint32_t rs, rt, rd; // register numbers
};
// Plain, rs = 0, rt = 0, rd = rs, rd = rt, rt = rs, rd = 0.
const case_regs r_type_regs[] = {{1, 2, 3}, {0, 2, 3}, {1, 0, 3}, {1, 2, 1}, {1, 2, 2}, {1, 1, 3}, {1, 2, 0}};
// Plain, rs = 0, rt = rs, rt = 0.
const case_regs i_type_regs[] = {{1, 2, 0}, {0, 2, 0}, {1, 1, 0}, {1, 0, 0}};

class template_differential : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (uint32_t i = 0; i < 64; i++)
            data[i] = uint8_t(0x80 + i * 7);
    }

    // Registers before the instruction: a distinct pattern everywhere, then
    // the case's sources.
    r3000_registers initial(uint32_t rs, uint32_t a, uint32_t rt, uint32_t b) const
    {
        r3000_registers r = m.cpu->regs;
        for (uint32_t i = 1; i < 32; i++)
            r.gpr[i] = 0x01010101u * i ^ 0x5A000000u;
        r.gpr[rs] = a;
        r.gpr[rt] = b;
        r.gpr[0] = 0;
        r.hi = 0x12345678;
        r.lo = 0x9ABCDEF0;
        r.pc = code_pc;
        r.slice.ticks_left = 1000;
        return r;
    }

    void reset_memory(uint32_t word)
    {
        std::memset(m.ram.data(), 0, 0x2000);
        std::memcpy(m.ram.data() + (data_base & 0x1FFFFF), data, sizeof data);
        std::memcpy(m.ram.data() + (code_pc & 0x1FFFFF), &word, 4);
    }

    // Runs one case both ways; answers the first difference, or "".
    std::string differ(uint32_t word, const r3000_registers& before)
    {
        reset_memory(word);
        m.cpu->regs = before;
        r3000_step(*m.cpu, true);
        r3000_registers interpreted = m.cpu->regs;
        interpreted.gpr[0] = 0; // the next instruction would clear it
        std::vector<uint8_t> interpreted_ram(m.ram.begin(), m.ram.begin() + 0x2000);

        reset_memory(word);
        m.cpu->regs = before;
        if (!jit.compile(word, code_pc & 0x7FFFFFF))
            return "does not compile";
        r3000_context ctx{};
        ctx.regs = before;
        jit.run(ctx);
        r3000_registers compiled = ctx.regs;
        // Only the interpreter notes where a branch continues.
        compiled.delay_target = interpreted.delay_target;

        char what[160];
        for (int i = 0; i < 32; i++) {
            if (compiled.gpr[i] != interpreted.gpr[i]) {
                std::snprintf(what, sizeof what, "r%d: compiled %08x, interpreted %08x", i, compiled.gpr[i],
                              interpreted.gpr[i]);
                return what;
            }
        }
        if (std::memcmp(&compiled, &interpreted, sizeof compiled) != 0) {
            std::snprintf(what, sizeof what, "hi %08x/%08x lo %08x/%08x pc %08x/%08x ticks %d/%d", compiled.hi,
                          interpreted.hi, compiled.lo, interpreted.lo, compiled.pc, interpreted.pc,
                          compiled.slice.ticks_left, interpreted.slice.ticks_left);
            return what;
        }
        if (std::memcmp(m.ram.data(), interpreted_ram.data(), interpreted_ram.size()) != 0)
            return "memory differs";
        return "";
    }

    void check(uint32_t word, const r3000_registers& before)
    {
        std::string d = differ(word, before);
        cases++;
        if (!d.empty()) {
            failures++;
            if (failures <= 20)
                ADD_FAILURE() << std::hex << "word " << word << " rs=" << before.gpr[(word >> 21) & 31]
                              << " rt=" << before.gpr[(word >> 16) & 31] << ": " << d;
        }
    }

    test_machine m;
    r3000_jit_harness jit{*m.cpu};
    uint8_t data[64];
    int cases = 0, failures = 0;
};

uint32_t i_word(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t r_word(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}

TEST_F(template_differential, every_templated_instruction_matches_the_interpreter)
{
    ASSERT_TRUE(jit.ok);
    int instructions = 0;
    for (size_t i = 0; i < r3000_template_row_count; i++) {
        const r3000_template_row& row = r3000_template_rows[i];
        instructions++;
        bool branch = row.branch != nullptr;
        if (row.stage == 1) {
            // SPECIAL: shifts by sa and by rs, HI/LO, multiply and divide, ALU.
            bool by_rs = row.index == 4 || row.index == 6 || row.index == 7;
            for (const case_regs& r : r_type_regs) {
                if (branch) {
                    // jr and jalr: a target of every edge value, rd = 31, rd = rs, rd = 0.
                    for (uint32_t rd : {31u, r.rs, 0u})
                        for (uint32_t a : edge_values)
                            check(r_word(row.index, r.rs, 0, rd, 0), initial(r.rs, a, r.rt, 0));
                    continue;
                }
                for (uint32_t sa : {0u, 1u, 31u}) {
                    if (sa && row.index > 3)
                        break;
                    for (uint32_t a : by_rs ? shift_counts : edge_values)
                        for (uint32_t b : edge_values)
                            check(r_word(row.index, r.rs, r.rt, r.rd, sa), initial(r.rs, a, r.rt, b));
                }
            }
        } else if (row.index >= 32) {
            // Loads and stores: every width at every alignment in RAM, and
            // edge-value bases (unmapped or misaligned: loads give 0, stores
            // are dropped, in both modes).
            for (uint32_t rt : {2u, 0u, 1u}) {
                for (uint32_t k = 0; k < 4; k++)
                    for (int32_t off : {0, 4, -4})
                        for (uint32_t b : edge_values)
                            check(i_word(row.index, 1, rt, uint32_t(off)), initial(1, data_base + 8 + k, rt, b));
                for (uint32_t a : edge_values)
                    check(i_word(row.index, 1, rt, 0x7FFC), initial(1, a, rt, 0xA5A5A5A5));
            }
        } else if (branch) {
            // Branches and jumps, taken and not taken, forward and back.
            uint32_t op = row.stage == 2 ? 1 : row.index;
            for (const case_regs& r : i_type_regs)
                for (uint32_t offset : {0x10u, 0xFF00u})
                    for (uint32_t a : edge_values)
                        for (uint32_t b : edge_values) {
                            uint32_t word = row.stage == 2 ? i_word(op, r.rs, row.index, offset)
                                                           : i_word(op, r.rs, r.rt, offset);
                            if (row.index == 2 || row.index == 3)
                                word = row.index << 26 | (offset * 0x1357u & 0x3FFFFFF);
                            check(word, initial(r.rs, a, r.rt, b));
                        }
        } else {
            // Immediate ALU ops and lui.
            for (const case_regs& r : i_type_regs)
                for (uint32_t imm : immediates)
                    for (uint32_t a : edge_values)
                        check(i_word(row.index, r.rs, r.rt, imm), initial(r.rs, a, r.rt, 0xCAFEF00D));
        }
    }
    EXPECT_EQ(instructions, 52);
    EXPECT_GT(cases, 9000);
    EXPECT_EQ(failures, 0) << "of " << cases << " cases";
}

// The faults the templates must not repeat, each one case.
TEST_F(template_differential, division_and_overflow_edges_keep_the_console_values)
{
    ASSERT_TRUE(jit.ok);
    struct edge {
        uint32_t word, a, b;
        uint32_t lo, hi, rd; // expected after the instruction (rd unchecked for div)
    };
    const uint32_t div = r_word(26, 1, 2, 0, 0), divu = r_word(27, 1, 2, 0, 0);
    const edge edges[] = {
        {div, 0x80000000, 0xFFFFFFFF, 0x80000000, 0, 0},
        {div, 5, 0, 0xFFFFFFFF, 5, 0},
        {div, 0xFFFFFFFB, 0, 1, 0xFFFFFFFB, 0},
        {divu, 7, 0, 0xFFFFFFFF, 7, 0},
    };
    for (const edge& x : edges) {
        r3000_context ctx{};
        ctx.regs = initial(1, x.a, 2, x.b);
        ASSERT_TRUE(jit.compile(x.word, code_pc & 0x7FFFFFF));
        jit.run(ctx);
        EXPECT_EQ(ctx.regs.lo, x.lo) << std::hex << x.a << " / " << x.b;
        EXPECT_EQ(ctx.regs.hi, x.hi) << std::hex << x.a << " / " << x.b;
    }
    // sub rd, r0, rt with rt = 0x80000000 overflows and keeps rd.
    r3000_context ctx{};
    ctx.regs = initial(0, 0, 2, 0x80000000);
    ctx.regs.gpr[3] = 0x11111111;
    ASSERT_TRUE(jit.compile(r_word(34, 0, 2, 3, 0), code_pc & 0x7FFFFFF));
    jit.run(ctx);
    EXPECT_EQ(ctx.regs.gpr[3], 0x11111111u);
    // jal in kseg0 at masked pc 0x10 links (0x10 + 8) | 0x80000000.
    ctx.regs = initial(1, 0, 2, 0);
    ctx.regs.pc = 0x80000010;
    ASSERT_TRUE(jit.compile(0x0C000100, 0x10));
    jit.run(ctx);
    EXPECT_EQ(ctx.regs.gpr[31], 0x80000018u);
    EXPECT_EQ(ctx.regs.pc, 0x80000400u);
}

} // namespace
