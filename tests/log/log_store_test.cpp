/*
 * Drives a log store through appending, filtering, reading back and saving, and checks the delta
 * coder and the argument formatter on their own. The store tests share a fixture with one store
 * per test. Records go in through text() or append_format(), filter() chooses the channels, and
 * line() reads back by filtered position or, with filtered false, by position among all entries.
 * The last test goes through KEL_LOG and the process-wide store instead, and counts from what that
 * store already holds.
 */
#include "log/log_store.h"

#include "log/log.h"
#include "log/log_format.h"
#include "log_fixture.h"

#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct log_store_test : scratch_directory {
    void SetUp() override
    {
        // The name is relative, so the files belong to the scratch directory, which the base
        // constructor has already made current.
        store = log_store::create("kel");
        ASSERT_TRUE(store);
    }
    std::string line(uint32_t i, bool filtered = true, uint8_t* channel = nullptr)
    {
        char buffer[4096];
        if (!store->format_line(buffer, sizeof buffer, i, filtered, channel))
            return "<none>";
        return buffer;
    }
    void text(uint8_t channel, uint32_t time, const std::string& s)
    {
        store->append_text(channel, time, s.data(), s.size());
    }
    // Appends text records until the next record starts at offset.
    void fill_to(uint64_t offset)
    {
        // A record takes its text and one more byte. With 250 bytes of room this writes 100, 100
        // and 47 characters: 250 - 101 - 101 leaves 48, and 48 - 1 is 47.
        while (store->text_end() < offset) {
            uint64_t room = offset - store->text_end();
            text(0, 0, std::string(room > 101 ? 100 : size_t(room - 1), 'x'));
        }
        // Fails if the text was already past offset. A failure leaves only this helper; the
        // calling test goes on.
        ASSERT_EQ(store->text_end(), offset);
    }
    std::string file(const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Destroyed before the base class, so the store is gone by the time the directory is removed.
    std::unique_ptr<log_store> store;
};

constexpr uint32_t block = log_store::text_block_size;

TEST_F(log_store_test, an_empty_store_shows_nothing_and_saves_an_empty_file)
{
    EXPECT_EQ(line(0), "<none>");
    EXPECT_EQ(line(0, false), "<none>");
    // With nothing to select, the index passed in comes back as it was.
    EXPECT_EQ(store->filter(~0ull, 7), 7u);
    EXPECT_EQ(store->filtered_count, 0u);
    store->save_text("out.log");
    EXPECT_EQ(file("out.log"), "");
}

TEST_F(log_store_test, the_scratch_files_never_stay_in_the_directory)
{
    EXPECT_EQ(store->log_path.substr(0, 4), "kel_");
    EXPECT_EQ(store->log_path.substr(store->log_path.size() - 4), ".log");
    // Cutting three characters keeps the dot, so the paths may differ in their extension alone.
    EXPECT_EQ(store->idx_path, store->log_path.substr(0, store->log_path.size() - 3) + "idx");
    EXPECT_EQ(store->msk_path, store->log_path.substr(0, store->log_path.size() - 3) + "msk");
    for (int i = 0; i < 50000; i++)
        text(1, uint32_t(i), "a line of the log that fills the text blocks");
    // Checked while the store is still in use: its files must not be visible even then.
    EXPECT_EQ(files_in_directory(), 0u);
    store.reset();
    EXPECT_EQ(files_in_directory(), 0u);
}

TEST_F(log_store_test, two_instances_at_once_keep_files_of_their_own)
{
    // Another instance's live files under this second's names (and the
    // next second's): a new store takes other names and leaves them whole.
    long now = long(std::time(nullptr));
    std::vector<std::string> taken;
    for (long t = now; t <= now + 1; t++)
        for (const char* ext : {".log", ".idx", ".msk"}) {
            taken.push_back("kel_" + std::to_string(t) + ext);
            std::ofstream(taken.back()) << "live";
        }
    auto other = log_store::create("kel");
    ASSERT_TRUE(other);
    for (const std::string& name : taken) {
        EXPECT_NE(other->log_path, name);
        EXPECT_EQ(file(name), "live");
    }
    // Six files, two seconds by three extensions, and neither of the two stores adds a visible
    // one.
    EXPECT_EQ(files_in_directory(), taken.size());

    text(0, 1, "first");
    other->append_text(0, 2, "second", 6);
    store->filter(1, log_store::no_selection);
    other->filter(1, log_store::no_selection);
    EXPECT_EQ(line(0), "[00000001] first");
    char buffer[64];
    ASSERT_TRUE(other->format_line(buffer, sizeof buffer, 0, true));
    EXPECT_STREQ(buffer, "[00000002] second");
}

TEST_F(log_store_test, a_store_whose_files_cannot_be_made_is_none)
{
    EXPECT_FALSE(log_store::create("no/such/folder/kel"));
}

TEST(log_delta, coding_gives_back_every_entry_even_when_fields_decrease)
{
    constexpr uint32_t n = 4096;
    std::vector<uint8_t> chunk(n * 12);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(5);
    for (auto& b : chunk)
        b = uint8_t(random());
    // Falling offsets, channels and times, and the largest values.
    std::memset(chunk.data() + 12, 0xFF, 12);
    // Entry 1 is all ones and entry 2 all zeros, so each field drops from its largest value to 0
    // in one step.
    std::memset(chunk.data() + 24, 0x00, 12);
    auto original = chunk;
    log_delta_encode(chunk.data(), n);
    // Without this, a coder that left the bytes alone would pass the round trip.
    EXPECT_NE(chunk, original);
    log_delta_decode(chunk.data(), n);
    EXPECT_EQ(chunk, original);
}

TEST_F(log_store_test, the_index_crosses_its_chunk_boundary)
{
    // 2^20 entries of channel 0, then three of channel 1.
    constexpr uint32_t chunk = log_store::chunk_entries;
    for (uint32_t i = 0; i < chunk + 3; i++) {
        char t[16];
        int n = std::snprintf(t, sizeof t, "e%u", i);
        // The time equals the entry's number, so each line shows its position twice: entry 1048576
        // has the time 0x100000.
        store->append_text(i < chunk ? 0 : 1, i, t, size_t(n));
    }
    // Of 1048579 entries one full chunk is counted; the last three do not make another yet.
    EXPECT_EQ(store->idx_chunks(), 1u);
    EXPECT_EQ(line(chunk, false), "[00100000] e1048576");
    EXPECT_EQ(line(0, false), "[00000000] e0");
    EXPECT_EQ(line(chunk - 1, false), "[000fffff] e1048575");
    EXPECT_EQ(line(chunk + 2, false), "[00100002] e1048578");

    // Exactly 2^20 filtered entries: one chunk in ".msk", and the next
    // filtered entry starts a new chunk at position 0.
    EXPECT_EQ(store->filter(1, log_store::no_selection), 0u);
    EXPECT_EQ(store->filtered_count, chunk);
    EXPECT_EQ(store->msk_chunks(), 1u);
    store->append_text(0, 7, "next", 4);
    EXPECT_EQ(store->filtered_count, chunk + 1);
    EXPECT_EQ(line(chunk), "[00000007] next");
    EXPECT_EQ(line(chunk - 1), "[000fffff] e1048575");
    EXPECT_EQ(line(12345), "[00003039] e12345");

    store->filter(3, log_store::no_selection);
    // Everything is selected: 1048576 entries and "next" of channel 0, and three of channel 1.
    EXPECT_EQ(store->filtered_count, chunk + 4);
    EXPECT_EQ(store->msk_chunks(), 1u);
    EXPECT_EQ(line(chunk + 3), "[00000007] next");
}

TEST_F(log_store_test, records_across_text_blocks_are_read_whole)
{
    uint32_t id = 0;
    {
        const log_arg kinds[] = {log_arg::u32, log_arg::i32};
        id = log_register_format("value %08x count %d\n", kinds, 2);
    }
    uint8_t args[8];
    // Both arguments are stored as raw 32-bit values; the i32 kind makes the second one print as
    // -3.
    uint32_t a = 0xCAFE, b = uint32_t(-3);
    std::memcpy(args, &a, 4);
    std::memcpy(args + 4, &b, 4);

    // Set before anything is appended, so that each new record joins the filtered index at once
    // and filtered_count - 1 is the position of the record just added.
    store->filter(~0ull, log_store::no_selection);
    // A text record whose line feed lies in block 1.
    fill_to(block - 10);
    // Of its 28 characters 10 fit in block 0; the other 18 and the line feed go to block 1.
    text(2, 0x11, "crossing the first block end");
    // A format record whose head crosses the end of block 1.
    fill_to(2 * uint64_t(block) - 2);
    store->append_format(3, 0x22, id, args, 8);
    uint32_t crossing_format = store->filtered_count - 1;
    // A format record whose arguments cross the end of block 2.
    fill_to(3 * uint64_t(block) - 7);
    store->append_format(3, 0x33, id, args, 8);
    uint32_t crossing_args = store->filtered_count - 1;
    // A text record across blocks 3 and 4, looked up when block 3 sits in
    // the cache slot that is replaced next: the tail must be taken before
    // block 4 comes in.
    fill_to(4 * uint64_t(block) - 3);
    // "the" ends block 3 and " slot trap" begins block 4, so a lost tail would show in the text.
    text(4, 0x44, "the slot trap");
    uint32_t trap = store->filtered_count - 1;
    fill_to(6 * uint64_t(block));
    uint32_t crossing_text = 0;
    // fill_to does not tell how many records it added, so the record is searched for by a word
    // that no other text holds.
    while (line(crossing_text).find("crossing") == std::string::npos)
        crossing_text++;
    EXPECT_EQ(line(crossing_text), "[00000011] crossing the first block end");
    EXPECT_EQ(line(crossing_format), "[00000022] value 0000cafe count -3");
    EXPECT_EQ(line(crossing_args), "[00000033] value 0000cafe count -3");
    // Block 3 into the slot replaced next, block 0 into the other one.
    line(trap - 1);
    line(0);
    uint8_t channel = 0;
    EXPECT_EQ(line(trap, true, &channel), "[00000044] the slot trap");
    EXPECT_EQ(channel, 4);
}

TEST_F(log_store_test, filters_select_channels_and_keep_the_selection)
{
    const uint8_t channels[] = {0, 1, 0, 1, 2, 33, 63, 64, 200};
    for (size_t i = 0; i < sizeof channels; i++)
        text(channels[i], uint32_t(i), "entry " + std::to_string(i));
    EXPECT_EQ(store->filter(0, log_store::no_selection), log_store::no_selection);
    EXPECT_EQ(store->filtered_count, 0u);
    // Channel bytes of 64 and above are never selected.
    store->filter(~0ull, log_store::no_selection);
    // Channels 0, 1, 0, 1, 2, 33 and 63 count; 64 and 200 do not.
    EXPECT_EQ(store->filtered_count, 7u);
    // Bits 0 to 33 are set, which drops channel 63 as well.
    store->filter((1ull << 34) - 1, log_store::no_selection);
    EXPECT_EQ(store->filtered_count, 6u);

    // Channels 0 and 1 give entries 0-3; with entry 2 selected, channel 1
    // alone keeps entry 3 as the first at or after it.
    EXPECT_EQ(store->filter(3, log_store::no_selection), 0u);
    EXPECT_EQ(line(2), "[00000002] entry 2");
    // The second argument is a position in the filter being replaced, and the result is a position
    // in the new one: entry 3 is the second of channel 1, hence 1.
    EXPECT_EQ(store->filter(2, 2), 1u);
    EXPECT_EQ(line(1), "[00000003] entry 3");
    // Nothing kept at or after entry 3: the old index stays.
    EXPECT_EQ(store->filter(1, 1), 1u);
    EXPECT_EQ(store->filtered_count, 2u);
    // New entries of a selected channel join the filtered index at once.
    text(0, 9, "late");
    EXPECT_EQ(store->filtered_count, 3u);
    EXPECT_EQ(line(2), "[00000009] late");
}

TEST_F(log_store_test, saving_writes_the_filtered_lines)
{
    const log_arg kinds[] = {log_arg::u32};
    uint32_t id = log_register_format("two\nlines %u\n\n", kinds, 1);
    uint8_t args[4] = {5, 0, 0, 0};
    text(0, 1, "kept");
    text(1, 2, "dropped");
    store->append_format(0, 3, id, args, 4);
    text(0, 4, "cut\rhere");
    store->filter(1, log_store::no_selection);
    store->save_text("out.log");
    EXPECT_EQ(file("out.log"), "[00000001] kept\n[00000003] two\n[00000004] cut\n");
    store->save_text("no/such/folder/out.log"); // nothing happens
}

TEST_F(log_store_test, a_long_line_is_cut_to_the_buffer)
{
    text(0, 0xABCDEF01, std::string(5000, 'y'));
    store->filter(1, log_store::no_selection);
    char small[16];
    ASSERT_TRUE(store->format_line(small, sizeof small, 0, true));
    // The time prefix takes 11 bytes and the closing zero one, which leaves 4 of the 16 for text.
    EXPECT_STREQ(small, "[abcdef01] yyyy");
    EXPECT_EQ(line(0).size(), 4095u);
}

// One format with its arguments. Each value is held in 64 bits whatever its kind, doubles as their
// bit pattern; the test passes on only as many bytes as the kind takes.
struct format_case {
    const char* format;
    std::vector<log_arg> kinds;
    std::vector<uint64_t> values;
    const char* expected;
};

TEST(log_format, arguments_are_read_back_by_their_stored_kind)
{
    double pi = 3.14159;
    uint64_t pi_bits;
    std::memcpy(&pi_bits, &pi, 8);
    // %s, %p, %n and a * width print "?" instead of being carried out. A conversion with no
    // argument left prints nothing, so "%d %d" with one value gives "1 ", and a lone % at the end
    // stays.
    const format_case cases[] = {
        {"%08x=%d", {log_arg::u32, log_arg::i32}, {0x1F801070, uint32_t(-5)}, "1f801070=-5"},
        {"%016llx %llu", {log_arg::u64, log_arg::u64}, {0x123456789ABCDEFull, ~0ull}, "0123456789abcdef 18446744073709551615"},
        {"%.2f %5.1f", {log_arg::f64, log_arg::f64}, {pi_bits, pi_bits}, "3.14   3.1"},
        {"%c%c 100%%", {log_arg::u32, log_arg::u32}, {'o', 'k'}, "ok 100%"},
        {"%s %p %n|", {log_arg::u32, log_arg::u32, log_arg::u32}, {1, 2, 3}, "? ? ?|"},
        {"%*d", {log_arg::i32}, {4}, "?"},
        {"%d %d", {log_arg::i32}, {1}, "1 "},
        {"%lx %hhu", {log_arg::u32, log_arg::u32}, {0xFF, 7}, "ff 7"},
        {"end %", {}, {}, "end %"},
    };
    for (const format_case& c : cases) {
        uint32_t id = log_register_format(c.format, c.kinds.data(), int(c.kinds.size()));
        const log_format* f = log_format_by_id(id);
        ASSERT_TRUE(f);
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < c.kinds.size(); i++) {
            uint8_t b[8];
            // Relies on a little-endian host: the low bytes come first, so a u32 of 0x1F801070 is
            // passed on as 70 10 80 1F.
            std::memcpy(b, &c.values[i], 8);
            bytes.insert(bytes.end(), b, b + log_arg_size(c.kinds[i]));
        }
        EXPECT_EQ(f->arg_bytes, bytes.size());
        char out[256];
        log_apply_format(*f, bytes.data(), out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.format;
    }
    // An id that stands for no format answers null rather than some other format.
    EXPECT_EQ(log_format_by_id(0), nullptr);
    EXPECT_EQ(log_format_by_id(1u << 30), nullptr);
}

TEST_F(log_store_test, the_emulation_s_lines_reach_the_process_store)
{
    // A fixed time makes the expected lines exact. It is cleared again below so that later tests
    // in the process do not get it.
    log_time_source = [](int kind) { return kind == 0 ? 0x00050123 : -1; };
    ASSERT_TRUE(set_log_enabled(true));
    log_store* process = get_log_store();
    ASSERT_TRUE(process);
    process->filter(~0ull, log_store::no_selection);
    // The store belongs to the process and may already hold lines, so positions are counted from
    // here.
    uint32_t before = process->filtered_count;
    KEL_LOG(log_intc_reg, "intc: write %08x=%04x", 0x1F801074u, uint16_t(0x0D));
    // The string comes out whole here, although the formatter for stored arguments prints "?" for
    // %s.
    KEL_LOG(log_cdrom, "cdrom: command %s", "getstat");
    KEL_LOG(log_misc, "plain");
    set_log_enabled(false);
    KEL_LOG(log_misc, "not logged %d", 1);
    log_time_source = nullptr;
    // Three lines, not four: the one logged after switching off must be missing. Stops here if the
    // count is wrong, as the positions below depend on it.
    ASSERT_EQ(process->filtered_count, before + 3);
    char buffer[256];
    uint8_t channel = 0;
    process->format_line(buffer, sizeof buffer, before, true, &channel);
    EXPECT_STREQ(buffer, "[00050123] intc: write 1f801074=000d");
    EXPECT_EQ(channel, log_intc_reg);
    process->format_line(buffer, sizeof buffer, before + 1, true, &channel);
    EXPECT_STREQ(buffer, "[00050123] cdrom: command getstat");
    EXPECT_EQ(channel, log_cdrom);
    process->format_line(buffer, sizeof buffer, before + 2, true);
    EXPECT_STREQ(buffer, "[00050123] plain");
}

} // namespace
