/*
 * Checks how IR operations read as text and how the arena that holds generated code hands out
 * memory. The listing tests format single operations through one helper, first bare and then with
 * a host address, and after that let the assembler print a whole list. The arena test follows one
 * block through allocation, execution, shrinking and release. The shared arena and the listing
 * switch outlive a test, so the tests that use them put them back.
 */
#include "jit/code_arena.h"
#include "jit/emitter.h"
#include "jit/ir_listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ir;

namespace {

// Formats one operation and checks that the returned length excludes the terminator. With address
// left null, the expected texts carry no offset or byte column.
std::string listed(const ir_op& op, const uint8_t* address = nullptr, const uint8_t* end = nullptr)
{
    char buf[256];
    int n = format_ir_op(sizeof buf, buf, op, address, end);
    EXPECT_EQ(size_t(n), std::strlen(buf));
    return buf;
}

TEST(ir_listing, operands_as_the_listing_prints_them)
{
    struct listing_case {
        ir_op op;
        const char* text;
    };
    // Immediates print at a fixed width: 4 hex digits for a word, 8 for a byte or doubleword, 16
    // for a quadword. The index scale is a shift, so 2 prints as 4*, and a zero displacement is
    // left out. A guest register field not yet bound to a host register prints as "?".
    const listing_case cases[] = {
        {ir::op(op_add, ir::temp(0), ir::imm(8, s_byte)), "add t0.d,00000008\n"},
        {ir::op(op_mov, ir::reg(ebx), ir::mem(ebp, 0x1c)), "mov ebx,[rbp+1c]\n"},
        {ir::op(op_mov, ir::mem(ebp, 0x1c, s_byte), ir::reg(ebx, s_byte)), "mov [rbp+1c],bl\n"},
        {ir::op(op_mov, ir::reg(eax, s_word), ir::imm(0x1234, s_word)), "mov ax,1234\n"},
        {ir::op(op_set, ir::cond(cc_l), ir::temp(1, s_byte)), "set nge,t1.b\n"},
        {ir::op(op_jcc, ir::cond(cc_e), {code_desc() | needs_patch, 0x40}), "jcc z,00000040\n"},
        {ir::op(op_mov, ir::mem_index(ebp, eax, 2, 0x10), ir::reg(esi)), "mov [rbp+4*rax+10],esi\n"},
        {ir::op(op_mov, ir::reg(esi), {mem_desc(1, edi), 0}), "mov esi,[rdi]\n"},
        {ir::op(op_mov, ir::reg(eax, s_qword), ir::imm(0x1122334455667788, s_qword)),
         "mov rax,1122334455667788\n"},
        {ir::op(op_push, ir::reg(r12, s_qword)), "push r12\n"},
        {ir::op(op_cdq), "cdq \n"},
        {ir::op(op_mov, ir::reg(eax), ir::gpr(f_rs)), "mov eax,?\n"},
    };
    for (const listing_case& c : cases)
        EXPECT_EQ(listed(c.op), c.text);
}

TEST(ir_listing, host_addresses_print_as_arena_offsets_with_the_bytes)
{
    code_arena& arena = shared_code_arena();
    ASSERT_TRUE(arena.usable());
    uint8_t* p = arena.allocate(32);
    ASSERT_NE(p, nullptr);
    // The bytes column shows the memory between address and end, so these need not be the encoding
    // of the listed operation.
    const uint8_t bytes[] = {0x83, 0xC6, 0x08};
    std::memcpy(p, bytes, 3);
    // The byte column is 32 characters wide: 3 bytes take 6 digits, and 13 * 2 = 26 spaces fill
    // the rest.
    char expected[128];
    std::snprintf(expected, sizeof expected, "\t%08x: 83c608%s add t0.d,00000008\n", arena.offset_of(p),
                  std::string(13 * 2, ' ').c_str());
    EXPECT_EQ(listed(ir::op(op_add, ir::temp(0), ir::imm(8, s_byte)), p, p + 3), expected);

    // A call into the arena prints the target's offset; an address outside it
    // prints 16 hex digits.
    std::snprintf(expected, sizeof expected, "call %08x\n", arena.offset_of(p));
    EXPECT_EQ(listed(ir::op(op_call, {code_desc(), int64_t(reinterpret_cast<uintptr_t>(p))})), expected);
    // A stack variable gives an address outside the arena. No end is passed, so no bytes are
    // expected after it.
    int local = 0;
    std::snprintf(expected, sizeof expected, "\t%016llx: mov eax,esi\n",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&local)));
    EXPECT_EQ(listed(ir::op(op_mov, ir::reg(eax), ir::reg(esi)), reinterpret_cast<uint8_t*>(&local)), expected);
    arena.release(p);
}

TEST(ir_listing, the_switch_prints_each_list_before_it_is_assembled)
{
    emit_hooks hooks{context_layout{}, runtime_routines{}};
    emitter e{hooks};
    e.list.push_back(ir::op(op_add, ir::temp(0), ir::imm(8, s_byte)));
    e.list.push_back(ir::op(op_ret));
    uint8_t buffer[16];
    ir_listing = true;
    testing::internal::CaptureStdout();
    uint8_t* end = assemble_ir(e, buffer);
    std::string printed = testing::internal::GetCapturedStdout();
    ir_listing = false;
    // The text still says t0, so the list is printed before temporaries get host registers.
    EXPECT_EQ(printed, "==== original\nadd t0.d,00000008\nret \n");
    // The add with a byte immediate takes 3 bytes and the ret 1.
    EXPECT_EQ(end, buffer + 4);
    testing::internal::CaptureStdout();
    e.list.push_back(ir::op(op_ret));
    assemble_ir(e, buffer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(code_arena, blocks_shrink_in_place_and_freed_neighbours_coalesce)
{
    // A private arena keeps the free count independent of what other tests hold in the shared one.
    code_arena arena(1 << 20);
    ASSERT_TRUE(arena.usable());
    size_t all = arena.bytes_free();
    uint8_t* a = arena.allocate(0x30000);
    uint8_t* b = arena.allocate(0x30000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(arena.offset_of(a), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    // The code is executable: a block that returns 42.
    const uint8_t code[] = {0xB8, 42, 0, 0, 0, 0xC3};
    std::memcpy(a, code, sizeof code);
    EXPECT_EQ(reinterpret_cast<int (*)()>(a)(), 42);
    arena.shrink(a, 100);
    // The tail given back takes the next block that fits, right behind a.
    uint8_t* c = arena.allocate(0x100);
    // 100 bytes round up to 112, the next multiple of 16, and c starts there.
    EXPECT_EQ(c, a + 112);
    EXPECT_EQ(reinterpret_cast<int (*)()>(a)(), 42);
    // c lies between the freed tail of a and b. Released last, it has to merge with free ranges on
    // both sides.
    arena.release(a);
    arena.release(b);
    arena.release(c);
    EXPECT_EQ(arena.bytes_free(), all);
    // One free range again: the whole arena in one block.
    EXPECT_NE(arena.allocate(all), nullptr);
    // The allocation above took everything, so even 16 bytes must fail with null.
    EXPECT_EQ(arena.allocate(16), nullptr);
}

} // namespace
