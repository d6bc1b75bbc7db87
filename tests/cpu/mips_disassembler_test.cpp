#include "cpu/mips_disassembler.h"
#include "cpu/test_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string disassemble(const r3000& c, uint32_t address, uint32_t word)
{
    const opcode_entry* e = opcode_lookup(word, r3000_tables);
    return mips_disassemble(e->handler ? e->template_text : "illegal", c, address, word);
}

struct fixture : testing::Test {
    test_machine m;
};

} // namespace

TEST_F(fixture, sample_lines)
{
    struct {
        uint32_t word;
        const char* text;
    } cases[] = {
        {0x27BDFFE8, "addiu r29,r29,0xffe8"},
        {0x8FBF0014, "lw r31,0x0014(r29)"},
        {0xAFC2FFFC, "sw r2,-0x0004(r30)"},
        {0x40086000, "mfc0 r8,cop0cr12_sr"},
        {0xC8800000, "lwc2 gtedr00_vxy0,0x0000(r4)"},
        {0x00000000, "sll r0,r0,0x00"},
        {0x20028000, "addi r2,r0,-0x8000"},
        {0x2002FFFF, "addi r2,r0,-0x0001"},
        {0x20027FFF, "addi r2,r0,0x7fff"},
        {0x080004D0, "j 0x00001340"},
        {0x0C0048D0, "jal 0x00012340"}, // the jump to 0x80012340: no segment bits
        {0x4A600011, "intpl"},            // row 19: named by bits 0-5 alone
        {0x4A600000, "unknown"},
        {0x4A600029, "dpcl"},
        {0x4A180001, "rtps"},
        {0x42000010, "rfe"},
        {0x48C53000, "ctc2 r5,gtecr06_try"},
        {0x4805F800, "mfc2 r5,gtedr31_lzcr"},
        {0x4008B800, "mfc0 r8,cop0cr23"}, // COP0 registers 17-31 keep their bank
        {0x4C000000, "illegal"},
        {0x000001CC, "syscall 0x00000007"},
        {0x10A40003, "beq r5,r4,0x00001010"},
    };
    for (auto& k : cases)
        EXPECT_EQ(disassemble(*m.cpu, 0x1000, k.word), k.text) << std::hex << k.word;
    char copy[1024];
    mips_disassemble("rtps", *m.cpu, 0, 0x4A180001, copy);
    EXPECT_STREQ(copy, "rtps");
}

// Any COP2 word with bit 25 set is a GTE command named by bits 0-5, whatever
// bits 6-24 hold.
TEST_F(fixture, gte_commands_are_named_by_bits_0_to_5_in_every_row)
{
    struct {
        uint32_t command;
        const char* name;
    } names[] = {
        {0x01, "rtps"},  {0x06, "nclip"}, {0x0C, "op"},    {0x10, "dpcs"},  {0x11, "intpl"}, {0x12, "mvmva"},
        {0x13, "ncds"},  {0x14, "cdp"},   {0x16, "ncdt"},  {0x1B, "nccs"},  {0x1C, "cc"},    {0x1E, "ncs"},
        {0x20, "nct"},   {0x28, "sqr"},   {0x29, "dpcl"},  {0x2A, "dpct"},  {0x2D, "avsz3"}, {0x2E, "avsz4"},
        {0x30, "rtpt"},  {0x3D, "gpf"},   {0x3E, "gpl"},   {0x3F, "ncct"},  {0x00, "unknown"}, {0x3C, "unknown"},
    };
    for (uint32_t row = 16; row < 32; row++)
        for (auto& k : names)
            for (uint32_t upper : {0u, 0x001FFFC0u}) { // bits 6-20 (sf, mx, v, cv, lm) clear or set
                uint32_t word = 0x48000000u | row << 21 | upper | k.command;
                EXPECT_EQ(disassemble(*m.cpu, 0, word), k.name) << std::hex << word;
            }
}

namespace {

// Every R3000 instruction with a handler except the GTE commands, with
// several field values each.
std::vector<uint32_t> instruction_words()
{
    std::vector<uint32_t> words;
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return seed >> 8;
    };
    for (int variant = 0; variant < 6; variant++) {
        auto f = [&](int bits) { return next() & ((1u << bits) - 1); };
        for (uint32_t op : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 32, 33, 34, 35, 36, 37, 38, 40, 41, 42, 43,
                            46, 50, 58}) {
            uint32_t w = op << 26 | f(26);
            if (op == 6 || op == 7)
                w &= ~(31u << 16); // blez, bgtz: rt 0
            if (op == 15)
                w &= ~(31u << 21); // lui: rs 0
            words.push_back(w);
        }
        uint32_t rs = f(5), rt = f(5), rd = f(5), sa = f(5);
        for (uint32_t fn : {0, 2, 3})
            words.push_back(rt << 16 | rd << 11 | sa << 6 | fn);
        for (uint32_t fn : {4, 6, 7, 32, 33, 34, 35, 36, 37, 38, 39, 42, 43})
            words.push_back(rs << 21 | rt << 16 | rd << 11 | fn);
        words.push_back(rs << 21 | 8);
        words.push_back(rs << 21 | rd << 11 | 9);
        words.push_back(rs << 21 | 31 << 11 | 9);
        words.push_back(f(20) << 6 | 12);
        words.push_back(f(20) << 6 | 13);
        for (uint32_t fn : {16, 18})
            words.push_back(rd << 11 | fn);
        for (uint32_t fn : {17, 19})
            words.push_back(rs << 21 | fn);
        for (uint32_t fn : {24, 25, 26, 27})
            words.push_back(rs << 21 | rt << 16 | fn);
        for (uint32_t sel : {0, 1, 16, 17})
            words.push_back(1u << 26 | rs << 21 | sel << 16 | f(16));
        words.push_back(0x40000000 | rt << 16 | (rd % 16) << 11);
        words.push_back(0x40800000 | rt << 16 | (rd % 16) << 11);
        for (uint32_t sel : {0u, 2u, 4u, 6u})
            words.push_back(0x48000000 | sel << 21 | rt << 16 | rd << 11);
    }
    for (uint32_t w : {0x42000001u, 0x42000002u, 0x42000006u, 0x42000010u})
        words.push_back(w);
    return words;
}

std::vector<std::string> split_operands(const std::string& s)
{
    std::vector<std::string> out;
    std::string cur;
    for (char ch : s) {
        if (ch == ',' || ch == '(' || ch == ')' || ch == ' ' || ch == '\t') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Our register names in objdump's numeric style: r5, cop0cr12_sr, gtedr05_vz1 -> $5.
std::string numeric_register(const std::string& s)
{
    std::string out = "$";
    for (const char* prefix : {"cop0cr", "gtedr", "gtecr"})
        if (s.rfind(prefix, 0) == 0)
            return out.append(std::to_string(std::atoi(s.c_str() + std::strlen(prefix))));
    if (s.size() > 1 && s[0] == 'r' && isdigit(uint8_t(s[1])))
        return out.append(std::to_string(std::atoi(s.c_str() + 1)));
    return s;
}

std::vector<std::string> normalise_ours(const std::string& text)
{
    auto tokens = split_operands(text);
    for (auto& t : tokens)
        t = numeric_register(t);
    return tokens;
}

std::vector<std::string> normalise_objdump(const std::string& text)
{
    auto tokens = split_operands(text);
    if (tokens.empty())
        return tokens;
    const std::string m = tokens[0];
    if ((m == "div" || m == "divu") && tokens.size() == 4 && tokens[1] == "$0")
        tokens.erase(tokens.begin() + 1);
    if (m == "jalr" && tokens.size() == 2)
        tokens.insert(tokens.begin() + 1, "$31");
    if ((m == "syscall" || m == "break") && tokens.size() == 1)
        tokens.push_back("0");
    if (m == "break" && tokens.size() == 3) { // objdump splits the code at bit 16
        long hi = std::strtol(tokens[1].c_str(), nullptr, 0), lo = std::strtol(tokens[2].c_str(), nullptr, 0);
        tokens = {m, std::to_string(hi << 10 | lo)};
    } else if (m == "break" && tokens.size() == 2) {
        tokens[1] = std::to_string(std::strtol(tokens[1].c_str(), nullptr, 0) << 10);
    }
    return tokens;
}

bool same_operand(const std::string& mnemonic, const std::string& ours, const std::string& theirs)
{
    if (ours[0] == '$' || theirs[0] == '$')
        return ours == theirs;
    long a = std::strtol(ours.c_str(), nullptr, 0), b = std::strtol(theirs.c_str(), nullptr, 0);
    // Jump targets carry 27 bits; branch targets are whole addresses; other
    // immediates are 16-bit fields that either side may print signed.
    if (mnemonic == "j" || mnemonic == "jal")
        return (a & 0x7FFFFFF) == (b & 0x7FFFFFF);
    if (mnemonic[0] == 'b' && mnemonic != "break")
        return a == b;
    if (mnemonic == "syscall" || mnemonic == "break")
        return a == b;
    return (a & 0xFFFF) == (b & 0xFFFF);
}

} // namespace

TEST_F(fixture, agrees_with_binutils_objdump)
{
    const char* objdump = "mipsel-linux-gnu-objdump";
    if (std::system("command -v mipsel-linux-gnu-objdump >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mipsel-linux-gnu-objdump not installed";
    std::vector<uint32_t> words = instruction_words();
    char path[] = "/tmp/kel_disasm_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, words.data(), words.size() * 4), ssize_t(words.size() * 4));
    close(fd);
    std::string command = std::string(objdump) +
                          " -D -b binary -m mips:3000 -EL -M no-aliases,reg-names=numeric " + path;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> theirs(words.size());
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        unsigned address, word;
        char text[400] = {};
        if (std::sscanf(line, " %x: %x %399[^\n]", &address, &word, text) == 3 && address / 4 < words.size())
            theirs[address / 4] = text;
    }
    pclose(p);
    unlink(path);
    int compared = 0;
    for (size_t i = 0; i < words.size(); i++) {
        uint32_t address = uint32_t(i * 4);
        std::string ours = disassemble(*m.cpu, address, words[i]);
        auto a = normalise_ours(ours), b = normalise_objdump(theirs[i]);
        bool same = !a.empty() && a.size() == b.size() && a[0] == b[0];
        for (size_t k = 1; same && k < a.size(); k++)
            same = same_operand(a[0], a[k], b[k]);
        EXPECT_TRUE(same) << std::hex << words[i] << ": ours \"" << ours << "\", objdump \"" << theirs[i] << "\"";
        compared++;
    }
    EXPECT_GT(compared, 400);
}
