/*
 * Turns one intermediate operation into x86-64 machine code. Each op code selects a row of
 * instruction forms; search_forms takes the first one whose operand patterns fit, and make_plan
 * derives from it the prefixes, opcode, register fields and immediate length. x86_assemble keeps
 * these plans in plan_cache, keyed by op code and operand descriptors, and adds what depends on
 * the values: displacements, immediates, conditions and branch distances. A branch whose target is
 * not yet known leaves a node from relocation_pool on the emitter's list, and patch_relocation
 * writes its distance later. The cache and the pool are shared by all emitters without a lock.
 */
#include "jit/x86_assembler.h"

#include "jit/emitter.h"
#include "jit/node_pool.h"

#include <cstring>

using namespace ir;

namespace {

// Form flags.
constexpr uint32_t f_modrm = 1u << 0;       // has a ModRM byte
constexpr uint32_t f_reg_in_op = 1u << 1;   // operand 1's register number is added to the opcode
constexpr uint32_t f_by_one = 1u << 2;      // shift by one: operand 2 must be 1, no immediate follows
constexpr uint32_t f_prefix66 = 1u << 3;    // always the operand-size prefix
constexpr uint32_t f_short = 1u << 4;       // short branch; the next form is its near form
constexpr uint32_t f_near_jcc = 1u << 5;    // second opcode byte = condition | modrm
constexpr uint32_t f_two_byte = 1u << 6;    // opcode byte first, then opcode2 as the opcode
constexpr uint32_t f_reg_is_op1 = 1u << 7;  // ModRM reg takes operand 1, r/m operand 2
constexpr uint32_t f_clear_reg = 1u << 8;   // reg field of the computed ModRM cleared first
// x86-64 additions.
constexpr uint32_t f_default64 = 1u << 9;   // 64-bit operand size without REX.W (push, pop, call, jmp)
constexpr uint32_t f_imm8 = 1u << 10;       // the immediate is one byte whatever the operand size
constexpr uint32_t f_imm64 = 1u << 11;      // a qword operand takes a qword immediate (mov r64, imm64)
constexpr uint32_t f_imm32 = 1u << 12;      // the immediate is four bytes (push imm32)
// All bits are set, so an end marker would pass a test for any single flag: compare the whole word
// with it before testing flags.
constexpr uint32_t f_end = 0xFFFFFFFF;

// One encoding of an instruction, with a mask and value to test against each operand's descriptor.
// The three *_bits fields are ORed into the opcode: direction_bits when the operands matched
// swapped, mismatch_bits for a byte operand 2 narrower than operand 1, width_bits when operand 1
// is a word or larger. modrm holds the fixed part of that byte, such as the opcode extension in
// its reg field.
struct x86_form {
    uint32_t flags;
    uint8_t opcode;
    uint8_t mismatch_bits;
    uint8_t direction_bits;
    uint8_t width_bits;
    uint8_t modrm;
    uint32_t mask1, value1, mask2, value2;
    uint8_t opcode2;
};

// Operand patterns: {mask, value}.
struct pattern {
    // A descriptor matches when its bits under mask equal value, so a zero mask with a zero value,
    // as in P_none, accepts every operand.
    uint32_t mask, value;
};
constexpr uint32_t KS = kind_mask | size_mask;
constexpr pattern P_none{0, 0};
constexpr pattern P_r{kind_mask, k_reg << kind_shift};
constexpr pattern P_m{kind_mask, k_mem << kind_shift};
constexpr pattern P_i{kind_mask, k_imm << kind_shift};
constexpr pattern P_c{kind_mask, k_code << kind_shift};
constexpr pattern P_cc{kind_mask, k_cond << kind_shift};
constexpr pattern P_r8{KS, reg_desc(0, s_byte)};
constexpr pattern P_r16{KS, reg_desc(0, s_word)};
constexpr pattern P_r32{KS, reg_desc(0, s_dword)};
constexpr pattern P_m8{KS, k_mem << kind_shift | s_byte << size_shift};
constexpr pattern P_m16{KS, k_mem << kind_shift | s_word << size_shift};
constexpr pattern P_r32_or_64{kind_mask | (s_dword << size_shift), reg_desc(0, s_dword)}; // dword or qword
// The mask covers the register number too: a shift count in a register other than cl matches no
// form.
constexpr pattern P_cl{KS | reg_mask, reg_desc(ecx, s_byte)};
constexpr pattern P_r64{KS, reg_desc(0, s_qword)};

// Takes width before mismatch and direction, unlike the order of the fields in x86_form, so the
// positional arguments in the tables below follow this list and not the struct.
constexpr x86_form F(uint32_t flags, uint8_t opcode, pattern p1 = P_none, pattern p2 = P_none, uint8_t modrm = 0,
                     uint8_t width = 0, uint8_t mismatch = 0, uint8_t direction = 0, uint8_t opcode2 = 0)
{
    return {flags, opcode, mismatch, direction, width, modrm, p1.mask, p1.value, p2.mask, p2.value, opcode2};
}
constexpr x86_form END{f_end, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Appends the end marker that stops search_forms. The order inside a row matters because the first
// match wins.
#define FORMS(name, ...) constexpr x86_form name[] = {__VA_ARGS__, END}

// Arity 0.
FORMS(fm_break, F(0, 0xCC));
FORMS(fm_pushf, F(f_prefix66, 0x9C));
FORMS(fm_popf, F(f_prefix66, 0x9D));
FORMS(fm_cmc, F(0, 0xF5));
FORMS(fm_lahf, F(0, 0x9F));
FORMS(fm_sahf, F(0, 0x9E));
FORMS(fm_pushfd, F(0, 0x9C)); // pushfq in 64-bit mode
FORMS(fm_popfd, F(0, 0x9D));
FORMS(fm_clc, F(0, 0xF8));
FORMS(fm_stc, F(0, 0xF9));
FORMS(fm_cdq, F(0, 0x99));
FORMS(fm_ret, F(0, 0xC3));

// Arity 1. inc and dec have no one-byte forms: 0x40-0x4F are REX prefixes.
#define UNARY_FE(name, digit)                                                                                 \
    FORMS(name, F(f_modrm, 0xFE, P_r, P_none, 0xC0 | (digit) << 3, 1), F(f_modrm, 0xFE, P_m, P_none, (digit) << 3, 1))
UNARY_FE(fm_inc, 0);
// The digit lands in ModRM's reg field: dec ecx takes opcode 0xFE | 1 = 0xFF and ModRM 0xC0 | 1 <<
// 3 | 1 = 0xC9.
UNARY_FE(fm_dec, 1);
// A register must be given as a qword; a dword register matches no form. An immediate takes four
// bytes whatever its descriptor's size, and the processor sign-extends it to 64 bits.
FORMS(fm_push, F(f_reg_in_op | f_default64, 0x50, P_r64), F(f_modrm | f_default64, 0xFF, P_m, P_none, 0x30),
      F(f_imm32, 0x68, P_i));
FORMS(fm_pop, F(f_reg_in_op | f_default64, 0x58, P_r64), F(f_modrm | f_default64, 0x8F, P_m, P_none, 0x00));
FORMS(fm_call, F(0, 0xE8, P_c), F(f_modrm | f_default64, 0xFF, P_r64, P_none, 0xD0),
      F(f_modrm | f_default64, 0xFF, P_m, P_none, 0x10));
#define UNARY_F6(name, digit)                                                                                 \
    FORMS(name, F(f_modrm, 0xF6, P_r, P_none, 0xC0 | (digit) << 3, 1), F(f_modrm, 0xF6, P_m, P_none, (digit) << 3, 1))
UNARY_F6(fm_mul, 4);
UNARY_F6(fm_imul, 5);
UNARY_F6(fm_div, 6);
UNARY_F6(fm_idiv, 7);
UNARY_F6(fm_not, 2);
UNARY_F6(fm_neg, 3);
// The near form has to stay directly behind the short one: x86_assemble reaches it by stepping to
// the next form.
FORMS(fm_jmp, F(f_short, 0xEB, P_c), F(0, 0xE9, P_c), F(f_modrm | f_default64, 0xFF, P_r64, P_none, 0xE0),
      F(f_modrm | f_default64, 0xFF, P_m, P_none, 0x20));

// Arity 2.
FORMS(fm_mov, F(f_reg_in_op | f_imm64, 0xB0, P_r, P_i, 0, 0x08), F(f_modrm, 0x88, P_r, P_r, 0xC0, 1),
      F(f_modrm, 0x88, P_m, P_r, 0x00, 1, 0, 0x02), F(f_modrm, 0xC6, P_m, P_i, 0x00, 1));
// Immediate forms share opcode 0x80 and are told apart by the digit, register forms by the base
// opcode. Adding a byte immediate 8 to edx gives 0x80 | 0x02 | 0x01 = 0x83, ModRM 0xC2, then the
// single byte 08; with a dword immediate it is 0x81 and four bytes. The direction bit turns
// "memory, register" into "register, memory".
#define ARITH(name, digit, base)                                                                              \
    FORMS(name, F(f_modrm, 0x80, P_r, P_i, 0xC0 | (digit) << 3, 1, 0x02), F(f_modrm, base, P_r, P_r, 0xC0, 1),    \
          F(f_modrm, base, P_m, P_r, 0x00, 1, 0, 0x02), F(f_modrm, 0x80, P_m, P_i, (digit) << 3, 1, 0x02))
ARITH(fm_and, 4, 0x20);
ARITH(fm_or, 1, 0x08);
ARITH(fm_xor, 6, 0x30);
ARITH(fm_adc, 2, 0x10);
ARITH(fm_sbb, 3, 0x18);
ARITH(fm_add, 0, 0x00);
ARITH(fm_sub, 5, 0x28);
ARITH(fm_cmp, 7, 0x38);
// The by-one forms come first, since the general immediate forms would accept a count of 1 as
// well. The cl forms clear the computed reg field because cl's number 1 would be ORed into the
// digit: sal eax, cl is D3 E0, and with that bit left in it would become D3 E8, which is shr.
#define SHIFT(name, digit)                                                                                    \
    FORMS(name, F(f_modrm | f_by_one, 0xD0, P_r, P_i, 0xC0 | (digit) << 3, 1),                                  \
          F(f_modrm | f_by_one, 0xD0, P_m, P_i, (digit) << 3, 1), F(f_modrm | f_clear_reg, 0xD2, P_r, P_cl, 0xC0 | (digit) << 3, 1), \
          F(f_modrm | f_clear_reg, 0xD2, P_m, P_cl, (digit) << 3, 1), F(f_modrm | f_imm8, 0xC0, P_r, P_i, 0xC0 | (digit) << 3, 1), \
          F(f_modrm | f_imm8, 0xC0, P_m, P_i, (digit) << 3, 1))
SHIFT(fm_sal, 4);
SHIFT(fm_sar, 7);
SHIFT(fm_shr, 5);
SHIFT(fm_rcl, 2);
SHIFT(fm_rcr, 3);
// Without mismatch bits a byte immediate against a dword operand is widened to four bytes. There
// is no direction bit either, so memory has to be operand 1.
FORMS(fm_test, F(f_modrm, 0xF6, P_r, P_i, 0xC0, 1), F(f_modrm, 0x84, P_r, P_r, 0xC0, 1),
      F(f_modrm, 0x84, P_m, P_r, 0x00, 1), F(f_modrm, 0xF6, P_m, P_i, 0x00, 1));
// Both forms have the same patterns, so the search stops at the short one; the choice between them
// falls in x86_assemble, where the distance is known.
FORMS(fm_jcc, F(f_short, 0x70, P_cc, P_c), F(f_near_jcc, 0x0F, P_cc, P_c, 0x80));
// The source's size picks the opcode and the destination's size the prefix. The destination goes
// into ModRM's reg field, which for two registers needs f_reg_is_op1.
#define EXTEND(name, byte_op, word_op)                                                                       \
    FORMS(name, F(f_modrm | f_two_byte | f_reg_is_op1, 0x0F, P_r32_or_64, P_r8, 0xC0, 0, 0, 0, byte_op),        \
          F(f_modrm | f_two_byte | f_reg_is_op1, 0x0F, P_r32_or_64, P_r16, 0xC0, 0, 0, 0, word_op),             \
          F(f_modrm | f_two_byte | f_reg_is_op1 | f_prefix66, 0x0F, P_r16, P_r8, 0xC0, 0, 0, 0, byte_op),       \
          F(f_modrm | f_two_byte, 0x0F, P_r32_or_64, P_m16, 0x00, 0, 0, 0, word_op),                            \
          F(f_modrm | f_two_byte, 0x0F, P_r32_or_64, P_m8, 0x00, 0, 0, 0, byte_op))
EXTEND(fm_movzx, 0xB6, 0xB7);
// movsx also takes a dword into a qword register (movsxd).
constexpr pattern P_m32{KS, k_mem << kind_shift | s_dword << size_shift};
FORMS(fm_movsx, F(f_modrm | f_two_byte | f_reg_is_op1, 0x0F, P_r32_or_64, P_r8, 0xC0, 0, 0, 0, 0xBE),
      F(f_modrm | f_two_byte | f_reg_is_op1, 0x0F, P_r32_or_64, P_r16, 0xC0, 0, 0, 0, 0xBF),
      F(f_modrm | f_two_byte | f_reg_is_op1 | f_prefix66, 0x0F, P_r16, P_r8, 0xC0, 0, 0, 0, 0xBE),
      F(f_modrm | f_two_byte, 0x0F, P_r32_or_64, P_m16, 0x00, 0, 0, 0, 0xBF),
      F(f_modrm | f_two_byte, 0x0F, P_r32_or_64, P_m8, 0x00, 0, 0, 0, 0xBE),
      F(f_modrm | f_reg_is_op1, 0x63, P_r64, P_r32, 0xC0), F(f_modrm, 0x63, P_r64, P_m32, 0x00));
FORMS(fm_lea, F(f_modrm, 0x8D, P_r, P_m));
// Operand 1 is the condition, ORed into opcode 0x90, and operand 2 is the byte that receives the
// result.
FORMS(fm_set, F(f_modrm | f_two_byte, 0x0F, P_cc, P_r8, 0xC0, 0, 0, 0, 0x90),
      F(f_modrm | f_two_byte, 0x0F, P_cc, P_m8, 0x00, 0, 0, 0, 0x90));
// The condition is part of the op code here, not an operand as in jcc and set.
#define CMOV(name, op2)                                                                                      \
    FORMS(name, F(f_modrm | f_two_byte | f_reg_is_op1, 0x0F, P_r, P_r, 0xC0, 0, 0, 0, op2),                     \
          F(f_modrm | f_two_byte, 0x0F, P_r, P_m, 0x00, 0, 0, 0, op2))
CMOV(fm_cmovs, 0x48);
CMOV(fm_cmovz, 0x44);
CMOV(fm_cmovo, 0x40);
CMOV(fm_cmovnz, 0x45);
CMOV(fm_cmovns, 0x49);
// Operand 1 is the destination in r/m and operand 2 supplies the bits shifted in; the count is
// implicitly cl and does not appear as an operand.
FORMS(fm_shldcl, F(f_modrm | f_two_byte, 0x0F, P_r, P_r, 0xC0, 0, 0, 0, 0xA5));
FORMS(fm_shrdcl, F(f_modrm | f_two_byte, 0x0F, P_r, P_r, 0xC0, 0, 0, 0, 0xAD));
// For ops that have a name but no encoding: ir_op_known answers true for them, while x86_assemble
// returns null.
constexpr x86_form fm_none[] = {END};

struct mnemonic {
    const char* name;
    const x86_form* forms;
};

// Rows by op code: row | arity << 8.
const mnemonic arity0[] = {{"nop", fm_none},    {"break", fm_break}, {"pushf", fm_pushf}, {"popf", fm_popf},
                           {"cmc", fm_cmc},     {"lahf", fm_lahf},   {"sahf", fm_sahf},   {"pushfd", fm_pushfd},
                           {"popfd", fm_popfd}, {"clc", fm_clc},     {"stc", fm_stc},     {"cdq", fm_cdq},
                           {"ret", fm_ret}};
const mnemonic arity1[] = {{"inc", fm_inc}, {"dec", fm_dec},   {"push", fm_push}, {"pop", fm_pop},
                           {"call", fm_call}, {"mul", fm_mul}, {"imul", fm_imul}, {"div", fm_div},
                           {"idiv", fm_idiv}, {"not", fm_not}, {"neg", fm_neg},   {"jmp", fm_jmp}};
// A row's position is the low byte of its op code, so inserting or moving a row changes the
// meaning of the codes behind it.
const mnemonic arity2[] = {
    {"mov", fm_mov},       {"and", fm_and},       {"or", fm_or},         {"xor", fm_xor},     {"sal", fm_sal},
    {"sar", fm_sar},       {"shr", fm_shr},       {"rcl", fm_rcl},       {"rcr", fm_rcr},     {"adc", fm_adc},
    {"sbb", fm_sbb},       {"add", fm_add},       {"sub", fm_sub},       {"test", fm_test},   {"cmp", fm_cmp},
    {"jcc", fm_jcc},       {"movzx", fm_movzx},   {"movsx", fm_movsx},   {"bsf", fm_none},    {"lea", fm_lea},
    {"set", fm_set},       {"cmovs", fm_cmovs},   {"cmovz", fm_cmovz},   {"cmovo", fm_cmovo}, {"cmovnz", fm_cmovnz},
    {"cmovns", fm_cmovns}, {"shldcl", fm_shldcl}, {"shrdcl", fm_shrdcl}};

// The arity above the low byte picks the table, the low byte the row: 0x20F is row 15 of arity2,
// jcc. A row past the table's end or an arity above 2 gives null.
const mnemonic* find_mnemonic(uint32_t code)
{
    uint32_t row = code & 0xFF;
    switch (code >> 8) {
    case 0: return row < std::size(arity0) ? &arity0[row] : nullptr;
    case 1: return row < std::size(arity1) ? &arity1[row] : nullptr;
    case 2: return row < std::size(arity2) ? &arity2[row] : nullptr;
    default: return nullptr;
    }
}

inline bool matches(uint32_t desc, uint32_t mask, uint32_t value) { return (desc & mask) == value; }

// The byte registers 4-7 are ah..bh without a REX prefix and spl..dil with
// one; the intermediate code means ah..bh.
bool is_high_byte_reg(const ir_operand& x)
{
    return kind_of(x.desc) == k_reg && size_of(x.desc) == s_byte && (x.desc & reg_mask) >= 4 &&
           (x.desc & reg_mask) < 8;
}

// Appends bytes without checking for room; x86_assemble receives no limit either, so its caller
// must leave space for a whole instruction.
struct writer {
    uint8_t* p;
    void byte(uint32_t v) { *p++ = uint8_t(v); }
    // Little-endian, as the host stores them.
    void bytes(int64_t v, uint32_t n)
    {
        switch (n) {
        case 1: *p = uint8_t(v); break;
        case 2: { uint16_t x = uint16_t(v); std::memcpy(p, &x, 2); break; }
        case 4: { uint32_t x = uint32_t(v); std::memcpy(p, &x, 4); break; }
        case 8: std::memcpy(p, &v, 8); break;
        // Any other length writes nothing. Length 0 occurs in normal use, for a memory operand
        // without a displacement.
        default: return;
        }
        p += n;
    }
};

// Number of immediate bytes to write. The fixed-length flags win over everything else, then the
// sign-extended byte, then operand 1's size; an operand without a size counts as four bytes. A
// qword operand still gets four, which the processor sign-extends, unless the form has f_imm64.
uint32_t immediate_length(const x86_form& f, bool mismatch, uint32_t size1, uint32_t size2)
{
    if (f.flags & f_imm8)
        return 1;
    if (f.flags & f_imm32)
        return 4;
    // A byte immediate with a wider operand is sign-extended where the form
    // has a sign-extending opcode; anywhere else it is widened.
    if (mismatch && f.mismatch_bits && size2 == s_byte)
        return 1;
    if (size1 == s_qword)
        return (f.flags & f_imm64) ? 8 : 4;
    return size1 ? size1 : 4;
}

// The first form of a row that matches the operands (the end marker when
// none does), whether it matched them swapped, and whether operand 2 is
// narrower than a form with an unconstrained size expects.
struct form_choice {
    const x86_form* form = nullptr;
    bool swapped = false, mismatch = false;
};

form_choice search_forms(const x86_form* forms, uint32_t n, const ir_operand& a, const ir_operand& b,
                         uint32_t size1, uint32_t size2)
{
    form_choice c;
    // Decided once for the row from its first form, and only where that form leaves at least one
    // operand's size open. It changes the encoding only together with a byte-sized operand 2 and a
    // form that has mismatch bits.
    c.mismatch = n == 2 && size1 && size2 && size1 != size2 && forms[0].flags != f_end &&
                 (!(forms[0].mask1 & size_mask) || !(forms[0].mask2 & size_mask));
    const x86_form* f = forms;
    for (; f->flags != f_end; f++) {
        // Without operands there is nothing to compare, so the first form is taken.
        if (n == 0)
            break;
        if (n == 1) {
            if (matches(a.desc, f->mask1, f->value1))
                break;
            continue;
        }
        // The one place where an operand's value, not just its descriptor, influences the choice
        // of form; the plan's key therefore records whether operand 2 is 1.
        bool one_ok = !(f->flags & f_by_one) || b.value == 1;
        if (matches(a.desc, f->mask1, f->value1) && matches(b.desc, f->mask2, f->value2) && one_ok)
            break;
        // A form with a direction bit also covers the reverse order. Loading eax from memory
        // matches mov's "memory, register" form this way, and 0x88 becomes 0x8A, then 0x8B with
        // the width bit.
        if (f->direction_bits && matches(b.desc, f->mask1, f->value1) && matches(a.desc, f->mask2, f->value2) &&
            one_ok) {
            c.swapped = true;
            break;
        }
    }
    c.form = f;
    return c;
}

// Everything of an op's encoding that its op code and operand descriptors
// decide; the values (displacements, immediates, conditions, targets) are
// filled in per op.
struct encoding_plan {
    // These three and the flag below form the key that x86_assemble compares before it reuses a
    // plan.
    uint32_t code = 0, desc1 = 0, desc2 = 0;
    bool one = false;
    bool valid = false;     // the key fields hold a plan
    bool encodable = false; // some form matches
    const x86_form* form = nullptr;
    uint8_t prefix_length = 0;
    uint8_t prefix[3] = {}; // 0x66, REX, the first byte of a two-byte opcode
    uint8_t opcode = 0;     // with the direction, mismatch, width and register bits
    bool has_modrm = false;
    uint8_t modrm = 0;      // reg field and the form's bits; r/m too for a register
    int8_t memory_operand = -1;         // 0 operand 1, 1 operand 2
    bool cc_in_opcode = false;          // operand 1 is a condition ORed into the opcode
    uint8_t immediate_length = 0;
    bool branch = false;                // the last operand is a code address
    bool by_one = false;
};

// Fills the plan from the operands' descriptors. It returns false when no form matches or the
// operands cannot be encoded together; the plan may then be partly filled, and encodable must be
// checked before anything else in it is used.
bool make_plan(const x86_form* forms, const ir_op& op, encoding_plan& plan)
{
    uint32_t n = arity_of(op.code);
    const ir_operand& a = op.a;
    const ir_operand& b = op.b;
    uint32_t size1 = n >= 1 ? size_of(a.desc) : 0;
    uint32_t size2 = n >= 2 ? size_of(b.desc) : 0;
    form_choice choice = search_forms(forms, n, a, b, size1, size2);
    const x86_form* f = choice.form;
    if (f->flags == f_end)
        return false;
    plan.form = f;
    plan.by_one = f->flags & f_by_one;

    uint32_t reg_field = 0, rm_reg = 0, op_reg = 0;
    bool rm_is_reg = false;
    if (f->flags & f_modrm) {
        uint32_t k1 = n >= 1 ? kind_of(a.desc) : k_none;
        uint32_t k2 = n >= 2 ? kind_of(b.desc) : k_none;
        // The condition occupies operand 1, so the register or memory operand is operand 2 and the
        // reg field stays 0.
        if (k1 == k_cond) {
            plan.cc_in_opcode = true;
            if (k2 == k_reg) {
                rm_is_reg = true;
                rm_reg = b.desc & reg_mask;
            } else {
                plan.memory_operand = 1;
            }
        } else if (k1 == k_reg && (k2 == k_none || k2 == k_imm)) {
            // A lone register, or one with an immediate, goes into r/m; the reg field is left free
            // for the form's opcode extension.
            rm_is_reg = true;
            rm_reg = a.desc & reg_mask;
        } else if (k1 == k_mem && (k2 == k_none || k2 == k_imm)) {
            plan.memory_operand = 0;
        } else if (k1 == k_reg && k2 == k_reg) {
            rm_is_reg = true;
            // Two registers fit either way round: by default operand 1 is r/m, as in the store
            // direction, and the flag reverses that for instructions whose destination sits in the
            // reg field.
            if (f->flags & f_reg_is_op1) {
                reg_field = a.desc & reg_mask;
                rm_reg = b.desc & reg_mask;
            } else {
                reg_field = b.desc & reg_mask;
                rm_reg = a.desc & reg_mask;
            }
        } else if (k1 == k_reg && k2 == k_mem) {
            // Memory can stand only in r/m, so the register takes the reg field whichever operand
            // it is.
            plan.memory_operand = 1;
            reg_field = a.desc & reg_mask;
        } else if (k1 == k_mem && k2 == k_reg) {
            plan.memory_operand = 0;
            reg_field = b.desc & reg_mask;
        } else {
            return false;
        }
    } else if (f->flags & f_reg_in_op) {
        op_reg = a.desc & reg_mask;
    }
    // An absolute or otherwise unencodable memory operand is refused by its
    // descriptor alone; only a displacement beyond 32 bits is checked per op.
    if (plan.memory_operand >= 0) {
        memory_encoding me;
        ir_operand m = plan.memory_operand ? b : a;
        m.value = 0x100; // a displacement that every mode can hold
        if (!encode_memory_operand(m, me))
            return false;
    }

    // REX: W for a qword operand 1, R and B for registers 8-15.
    uint32_t rex = 0;
    // Adding r9 to rcx sets W for the qword and R for register 9 in the reg field: prefix 0x4C,
    // opcode 0x01, ModRM 0xC9. Push, pop and indirect calls and jumps are 64 bits wide already and
    // leave W out.
    if (size1 == s_qword && !(f->flags & f_default64))
        rex |= 0x08;
    if (reg_field >= 8)
        rex |= 0x04;
    // Memory bases and indexes are three-bit fields in the descriptor, so they need neither B nor
    // X.
    if ((rm_is_reg && rm_reg >= 8) || op_reg >= 8)
        rex |= 0x01;
    // Under a REX prefix the number that means ah would select spl, so an op that needs both is
    // refused instead of touching the wrong register.
    if (rex && ((n >= 1 && is_high_byte_reg(a)) || (n >= 2 && is_high_byte_reg(b))))
        return false;

    // The order is fixed by the architecture: 0x66 goes before REX, and REX must stand directly
    // before the opcode, whose first byte is 0x0F in the two-byte forms.
    if (size1 == s_word || (f->flags & f_prefix66))
        plan.prefix[plan.prefix_length++] = 0x66;
    if (rex)
        plan.prefix[plan.prefix_length++] = uint8_t(0x40 | rex);
    uint32_t opcode = f->opcode;
    if (f->flags & f_two_byte) {
        plan.prefix[plan.prefix_length++] = uint8_t(opcode);
        opcode = f->opcode2;
    }
    if (choice.swapped)
        opcode |= f->direction_bits;
    if (choice.mismatch && size2 == s_byte)
        opcode |= f->mismatch_bits;
    if (size1 == s_word || size1 == s_dword || size1 == s_qword)
        opcode |= f->width_bits;
    if (f->flags & f_reg_in_op)
        opcode |= op_reg & 7;
    plan.opcode = uint8_t(opcode);

    const ir_operand& last = n == 2 ? b : a;
    if (f->flags & f_modrm) {
        plan.has_modrm = true;
        uint8_t reg_bits = (f->flags & f_clear_reg) ? 0 : uint8_t((reg_field & 7) << 3);
        // For a memory operand the mod and r/m bits stay 0 here; x86_assemble ORs them in for each
        // op, since they depend on the displacement.
        plan.modrm = uint8_t(reg_bits | f->modrm | (rm_is_reg ? (rm_reg & 7) : 0));
        if (n == 2 && kind_of(b.desc) == k_imm && !(f->flags & f_by_one))
            plan.immediate_length = uint8_t(immediate_length(*f, choice.mismatch, size1, size2));
    } else if (n >= 1 && kind_of(last.desc) == k_code) {
        plan.branch = true;
    } else if (n >= 1 && kind_of(last.desc) == k_imm && !(f->flags & f_by_one)) {
        plan.immediate_length = uint8_t(immediate_length(*f, choice.mismatch, size1, size2));
    }
    return true;
}

// The assembler runs on the emulation thread only.
encoding_plan plan_cache[512];

} // namespace

const char* ir_op_name(uint32_t code)
{
    const mnemonic* m = find_mnemonic(code);
    return m ? m->name : "?";
}

bool ir_op_known(uint32_t code) { return find_mnemonic(code) != nullptr; }

// The nodes for branches that await their target. The pool is created with 256 nodes on the first
// call, grows by 256 when empty and is freed when static objects are destroyed, so no relocation
// list may be used after that.
node_pool& relocation_pool()
{
    struct owner {
        node_pool pool;
        owner() { node_pool_init(pool, sizeof(relocation), 256, 256); }
        ~owner() { node_pool_free_all(pool); }
    };
    static owner o;
    return o.pool;
}

// Writes the distance from the end of the four-byte field to the target, as the processor counts
// it: with the field ending at 0x1004, a target of 0x1000 stores -4. When the distance does not
// fit in 32 signed bits it returns false and leaves the field as it was. The copy goes through
// memcpy because the field can lie at any alignment.
bool patch_relocation(const relocation& r, const uint8_t* target)
{
    int64_t d = target - r.behind;
    if (d != int32_t(d))
        return false;
    int32_t d32 = int32_t(d);
    std::memcpy(r.field, &d32, 4);
    return true;
}

// Computes ModRM's mod and r/m bits, the SIB byte and the displacement's length; the caller writes
// the displacement itself. It returns false for an operand without a base, for a displacement
// beyond 32 bits, and for a base that the requested mode cannot express.
bool encode_memory_operand(const ir_operand& m, memory_encoding& out)
{
    uint32_t mode = m.desc & 3;
    uint32_t base = (m.desc >> mem_base_shift) & 7;
    uint32_t index = (m.desc >> mem_index_shift) & 7;
    uint32_t scale = (m.desc >> mem_scale_shift) & 3;
    int64_t disp = m.value;
    out = {};
    if (disp != int32_t(disp))
        return false;
    // A displacement of 127 takes one byte, 128 takes four.
    bool disp8 = disp >= -128 && disp <= 127;
    switch (mode) {
    case 1:
        // With mod 00, r/m 4 announces a SIB byte and r/m 5 means RIP-relative, so neither
        // register can be a plain [base].
        if (base == esp || base == ebp)
            return false;
        out.modrm = uint8_t(base);
        return true;
    case 2:
        out.modrm = uint8_t((disp8 ? 0x40 : 0x80) | base);
        out.disp_length = disp8 ? 1 : 4;
        // As r/m 4 stands for a SIB byte, esp as a base needs one: 0x24 says no index, base esp.
        if (base == esp) {
            out.has_sib = true;
            out.sib = 0x24;
        }
        return true;
    case 3:
        if (index == no_index) {
            // No index: the plain [base + disp] form.
            ir_operand plain{(m.desc & ~3u) | 2, disp};
            return encode_memory_operand(plain, out);
        }
        // Under mod 00 a SIB base of 5 means a bare disp32 instead of ebp. A zero displacement on
        // ebp is therefore written out as one byte: [ebp + eax] becomes ModRM 0x44, SIB 0x05,
        // displacement 00.
        if (disp == 0 && base != ebp) {
            out.modrm = 0x04;
        } else {
            out.modrm = disp8 ? 0x44 : 0x84;
            out.disp_length = disp8 ? 1 : 4;
        }
        out.has_sib = true;
        // The scale is an exponent: 2 multiplies the index by 4. With index ecx and base edx that
        // gives 0x80 | 0x08 | 0x02 = 0x8A.
        out.sib = uint8_t(scale << 6 | index << 3 | base);
        return true;
    default:
        // [disp32] would be RIP-relative on x86-64.
        return false;
    }
}

// Writes one op at out and returns the position behind it, or null when the op is unknown, has no
// matching form or holds a value that does not fit; e.relocations is unchanged then. Branch
// distances are computed from out itself, so the code must be assembled at the address where it
// will run.
uint8_t* x86_assemble(emitter& e, uint8_t* out, const ir_op& op)
{
    uint32_t n = arity_of(op.code);
    const ir_operand& a = op.a;
    const ir_operand& b = op.b;
    bool one = n == 2 && b.value == 1;
    // The shift keeps the top 9 bits, an index from 0 to 511. Each hash has a single slot: ops
    // that collide overwrite each other's plans, and the full key comparison below keeps one from
    // using the other's.
    uint32_t hash = (a.desc * 0x9E3779B1u ^ b.desc * 0x85EBCA77u ^ op.code * 0xC2B2AE3Du ^ uint32_t(one)) >> 23;
    encoding_plan& plan = plan_cache[hash];
    if (!(plan.valid && plan.code == op.code && plan.desc1 == a.desc && plan.desc2 == b.desc && plan.one == one)) {
        const mnemonic* m = find_mnemonic(op.code);
        if (!m)
            return nullptr;
        plan = encoding_plan{};
        // A failure is stored as well, so the same impossible op is refused next time without a
        // new search.
        plan.encodable = make_plan(m->forms, op, plan);
        plan.code = op.code;
        plan.desc1 = a.desc;
        plan.desc2 = b.desc;
        plan.one = one;
        plan.valid = true;
    }
    if (!plan.encodable)
        return nullptr;

    // Encoded for each op, not cached: two ops with equal descriptors can differ in displacement
    // length, and with it in the mod bits.
    memory_encoding me{};
    const ir_operand* mem = plan.memory_operand < 0 ? nullptr : plan.memory_operand ? &b : &a;
    if (mem && !encode_memory_operand(*mem, me))
        return nullptr;
    uint32_t cc = plan.cc_in_opcode ? uint32_t(a.value) & 15 : 0;

    writer w{out};
    for (uint32_t i = 0; i < plan.prefix_length; i++)
        w.byte(plan.prefix[i]);
    if (plan.has_modrm) {
        w.byte(plan.opcode | cc);
        // The two halves do not overlap: the plan brings the reg field, the memory encoding mod
        // and r/m. Subtracting a byte immediate 5 from the dword at [ebp + 16] gives 0x28 | 0x45 =
        // 0x6D, so the code is 83 6D 10 05.
        w.byte(plan.modrm | me.modrm);
        if (me.has_sib)
            w.byte(me.sib);
        if (mem)
            w.bytes(mem->value, me.disp_length);
        if (plan.immediate_length)
            w.bytes(b.value, plan.immediate_length);
        return w.p;
    }
    const ir_operand& last = n == 2 ? b : a;
    if (plan.branch) {
        const x86_form* f = plan.form;
        uint32_t opcode = plan.opcode;
        bool patch = last.desc & needs_patch;
        uint32_t branch_cc = n == 2 ? uint32_t(a.value) & 15 : 0;
        // Distance from the end of a two-byte short branch. A target still to be patched gets a
        // value outside the short range, which forces the near form and so reserves a four-byte
        // field.
        int64_t t = patch ? 0x12345678 : last.value - int64_t(reinterpret_cast<uintptr_t>(w.p + 2));
        if ((f->flags & f_short) && t >= -128 && t <= 126) {
            w.byte(opcode | branch_cc);
            w.byte(uint32_t(t));
            return w.p;
        }
        // A near jcc is six bytes long, four more than the short branch; jmp and call are five,
        // hence the one added back below. For a target 0x100 bytes past the start, t goes from
        // 0xFE to 0xFA for jcc and 0xFB for jmp.
        t -= 4;
        if (f->flags & f_short) {
            // The planned opcode belongs to the short form, so it is reloaded from the near one.
            f++;
            opcode = f->opcode;
        }
        if (!(f->flags & f_near_jcc))
            t += 1;
        if (!patch && t != int32_t(t))
            return nullptr; // beyond rel32: host code outside the arena
        w.byte(opcode);
        if (f->flags & f_near_jcc)
            w.byte(branch_cc | f->modrm);
        if (patch) {
            // At this point w.p is the start of the displacement field and w.p + 4 the address
            // behind it, from which the distance counts. The operand's value is kept to identify
            // the target, and the new node goes to the front of the list.
            auto* r = static_cast<relocation*>(node_pool_alloc(relocation_pool()));
            *r = {w.p + 4, uint32_t(last.value), w.p, e.relocations};
            e.relocations = r;
        }
        w.bytes(t, 4);
        return w.p;
    }
    w.byte(plan.opcode);
    if (plan.immediate_length)
        w.bytes(last.value, plan.immediate_length);
    return w.p;
}
