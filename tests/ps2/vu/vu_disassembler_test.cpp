/*
 * Checks the text the VU disassembler gives for micro-mode pairs and for COP2 macro words, then
 * runs four of those macro words on a VU0. The pairs are built here with the vu_encode helpers,
 * while the macro words come from the binary file that VU_MACRO_WORDS names. Their order in that
 * file matters: one test matches them one by one with its table, another picks them by index. If
 * the file can't be read the vector is empty, and both tests stop at a size assertion before they
 * index it.
 */
#include "ps2/vu/vu_handlers.h"
#include "ps2/vu/vu_tables.h"
#include "vu_encode.h"
#include "vu_rig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace vu_encode;

namespace {

// The upper word fills the high half of the 64-bit pair and the lower word the low half. The
// address matters because branches print an absolute target.
std::string pair_text(uint32_t address, uint32_t lower, uint32_t upper)
{
    char out[256];
    vu_disassemble(out, address, uint64_t(upper) << 32 | lower);
    return out;
}

std::string macro_text(uint32_t word)
{
    char out[256];
    vu_disassemble_macro(out, word);
    return out;
}

std::vector<uint32_t> macro_words()
{
    std::ifstream in(VU_MACRO_WORDS, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The division drops a trailing partial word, and the copy below takes the bytes in host
    // order.
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    while (!words.empty() && words.back() == 0) // the section's alignment padding
        words.pop_back();
    return words;
}

} // namespace

TEST(vu_disassembler, pair_lines)
{
    // Fields are ft 3, fs 2, fd 1; the text prints fd, fs, ft, with the dest letters from w to x.
    // When i_bit is set the lower word is a float, not an instruction: 0x3F800000 prints as
    // i=1.000000. The branch case counts its offset in pairs from the next pair, so -1 at 0x100
    // gives 0x108 - 8 = 0x100.
    const uint32_t add_all = upper(op::add, "xyzw", 3, 2, 1);
    struct line_case {
        uint32_t address, lower, upper;
        const char* text;
    } cases[] = {
        {0, 0x8000033C, 0x000002FF, "move. vf0,vf0; nop"},
        {0, 0x3F800000, i_bit | add_all, "i=1.000000; add.wzyx vf1wzyx,vf2wzyx,vf3wzyx"},
        {0, 0x3F800000, i_bit | e_bit | add_all, "E i=1.000000; add.wzyx vf1wzyx,vf2wzyx,vf3wzyx"},
        {0, lower_nop, 0x70000000 | upper_nop, "EMD move. vf0,vf0; nop"},
        {0x100, lower_op(op::b, "", 0, 0, -1), upper_nop, "b 00000100; nop"},
        {0, 0x80000038, 0x30, "illegal; illegal"},
        {0, lower_imm15(op::iaddiu, 1, 2, 0x7FFF), upper_ext(op::clip, "xyz", 2, 1),
         "iaddiu vi1,vi2,7fff; clipw.xyz vf1xyz,vf2w"},
        {0, lower_f(op::div, 0, 1, 2, 1), upper(op::mulbc | 3, "xz", 4, 5, 6),
         "div q,vf1x,vf2y; mulw.zx vf6zx,vf5zx,vf4w"},
        {0, lower_op(op::lq, "xy", 3, 4, -2), upper_ext(op::opmula, "xyz", 2, 1),
         "lq.yx vf3yx,-2(vi4); opmula.xyz accxyz,vf1xyz,vf2xyz"},
        {0, lower(op::xgkick, "", 0, 5), upper(op::maddbc | 1, "w", 2, 1, 3),
         "xgkick vi5; maddy.w vf3w,vf1w,vf2y"},
    };
    for (const line_case& c : cases)
        EXPECT_EQ(pair_text(c.address, c.lower, c.upper), c.text);
}

// Each word as binutils assembled it, its text and the handler it reaches.
TEST(vu_disassembler, macro_words_from_binutils)
{
    struct macro_case {
        const char* text;
        opcode_handler handler;
    } expected[] = {
        {"add.zyx vf1zyx,vf2zyx,vf3zyx", vu_op::add},
        {"iadd vi1,vi2,-3", vu_op::iaddi},
        {"callms 00000080", vu_op::callms},
        {"callmsr vi27", vu_op::callmsr},
        {"iadd vi1,vi2,vi3", vu_op::iadd},
        {"isub vi1,vi2,vi3", vu_op::isub},
        {"iand vi1,vi2,vi3", vu_op::iand},
        {"ior vi1,vi2,vi3", vu_op::ior},
        {"mulax.wzyx accwzyx,vf1wzyx,vf2x", vu_op::mulabc},
        {"opmula.xyz accxyz,vf1xyz,vf2xyz", vu_op::opmula},
        {"opmsub.xyz vf4xyz,vf1xyz,vf2xyz", vu_op::opmsub},
        {"div q,vf1x,vf2y", vu_op::div},
        {"sqrt q,vf2y", vu_op::sqrt},
        {"clipw.xyz vf1xyz,vf2w", vu_op::clip},
        {"ftoi4.wzyx vf5wzyx,vf6wzyx", vu_op::ftoi4},
        {"itof12.x vf5x,vf6x", vu_op::itof12},
        {"mr32.wzyx vf5wzyx,vf6wzyx", vu_op::mr32},
        {"rnext.x vf5x,r", vu_op::rnext},
        {"maddq.y vf1y,vf2y,q", vu_op::maddq},
        {"mini.w vf1w,vf2w,vf3w", vu_op::mini},
        {"nop", vu_op::nop},
    };
    std::vector<uint32_t> words = macro_words();
    ASSERT_EQ(words.size(), std::size(expected));
    const vu_opcode_tables& t = vu_tables();
    for (size_t n = 0; n < words.size(); n++) {
        SCOPED_TRACE(expected[n].text);
        EXPECT_EQ(macro_text(words[n]), expected[n].text);
        // The lower table is asked first; an entry without template text means the word has no
        // lower instruction, and the upper table is used instead.
        const opcode_entry* e = &vu_decode(1, words[n], t.lower);
        if (!e->template_text)
            e = &vu_decode(0, words[n], t.upper);
        // The text alone can't tell the two integer adds apart: the immediate and the register
        // form both print as iadd, so the handler decides.
        EXPECT_EQ(e->handler, expected[n].handler);
    }
    EXPECT_EQ(macro_text(0x4A00003A), "illegal");
}

TEST(vu_macro, instructions_act_on_vu0_at_once)
{
    std::vector<uint32_t> w = macro_words();
    ASSERT_GE(w.size(), 4u);
    vu_rig rig;
    vu& u = rig.vu0;
    // vadd.xyz vf1, vf2, vf3
    set_vf(u, 2, 1, -5, 0, 7);
    set_vf(u, 3, 2, 1, 0, 7);
    set_vf(u, 1, 9, 9, 9, 9);
    vu_start(u, 0); // a running microprogram does not hold the macro instruction
    vu_execute(u, w[0]);
    EXPECT_EQ(flt(u.regs.vf[1][0]), 3.0f);
    EXPECT_EQ(flt(u.regs.vf[1][1]), -4.0f);
    EXPECT_EQ(flt(u.regs.vf[1][3]), 9.0f);
    // y = -5 + 1 is negative (0x40) and z = 0 + 0 is zero (0x02). Status gets the same two flags
    // in bits 0 and 1 and their sticky copies in bits 6 and 7.
    EXPECT_EQ(u.regs.ctrl[vu_slot::mac], 0x0042u);
    EXPECT_EQ(u.regs.ctrl[vu_slot::status], 0x0C3u);
    // viaddi vi1, vi2, -3
    u.regs.ctrl[2] = 1;
    vu_execute(u, w[1]);
    EXPECT_EQ(u.regs.ctrl[1], 0xFFFEu);
    testing::internal::CaptureStdout();
    vu_set_status(u, 0);
    vu_execute(u, w[2]);
    EXPECT_EQ(u.regs.pc, 0x80u);
    EXPECT_TRUE(vu_is_running(u));
    // The register counts pairs of 8 bytes: 0x20 * 8 = 0x100.
    u.regs.ctrl[vu_slot::cmsar0] = 0x20;
    vu_execute(u, w[3]);
    EXPECT_EQ(u.regs.pc, 0x100u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vu: callms\nvu: callmsr\n");
}
