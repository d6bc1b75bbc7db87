// The R5900's disassembly of words binutils assembled, the directives' edge
// cases, and the debugger's 361 registers.
#include "ps2/ee_test_machine.h"
#include "ps2/vu/vu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Formats one word the way the opcode table describes it. A table row without a template prints as
// the plain text "illegal", which holds no directives. The address is passed on because branch and
// jump operands print as absolute targets. Returning std::string copies the text, so the result
// doesn't depend on the buffer that r5900_disassemble filled.
std::string text_of(const r5900& c, uint32_t address, uint32_t word)
{
    const opcode_entry* e = opcode_lookup(word, r5900_opcode_tables);
    return r5900_disassemble(e->template_text ? e->template_text : "illegal", word, c, address);
}

// tests/ps2/r5900_words.S, line for line, each word at 4 x its index.
const char* const expected_lines[] = {
    "addiu r2,r0,0x0005",  "addiu r2,r3,0xffff",   "daddiu r4,r5,0x0010", "addi r2,r3,-0x0002",
    "slti r2,r3,0x0007",   "sltiu r2,r3,0xffff",   "andi r2,r3,0x8001",   "lui r2,0x8000",
    "lw r3,-0x0004(r29)",  "ld r4,0x0008(r5)",     "sq r6,0x0020(r7)",    "lq r6,-0x0010(r7)",
    "addu r2,r3,r4",       "daddu r2,r3,r4",       "dsubu r2,r3,r4",      "movn r2,r3,r4",
    "sll r2,r3,0x04",      "dsra32 r2,r3,0x1f",    "sllv r2,r3,r4",       "dsrav r2,r3,r4",
    "mult r2,r3,r4",       "multu r2,r3,r4",       "div r3,r4",           "mfhi r2",
    "mtlo r3",             "jr r31",               "sll r0,r0,0x00",      "jalr r4,r31",
    "sll r0,r0,0x00",      "beq r2,r3,0x00000000", "sll r0,r0,0x00",      "bgezal r4,0x00000000",
    "sll r0,r0,0x00",      "j 0x00000000",         "sll r0,r0,0x00",      "syscall 0x00000000",
    "break 0x00001c00",    "sync",                 "teq r2,r3",           "tgeiu r2,0x0010",
    "mfc0 r2,r12",         "mtc0 r2,r9",           "tlbwi",               "eret",
    "ei",                  "di",                   "mfsa r2",             "mtsa r3",
    "mtsab r4,0x0005",     "mtsah r4,0x0001",      "madd r2,r3,r4",       "maddu1 r2,r3,r4",
    "mult1 r2,r3,r4",      "div1 r3,r4",           "mfhi1 r2",            "mtlo1 r3",
    "paddw r2,r3,r4",      "psubb r2,r3,r4",       "pcgtb r2,r3,r4",      "paddsb r2,r3,r4",
    "pextlw r2,r3,r4",     "ppac5 r2,r0,r4",       "pabsw r2,r0,r4",      "padsbh r2,r3,r4",
    "qfsrv r2,r3,r4",      "pmaddw r2,r3,r4",      "psllvw r2,r4,r3",     "pmfhi r2",
    "pmultw r2,r3,r4",     "pdivw r0,r3,r4",       "pcpyld r2,r3,r4",     "phmsbh r2,r3,r4",
    "pexeh r2,r4",         "prot3w r2,r4",         "pmulth r2,r3,r4",     "psravw r2,r4,r3",
    "pmthi r3",            "pmtlo r3",             "pinteh r2,r3,r4",     "pnor r2,r3,r4",
    "pcpyh r2,r4",         "pexcw r2,r4",          "pmfhl.lw r2",         "pmfhl.sh r2",
    "pmthl.lw",            "plzcw r2,r3",          "psllh r2,r4,0x03",    "psraw r2,r4,0x1f",
    "add.s f3,f1,f2",      "div.s f3,f1,f2",       "sqrt.s f3,f1",        "abs.s f3,f1",
    "neg.s f3,f1",         "rsqrt f3,f1,f2",       "adda f1,f2",          "madda f1,f2",
    "madd.s f3,f1,f2",     "msub f3,f1,f2",        "max f3,f1,f2",        "min f3,f1,f2",
    "cvt.w.s f3,f1",       "cvt.s.w f3,f1",        "c.f.s f1,f2",         "c.lt.s f1,f2",
    "c.le.s f1,f2",        "bc1t 0x00000000",      "sll r0,r0,0x00",      "bc1fl 0x00000000",
    "sll r0,r0,0x00",      "mfc1 r2,r3",           "mtc1 r2,r3",          "cfc1 r2,r31",
    "ctc1 r2,r31",         "lwc1 f4,0x0008(r29)",  "swc1 f31,-0x0008(r29)", "lqc2 r1,0x0010(r4)",
    "sqc2 r31,-0x0010(r4)", "qmfc2 r3,vf5",        "qmfc2.I r3,vf5",      "qmtc2 r3,vf6",
    "cfc2 r3,vi4",         "ctc2.I r3,vi27",       "bc2f 0x00000000",     "sll r0,r0,0x00",
    "vadd.zyx vf1zyx,vf2zyx,vf3zyx", "vcallms 00000080", "viadd vi1,vi2,-3", "vnop",
};

// Reads the file named by the R5900_WORDS macro and gives its contents as 32-bit words. The memcpy
// keeps the host's byte order, so the file has to be in that order too, and up to three odd bytes
// at the end are dropped. If the file can't be opened the result is empty, which the caller's
// count check reports.
std::vector<uint32_t> assembled_words()
{
    std::ifstream in(R5900_WORDS, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    // The size test comes first because a zero word is also a valid instruction, sll r0,r0,0x00,
    // which the list expects many times. Only words beyond the list's length may be dropped. An
    // extra word that isn't zero ends the loop and then fails the count check.
    while (words.size() > std::size(expected_lines) && words.back() == 0) // the section's alignment padding
        words.pop_back();
    return words;
}

} // namespace

TEST(r5900_disassembler, words_from_binutils)
{
    ee_test_machine m;
    std::vector<uint32_t> words = assembled_words();
    // The counts must agree before the loop, since n indexes expected_lines as well as words. A
    // line added to the list without its word, or the reverse, stops here rather than shifting
    // every later comparison.
    ASSERT_EQ(words.size(), std::size(expected_lines));
    // The address n * 4 matters for the branches, which were assembled against address 0. The beq
    // is word 29, at 0x74, so its offset of -30 words from the delay slot at 0x78 has to print as
    // 0x00000000.
    for (size_t n = 0; n < words.size(); n++)
        EXPECT_EQ(text_of(*m.cpu, uint32_t(n * 4), words[n]), expected_lines[n]) << std::hex << words[n];
}

// Hand-picked words for single directives. The beq at 0x1000 has offset -1, so its target is
// 0x1004 - 4, the branch itself. The jal field 0x3FFFFFF times 4 is 0x0FFFFFFC, and the text shows
// it without bit 27. paddb, psubb and pcgtb share their low six bits and differ only in bits 6-10,
// which hold 8, 9 and 10.
TEST(r5900_disassembler, directives)
{
    ee_test_machine m;
    struct line_case {
        uint32_t address, word;
        const char* text;
    } cases[] = {
        {0, 0x24020005, "addiu r2,r0,0x0005"},
        {0x1000, 0x1000FFFF, "beq r0,r0,0x00001000"},
        {0, 0x8FA3FFFC, "lw r3,-0x0004(r29)"},
        {0, 0x0000000C, "syscall 0x00000000"},
        {0x80001000, 0x0FFFFFFF, "jal 0x07fffffc"}, // the high bits of the address are not added
        {0, 0x70641208, "paddb r2,r3,r4"},
        {0, 0x70641248, "psubb r2,r3,r4"},
        {0, 0x70641288, "pcgtb r2,r3,r4"},
        {0, 0x46A00000, "illegal"}, // the L format is not decoded
        {0, 0x0064102C, "dadd r2,r3,r4"},
        {0, 0x4A00003A, "illegal"}, // a macro word VU0 has no instruction for
    };
    for (const line_case& k : cases)
        EXPECT_EQ(text_of(*m.cpu, k.address, k.word), k.text) << std::hex << k.word;

    char copy[1024];
    // This passes a template directly, with no table lookup. In 0x460008C4 the format field is 16,
    // printed as "s", fd is 3 and fs is 1. With a buffer given, the text must be in that buffer
    // and also readable through the returned pointer.
    const char* shown = r5900_disassemble("sqrt.%fm %fd,%fs", 0x460008C4, *m.cpu, 0, copy);
    EXPECT_STREQ(copy, "sqrt.s f3,f1");
    EXPECT_STREQ(shown, copy);
    EXPECT_STREQ(r5900_disassemble("", 0x460008C4, *m.cpu, 0), "");
    EXPECT_STREQ(r5900_disassemble("%fm %c", 0x46A00000 | 0x1234, *m.cpu, 0), "l 0x00a01234");
}

// The index layout is fixed: 64 halves of the general registers, 4 for HI and LO, pc and sa, 32
// COP0 registers, 64 FPU views, acc, csr and irr, then 48 TLB entries of 4 words, 361 in all. The
// rows sample the ends of these groups, so an entry added or lost in between shows up as a shifted
// name.
TEST(r5900_debug_registers, table_and_storage)
{
    ee_test_machine m;
    r5900& c = *m.cpu;
    ASSERT_EQ(c.register_count(), 361);
    // Two rows may share storage and differ only in name and type, as f0 and f0int do.
    struct row {
        int index;
        const char* name;
        uint32_t type;
        void* storage;
    } rows[] = {
        {0, "r0", 1, &c.regs.gpr[0].lo},
        {31, "r31", 1, &c.regs.gpr[31].lo},
        {32, "r0hi", 1, &c.regs.gpr[0].hi},
        {63, "r31hi", 1, &c.regs.gpr[31].hi},
        {64, "hi", 1, &c.regs.hi.lo},
        {65, "lo", 1, &c.regs.lo.lo},
        {66, "hi1", 1, &c.regs.hi.hi},
        {67, "lo1", 1, &c.regs.lo.hi},
        {68, "pc", 0, &c.regs.pc},
        {69, "sa", 0, &c.regs.sa},
        {70, "cop0cr00_index", 0, &c.regs.cop0[0]},
        {82, "cop0cr12_sr", 0, &c.regs.cop0[12]},
        {101, "cop0cr31_unused11", 0, &c.regs.cop0[31]},
        {102, "f0", 0x40000000, &c.regs.fpr[0]},
        {133, "f31", 0x40000000, &c.regs.fpr[31]},
        {134, "f0int", 0, &c.regs.fpr[0]},
        {165, "f31int", 0, &c.regs.fpr[31]},
        {166, "acc", 0x40000000, &c.regs.acc},
        {167, "csr", 0, &c.regs.fcr[31]},
        {168, "irr", 0, &c.regs.fcr[0]},
        {169, "tlb0.pagemask", 0, &c.regs.tlb[0].page_mask},
        {170, "tlb0.entryhi", 0, &c.regs.tlb[0].entry_hi},
        {359, "tlb47.entrylo0", 0, &c.regs.tlb[47].entry_lo0},
        {360, "tlb47.entrylo1", 0, &c.regs.tlb[47].entry_lo1},
    };
    for (const row& k : rows) {
        SCOPED_TRACE(k.name);
        EXPECT_STREQ(c.register_name(k.index), k.name);
        EXPECT_STREQ(r5900_register_table()[k.index].name, k.name);
        EXPECT_EQ(c.register_type(k.index), k.type);
        EXPECT_EQ(c.register_pointer(k.index), k.storage);
    }
    // Both ends of the range are checked: 361 is the first index past the table, and a negative
    // index must not reach the storage before it.
    EXPECT_EQ(c.register_pointer(361), nullptr);
    EXPECT_EQ(c.register_pointer(-1), nullptr);
    EXPECT_STREQ(c.register_name(361), "");

    c.regs.fpr[1].value = 0x7FC01234; // a NaN's bits come back unchanged
    float f;
    // Index 103 is f1. The result is compared as bits through memcpy because a NaN never compares
    // equal to itself as a float.
    c.get_register(103, &f);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    EXPECT_EQ(bits, 0x7FC01234u);
    // Index 37 is r5hi, 32 + 5, so the value goes to bits 64-127 of r5.
    c.set_register(37, uint64_t(0x1122334455667788));
    EXPECT_EQ(c.regs.gpr[5].hi, 0x1122334455667788u);
    // Index 135 is f1int, the integer view of the f1 read above, so the raw bits of 1.0 land in
    // the same storage.
    c.set_register(135, uint32_t(0x3F800000));
    EXPECT_EQ(c.regs.fpr[1].value, 0x3F800000u);
    uint64_t wide;
    c.get_register(64, &wide);
    EXPECT_EQ(wide, c.regs.hi.lo);
    // An 8-byte write to a 32-bit register leaves the next register alone.
    c.regs.cop0[13] = 0x5C;
    // Index 82 is cop0[12]. Only the low word, 1, may be stored; the 0xFFFFFFFF above it would
    // otherwise replace the 0x5C placed in cop0[13].
    c.set_register(82, uint64_t(0xFFFFFFFF00000001));
    EXPECT_EQ(c.regs.cop0[12], 1u);
    EXPECT_EQ(c.regs.cop0[13], 0x5Cu);
    c.set_register(361, uint32_t(5)); // nothing there: nothing happens
    // The 7 shows that reading an index past the end does write the destination, with 0, and
    // doesn't leave it as it was.
    uint32_t none = 7;
    c.get_register(361, &none);
    EXPECT_EQ(none, 0u);
}
