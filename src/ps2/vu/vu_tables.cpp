/*
 * Decodes, runs and prints PS2 vector unit instruction words from two hand-written lists of rows,
 * one for lower words and one for upper words. On first use the lists are expanded into indexed
 * arrays. Decoding takes a bit field of the word as an index and follows links to further rows
 * until it meets an instruction or an empty entry. Execution calls the handler found there,
 * disassembly expands the same entry's text template, and branch analysis reads its flags, so one
 * line in a list settles all three. A register name table stands apart at the end.
 */
#include "ps2/vu/vu_tables.h"

#include "ps2/vu/vu.h"
#include "ps2/vu/vu_handlers.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// One instruction or link as written in the lists below. build copies it to slot index of its row,
// so index must not exceed the row's mask.
struct entry_spec {
    uint32_t index;
    opcode_handler handler; // null for a link
    const char* text;       // mnemonic template, or "!x" for row x - 'a'
    // vu_branch_flag bits, read by vu_branch_target; an entry that leaves them out counts as no
    // branch.
    uint32_t flags = 0;
};

// A word's index in a row is (word >> shift) & mask. The row's position in the list is its link
// letter, the first being a, so inserting a row renames every row after it and their links must
// follow.
struct row_spec {
    uint32_t shift;
    uint32_t mask;
    std::initializer_list<entry_spec> entries;
};

using namespace vu_op;
constexpr uint32_t rel = vu_branch_flag::relative;

// Row a goes by the top seven bits. Word 0x80000030 gives index 0x40, a link to b; there bits 2-5
// give 12, a link to c; there bits 0-1 give 0, which is iadd. Indices not listed stay empty and
// decode as illegal.
const row_spec lower_rows[] = {
    {25, 0x7F, {
        {0x00, lq, "lq.%d %vft%d,%I11s(%vis)"}, {0x01, sq, "sq.%d %vfs%d,%I11s(%vit)"},
        {0x04, ilw, "ilw.%d %vit,%I11s(%vis)%d"}, {0x05, isw, "isw.%d %vit,%I11s(%vis)%d"},
        {0x08, iaddiu, "iaddiu %vit,%vis,%I15u"}, {0x09, isubiu, "isubiu %vit,%vis,%I15u"},
        {0x10, fceq, "fceq vi01,%I24u"}, {0x11, fcset, "fcset %I24u"}, {0x12, fcand, "fcand vi01,%I24u"},
        {0x13, fcor, "fcor vi01,%I24u"}, {0x14, fseq, "fseq %vit,%I11u"}, {0x15, fsset, "fsset %I11u"},
        {0x16, fsand, "fsand %vit,%I11u"}, {0x17, fsor, "fsor %vit,%I11u"}, {0x18, fmeq, "fmeq %vit,%vis"},
        {0x1A, fmand, "fmand %vit,%vis"}, {0x1B, fmor, "fmor %vit,%vis"}, {0x1C, fcget, "fcget %vit"},
        {0x20, b, "b %o", rel}, {0x21, bal, "bal %vit,%o", rel}, {0x24, jr, "jr %vis", vu_branch_flag::register_jump},
        {0x25, jalr, "jalr %vit,%vis", vu_branch_flag::register_jump | vu_branch_flag::call},
        {0x28, ibeq, "ibeq %vit,%vis,%o", rel}, {0x29, ibne, "ibne %vit,%vis,%o", rel},
        {0x2C, ibltz, "ibltz %vis,%o", rel}, {0x2D, ibgtz, "ibgtz %vis,%o", rel},
        {0x2E, iblez, "iblez %vis,%o", rel}, {0x2F, ibgez, "ibgez %vis,%o", rel},
        {0x40, nullptr, "!b"}}},
    {2, 0xF, {{12, nullptr, "!c"}, {13, nullptr, "!d"}, {15, nullptr, "!e"}}},
    {0, 3, {{0, iadd, "iadd %vid,%vis,%vit"}, {1, isub, "isub %vid,%vis,%vit"}, {2, iaddi, "iadd %vit,%vis,%I5s"}}},
    {0, 3, {{0, iand, "iand %vid,%vis,%vit"}, {1, ior, "ior %vid,%vis,%vit"}}},
    {6, 0x1F, {
        {12, nullptr, "!f"}, {13, nullptr, "!g"}, {14, nullptr, "!h"}, {15, nullptr, "!i"}, {16, nullptr, "!j"},
        {25, mfp, "mfp.%d %vft%d,p"}, {26, nullptr, "!k"}, {27, xgkick, "xgkick %vis"}, {28, nullptr, "!l"},
        {29, nullptr, "!m"}, {30, nullptr, "!n"}, {31, nullptr, "!o"}}},
    {0, 3, {{0, move, "move.%d %vft%d,%vfs%d"}, {1, mr32, "mr32.%d %vft%d,%vfs%d"}}},
    {0, 3, {{0, lqi, "lqi.%d %vft%d,(%vis++)"}, {1, sqi, "sqi.%d %vfs%d,(%vit++)"},
            {2, lqd, "lqd.%d %vft%d,(--%vis)"}, {3, sqd, "sqd.%d %vfs%d,(--%vit)"}}},
    {0, 3, {{0, div, "div q,%vfs%Fs,%vft%Ft"}, {1, sqrt, "sqrt q,%vft%Ft"}, {2, rsqrt, "rsqrt q,%vfs%Fs,%vft%Ft"},
            {3, waitq, "waitq"}}},
    {0, 3, {{0, mtir, "mtir %vit,%vfs%Fs"}, {1, mfir, "mfir.%d %vft%d,%vis"}, {2, ilwr, "ilwr.%d %vit,(%vis)%d"},
            {3, iswr, "iswr.%d %vit,(%vis)%d"}}},
    {0, 3, {{0, rnext, "rnext.%d %vft%d,r"}, {1, rget, "rget.%d %vft%d,r"}, {2, rinit, "rinit r,%vfs%Fs"},
            {3, rxor, "rxor r,%vfs%Fs"}}},
    {0, 3, {{0, xtop, "xtop %vit"}, {1, xitop, "xitop %vit"}}},
    {0, 3, {{0, esadd, "esadd p,%vfs"}, {1, ersadd, "ersadd p,%vfs"}, {2, eleng, "eleng p,%vfs"},
            {3, erleng, "erleng p,%vfs"}}},
    {0, 3, {{0, eatanxy, "eatanxy p,%vfs"}, {1, eatanxz, "eatanxz p,%vfs"}, {2, esum, "esum p,%vfs"}}},
    {0, 3, {{0, esqrt, "esqrt p,%vfs%Fs"}, {1, ersqrt, "ersqrt p,%vfs%Fs"}, {2, ercpr, "ercpr p,%vfs%Fs"},
            {3, waitp, "waitp"}}},
    {0, 3, {{0, esin, "esin p,%vfs%Fs"}, {1, eatan, "eatan p,%vfs%Fs"}, {2, eexp, "eexp p,%vfs%Fs"}}},
};

// Row a goes by bits 2-5 and leaves bits 0-1 to the entry. A broadcast form uses them as the
// component: low bits 000010 give index 0, addbc, with component 2, printed addz. Elsewhere they
// pick the slot in a linked row: 0x2A gives index 10, link e, then slot 2, mul.
const row_spec upper_rows[] = {
    {2, 0xF, {
        {0, addbc, "add%b.%d %vfd%d,%vfs%d,%vft%b"}, {1, subbc, "sub%b.%d %vfd%d,%vfs%d,%vft%b"},
        {2, maddbc, "madd%b.%d %vfd%d,%vfs%d,%vft%b"}, {3, msubbc, "msub%b.%d %vfd%d,%vfs%d,%vft%b"},
        {4, maxbc, "max%b.%d %vfd%d,%vfs%d,%vft%b"}, {5, minibc, "mini%b.%d %vfd%d,%vfs%d,%vft%b"},
        {6, mulbc, "mul%b.%d %vfd%d,%vfs%d,%vft%b"}, {7, nullptr, "!b"}, {8, nullptr, "!c"}, {9, nullptr, "!d"},
        {10, nullptr, "!e"}, {11, nullptr, "!f"}, {14, nullptr, "!g"}, {15, nullptr, "!h"}}},
    {0, 3, {{0, mulq, "mulq.%d %vfd%d,%vfs%d,q"}, {1, maxi, "maxi.%d %vfd%d,%vfs%d,i"},
            {2, muli, "muli.%d %vfd%d,%vfs%d,i"}, {3, minii, "mini.%d %vfd%d,%vfs%d,i"}}},
    {0, 3, {{0, addq, "addq.%d %vfd%d,%vfs%d,q"}, {1, maddq, "maddq.%d %vfd%d,%vfs%d,q"},
            {2, addi, "addi.%d %vfd%d,%vfs%d,i"}, {3, maddi, "maddi.%d %vfd%d,%vfs%d,i"}}},
    {0, 3, {{0, subq, "subq.%d %vfd%d,%vfs%d,q"}, {1, msubq, "msubq.%d %vfd%d,%vfs%d,q"},
            {2, subi, "subi.%d %vfd%d,%vfs%d,i"}, {3, msubi, "msubi.%d %vfd%d,%vfs%d,i"}}},
    {0, 3, {{0, add, "add.%d %vfd%d,%vfs%d,%vft%d"}, {1, madd, "madd.%d %vfd%d,%vfs%d,%vft%d"},
            {2, mul, "mul.%d %vfd%d,%vfs%d,%vft%d"}, {3, max, "max.%d %vfd%d,%vfs%d,%vft%d"}}},
    {0, 3, {{0, sub, "sub.%d %vfd%d,%vfs%d,%vft%d"}, {1, msub, "msub.%d %vfd%d,%vfs%d,%vft%d"},
            {2, opmsub, "opmsub.xyz %vfdxyz,%vfsxyz,%vftxyz"}, {3, mini, "mini.%d %vfd%d,%vfs%d,%vft%d"}}},
    {0, 3, {{0, callms, "callms %O"}, {1, callmsr, "callmsr vi27"}}},
    {6, 0x1F, {
        {0, addabc, "adda%b.%d acc%d,%vfs%d,%vft%b"}, {1, subabc, "suba%b.%d acc%d,%vfs%d,%vft%b"},
        {2, maddabc, "madda%b.%d acc%d,%vfs%d,%vft%b"}, {3, msubabc, "msuba%b.%d acc%d,%vfs%d,%vft%b"},
        {4, nullptr, "!i"}, {5, nullptr, "!j"}, {6, mulabc, "mula%b.%d acc%d,%vfs%d,%vft%b"}, {7, nullptr, "!k"},
        {8, nullptr, "!l"}, {9, nullptr, "!m"}, {10, nullptr, "!n"}, {11, nullptr, "!o"}}},
    {0, 3, {{0, itof0, "itof0.%d %vft%d,%vfs%d"}, {1, itof4, "itof4.%d %vft%d,%vfs%d"},
            {2, itof12, "itof12.%d %vft%d,%vfs%d"}, {3, itof15, "itof15.%d %vft%d,%vfs%d"}}},
    {0, 3, {{0, ftoi0, "ftoi0.%d %vft%d,%vfs%d"}, {1, ftoi4, "ftoi4.%d %vft%d,%vfs%d"},
            {2, ftoi12, "ftoi12.%d %vft%d,%vfs%d"}, {3, ftoi15, "ftoi15.%d %vft%d,%vfs%d"}}},
    {0, 3, {{0, mulaq, "mulaq.%d acc%d,%vfs%d,q"}, {1, abs, "abs.%d %vft%d,%vfs%d"},
            {2, mulai, "mulai.%d acc%d,%vfs%d,i"}, {3, clip, "clipw.xyz %vfsxyz,%vftw"}}},
    {0, 3, {{0, addaq, "addaq.%d acc%d,%vfs%d,q"}, {1, maddaq, "maddaq.%d acc%d,%vfs%d,q"},
            {2, addai, "addai.%d acc%d,%vfs%d,i"}, {3, maddai, "maddai.%d acc%d,%vfs%d,i"}}},
    {0, 3, {{0, subaq, "subaq.%d acc%d,%vfs%d,q"}, {1, msubaq, "msubaq.%d acc%d,%vfs%d,q"},
            {2, subai, "subai.%d acc%d,%vfs%d,i"}, {3, msubai, "msubai.%d acc%d,%vfs%d,i"}}},
    {0, 3, {{0, adda, "adda.%d acc%d,%vfs%d,%vft%d"}, {1, madda, "madda.%d acc%d,%vfs%d,%vft%d"},
            {2, mula, "mula.%d acc%d,%vfs%d,%vft%d"}}},
    {0, 3, {{0, suba, "suba.%d acc%d,%vfs%d,%vft%d"}, {1, msuba, "msuba.%d acc%d,%vfs%d,%vft%d"},
            {2, opmula, "opmula.xyz accxyz,%vfsxyz,%vftxyz"}, {3, nop, "nop"}}},
};

constexpr int row_count = 15;
// Both lists must have the same length because build takes an array of exactly row_count rows.
static_assert(std::size(lower_rows) == row_count && std::size(upper_rows) == row_count);

// Storage for one expanded list. rows points into entries of the same object, so a copy would
// still refer to the original's entries; the two instances are statics that stay in place.
struct built_array {
    // 128 slots fit the widest mask, 0x7F; rows with smaller masks leave the rest unused. Slots
    // that build does not fill keep a null handler and null template, which is what ends a decode
    // as illegal.
    opcode_entry entries[row_count][128] = {};
    opcode_table rows[row_count + 1] = {};
};

// Expands a list into slots that can be indexed directly. If two entries of a row had the same
// index, the later one would win.
void build(built_array& out, const row_spec (&rows)[row_count])
{
    for (int i = 0; i < row_count; i++) {
        for (const entry_spec& e : rows[i].entries) {
            opcode_entry& o = out.entries[i][e.index];
            o.handler = e.handler;
            o.template_text = e.text;
            o.flags = e.flags;
        }
        out.rows[i] = {-1, out.entries[i], rows[i].shift, rows[i].mask};
    }
    // The closing row of kind 0 marks the end for code that walks the rows; vu_decode does not
    // look at the kind and relies on the links being right.
    out.rows[row_count] = {0, nullptr, 0, 0};
}

// Indexed by a two-bit component number, 0 for x up to 3 for w. The dest mask runs the other way,
// so put_dest has its own letters.
const char component_letter[] = "xyzw";

// Returns the position of the terminator, so that the next piece of text can be written straight
// over it.
char* put(char* out, const char* text) { return out + std::sprintf(out, "%s", text); }

// The dest letters, w first as the unit's own tools print them.
char* put_dest(char* out, uint32_t word)
{
    // Index 0 belongs to bit 21 of the word and index 3 to bit 24. A dest field of binary 1110
    // therefore prints zyx.
    static const char letters[] = {'w', 'z', 'y', 'x'};
    for (int bit = 0; bit < 4; bit++)
        if (word & (1u << (21 + bit)))
            *out++ = letters[bit];
    *out = 0;
    return out;
}

} // namespace

const vu_opcode_tables& vu_tables()
{
    static built_array lower;
    static built_array upper;
    // The initialiser runs once, on the first call, and fills both arrays before any caller gets
    // the pointers. The arrays are static too, so the pointers hold until the program ends.
    static const vu_opcode_tables tables = [] {
        build(lower, lower_rows);
        build(upper, upper_rows);
        return vu_opcode_tables{lower.rows, upper.rows};
    }();
    return tables;
}

const opcode_entry& vu_decode(int row, uint32_t word, const opcode_table* array)
{
    const opcode_entry* e = &array[row].entries[(word >> array[row].shift) & array[row].mask];
    // A link is an entry without a handler whose template starts with '!'. An empty entry stops
    // the walk through its null template. In both lists links lead only to later rows, so the walk
    // must end; a link back to an earlier row could loop forever.
    while (!e->handler && e->template_text && e->template_text[0] == '!') {
        const opcode_table& t = array[e->template_text[1] - 'a'];
        e = &t.entries[(word >> t.shift) & t.mask];
    }
    return *e;
}

void vu_execute_word(vu& unit, uint32_t word, const opcode_table* array)
{
    const opcode_entry& e = vu_decode(0, word, array);
    // A non-null delayed_handler takes precedence over handler; build leaves that field alone.
    opcode_handler h = e.delayed_handler ? e.delayed_handler : e.handler;
    if (h) {
        h(&unit, word);
        // Handlers such as those in vu_upper.cpp write whichever register the word names, register
        // 0 included, so this has to follow every handler before another word reads the registers.
        vu_restore_constants(unit.regs);
    } else {
        // An illegal word is reported with the pc and changes no register.
        std::printf("vu illegal @ %08x\n", unit.regs.pc);
    }
}

// Copies plain characters and replaces each % code with a field of the word. Nothing checks that
// the instruction has such a field, so a template must match its encoding, and out must have room
// for the whole expansion.
char* vu_format(char* out, const char* text, uint32_t word, uint32_t address)
{
    *out = 0;
    // The loop has no step of its own: each branch moves p past what it used, since codes differ
    // in length.
    for (const char* p = text; *p;) {
        if (*p != '%') {
            *out++ = *p++;
            continue;
        }
        p++;
        // A lone % at the end of the template prints nothing.
        if (!*p)
            break;
        char code = *p++;
        switch (code) {
        case 'b': *out++ = component_letter[word & 3]; break;
        case 'd': out = put_dest(out, word); break;
        case 'v': {
            char file = *p ? *p++ : 0;
            char which = *p ? *p++ : 0;
            // Register numbers are five bits wide: s at bit 11, t at bit 16, and d, or any other
            // letter, at bit 6. The file letter is printed as given, so %vft with 5 in the t field
            // becomes vf5.
            uint32_t shift = which == 's' ? 11 : which == 't' ? 16 : 6;
            out += std::sprintf(out, "v%c%u", file, (word >> shift) & 31);
            break;
        }
        case 'F': {
            // Scalar operands name one component: s takes bits 21-22, t takes bits 23-24.
            char which = *p ? *p++ : 0;
            *out++ = component_letter[(word >> (which == 's' ? 21 : 23)) & 3];
            break;
        }
        case 'I': {
            // Width and sign are spelled out after the I. An unknown suffix prints the I, and its
            // characters then follow as plain text.
            if (!std::strncmp(p, "5s", 2)) {
                // Shifting left first puts the field's top bit in bit 31, so the arithmetic right
                // shift extends the sign: bits 6-10 all set print -1.
                out += std::sprintf(out, "%d", int32_t(word << 21) >> 27);
                p += 2;
            } else if (!std::strncmp(p, "11s", 3)) {
                out += std::sprintf(out, "%d", int32_t(word << 21) >> 21);
                p += 3;
            } else if (!std::strncmp(p, "11u", 3)) {
                out += std::sprintf(out, "%d", word & 0x7FF);
                p += 3;
            } else if (!std::strncmp(p, "15u", 3)) {
                // The immediate is split: bits 21-24 become its bits 11-14, above the low eleven.
                // A 1 in the upper part and 5 in the lower print 0805.
                out += std::sprintf(out, "%04x", ((word >> 10) & 0x7800) | (word & 0x7FF));
                p += 3;
            } else if (!std::strncmp(p, "24u", 3)) {
                out += std::sprintf(out, "%08x", word & 0xFFFFFF);
                p += 3;
            } else {
                *out++ = 'I';
            }
            break;
        }
        case 'O': out += std::sprintf(out, "%08x", (word >> 3) & 0x7FFF8); break;
        // The signed 11-bit offset counts 8-byte pairs from the pair after the branch. At address
        // 0x100 an offset of -1 gives 0x100 + 8 - 8, the branch itself.
        case 'o': out += std::sprintf(out, "%08x", address + 8 + uint32_t((int32_t(word << 21) >> 21) * 8)); break;
        // An unknown code prints its own letter without the %, so %% gives a single %.
        default: *out++ = code; break;
        }
        *out = 0;
    }
    *out = 0;
    return out;
}

void vu_disassemble(char* out, uint32_t address, uint64_t pair)
{
    uint32_t lower = uint32_t(pair);
    uint32_t upper = uint32_t(pair >> 32);
    const vu_opcode_tables& t = vu_tables();
    static const char bit_letters[] = "EMDT";
    bool any = false;
    // Walks bits 30 down to 27 of the upper word, one letter each; the space is added only if some
    // letter was printed.
    for (int i = 0; i < 4; i++) {
        if (upper & (0x40000000u >> i)) {
            *out++ = bit_letters[i];
            any = true;
        }
    }
    if (any)
        *out++ = ' ';
    *out = 0;
    // With bit 31 of the upper word set, the lower word is a float constant for the i register and
    // must not be decoded as an instruction.
    if (upper & 0x80000000u) {
        out += std::sprintf(out, "i=%f", double(std::bit_cast<float>(lower)));
    } else {
        const opcode_entry& e = vu_decode(0, lower, t.lower);
        out = e.template_text ? vu_format(out, e.template_text, lower, address) : put(out, "illegal");
    }
    out = put(out, "; ");
    // The upper rows index by bits 0-10 only, so the flag bits at the top of the word need no
    // masking first.
    const opcode_entry& e = vu_decode(0, upper, t.upper);
    if (e.template_text)
        vu_format(out, e.template_text, upper, address + 4);
    else
        put(out, "illegal");
}

void vu_disassemble_macro(char* out, uint32_t word)
{
    const vu_opcode_tables& t = vu_tables();
    // The top bits of a macro word hold the COP2 opcode, so lower row a is of no use here and
    // decoding starts at row b. Index 15 occurs in both lists, but the linked lower row fills
    // slots from 12 up and the upper one 0 to 11, so an empty lower result can go on to the upper
    // list without a clash.
    const opcode_entry* e = &vu_decode(1, word, t.lower);
    if (!e->template_text)
        e = &vu_decode(0, word, t.upper);
    if (e->template_text)
        vu_format(out, e->template_text, word, 0);
    else
        put(out, "illegal");
}

// Leaves target untouched when it returns 0. Relative targets use the same sum as the %o code of
// vu_format, so the two must change together.
int vu_branch_target(const vu& unit, uint32_t word, uint32_t address, uint32_t* target)
{
    // Bit 2 of the address marks the upper word of a pair, and no upper entry carries branch
    // flags.
    if (address & 4)
        return 0;
    const opcode_entry& e = vu_decode(0, word, vu_tables().lower);
    if (e.flags & vu_branch_flag::relative)
        *target = address + 8 + uint32_t((int32_t(word << 21) >> 21) * 8);
    else if (e.flags & vu_branch_flag::register_jump)
        *target = unit.regs.ctrl[(word >> 11) & 15] & 0xFFFF;
    else
        return 0;
    return (e.flags & vu_branch_flag::call) ? 1 : 2;
}

// #n turns the argument into text, so VF(3) ends in the name "vf3".
#define VF(n) {0xC0000004, "vf" #n}
#define VI(n) {0, "vi" #n}
// The position is the register number: vf0-vf31 at 0-31, acc at 32, p at 33, then the control
// registers from 34, with pc last at 66. The reserved names hold places, so that i, control
// register 21, lands at 55. Removing a line would shift all later names, and the compiler would
// just zero the tail.
const vu_register_info vu_register_table[67] = {
    VF(0), VF(1), VF(2), VF(3), VF(4), VF(5), VF(6), VF(7), VF(8), VF(9), VF(10), VF(11), VF(12), VF(13), VF(14),
    VF(15), VF(16), VF(17), VF(18), VF(19), VF(20), VF(21), VF(22), VF(23), VF(24), VF(25), VF(26), VF(27), VF(28),
    VF(29), VF(30), VF(31), {0xC0000004, "acc"}, {0x40000000, "p"},
    VI(0), VI(1), VI(2), VI(3), VI(4), VI(5), VI(6), VI(7), VI(8), VI(9), VI(10), VI(11), VI(12), VI(13), VI(14),
    VI(15), {0, "sf"}, {0, "macf"}, {0, "cf"}, {0, "_reserved0"}, {0, "r"}, {0x40000000, "i"}, {0x40000000, "q"},
    {0, "_reserved1"}, {0, "_reserved2"}, {0, "_reserved3"}, {0, "tpc"}, {0, "cmsar0"}, {0, "fbrst"},
    {0, "vpustat"}, {0, "_reserved4"}, {0, "cmsar1"}, {0, "pc"},
};
#undef VF
#undef VI
