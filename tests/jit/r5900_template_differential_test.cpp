// Every templated R5900 instruction, compiled into a block and run, leaves
// the register block and memory exactly as the interpreter does, over a
// table of edge values and of register choices that reach every template
// variant.
#include "jit/r5900_mode_pair.h"
#include "jit/code_arena.h"
#include "jit/runtime_stubs.h"
#include "ps2/r5900_templates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

using namespace ee_asm;

namespace {

constexpr uint32_t code_at = 0x80001000;
constexpr uint32_t data_at = 0x80000100;
// Where a branch of offset 4 and the jumps go: a stop word.
constexpr uint32_t target = code_at + 20;
constexpr uint32_t slot = 0x25290001; // addiu r9, r9, 1: a skipped slot shows

const std::vector<uint64_t> values = {0,          1,          0x7FFFFFFF,          0x80000000,
                                      0xFFFFFFFF, 0xFFFFFFFF80000000, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000,
                                      ~uint64_t(0), 0x123456789ABCDEF0};
const std::vector<uint64_t> shift_counts = {0, 1, 31, 32, 33, 63, 64, 0xFFFFFFFFFFFFFFC1};
const uint32_t immediates[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF};
// Base addresses of loads and stores: aligned and not, and a device.
const std::vector<uint64_t> bases = {data_at, data_at + 1, data_at + 2, data_at + 4, data_at + 8, 0xFFFFFFFFB0000000};
const uint32_t offsets[] = {0, 4, 0xFFF8, 3, 0x10};
const std::vector<uint64_t> jump_targets = {target, 0xFFFFFFFF80000180, target + 2};

struct regs3 {
    uint32_t rs, rt, rd;
};
// Plain, rs = 0, rt = 0, rd = rs, rd = rt, rt = rs, rd = 0.
const regs3 r_type_regs[] = {{1, 2, 3}, {0, 2, 3}, {1, 0, 3}, {1, 2, 1}, {1, 2, 2}, {1, 1, 3}, {1, 2, 0}};
// Plain, rs = 0, rt = rs, rt = 0.
const regs3 i_type_regs[] = {{1, 2, 0}, {0, 2, 0}, {1, 1, 0}, {1, 0, 0}};

class r5900_template_differential : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m.attached);
        m.program(0x80000000, {stop});
        m.program(0x80000180, {stop});
        m.program(0x80000200, {stop});
        m.each([](ee_test_machine& x) {
            x.device.on_write = nullptr;
            x.cop0(r5900_cop0::status) = 0x70000000; // kernel mode, interrupts off
            r5900_update_segment_map(*x.cpu);
        });
    }

    // Runs `word` (with the slot word behind it) in both machines from a
    // register block where every register holds its own pattern in all 128
    // bits, the case's sources in bits 0-63 of rs and rt.
    void check(uint32_t word, uint32_t rs, uint64_t a, uint32_t rt, uint64_t b)
    {
        m.program(code_at, {word, slot, stop, j(2, code_at >> 2), nop, stop, j(2, code_at >> 2), nop});
        std::vector<uint8_t> data(64);
        for (size_t k = 0; k < data.size(); k++)
            data[k] = uint8_t(0x80 + k * 7);
        m.each([&](ee_test_machine& x) {
            std::memcpy(x.ram.data() + (data_at & 0x1FFFFFFF), data.data(), data.size());
            r5900_registers& r = x.cpu->regs;
            for (uint32_t k = 1; k < 32; k++)
                r.gpr[k] = {0x0101010101010101u * k ^ 0x5A00000000000000u, 0xA5A5A5A500000000u | k};
            r.gpr[rs].lo = a;
            r.gpr[rt].lo = b;
            r.gpr[0] = {};
            r.hi = {0x123456789ABCDEF0, 0x1111111111111111};
            r.lo = {0x0FEDCBA987654321, 0x2222222222222222};
            r.sa = 5;
            r.pc = code_at;
        });
        m.run(40);
        std::string d = m.difference(0x4000);
        if (!d.empty() && ++failures <= 20)
            ADD_FAILURE() << std::hex << "word " << word << " rs=" << a << " rt=" << b << ": " << d;
    }

    mode_pair m;
    int failures = 0;
};

uint32_t word_of(uint8_t stage, uint8_t index, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t low16)
{
    switch (stage) {
    case 0: return i(index, rs, rt, low16);
    case 1: return r(index, rs, rt, rd, (low16 >> 6) & 31);
    case 2: return regimm(index, rs, low16);
    case 3: return i(47, rs, index << 2, low16);
    case 4: return 0x41000000u | uint32_t(index) << 16 | (low16 & 0xFFFF);
    default: return 0x49000000u | uint32_t(index) << 16 | (low16 & 0xFFFF);
    }
}

} // namespace

TEST_F(r5900_template_differential, every_templated_instruction_matches_the_interpreter)
{
    for (size_t n = 0; n < r5900_template_row_count; n++) {
        const template_row& row = r5900_template_rows[n];
        const uint8_t s = row.stage, x = row.index;
        const opcode_entry& e = *opcode_lookup(word_of(s, x, 1, 2, 3, 0), r5900_opcode_tables);
        ASSERT_EQ(e.ir_template, row.ir) << "row " << n << " is not where its template went";
        bool load_store = s == 0 && x >= 30 && x != 51;
        bool shift_by_sa = s == 1 && (x < 4 || x >= 56);
        bool shift_by_rs = s == 1 && (x == 4 || x == 6 || x == 7 || (x >= 20 && x <= 23));
        bool jump_register = s == 1 && (x == 8 || x == 9);
        if (s >= 3 || (s == 0 && x == 51) || (s == 1 && x == 15)) {
            check(word_of(s, x, 1, 2, 3, 0x10), 1, data_at, 2, 0);
        } else if (s == 0 && (x == 2 || x == 3)) {
            check(j(x, target >> 2), 1, 0, 2, 0);
        } else if (jump_register) {
            for (uint32_t rd : {31u, 1u, 0u})
                for (uint64_t t : jump_targets)
                    check(r(x, 1, 0, rd), 1, t, 2, 0);
        } else if (load_store) {
            for (uint32_t rt : {2u, 1u, 0u})
                for (uint64_t base : bases)
                    for (uint32_t offset : offsets)
                        for (uint64_t v : {values[5], values[9]})
                            check(i(x, 1, rt, offset), 1, base, rt == 1 ? 2 : rt, v);
        } else if (s == 1) {
            for (const regs3& g : r_type_regs)
                for (uint32_t sa : {0u, 1u, 31u}) {
                    if (sa && !shift_by_sa)
                        break;
                    for (uint64_t a : shift_by_rs ? shift_counts : values)
                        for (uint64_t b : values)
                            check(r(x, g.rs, g.rt, g.rd, sa), g.rs, a, g.rt, b);
                }
        } else {
            // Immediate arithmetic and logic, and the branches (offset 4).
            bool branch = e.branch_template != nullptr;
            for (const regs3& g : i_type_regs)
                for (uint32_t imm : branch ? std::vector<uint32_t>{4} : std::vector<uint32_t>(std::begin(immediates), std::end(immediates)))
                    for (uint64_t a : values)
                        for (uint64_t b : branch ? values : std::vector<uint64_t>{values[5], values[9]})
                            check(word_of(s, x, g.rs, g.rt, 0, imm), g.rs, a, g.rt, b);
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(r5900_templates, every_template_assembles)
{
    // An instruction whose template has no encoding would silently become an
    // interpreter call; each one assembles alone.
    code_arena& arena = shared_code_arena();
    ASSERT_TRUE(arena.usable());
    ee_test_machine m;
    runtime_stubs stubs;
    context_layout layout = r5900_context_layout();
    ASSERT_TRUE(build_runtime_stubs(arena, *m.cpu->info, layout, stubs));
    runtime_routines routines = stubs.memory;
    routines.dispatch_jump = stubs.leave_jump;
    routines.dispatch_merge = stubs.leave_merge;
    emit_hooks hooks(layout, routines);
    emitter e(hooks);
    // Calls and jumps reach the stubs with 32-bit displacements: the code
    // goes into the arena too.
    const size_t room = 4096;
    uint8_t* out = arena.allocate(room);
    ASSERT_NE(out, nullptr);
    for (size_t n = 0; n < r5900_template_row_count; n++) {
        const template_row& row = r5900_template_rows[n];
        const ir_op* templates[] = {row.ir,          row.branch,      row.variants[0], row.variants[1],
                                    row.variants[2], row.variants[3], row.variants[4]};
        for (const ir_op* t : templates) {
            if (!t)
                continue;
            emit_template(t, code_at, ir_block{}, e, word_of(row.stage, row.index, 1, 2, 3, 4));
            EXPECT_NE(assemble_ir(e, out, out + room), nullptr)
                << "row " << n << " (" << int(row.stage) << "/" << int(row.index) << "): op " << std::hex
                << e.failed_op.code << " " << e.failed_op.a.desc << " " << e.failed_op.b.desc;
        }
    }
    e.release_relocations();
    arena.release(out);
    arena.release(reinterpret_cast<uint8_t*>(stubs.enter));
}
