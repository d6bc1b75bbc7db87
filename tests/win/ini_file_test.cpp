/*
 * Checks an INI profile held in memory, the same profile saved to and loaded from disk, and the
 * decoding of hex values kept in it. An in-memory test typically parses or writes a small text,
 * then compares what find and the typed readers answer, or the whole of text(), so that stray
 * changes to other lines show too. The disk tests share a fixture that gives them a temporary
 * directory. The hex tests at the end go through a parsed profile as well, so they also depend on
 * section and key lookup.
 */
#include "win/ini_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Line ends are CRLF here, and several lines are there for one edge: blanks around a name and a
// value, quotes with and without a partner, a key repeated in another case, and a second [Paths]
// section. The lookup test and the read-and-write-back test both use this text, so a changed line
// affects both.
const char* const sample =
    "; settings\r\n"
    "top=outside any section\r\n"
    "[Paths]\r\n"
    "  SaveStatePath =  saves dir  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Unbalanced=\"x\r\n"
    ";Commented=1\r\n"
    "NoEquals\r\n"
    "Empty=\r\n"
    "Key=first\r\n"
    "KEY=second\r\n"
    "[ graphics ]\r\n"
    "Gamma=1.5\r\n"
    "[Paths]\r\n"
    "Late=in the second Paths section\r\n";

TEST(ini_file, finds_values_by_section_and_key_without_case)
{
    ini_file ini;
    ini.parse(sample);
    struct {
        const char* section;
        const char* key;
        // nullopt means the key was not found, which differs from an empty string: "Empty=" is
        // found and holds "".
        std::optional<std::string> value;
    } cases[] = {
        {"Paths", "SaveStatePath", "saves dir"},
        {"PATHS", "savestatepath", "saves dir"},
        {"Paths", "Quoted", "  spaced  "},
        {"Paths", "Single", "x"},
        {"Paths", "Unbalanced", "\"x"},
        {"Paths", ";Commented", std::nullopt},
        {"Paths", "Commented", std::nullopt},
        {"Paths", "NoEquals", std::nullopt},
        {"Paths", "Empty", ""},
        {"Paths", "Key", "first"},
        {"Graphics", "Gamma", "1.5"},
        {"Graphics", "SaveStatePath", std::nullopt},
        {"Paths", "Gamma", std::nullopt},
        // Only the first section of a name is searched.
        {"Paths", "Late", std::nullopt},
        {"", "top", std::nullopt},
        {"Missing", "Key", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.find(c.section, c.key), c.value) << c.section << "/" << c.key;
    // The fallback stands in for a missing key, not for an empty value, so "Empty=" still answers
    // "".
    EXPECT_EQ(ini.read_string("Paths", "Missing", "fallback"), "fallback");
    EXPECT_EQ(ini.read_string("Paths", "Empty", "fallback"), "");
}

// Names match when they differ only in the case of A-Z: every byte value, at
// places all over names of 2 to 17 bytes (names are compared eight bytes at
// a time), and in a long name.
TEST(ini_file, only_the_letters_a_to_z_match_without_case)
{
    for (int c = 1; c < 256; c++) {
        // These bytes cannot be tested as part of a name: line ends and '=' would end it, and
        // blanks at its end may be trimmed.
        if (c == '\n' || c == '\r' || c == '=' || c == ' ' || c == '\t' || c == '\v' || c == '\f')
            continue;
        std::string name(2 + size_t(c) % 16, 'k');
        // The place runs from 1 to the last index and is never 0, so a ';' or '[' cannot start the
        // line and turn it into a comment or a section. For 'A' (65) the name has 2 + 1 = 3 bytes
        // and the place is 1 + 65 % 2 = 2, giving "kkA".
        size_t place = 1 + size_t(c) % (name.size() - 1);
        name[place] = char(c);
        ini_file ini;
        ini.parse("[S]\n" + name + "=1\n");
        // Setting bit 0x20 folds capitals onto small letters. The neighbours stay outside the
        // range: '@' becomes '`', just below 'a', and '[' becomes '{', just above 'z'.
        bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        std::string other = name;
        for (char& o : other)
            o = char(o == 'k' ? 'K' : o);
        EXPECT_EQ(ini.find("s", other), "1") << c;
        // Flipping bit 0x20 swaps the case of a letter but makes a different character of anything
        // else, such as '{' from '['. A comparison that ignored this bit for all bytes would
        // wrongly find the key.
        other[place] = char(c ^ 0x20);
        EXPECT_EQ(ini.find("S", other).has_value(), letter) << c;
    }
    // The two long names differ in their last byte alone, so a comparison that stopped early would
    // take "y" for "X".
    std::string long_name(100, 'a');
    ini_file ini;
    ini.write_string("S", long_name + "X", "1");
    EXPECT_EQ(ini.find("s", std::string(100, 'A') + "x"), "1");
    EXPECT_EQ(ini.find("s", long_name + "y"), std::nullopt);
}

// Reading stops at the first character that is not a digit, after an optional sign. Text without
// digits gives 0 and not the default; the default of 99 is for an empty value.
TEST(ini_file, reads_integers_as_the_profile_functions_do)
{
    struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"12", 12},          {"-1", -1},
        {"+5", 5},           {"12abc", 12},
        {"abc", 0},          {"-", 0},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"4294967297", 1},   // wraps in 32 bits
        {"007", 7},
        {"", 99},            // empty: the default
    };
    for (const auto& c : cases) {
        ini_file ini;
        ini.parse(std::string("[S]\nk=") + c.text + "\n");
        EXPECT_EQ(ini.read_int("S", "k", 99), c.value) << "'" << c.text << "'";
    }
    // With no section at all the default comes back unchanged, negative or not.
    ini_file ini;
    EXPECT_EQ(ini.read_int("S", "k", -7), -7);
}

TEST(ini_file, writes_in_place_and_appends_new_keys_and_sections)
{
    ini_file ini;
    ini.parse("; head\n[A]\nOne = 1\n; note\n\n[B]\nx=1\n");
    EXPECT_TRUE(ini.write_string("a", "ONE", "first"));  // in place, key spelling kept
    EXPECT_TRUE(ini.write_int("A", "Two", -2));           // after the last line of A
    EXPECT_TRUE(ini.write_string("C", "y", "new"));      // new section at the end
    EXPECT_TRUE(ini.write_string("C", "z", ""));
    // Two lands after the "; note" line but before the blank line that separates A from B. The
    // rewritten line loses the blanks around '=', while lines that were not written keep their
    // text.
    EXPECT_EQ(ini.text(), "; head\n[A]\nOne=first\n; note\nTwo=-2\n\n[B]\nx=1\n[C]\ny=new\nz=\n");
    EXPECT_EQ(ini.find("A", "two"), "-2");
}

// A line end inside a value would be read back as further lines: the first value here would open a
// section [B] with its own k. Both '\n' and '\r' make the write answer false, and the old value
// stays.
TEST(ini_file, refuses_a_value_that_would_split_its_line)
{
    ini_file ini;
    ini.parse("[A]\nk=v\n");
    EXPECT_FALSE(ini.write_string("A", "k", "x\n[B]\nk=evil"));
    EXPECT_FALSE(ini.write_string("A", "k", "x\ry"));
    EXPECT_EQ(ini.text(), "[A]\nk=v\n");
}

// Each key read and written back in one call leaves the profile as reading
// and then writing it would, and answers the same value.
TEST(ini_file, reading_back_in_one_call_is_reading_then_writing)
{
    // The added section covers number forms: N reads as 12 and is written back without its sign
    // and tail, M is empty and takes the default, and Q is quoted. Cr has a bare '\r' in its
    // value, a character that write_string refuses.
    const std::string text = std::string(sample) + "[Numbers]\n  N = +12x \nM=\nQ=\"7\"\nCr=a\rb\n";
    struct {
        const char* section;
        const char* key;
    } cases[] = {
        {"Paths", "SaveStatePath"}, {"paths", "QUOTED"}, {"Paths", "Empty"},   {"Paths", "Unbalanced"},
        {"Paths", "Missing"},       {"Missing", "Key"},  {"Paths", ""},        {"Numbers", "N"},
        {"Numbers", "M"},           {"Numbers", "Q"},    {"Numbers", "Cr"},    {"Graphics", "Gamma"},
    };
    for (const auto& c : cases) {
        // Two profiles start from the same text; one takes the separate calls and the other the
        // combined call. Comparing the whole text also catches a line put in a different place.
        ini_file apart, together;
        apart.parse(text);
        together.parse(text);
        int32_t read = apart.read_int(c.section, c.key, -5);
        apart.write_int(c.section, c.key, read);
        EXPECT_EQ(together.read_write_int(c.section, c.key, -5), read) << c.section << "/" << c.key;
        EXPECT_EQ(together.text(), apart.text()) << c.section << "/" << c.key;

        apart.parse(text);
        together.parse(text);
        // The cut to 4 characters mirrors the last argument of read_write_string and applies to
        // the default as well: "saves dir" becomes "save", and a missing key gives "fall". The
        // shortened text is what gets written back.
        std::string value = apart.read_string(c.section, c.key, "fallback text").substr(0, 4);
        apart.write_string(c.section, c.key, value);
        EXPECT_EQ(together.read_write_string(c.section, c.key, "fallback text", 4), value) << c.section << "/" << c.key;
        EXPECT_EQ(together.text(), apart.text()) << c.section << "/" << c.key;
    }
}

// C joins the existing Paths section although BIOS was written in between, so sections keep the
// order of their first write and keys the order within their section.
TEST(ini_file, an_empty_profile_takes_keys_in_the_order_written)
{
    ini_file ini;
    ini.write_string("Paths", "A", "1");
    ini.write_string("BIOS", "B", "2");
    ini.write_string("Paths", "C", "3");
    EXPECT_EQ(ini.text(), "[Paths]\nA=1\nC=3\n[BIOS]\nB=2\n");
}

TEST(ini_file, survives_any_bytes)
{
    std::string junk;
    // 7919 is odd, so any 256 steps in a row yield each byte value once; 4096 steps go through all
    // values 16 times, line ends, brackets and zeros included.
    for (int i = 0; i < 4096; i++)
        junk += char((i * 7919) & 0xFF);
    junk += "\n[S]\nk=v\0w\n";
    junk.push_back('\0');
    ini_file ini;
    // The length is passed along because the very first byte is zero, and a plain C string would
    // end there.
    ini.parse(std::string_view(junk.data(), junk.size()));
    ini.write_string("S", "k", "1");
    ini.write_string("T", "k", "2");
    ini_file again;
    again.parse(ini.text());
    EXPECT_EQ(again.find("T", "k"), "2");
}

class ini_file_on_disk : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/kel_ini_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    // Reads in binary so that line ends are compared byte for byte. A file that cannot be opened
    // gives an empty string.
    std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
};

TEST_F(ini_file_on_disk, saves_and_loads_the_whole_file)
{
    std::string path = dir_ + "/kel.ini";
    ini_file ini;
    EXPECT_FALSE(ini.load(path));
    ini.parse("[Old]\r\nkept=yes\r\n");
    ini.write_string("New", "k", "v");
    ASSERT_TRUE(ini.save(path));
    // The text was parsed with CRLF, but the file is written with plain '\n'.
    EXPECT_EQ(read(path), "[Old]\nkept=yes\n[New]\nk=v\n");

    ini_file back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.find("old", "KEPT"), "yes");
    EXPECT_EQ(back.find("New", "k"), "v");
}

TEST_F(ini_file_on_disk, saving_through_a_link_writes_the_linked_file)
{
    std::string real = dir_ + "/real.ini";
    std::string link = dir_ + "/kel.ini";
    ini_file ini;
    ini.parse("[A]\nk=1\n");
    ASSERT_TRUE(ini.save(real));
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so a save that
    // made a new file without copying the mode would show.
    chmod(real.c_str(), 0640);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ini.write_string("A", "k", "2");
    ASSERT_TRUE(ini.save(link));
    struct stat st;
    // lstat looks at the link itself while stat follows it. A save that renamed a new file over
    // the path would replace the link and leave real.ini with the old value.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read(real), "[A]\nk=2\n");
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ini_file_on_disk, a_failed_save_answers_false)
{
    ini_file ini;
    ini.parse("[A]\nk=1\n");
    EXPECT_FALSE(ini.save(dir_ + "/missing/kel.ini"));
    // On Linux /dev/full can be opened, but writing to it fails for lack of space, so this covers
    // a failure after the open, unlike the missing directory above.
    EXPECT_FALSE(ini.save("/dev/full"));
}

// A character that is not a hex digit counts as 0, so "xyz1" gives 0x00 and 0x01. An odd last
// character is dropped: "a" gives a list that is present but empty, while an empty or missing
// value gives nullopt.
TEST(read_ini_hex, turns_pairs_of_characters_into_bytes)
{
    using bytes = std::vector<uint8_t>;
    struct {
        const char* value;  // nullptr: no key
        std::optional<bytes> expected;
    } cases[] = {
        {"0a1B", bytes{0x0A, 0x1B}},
        {"xyz1", bytes{0x00, 0x01}},
        {"abc", bytes{0xAB}},
        {"a", bytes{}},
        {"FFff00", bytes{0xFF, 0xFF, 0x00}},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        ini_file ini;
        if (c.value)
            ini.parse(std::string("[Input]\nJoystickDevice1=") + c.value + "\n");
        // The key comes before the section here, the reverse of find and read_string.
        EXPECT_EQ(read_ini_hex(ini, "JoystickDevice1", "Input"), c.expected)
            << (c.value ? c.value : "(none)");
    }
}

TEST(read_ini_hex, reads_at_most_1023_characters)
{
    ini_file ini;
    ini.parse("[S]\nk=" + std::string(3000, '1') + "\n");
    std::optional<std::vector<uint8_t>> bytes = read_ini_hex(ini, "k", "S");
    ASSERT_TRUE(bytes);
    // 1023 characters make 511 pairs, and the one left over is dropped.
    EXPECT_EQ(bytes->size(), 511u);
}

} // namespace
