// Every encoding form of the assembler, one row each: the expected bytes (as
// llvm-mc -show-encoding gives them for the same instruction) and the
// instruction capstone decodes from them.
#include "jit/emitter.h"
#include "jit/ir_listing.h"
#include "jit/x86_assembler.h"

#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace ir;

namespace {

// Feeds hand-built IR operations to the x86 assembler and checks what comes out without running
// it. Rows of the table go through x86_assemble into a byte buffer; the bytes are compared with
// the expected hex and then handed to capstone, whose text must match as well. Further tests look
// at branches whose target is not known yet, at operations that have to be refused, and at memory
// operands encoded on their own. The fixture's emitter gathers relocations, queued operations and
// the failure state, so the order of calls inside one test matters.
ir_operand r(uint32_t n, uint32_t size = s_dword) { return ir::reg(n, size); }
ir_operand m(uint32_t base, int32_t disp, uint32_t size = s_dword) { return ir::mem(base, disp, size); }
// The width given to an immediate helps choose the encoding, not just its value: add esi with
// i8(8) gives 83c608, while i32(8) gives the longer 81c608000000.
ir_operand i8(int64_t v) { return ir::imm(v, s_byte); }
ir_operand i16(int64_t v) { return ir::imm(v, s_word); }
ir_operand i32(int64_t v) { return ir::imm(v, s_dword); }
// A code address `offset` bytes from the op's own first byte.
ir_operand near_code(int64_t offset) { return {code_desc(), offset}; }

// One expected encoding. A code operand in op holds an offset from the op's first byte, since the
// buffer's address is known only at run time; the test turns it into an absolute address in a
// copy.
struct row {
    ir_op op;
    // Two digits per byte without separators, the layout hex() produces. The test lowers the case
    // before comparing, so either case works here.
    const char* bytes; // hex
    // Compared as an exact string, so it needs capstone's spelling rather than the IR's: op_sal
    // reads back as shl, op_cmovz as cmove and op_pushfd as pushfq.
    const char* text;  // capstone, Intel syntax
};

// Displacements count from the end of the instruction, which is why code offsets are written as
// length plus distance. For jmp, 2 + 126 fits the two-byte form with 7e. 2 + 127 = 129 no longer
// fits a signed byte, so the five-byte form is used and its field holds 129 - 5 = 124, or 7c.
// Backwards, 2 - 128 = -126 still fits, as 80. Capstone prints the target, not the displacement,
// hence 0x80, 0x81 and 0xffffffffffffff82.
const row rows[] = {
    // No operands.
    {ir::op(op_break), "cc", "int3"},
    {ir::op(op_pushf), "669c", "pushf"},
    {ir::op(op_popf), "669d", "popf"},
    {ir::op(op_cmc), "f5", "cmc"},
    {ir::op(op_lahf), "9f", "lahf"},
    {ir::op(op_sahf), "9e", "sahf"},
    {ir::op(op_pushfd), "9c", "pushfq"},
    {ir::op(op_popfd), "9d", "popfq"},
    {ir::op(op_clc), "f8", "clc"},
    {ir::op(op_stc), "f9", "stc"},
    {ir::op(op_cdq), "99", "cdq"},
    {ir::op(op_ret), "c3", "ret"},
    // inc and dec: FF /0 and FF /1, the one-byte forms being REX prefixes.
    {ir::op(op_inc, r(eax)), "ffc0", "inc eax"},
    {ir::op(op_inc, r(ebx, s_byte)), "fec3", "inc bl"},
    {ir::op(op_dec, r(esi)), "ffce", "dec esi"},
    {ir::op(op_inc, m(ebp, 0x1c)), "ff451c", "inc dword ptr [rbp + 0x1c]"},
    {ir::op(op_dec, m(ebp, 8, s_word)), "66ff4d08", "dec word ptr [rbp + 8]"},
    // push and pop are 64 bits wide.
    {ir::op(op_push, r(ebx, s_qword)), "53", "push rbx"},
    {ir::op(op_push, r(r12, s_qword)), "4154", "push r12"},
    {ir::op(op_push, m(ebp, 8, s_qword)), "ff7508", "push qword ptr [rbp + 8]"},
    {ir::op(op_push, i32(0x12345678)), "6878563412", "push 0x12345678"},
    {ir::op(op_pop, r(ebx, s_qword)), "5b", "pop rbx"},
    {ir::op(op_pop, r(r15, s_qword)), "415f", "pop r15"},
    {ir::op(op_pop, m(ebp, 8, s_qword)), "8f4508", "pop qword ptr [rbp + 8]"},
    // call: rel32 inside the arena, through a register or [rbp + d] for host code.
    {ir::op(op_call, near_code(0x105)), "e800010000", "call 0x105"},
    {ir::op(op_call, r(eax, s_qword)), "ffd0", "call rax"},
    {ir::op(op_call, r(r12, s_qword)), "41ffd4", "call r12"},
    {ir::op(op_call, m(ebp, 0x240, s_qword)), "ff9540020000", "call qword ptr [rbp + 0x240]"},
    // The edx:eax group and not, neg.
    {ir::op(op_mul, r(ecx)), "f7e1", "mul ecx"},
    {ir::op(op_imul, m(ebp, 0xa0)), "f7ada0000000", "imul dword ptr [rbp + 0xa0]"},
    {ir::op(op_div, r(esi)), "f7f6", "div esi"},
    {ir::op(op_idiv, r(esi)), "f7fe", "idiv esi"},
    {ir::op(op_not, m(ebp, 0x1c)), "f7551c", "not dword ptr [rbp + 0x1c]"},
    {ir::op(op_neg, r(esi)), "f7de", "neg esi"},
    {ir::op(op_neg, r(eax, s_byte)), "f6d8", "neg al"},
    // jmp: short up to +126, near from +127.
    {ir::op(op_jmp, near_code(2 + 126)), "eb7e", "jmp 0x80"},
    {ir::op(op_jmp, near_code(2 + 127)), "e97c000000", "jmp 0x81"},
    {ir::op(op_jmp, near_code(2 - 128)), "eb80", "jmp 0xffffffffffffff82"},
    {ir::op(op_jmp, r(eax, s_qword)), "ffe0", "jmp rax"},
    {ir::op(op_jmp, m(ebp, 0x10, s_qword)), "ff6510", "jmp qword ptr [rbp + 0x10]"},
    // mov.
    {ir::op(op_mov, r(eax), i32(0x12345678)), "b878563412", "mov eax, 0x12345678"},
    {ir::op(op_mov, r(ebx, s_byte), i8(0x12)), "b312", "mov bl, 0x12"},
    {ir::op(op_mov, r(esi, s_word), i16(0x1234)), "66be3412", "mov si, 0x1234"},
    {ir::op(op_mov, r(esi), i8(5)), "be05000000", "mov esi, 5"},
    {ir::op(op_mov, r(eax, s_qword), ir::imm(0x1122334455667788, s_qword)), "48b88877665544332211",
     "movabs rax, 0x1122334455667788"},
    {ir::op(op_mov, r(r12, s_qword), ir::imm(1, s_qword)), "49bc0100000000000000", "movabs r12, 1"},
    {ir::op(op_mov, r(ebx), r(esi)), "89f3", "mov ebx, esi"},
    {ir::op(op_mov, r(ebp, s_qword), r(edi, s_qword)), "4889fd", "mov rbp, rdi"},
    {ir::op(op_mov, r(r12, s_qword), r(esi, s_qword)), "4989f4", "mov r12, rsi"},
    {ir::op(op_mov, r(ebx), m(ebp, 0x1c)), "8b5d1c", "mov ebx, dword ptr [rbp + 0x1c]"},
    {ir::op(op_mov, m(ebp, 0x1c), r(esi)), "89751c", "mov dword ptr [rbp + 0x1c], esi"},
    {ir::op(op_mov, m(ebp, 0x1c, s_byte), r(ebx, s_byte)), "885d1c", "mov byte ptr [rbp + 0x1c], bl"},
    {ir::op(op_mov, m(ebp, 0x1c, s_word), r(ebx, s_word)), "66895d1c", "mov word ptr [rbp + 0x1c], bx"},
    {ir::op(op_mov, r(esi), m(ebp, 0x240)), "8bb540020000", "mov esi, dword ptr [rbp + 0x240]"},
    {ir::op(op_mov, r(esp, s_qword), m(ebp, 0x238, s_qword)), "488ba538020000", "mov rsp, qword ptr [rbp + 0x238]"},
    {ir::op(op_mov, m(esp, 8), r(eax)), "89442408", "mov dword ptr [rsp + 8], eax"},
    {ir::op(op_mov, ir::mem_index(ebp, eax, 0, 0), r(ebx)), "895c0500", "mov dword ptr [rbp + rax], ebx"},
    {ir::op(op_mov, ir::mem_index(ecx, edx, 2, 0), r(ebx)), "891c91", "mov dword ptr [rcx + rdx*4], ebx"},
    {ir::op(op_mov, {mem_desc(1, edi, s_qword), 0}, r(eax, s_qword)), "488907", "mov qword ptr [rdi], rax"},
    {ir::op(op_mov, m(ebp, 0x1c), i32(0x80)), "c7451c80000000", "mov dword ptr [rbp + 0x1c], 0x80"},
    {ir::op(op_mov, m(ebp, 0x1c, s_byte), i8(0x7f)), "c6451c7f", "mov byte ptr [rbp + 0x1c], 0x7f"},
    // The arithmetic group: 83 for a byte immediate with a wider operand.
    {ir::op(op_add, r(esi), i8(8)), "83c608", "add esi, 8"},
    {ir::op(op_add, r(esi), i32(8)), "81c608000000", "add esi, 8"},
    {ir::op(op_add, r(eax, s_word), i8(8)), "6683c008", "add ax, 8"},
    {ir::op(op_add, r(esp, s_qword), i8(8)), "4883c408", "add rsp, 8"},
    {ir::op(op_add, r(ebx, s_byte), i8(1)), "80c301", "add bl, 1"},
    {ir::op(op_add, r(esi), r(ebx)), "01de", "add esi, ebx"},
    {ir::op(op_add, r(esi), m(ebp, 0x1c)), "03751c", "add esi, dword ptr [rbp + 0x1c]"},
    {ir::op(op_add, m(ebp, 0x1c), r(esi)), "01751c", "add dword ptr [rbp + 0x1c], esi"},
    {ir::op(op_add, m(ebp, 0x1c), i8(-1)), "83451cff", "add dword ptr [rbp + 0x1c], -1"},
    {ir::op(op_add, m(ebp, 0x1c), i32(0x1000)), "81451c00100000", "add dword ptr [rbp + 0x1c], 0x1000"},
    {ir::op(op_or, m(ebp, 0x14), i32(0x80000004)), "814d1404000080", "or dword ptr [rbp + 0x14], 0x80000004"},
    {ir::op(op_and, r(esi), i32(0xFFFF)), "81e6ffff0000", "and esi, 0xffff"},
    {ir::op(op_or, r(esi), r(ebx)), "09de", "or esi, ebx"},
    {ir::op(op_xor, r(eax), r(eax)), "31c0", "xor eax, eax"},
    {ir::op(op_adc, r(esi), i8(0)), "83d600", "adc esi, 0"},
    {ir::op(op_sbb, r(esi), r(esi)), "19f6", "sbb esi, esi"},
    {ir::op(op_sub, r(edi), i32(234)), "81efea000000", "sub edi, 0xea"},
    {ir::op(op_sub, r(esi), m(ebp, 0x20)), "2b7520", "sub esi, dword ptr [rbp + 0x20]"},
    {ir::op(op_cmp, r(esi), i32(0xFFFFFFFF)), "81feffffffff", "cmp esi, 0xffffffff"},
    {ir::op(op_cmp, r(esi), m(ebp, 0x20)), "3b7520", "cmp esi, dword ptr [rbp + 0x20]"},
    // Shifts: by one, by cl, by an immediate byte.
    {ir::op(op_sal, r(esi), i8(1)), "d1e6", "shl esi, 1"},
    {ir::op(op_sal, r(esi), i8(3)), "c1e603", "shl esi, 3"},
    {ir::op(op_sal, r(esi), r(ecx, s_byte)), "d3e6", "shl esi, cl"},
    {ir::op(op_sar, m(ebp, 0x1c), i8(1)), "d17d1c", "sar dword ptr [rbp + 0x1c], 1"},
    {ir::op(op_shr, m(ebp, 0x1c), r(ecx, s_byte)), "d36d1c", "shr dword ptr [rbp + 0x1c], cl"},
    {ir::op(op_shr, r(esi), i8(31)), "c1ee1f", "shr esi, 0x1f"},
    {ir::op(op_sar, m(ebp, 0x1c), i8(3)), "c17d1c03", "sar dword ptr [rbp + 0x1c], 3"},
    {ir::op(op_rcl, r(esi), i8(1)), "d1d6", "rcl esi, 1"},
    {ir::op(op_rcr, r(ebx), r(ecx, s_byte)), "d3db", "rcr ebx, cl"},
    // test.
    {ir::op(op_test, r(esi), r(esi)), "85f6", "test esi, esi"},
    {ir::op(op_test, r(esi), i32(0x100)), "f7c600010000", "test esi, 0x100"},
    {ir::op(op_test, m(ebp, 0x1c), r(esi)), "85751c", "test dword ptr [rbp + 0x1c], esi"},
    {ir::op(op_test, m(ebp, 0x18, s_byte), i8(1)), "f6451801", "test byte ptr [rbp + 0x18], 1"},
    // jcc: short, near.
    {ir::op(op_jcc, ir::cond(cc_e), near_code(2 + 10)), "740a", "je 0xc"},
    {ir::op(op_jcc, ir::cond(cc_g), near_code(6 + 200)), "0f8fc8000000", "jg 0xce"},
    {ir::op(op_jcc, ir::cond(cc_s), near_code(2 - 20)), "78ec", "js 0xffffffffffffffee"},
    // movzx, movsx.
    {ir::op(op_movzx, r(ebx), r(ebx, s_byte)), "0fb6db", "movzx ebx, bl"},
    {ir::op(op_movzx, r(esi), r(eax, s_word)), "0fb7f0", "movzx esi, ax"},
    {ir::op(op_movzx, r(esi, s_word), r(eax, s_byte)), "660fb6f0", "movzx si, al"},
    {ir::op(op_movzx, r(esi), m(ebp, 0x1c, s_word)), "0fb7751c", "movzx esi, word ptr [rbp + 0x1c]"},
    {ir::op(op_movzx, r(ebx), m(ebp, 0x1c, s_byte)), "0fb65d1c", "movzx ebx, byte ptr [rbp + 0x1c]"},
    {ir::op(op_movsx, r(esi), r(eax, s_byte)), "0fbef0", "movsx esi, al"},
    {ir::op(op_movsx, r(esi), r(eax, s_word)), "0fbff0", "movsx esi, ax"},
    {ir::op(op_movsx, r(esi, s_qword), r(esi)), "4863f6", "movsxd rsi, esi"},
    {ir::op(op_movsx, r(esi, s_qword), m(ebp, 0x1c, s_dword)), "4863751c", "movsxd rsi, dword ptr [rbp + 0x1c]"},
    // lea, set, cmov, the double shifts.
    {ir::op(op_lea, r(eax), m(ebp, 0x1c)), "8d451c", "lea eax, [rbp + 0x1c]"},
    {ir::op(op_lea, r(eax, s_qword), m(esp, -8)), "488d4424f8", "lea rax, [rsp - 8]"},
    {ir::op(op_set, ir::cond(cc_l), r(ebx, s_byte)), "0f9cc3", "setl bl"},
    {ir::op(op_set, ir::cond(cc_b), m(ebp, 0x1c, s_byte)), "0f92451c", "setb byte ptr [rbp + 0x1c]"},
    {ir::op(op_cmovs, r(esi), r(ebx)), "0f48f3", "cmovs esi, ebx"},
    {ir::op(op_cmovz, r(esi), r(ebx)), "0f44f3", "cmove esi, ebx"},
    {ir::op(op_cmovo, r(esi), m(ebp, 0x20)), "0f407520", "cmovo esi, dword ptr [rbp + 0x20]"},
    {ir::op(op_cmovnz, r(esi), r(ebx)), "0f45f3", "cmovne esi, ebx"},
    {ir::op(op_cmovns, r(esi), m(ebp, 0x20)), "0f497520", "cmovns esi, dword ptr [rbp + 0x20]"},
    {ir::op(op_shldcl, r(esi), r(ebx)), "0fa5de", "shld esi, ebx, cl"},
    {ir::op(op_shrdcl, r(esi), r(ebx)), "0fadde", "shrd esi, ebx, cl"},
};

// Renders exactly n bytes, so a wrong instruction length shows up in the string comparison as well
// as a wrong byte.
std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    // Two digits and the terminator; a uint8_t never needs more than two hex digits.
    char b[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string lower(std::string s)
{
    // tolower is undefined for negative values other than EOF, so each char goes through unsigned
    // char first.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Owns one capstone handle for 64-bit x86, opened on construction and closed on destruction. Keep
// it as a single object: a copy would close the same handle a second time.
struct disassembler {
    csh handle = 0;
    disassembler() { cs_open(CS_ARCH_X86, CS_MODE_64, &handle); }
    ~disassembler() { cs_close(&handle); }
    // The one instruction in the bytes, as "mnemonic operands", or "" when
    // they do not decode to exactly one instruction.
    std::string one(const uint8_t* p, size_t n, uint64_t address)
    {
        cs_insn* insn = nullptr;
        // A count of 0 tells capstone to decode until the bytes run out or stop making sense, so
        // surplus bytes are noticed instead of being ignored after the first instruction.
        size_t count = cs_disasm(handle, p, n, address, 0, &insn);
        std::string s;
        // Both conditions are needed. Two valid instructions give a count of 2, but one valid
        // instruction followed by undecodable bytes still gives 1, and only its size falling short
        // of n reveals the rest. The space is added only when there are operands, so ret comes out
        // without a trailing blank.
        if (count == 1 && insn[0].size == n)
            s = std::string(insn[0].mnemonic) + (insn[0].op_str[0] ? " " : "") + insn[0].op_str;
        // Capstone allocates the array only when it decoded something. The text has been copied
        // into s by now, so releasing the array is fine.
        if (count)
            cs_free(insn, count);
        return s;
    }
};

// GoogleTest builds a new fixture for each test, so relocations and the failed flag do not carry
// over from one test to the next. Within a test they accumulate.
class assembler_test : public ::testing::Test {
protected:
    // Has to be declared before e, because members are initialised in declaration order and e is
    // constructed from it. The layout and routines can stay value-initialised here, as no emitted
    // code is executed.
    emit_hooks hooks{context_layout{}, runtime_routines{}};
    emitter e{hooks};
};

TEST_F(assembler_test, every_form_encodes_as_the_reference_and_decodes_back)
{
    disassembler cs;
    // Reused by every row, each writing from the start. An x86 instruction is at most 15 bytes
    // long, so 64 leaves ample room.
    std::vector<uint8_t> buffer(64);
    for (const row& rw : rows) {
        // A copy, because the table is const and the code operands are about to be rewritten for
        // this buffer.
        ir_op op = rw.op;
        uint8_t* out = buffer.data();
        // Code addresses of the table are relative to the op; capstone is told
        // the op sits at address 0.
        if (arity_of(op.code) >= 1 && kind_of(op.a.desc) == k_code)
            op.a.value += int64_t(reinterpret_cast<uintptr_t>(out));
        // jcc carries its condition in a and its target in b, so the second operand needs the same
        // adjustment. For je with offset 2 + 10, b becomes out + 12; the short form ends at out +
        // 2, which leaves the displacement 0a.
        if (arity_of(op.code) == 2 && kind_of(op.b.desc) == k_code)
            op.b.value += int64_t(reinterpret_cast<uintptr_t>(out));
        uint8_t* end = x86_assemble(e, out, op);
        char listing[256];
        // Lists rw.op and not the adjusted op, so a failure message shows the table's offset
        // instead of an address that depends on where the buffer lies.
        format_ir_op(sizeof listing, listing, rw.op);
        // Must stop the test here: with a null end, the length end - out used below would be
        // meaningless.
        ASSERT_NE(end, nullptr) << "no form: " << listing;
        EXPECT_EQ(hex(out, size_t(end - out)), lower(rw.bytes)) << listing;
        EXPECT_EQ(cs.one(out, size_t(end - out), 0), rw.text) << listing;
    }
    // No row sets needs_patch, and e served the whole loop, so one check at the end covers all
    // rows.
    EXPECT_EQ(e.relocations, nullptr);
}

TEST_F(assembler_test, a_branch_to_code_not_yet_emitted_is_near_with_one_relocation)
{
    // Large enough to contain the patched target as well, which is buffer + 6 + 0x40 = buffer +
    // 70.
    uint8_t buffer[128];
    // With needs_patch set, the operand's value is a key naming the future target, not an address.
    // It comes back unchanged in the relocation.
    ir_op op = ir::op(op_jcc, ir::cond(cc_ne), {code_desc() | needs_patch, 0x1234});
    uint8_t* end = x86_assemble(e, buffer, op);
    // The distance is unknown, so the short form cannot be chosen: two opcode bytes and a
    // four-byte field make 6.
    ASSERT_EQ(end, buffer + 6);
    // Only the opcode is compared at this point; the displacement field is checked after patching.
    EXPECT_EQ(hex(buffer, 2), "0f85");
    ASSERT_NE(e.relocations, nullptr);
    EXPECT_EQ(e.relocations->next, nullptr);
    EXPECT_EQ(e.relocations->key, 0x1234u);
    EXPECT_EQ(e.relocations->field, buffer + 2);
    // The end of the instruction, from which the processor counts the displacement. Patching
    // writes target minus behind into field, here 0x40 in little-endian order.
    EXPECT_EQ(e.relocations->behind, buffer + 6);
    // Patched, it jumps 0x40 bytes behind itself.
    ASSERT_TRUE(patch_relocation(*e.relocations, buffer + 6 + 0x40));
    EXPECT_EQ(hex(buffer, 6), "0f8540000000");

    // Overwrites the first branch in the buffer, but its relocation stays recorded. New
    // relocations go to the head of the list, so key 7 comes first and 0x1234 follows it.
    uint8_t* jmp_end = x86_assemble(e, buffer, ir::op(op_jmp, {code_desc() | needs_patch, 7}));
    EXPECT_EQ(jmp_end, buffer + 5);
    EXPECT_EQ(buffer[0], 0xE9);
    EXPECT_EQ(e.relocations->key, 7u);
    EXPECT_EQ(e.relocations->next->key, 0x1234u);
}

// An op that no form encodes fails, writing nothing: never silently no bytes.
TEST_F(assembler_test, an_op_without_a_matching_form_fails_visibly)
{
    // Each entry is refused for a reason of its own. The call relies on the buffer lying more than
    // 2 GiB away from address 0x10, so that no 32-bit displacement can reach it.
    const ir_op no_form[] = {
        ir::op(op_bsf, r(esi), r(ebx)),                  // a row without forms
        ir::op(op_push, r(esi)),                         // push is 64 bits wide
        ir::op(op_movzx, r(esi), i8(1)),                 // no immediate form
        ir::op(op_lea, r(eax), r(ebx)),                  // lea needs memory
        ir::op(op_mov, r(eax), {mem_desc(0, 0), 0x1000}), // an absolute address would be RIP-relative
        ir::op(op_mov, r(eax), {mem_desc(1, ebp), 0}),   // [rbp] has no encoding without displacement
        ir::op(op_mov, r(r8, s_qword), r(esp, s_byte)),  // ah with a REX prefix would be spl
        ir::op(0x2FF),                                   // no such row
        ir::op(op_call, {code_desc(), 0x10}),            // host code beyond rel32
    };
    for (const ir_op& op : no_form) {
        // Cleared afresh for each op, so that a first byte written before the refusal would show
        // as nonzero.
        uint8_t buffer[16] = {};
        EXPECT_EQ(x86_assemble(e, buffer, op), nullptr) << ir_op_name(op.code);
        EXPECT_EQ(buffer[0], 0) << ir_op_name(op.code);
    }

    // assemble_ir reports the op and keeps nothing of the list.
    e.list.push_back(ir::op(op_mov, r(eax), i32(1)));
    // Follows an op that does encode, so the checks below show that one bad op makes the whole
    // list fail, even after good ones.
    e.list.push_back(ir::op(op_bsf, r(esi), r(ebx)));
    uint8_t buffer[32];
    EXPECT_EQ(assemble_ir(e, buffer), nullptr);
    EXPECT_TRUE(e.failed);
    EXPECT_EQ(e.failed_op.code, uint32_t(op_bsf));
    EXPECT_TRUE(e.list.empty());
}

// Needs no fixture, since encode_memory_operand works from the operand alone. The register field
// of the ModRM byte is expected to be zero here.
TEST(x86_memory_operand, encodings_by_mode_and_displacement)
{
    struct memory_case {
        ir_operand m;
        uint8_t modrm;
        // An int and not a byte, so that -1 stays distinct from every possible SIB value.
        int sib; // -1 none
        uint8_t disp_length;
    };
    // Displacements 127 and -128 still fit one byte, 128 takes four. In the SIB bytes the scale is
    // the top two bits, then index, then base: ebx + esi*2 is 01 110 011 = 0x73. With ebp as base,
    // a displacement of 0 still costs one byte, because mod 00 with base 101 means no base
    // register at all.
    const memory_case cases[] = {
        {{mem_desc(1, ebx), 0}, 0x03, -1, 0},
        {ir::mem(ebp, 127), 0x45, -1, 1},
        {ir::mem(ebp, -128), 0x45, -1, 1},
        {ir::mem(ebp, 128), 0x85, -1, 4},
        {ir::mem(esp, 8), 0x44, 0x24, 1},
        {ir::mem_index(ebx, esi, 1, 0), 0x04, 0x73, 0},
        {ir::mem_index(ebp, eax, 0, 0), 0x44, 0x05, 1},
        {ir::mem_index(ebx, esi, 3, 0x200), 0x84, 0xF3, 4},
    };
    for (const memory_case& c : cases) {
        memory_encoding me;
        ASSERT_TRUE(encode_memory_operand(c.m, me));
        EXPECT_EQ(me.modrm, c.modrm);
        // sib is read only when has_sib is set; otherwise the case expects -1.
        EXPECT_EQ(me.has_sib ? int(me.sib) : -1, c.sib);
        EXPECT_EQ(me.disp_length, c.disp_length);
    }
    memory_encoding me;
    EXPECT_FALSE(encode_memory_operand({mem_desc(0, 0), 0x1000}, me));
    EXPECT_FALSE(encode_memory_operand({mem_desc(1, ebp), 0}, me));
    // In the ModRM byte, esp's number 100 announces a SIB byte instead of naming a base, so the
    // plain register mode cannot express it.
    EXPECT_FALSE(encode_memory_operand({mem_desc(1, esp), 0}, me));
}

} // namespace
