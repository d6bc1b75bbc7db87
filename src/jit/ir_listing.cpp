/*
 * Formats intermediate ops as x86-style text and prints whole lists to stdout. format_ir_op builds
 * one line piece by piece in the caller's buffer through a small bounded writer, which cuts off
 * text that doesn't fit. Operands are decoded from their descriptor bits, and one without a size
 * of its own borrows that of the op's first operand. The list is only read, so printing it doesn't
 * change what gets encoded.
 */
#include "jit/ir_listing.h"

#include "jit/code_arena.h"
#include "jit/emitter.h"
#include "jit/x86_assembler.h"

#include <cstdarg>
#include <cstdio>

using namespace ir;

bool ir_listing = false;

namespace {

const char* const byte_names[16] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh",
                                    "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
const char* const word_names[16] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                                    "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
const char* const dword_names[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                     "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char* const qword_names[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                     "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
const char* const condition_names[16] = {"o", "no", "nae", "ae", "z", "nz", "na", "a",
                                         "s", "ns", "pe", "po", "nge", "ge", "ng", "g"};

// Appends to a fixed buffer. `used` stays below `size`, which leaves room for the terminator; the
// size must not be 0.
struct line {
    char* buf;
    size_t size;
    size_t used = 0;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (used + 1 >= size)
            return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf + used, size - used, fmt, ap);
        va_end(ap);
        // vsnprintf answers the length it wanted, not what it wrote. With size 8 and 5 used, a
        // 6-character piece would give 11, so `used` stops at 7, and later pieces are skipped.
        if (n > 0)
            used = used + size_t(n) < size ? used + size_t(n) : size - 1;
    }
};

void put_host_address(line& l, const void* p)
{
    // There may be no arena yet; the address is then printed in full.
    code_arena* arena = existing_code_arena();
    if (arena && arena->contains(p))
        l.put("%08x", arena->offset_of(p));
    else
        l.put("%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
}

const char* register_name(uint32_t r, uint32_t size)
{
    switch (size) {
    // The mask keeps the index inside the 16-entry tables. Byte registers 4 to 7 come out as ah to
    // bh.
    case s_byte: return byte_names[r & 15];
    case s_word: return word_names[r & 15];
    case s_qword: return qword_names[r & 15];
    default: return dword_names[r & 15];
    }
}

void put_operand(line& l, const ir_operand& x, uint32_t size1)
{
    uint32_t own = size_of(x.desc);
    uint32_t size = own ? own : size1;
    // A pseudo-operand has no host form until emit_ir has resolved it.
    if (x.desc & pseudo) {
        l.put("?");
        return;
    }
    switch (kind_of(x.desc)) {
    case k_reg:
        l.put("%s", register_name(x.desc & reg_mask, size));
        return;
    case k_mem: {
        // Memory operands are addressed through 64-bit registers.
        uint32_t base = (x.desc >> mem_base_shift) & 7, index = (x.desc >> mem_index_shift) & 7;
        uint32_t scale = 1u << ((x.desc >> mem_scale_shift) & 3);
        uint32_t disp = uint32_t(x.value);
        // The low two bits select the form: displacement only, base, base with displacement, or
        // base with optional scaled index. Displacements print unsigned, so -4 shows as fffffffc.
        switch (x.desc & 3) {
        case 0: l.put("[%08x]", disp); return;
        case 1: l.put("[%s]", qword_names[base]); return;
        case 2: l.put("[%s+%x]", qword_names[base], disp); return;
        default:
            if (index == no_index)
                l.put("[%s+%x]", qword_names[base], disp);
            else
                l.put("[%s+%d*%s+%x]", qword_names[base], scale, qword_names[index], disp);
            return;
        }
    }
    case k_imm: {
        uint64_t v = uint64_t(x.value);
        // Here the first operand's size wins over the immediate's own: a dword 5 moved into al
        // prints as 05.
        switch (size1 ? size1 : own) {
        case s_byte: l.put("%02x", unsigned(v & 0xFF)); return;
        case s_word: l.put("%04x", unsigned(v & 0xFFFF)); return;
        case s_qword: l.put("%016llx", static_cast<unsigned long long>(v)); return;
        default: l.put("%08x", unsigned(v & 0xFFFFFFFF)); return;
        }
    }
    case k_code:
        // A value still to be patched is an entry key, not an address, so it must not be looked up
        // in the arena.
        if (x.desc & needs_patch)
            l.put("%08x", unsigned(x.value));
        else
            put_host_address(l, reinterpret_cast<const void*>(uintptr_t(x.value)));
        return;
    case k_cond:
        // A condition outside 0 to 15 has no x86 name and is taken as unconditional; the range
        // test also guards the table.
        l.put("%s", x.value >= 0 && x.value < 16 ? condition_names[x.value] : "always");
        return;
    case k_temp:
        l.put("t%u%s", x.desc & 0xFFFF, size == s_byte ? ".b" : size == s_word ? ".w" : size == s_qword ? ".q" : ".d");
        return;
    default:
        l.put("?");
        return;
    }
}

} // namespace

int format_ir_op(size_t size, char* buf, const ir_op& op, const uint8_t* address, const uint8_t* end)
{
    if (!size)
        return 0;
    buf[0] = 0;
    line l{buf, size};
    if (address) {
        l.put("\t");
        put_host_address(l, address);
        l.put(": ");
        if (end) {
            // Pads to 16 columns so that op names line up: 3 bytes give 6 digits and 26 spaces. No
            // x86 instruction exceeds 15 bytes.
            for (int i = 0; i < 16; i++) {
                if (address + i < end)
                    l.put("%02x", address[i]);
                else
                    l.put("  ");
            }
            l.put(" ");
        }
    }
    l.put("%s ", ir_op_name(op.code));
    uint32_t n = arity_of(op.code);
    uint32_t size1 = n >= 1 ? size_of(op.a.desc) : 0;
    if (n >= 1)
        put_operand(l, op.a, size1);
    if (n >= 2) {
        l.put(",");
        put_operand(l, op.b, size1);
    }
    l.put("\n");
    // Counts the characters kept, without the terminator. A line that was cut off may lack its
    // newline.
    return int(l.used);
}

void dump_ir_list(const emitter& e)
{
    char buf[1024];
    for (const ir_op& op : e.list) {
        format_ir_op(sizeof buf, buf, op);
        std::fputs(buf, stdout);
    }
}
