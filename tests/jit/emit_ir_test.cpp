#include "cpu/r3000.h"
#include "jit/emitter.h"
#include "jit/ir_listing.h"
#include "jit/r3000_jit_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace ir;

namespace {

constexpr uint32_t mips_r(uint32_t rs, uint32_t rt, uint32_t rd) { return rs << 21 | rt << 16 | rd << 11; }

// Stand-ins for the routines the expansions reach; only their addresses matter.
const uint8_t routine_bytes[8] = {};
runtime_routines fake_routines()
{
    runtime_routines r;
    r.dispatch_jump = routine_bytes + 0;
    r.dispatch_merge = routine_bytes + 1;
    r.read8 = r.read16 = r.read32 = routine_bytes + 2;
    r.write8 = r.write16 = r.write32 = routine_bytes + 3;
    return r;
}

// Keys at or above 0x5000 already have code.
class test_hooks : public emit_hooks {
public:
    test_hooks() : emit_hooks(r3000_context_layout(), fake_routines()) {}
    const uint8_t* compiled_entry(uint32_t key) override { return key >= 0x5000 ? routine_bytes + 7 : nullptr; }
};

ir_operand code_at(const uint8_t* p) { return {code_desc(), int64_t(reinterpret_cast<uintptr_t>(p))}; }

class emit_ir_test : public ::testing::Test {
protected:
    // The list as listing lines, each without its newline, joined by "; ".
    std::string listed() const
    {
        std::string s;
        for (const ir_op& op : e.list) {
            char buf[256];
            format_ir_op(sizeof buf, buf, op);
            std::string line(buf);
            line.pop_back();
            if (kind_of(op.a.desc) == k_code || kind_of(op.b.desc) == k_code) {
                const ir_operand& c = kind_of(op.a.desc) == k_code ? op.a : op.b;
                size_t space = line.rfind(' '), comma = line.rfind(',');
                size_t cut = comma == std::string::npos ? space : std::max(space, comma);
                if (!(c.desc & needs_patch))
                    line = line.substr(0, cut + 1) +
                           std::to_string(reinterpret_cast<const uint8_t*>(uintptr_t(c.value)) - routine_bytes);
            }
            s += (s.empty() ? "" : "; ") + line;
        }
        return s;
    }
    std::string assembled_hex()
    {
        uint8_t* end = assemble_ir(e, buf);
        std::string s;
        for (uint8_t* p = buf; end && p < end; p++) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", *p);
            s += b;
        }
        return s;
    }
    void emit(const ir_op& op, uint32_t word = 0, uint32_t pc = 0x1000) { emit_ir(e, word, pc, op, block); }

    test_hooks hooks;
    emitter e{hooks};
    uint8_t buf[256];
    ir_block block{0x1000, 0x1040, 0x1000};
};

TEST_F(emit_ir_test, mov_of_zero_becomes_xor_only_where_the_flags_are_dead)
{
    // Flags written next: xor.
    emit(ir::op(op_mov, ir::reg(eax), ir::imm(0)));
    emit(ir::op(op_add, ir::reg(esi), ir::reg(ebx)));
    EXPECT_EQ(assembled_hex(), "31c001de");
    // Last op of the list, an instruction boundary: xor.
    emit(ir::op(op_mov, ir::temp(0), ir::imm(0)));
    EXPECT_EQ(assembled_hex(), "31f6");
    // Between a compare and the set that reads it: the mov stays.
    emit(ir::op(op_cmp, ir::reg(esi), ir::reg(ebx)));
    emit(ir::op(op_mov, ir::reg(eax), ir::imm(0)));
    emit(ir::op(op_set, ir::cond(cc_l), ir::reg(ebx, s_byte)));
    EXPECT_EQ(assembled_hex(), "39deb8000000000f9cc3");
    // A branch out of the block to guest address 0: "mov eax, #0" between
    // the test and its jcc stays a mov.
    uint32_t beq_to_0 = 0x1000FBFB; // beq r0, r0, -0x405 at pc 0x1010: target 0
    emit(ir::op(op_test, ir::temp(0), ir::temp(0)), beq_to_0, 0x1010);
    emit(ir::op(macro_branch, ir::cond(cc_e), ir::field(f_branch_target)), beq_to_0, 0x1010);
    EXPECT_EQ(listed(), "test t0.d,t0.d; mov eax,00000000; jcc z,1");
    e.list.back().b = code_at(buf + 100);
    EXPECT_EQ(assembled_hex(), "85f6b800000000745b");
}

TEST_F(emit_ir_test, moves_to_themselves_and_unknown_pseudo_operands_disappear)
{
    emit(ir::op(op_mov, ir::temp(0), ir::temp(0)));
    emit(ir::op(op_mov, ir::reg(ebx), ir::reg(ebx)));
    emit(ir::op(op_mov, ir::temp(0), {pseudo | 0xAA, 0}));        // no resolver knows 0xAA
    emit(ir::op(op_mov, ir::temp(0), {p_pending_pointer, 0}));    // the R3000 adds it, the base does not
    emit(ir::op(op_nop));
    EXPECT_TRUE(e.list.empty());
    emit(ir::op(op_mov, ir::temp(0), ir::temp(1)));
    emit(ir::op(op_mov, ir::reg(ebx, s_byte), ir::reg(ebx)));
    EXPECT_EQ(listed(), "mov t0.d,t1.d; mov bl,ebx");
}

TEST_F(emit_ir_test, pseudo_operands_resolve_to_the_context_and_the_word)
{
    uint32_t word = mips_r(3, 5, 7); // rs 3, rt 5, rd 7
    emit(ir::op(op_mov, ir::temp(0), ir::gpr(f_rs)), word);
    emit(ir::op(op_mov, ir::gpr(f_rd, 4), ir::temp(0)), word);
    emit(ir::op(op_or, ir::temp(0), ir::pc()), word);
    emit(ir::op(op_mov, ir::temp(0), ir::pcrel(8)), word, 0x1230);
    emit(ir::op(op_mov, ir::hi(), ir::temp(0)), word);
    emit(ir::op(op_mov, ir::lo(), ir::temp(0)), word);
    emit(ir::op(op_mov, ir::ra(), ir::temp(0)), word);
    emit(ir::op(op_mov, ir::branch_value(), ir::temp(0)), word);
    emit(ir::op(op_sal, ir::temp(0), ir::field(f_sa, s_byte)), word | 9 << 6);
    EXPECT_EQ(listed(), "mov t0.d,[rbp+28]; mov [rbp+3c],t0.d; or t0.d,[rbp+14]; mov t0.d,00001238; "
                        "mov [rbp+a4],t0.d; mov [rbp+a0],t0.d; mov [rbp+98],t0.d; mov [rbp+244],t0.d; "
                        "sal t0.d,00000009");
}

TEST_F(emit_ir_test, every_op_that_writes_r0_is_dropped_and_loads_still_access_memory)
{
    uint32_t rd0 = mips_r(1, 2, 0);
    const ir_op writes_r0[] = {
        ir::op(op_mov, ir::gpr(f_rd), ir::temp(0)),
        ir::op(op_not, ir::gpr(f_rd)),
        ir::op(op_inc, ir::gpr(f_rd)),
        ir::op(op_neg, ir::gpr(f_rd)),
        ir::op(op_pop, ir::gpr(f_rd)),
        ir::op(op_add, ir::gpr(f_rd), ir::field(f_simm16)),
        ir::op(op_set, ir::cond(cc_l), ir::gpr(f_rd)),
    };
    for (const ir_op& op : writes_r0)
        emit(op, rd0);
    EXPECT_EQ(listed(), "");
    // Reading r0 stays: it reads 0 from the context.
    emit(ir::op(op_cmp, ir::gpr(f_rd), ir::imm(1, s_byte)), rd0);
    emit(ir::op(op_mov, ir::temp(0), ir::gpr(f_rd)), rd0);
    EXPECT_EQ(listed(), "cmp [rbp+1c],00000001; mov t0.d,[rbp+1c]");
    e.list.clear();

    // Whole R3000 instructions whose only result goes to r0 translate to
    // nothing (what is left writes only scratch registers), but a load
    // still calls the read routine.
    struct whole {
        uint32_t word;
        const char* listing;
    };
    const whole cases[] = {
        {mips_r(1, 2, 0) | 33, ""}, // addu r0, r1, r2
        {mips_r(0, 1, 0) | 39, ""}, // nor r0, r0, r1 (the rd = rs variant, whose not writes rd)
        {0x0022002A, ""},           // slt r0, r1, r2
        {0, ""},                    // sll r0, r0, 0: the nop
        {0x8C200010, "mov t0.d,[rbp+20]; add t0.d,00000010; mov eax,t0.d; call 2; mov t0.d,eax"}, // lw r0, 16(r1)
        {mips_r(1, 2, 3) | 33, "mov t0.d,[rbp+20]; add t0.d,[rbp+24]; mov [rbp+28],t0.d"},       // addu r3, r1, r2
    };
    for (const whole& w : cases) {
        const opcode_entry& entry = *opcode_lookup(w.word, r3000_tables);
        emit_template(r3000_jit_harness::template_of(w.word, entry), 0x1000, block, e, w.word);
        EXPECT_EQ(listed(), w.listing) << std::hex << w.word;
        e.list.clear();
    }
}

TEST_F(emit_ir_test, guest_memory_accesses_expand_into_routine_calls)
{
    emit(ir::op(op_mov, ir::guest_mem(s_byte, ir::temp(0)), ir::temp(1, s_byte)));
    emit(ir::op(op_mov, ir::guest_mem(s_dword, ir::temp(0)), ir::gpr(f_rt)), mips_r(0, 4, 0));
    emit(ir::op(op_movsx, ir::temp(0), ir::guest_mem(s_word, ir::temp(0))));
    EXPECT_EQ(listed(), "mov eax,t0.d; movzx ebx,t1.b; call 3; mov eax,t0.d; mov ebx,[rbp+2c]; call 3; "
                        "mov eax,t0.d; call 2; movsx t0.d,ax");
}

TEST_F(emit_ir_test, branch_macro_inside_and_outside_the_block)
{
    // beq at 0x1008 to 0x1020: in the block, one jcc to the target's entry,
    // patched later.
    uint32_t in_block = 0x10220005, out_of_block = 0x102203FD; // offsets +5 and +0x3FD words
    emit(ir::op(macro_branch, ir::cond(cc_e), ir::field(f_branch_target)), in_block, 0x1008);
    EXPECT_EQ(listed(), "jcc z,00001020");
    ASSERT_EQ(e.list.size(), 1u);
    EXPECT_TRUE(e.list[0].b.desc & needs_patch);
    e.list.clear();
    // Outside: the target in eax and a jcc to dispatch_merge.
    emit(ir::op(macro_branch, ir::cond(cc_ne), ir::field(f_branch_target)), out_of_block, 0x1008);
    EXPECT_EQ(listed(), "mov eax,00002000; jcc nz,1");
    e.list.clear();
    // j and jal: condition always.
    emit(ir::op(macro_branch, ir::cond(cc_always), ir::field(f_jump_target)), 0x08000408, 0x1000);
    emit(ir::op(macro_branch, ir::cond(cc_always), ir::field(f_jump_target)), 0x08000800, 0x1000);
    EXPECT_EQ(listed(), "jmp 00001020; mov eax,00002000; jmp 1");
    e.list.clear();
    // A target computed at run time goes to dispatch_merge; a register jump
    // to dispatch_jump.
    emit(ir::op(macro_branch, ir::cond(cc_always), ir::temp(0)));
    emit(ir::op(macro_dispatch, ir::temp(0)));
    EXPECT_EQ(listed(), "mov eax,t0.d; jmp 1; mov eax,t0.d; jmp 0");
    e.list.clear();
    // A target whose entry already has code is jumped to directly.
    ir_block high{0x5000, 0x5100, 0x1000};
    emit_ir(e, 0x08000408, 0x1000, ir::op(macro_branch, ir::cond(cc_always), ir::field(f_jump_target)), high);
    ASSERT_EQ(e.list.size(), 1u);
    EXPECT_EQ(e.list[0].a.desc, code_desc());
    EXPECT_EQ(e.list[0].a.value, code_at(routine_bytes + 7).value);
}

TEST(template_selection, variants_by_the_entry_flags_first_applicable_wins)
{
    struct variant_case {
        uint32_t word, flags;
        int variant;
    };
    constexpr uint32_t addu_flags = 0x400 | 0x800 | 0x1000 | 0x2000, andi_flags = 0x4000;
    const variant_case cases[] = {
        {mips_r(1, 2, 1) | 33, addu_flags, 3}, // rd = rs
        {mips_r(0, 2, 0) | 33, addu_flags, 1}, // rs = 0 comes first (rd = rs as well)
        {mips_r(1, 0, 3) | 33, addu_flags, 2}, // rt = 0
        {mips_r(1, 2, 2) | 33, addu_flags, 4}, // rd = rt
        {mips_r(1, 2, 3) | 33, addu_flags, 0},
        {0x30210010, andi_flags, 5},           // andi r1, r1: rt = rs
        {0x30220010, andi_flags, 0},
        {mips_r(0, 0, 0), 0, 0},               // no flags, no variant
    };
    for (const variant_case& c : cases)
        EXPECT_EQ(select_template_variant(c.word, c.flags), c.variant) << std::hex << c.word;
}

TEST(field_selectors, every_selector_on_a_sample_word)
{
    const uint32_t word = 0x8E6A9F45, pc = 0x00123450;
    const uint32_t expected[] = {0xa, 0x13, 0x13, 0x1d, 0x9f45, 0xffff9f45, 0xffffffff, 0x9f450000,
                                 0xfffe7d14, 0x1aa7d14, 0x10b168, 0};
    for (uint32_t s = 0; s < std::size(expected); s++)
        EXPECT_EQ(field_value(s, word, pc), expected[s]) << "selector " << s;
    // The jump target keeps the top five bits of the pc.
    EXPECT_EQ(field_value(f_jump_target, 0x08000001, 0xBFC00010), 0xB8000004u);
}

} // namespace
