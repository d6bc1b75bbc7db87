// Memory cards: the frame protocol byte by byte, and the card files people
// hold, read and written in place.
#include "ps1/memory_card.h"

#include "serial_transfer.h"
#include "win/osd.h"
#include "win/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty vector, just like an empty file, so tests that index
// into the result assert its size first.
std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes become two hex digits each, with "+" after those the device acknowledged: {0x5C, 0x5D,
// 'G'} gives "5C+ 5D+ 47". The last byte of a transfer normally has no acknowledge; last_acked is
// for a piece in the middle of a longer reply.
std::string hex(const std::vector<uint8_t>& bytes, bool last_acked = false)
{
    std::string out;
    char text[8];
    for (size_t i = 0; i < bytes.size(); i++) {
        bool acked = i + 1 < bytes.size() || last_acked;
        // The longest piece, " FF+", takes five bytes with its terminator, so text has room.
        std::snprintf(text, sizeof text, "%s%02X%s", i ? " " : "", bytes[i], acked ? "+" : "");
        out += text;
    }
    return out;
}

std::vector<uint8_t> frame_pattern(unsigned seed)
{
    std::vector<unsigned char> p = pattern_bytes(128, seed);
    return std::vector<uint8_t>(p.begin(), p.end());
}

// XOR of both address bytes and the data bytes. Frame 5 holding zeros gives 00 ^ 05 = 05, so a
// correct sum also depends on the address.
uint8_t checksum(uint16_t frame, const std::vector<uint8_t>& data)
{
    uint8_t sum = uint8_t(frame >> 8) ^ uint8_t(frame);
    for (uint8_t b : data)
        sum ^= b;
    return sum;
}

// The host's side of a read: command, two bytes, the address, then 134 more.
std::vector<uint8_t> read_command(uint16_t frame)
{
    // 139 bytes are sent because each one clocks out one reply byte; read_reply has the same
    // length: 9 + 128 + 1 + 1.
    std::vector<uint8_t> out(5 + 134, 0);
    out[0] = 'R';
    // The high byte of the address goes first: frame 0x400 is sent as 04 00.
    out[3] = uint8_t(frame >> 8);
    out[4] = uint8_t(frame);
    return out;
}

// The sum is a parameter, not computed here, so that a test can send a wrong one.
std::vector<uint8_t> write_command(uint16_t frame, const std::vector<uint8_t>& data, uint8_t sum)
{
    // The checksum sits at offset 133. While it is sent the card still echoes the last data byte,
    // so the three zeros after it are needed to fetch 5C, 5D and the status.
    std::vector<uint8_t> out(5 + 128 + 1 + 3, 0);
    out[0] = 'W';
    out[3] = uint8_t(frame >> 8);
    out[4] = uint8_t(frame);
    std::copy(data.begin(), data.end(), out.begin() + 5);
    out[5 + 128] = sum;
    return out;
}

// What a card answers to a read of a frame it holds.
std::string read_reply(uint8_t flag, uint16_t frame, const std::vector<uint8_t>& data)
{
    // The address high byte comes twice: at index 4 as the late echo of the byte just sent, and
    // after 5C 5D as part of the confirmed address. For frame 5 with FLAG 08 this is 08 5A 5D 00
    // 00 5C 5D 00 05.
    std::vector<uint8_t> r = {flag, 0x5A, 0x5D, 0x00, uint8_t(frame >> 8), 0x5C, 0x5D, uint8_t(frame >> 8),
                              uint8_t(frame)};
    r.insert(r.end(), data.begin(), data.end());
    r.push_back(checksum(frame, data));
    r.push_back('G');
    return hex(r);
}

// Every test gets its own temporary folder. Cards are locals of the test body, so they are
// destroyed while the folder member still exists, and what a card writes on closing has somewhere
// to go.
class memory_card_test : public testing::Test {
protected:
    std::unique_ptr<memory_card> open(const std::string& path, const memory_card* other = nullptr)
    {
        // The caller owns the returned card, and null means the file was refused. The other
        // argument is only borrowed and stays with its owner.
        return std::unique_ptr<memory_card>(memory_card::open(path, other));
    }
    temp_dir dir;
};

TEST_F(memory_card_test, a_missing_file_becomes_a_blank_card)
{
    std::string path = dir.file("new.mcr");
    // gtest allows one stdout capture at a time, so each capture has to be ended before the next
    // begins, even where the text is not used.
    testing::internal::CaptureStdout();
    auto card = open(path);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(card, nullptr) << log;
    EXPECT_NE(log.find("fname=" + path), std::string::npos) << log;
    // The file exists in full as soon as the card is open, before any write: 1024 frames of 128
    // bytes.
    EXPECT_EQ(file_bytes(path), std::vector<uint8_t>(131072, 0));
    // A fresh card: zeros, checksum 0, 'G'; bit 3 of FLAG set until a write.
    std::string reply = serial_transfer(*card, 0x81, read_command(0));
    EXPECT_EQ(reply, read_reply(0x08, 0, std::vector<uint8_t>(128, 0)));
    // Bytes are separated by one space, so the spaces plus one give the count: 5 + 134 = 139.
    EXPECT_EQ(std::count(reply.begin(), reply.end(), ' ') + 1, 139) << "bytes after the address byte";
}

TEST_F(memory_card_test, a_frame_written_reaches_its_place_in_the_file)
{
    // A patterned file rather than a blank one, so that a write landing in the wrong place, or
    // zeros written over a neighbour, shows in the comparison.
    std::string path = dir.write("card.mcr", pattern_bytes(131072, 9));
    std::vector<uint8_t> before = file_bytes(path);
    auto card = open(path);
    ASSERT_NE(card, nullptr);
    std::vector<uint8_t> data = frame_pattern(5);
    std::string reply = serial_transfer(*card, 0x81, write_command(5, data, checksum(5, data)));
    // Data bytes are echoed one byte late: first the address low byte.
    std::vector<uint8_t> expected = {0x08, 0x5A, 0x5D, 0x00, 0x00, 0x05};
    expected.insert(expected.end(), data.begin(), data.end());
    expected.insert(expected.end(), {0x5C, 0x5D, 'G'});
    EXPECT_EQ(reply, hex(expected));
    EXPECT_EQ(std::count(reply.begin(), reply.end(), ' ') + 1, 137);

    std::vector<uint8_t> after = file_bytes(path);
    ASSERT_EQ(after.size(), 131072u);
    // Frame 5 starts at 5 * 128 = 640.
    std::copy(data.begin(), data.end(), before.begin() + 640);
    EXPECT_EQ(after, before) << "bytes 640-767 and nothing else";
    // The write cleared FLAG bit 3, and the frame reads back.
    EXPECT_EQ(serial_transfer(*card, 0x81, read_command(5)), read_reply(0x00, 5, data));
}

// The cases share one card and their order matters: the first write clears FLAG, so only the first
// row expects 08 and the later ones 00.
TEST_F(memory_card_test, protocol_answers)
{
    std::string path = dir.write("card.mcr", std::vector<unsigned char>(131072, 0));
    auto card = open(path);
    ASSERT_NE(card, nullptr);
    std::vector<uint8_t> data = frame_pattern(1);
    // The replies stop at the first byte without "+", however many bytes are sent. Those with
    // echoed data are joined from pieces, where the literal "+ " supplies the acknowledge that hex
    // leaves off. Frame 0x400 is 1024, one past the last frame. The final status is 4E for a wrong
    // checksum and FF for an address out of range, against 47 for success.
    struct {
        const char* what;
        std::vector<uint8_t> send;
        std::string reply;
    } cases[] = {
        {"wrong checksum", write_command(7, data, uint8_t(checksum(7, data) ^ 1)),
         hex({0x08, 0x5A, 0x5D, 0x00, 0x00, 0x07}) + "+ " + hex(std::vector<uint8_t>(data.begin(), data.end()), true) +
             " 5C+ 5D+ 4E"},
        {"read past the end", read_command(0x400), "00+ 5A+ 5D+ 00+ 04+ 5C+ 5D+ FF+ FF"},
        {"write past the end", write_command(0x400, data, checksum(0x400, data)),
         hex({0x00, 0x5A, 0x5D, 0x00, 0x04, 0x00}) + "+ " + hex(std::vector<uint8_t>(data.begin(), data.end()), true) +
             " 5C+ 5D+ FF"},
        {"identity", {'S', 0, 0, 0, 0, 0, 0, 0, 0, 0}, "00+ 5A+ 5D+ 5C+ 5D+ 04+ 00+ 00+ 80"},
        {"other commands end at once", {'A', 0, 0}, "00"},
    };
    // Every write, stored or not, clears bit 3 of FLAG.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(serial_transfer(*card, 0x81, c.send), c.reply);
    }
    EXPECT_EQ(file_bytes(path), std::vector<uint8_t>(131072, 0)) << "nothing was stored";
    // Read from the card as well as from the file: the data refused for its checksum must not stay
    // in memory either.
    EXPECT_EQ(serial_transfer(*card, 0x81, read_command(7)), read_reply(0x00, 7, std::vector<uint8_t>(128, 0)));
    // A loaded state counts as the card inserted again.
    card->state_loaded();
    // An unsupported command is the shortest way to see FLAG, because the card sends that one byte
    // and ends.
    EXPECT_EQ(serial_transfer(*card, 0x81, {'A'}), "08");
    // 0x01 is the address byte of the pads, so a card must leave it alone.
    EXPECT_FALSE(card->select(0x01));

    // With the StatusIcons setting, reads show "MR" and writes "MW".
    memory_card_status_icons = true;
    // Emptied first, so that entries 0 and 1 can only come from the two transfers below.
    osd_clear();
    serial_transfer(*card, 0x81, read_command(1));
    serial_transfer(*card, 0x81, write_command(1, data, checksum(1, data)));
    // Switched off before the assertions: a failing ASSERT leaves the test at once, and this
    // global would stay on for the tests after it.
    memory_card_status_icons = false;
    int x = 0, y = 0;
    const char* text = nullptr;
    ASSERT_TRUE(osd_entry(0, &x, &y, &text));
    EXPECT_STREQ(text, "MR");
    EXPECT_EQ(x, 40);
    ASSERT_TRUE(osd_entry(1, &x, &y, &text));
    EXPECT_STREQ(text, "MW");
    EXPECT_EQ(x, 60);
    osd_clear();
}

// Each container is a header followed by the same 131072 bytes of frames: 3904 + 131072 = 134976
// for .gme, 64 more for .mem and 128 more for .vmp. Reads and writes have to skip the header, and
// a read-only format must still work for the game while its file stays as it was.
TEST_F(memory_card_test, the_formats_people_hold)
{
    struct format {
        const char* name;
        std::vector<unsigned char> header;
        size_t size;
        bool writable;
    };
    std::vector<unsigned char> gme(3904, 0);
    // Eleven characters and the terminator.
    std::memcpy(gme.data(), "123-456-STD", 12);
    // The filler is not zero, so that header bytes changed by a write would be noticed.
    std::vector<unsigned char> vgs(64, 0x11);
    std::memcpy(vgs.data(), "VgsM", 4);
    std::vector<unsigned char> vmp(128, 0x22);
    // The signature begins with a zero byte, so the length has to be given; string functions would
    // see an empty string.
    std::memcpy(vmp.data(), "\0PMV", 4);
    const format formats[] = {
        {"card.mcr", {}, 131072, true},
        {"card.gme", gme, 134976, true},
        {"card.mem", vgs, 131136, true},
        {"card.vmp", vmp, 131200, false},
    };
    for (const format& f : formats) {
        SCOPED_TRACE(f.name);
        std::vector<unsigned char> frames = pattern_bytes(131072, 3);
        std::vector<unsigned char> bytes = f.header;
        bytes.insert(bytes.end(), frames.begin(), frames.end());
        ASSERT_EQ(bytes.size(), f.size);
        std::string path = dir.write(f.name, bytes);
        testing::internal::CaptureStdout();
        auto card = open(path);
        std::string log = testing::internal::GetCapturedStdout();
        ASSERT_NE(card, nullptr) << log;
        // The two sides agree only if the message appears for the read-only format and for no
        // other.
        EXPECT_EQ(log.find("read only") != std::string::npos, !f.writable) << log;
        // Frame 3 is bytes 384 to 511 of the frames, counted without the header.
        std::vector<uint8_t> frame3(frames.begin() + 384, frames.begin() + 512);
        EXPECT_EQ(serial_transfer(*card, 0x81, read_command(3)), read_reply(0x08, 3, frame3));

        std::vector<uint8_t> data = frame_pattern(8);
        serial_transfer(*card, 0x81, write_command(2, data, checksum(2, data)));
        EXPECT_EQ(serial_transfer(*card, 0x81, read_command(2)), read_reply(0x00, 2, data)) << "kept in memory";
        std::vector<uint8_t> expected(bytes.begin(), bytes.end());
        if (f.writable) {
            // Frame 2 is 256 bytes into the frames; in the .gme file that is 3904 + 256 = 4160.
            std::copy(data.begin(), data.end(), expected.begin() + long(f.header.size()) + 256);
            if (std::string(f.name) == "card.gme") {
                // The .gme header repeats two bytes of this frame, at positions offset by the
                // frame number: byte 0 at 0x17 and byte 8 at 0x27. A write that updated only the
                // frame would leave the header out of step.
                expected[0x15 + 2] = data[0];
                expected[0x25 + 2] = data[8];
            }
        }
        EXPECT_EQ(file_bytes(path), expected);
    }
}

// The file holds 24576 bytes, which is 192 frames. Frame 200 lies beyond its end and reads as
// zeros. Writing frame 300, at offset 38400, must give a full-size file with the old bytes in
// front and zeros in the gap.
TEST_F(memory_card_test, a_short_raw_file_grows_whole_at_its_first_write)
{
    std::vector<unsigned char> bytes = pattern_bytes(8192 * 3, 4);
    std::string path = dir.write("short.mcr", bytes);
    auto card = open(path);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(serial_transfer(*card, 0x81, read_command(200)), read_reply(0x08, 200, std::vector<uint8_t>(128, 0)));
    std::vector<uint8_t> data = frame_pattern(2);
    serial_transfer(*card, 0x81, write_command(300, data, checksum(300, data)));
    std::vector<uint8_t> after = file_bytes(path);
    ASSERT_EQ(after.size(), 131072u);
    std::vector<uint8_t> expected(131072, 0);
    std::copy(bytes.begin(), bytes.end(), expected.begin());
    std::copy(data.begin(), data.end(), expected.begin() + 300 * 128);
    EXPECT_EQ(after, expected);
}

// An existing file that is not a card must not be taken for a new one, not even an empty one: only
// a missing path gets a blank card. The sizes include one byte too many, 131073.
TEST_F(memory_card_test, files_that_are_no_card_are_refused_untouched)
{
    // The right size for a .gme, but without the signature, so size alone must not be enough.
    std::vector<unsigned char> gme_unsigned(134976, 0x33);
    struct {
        const char* name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"one.mcr", {0x01}},
        {"odd.mcr", pattern_bytes(131073, 2)},
        {"fake.gme", gme_unsigned},
        {"empty.mcr", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write(c.name, c.bytes);
        testing::internal::CaptureStdout();
        EXPECT_EQ(open(path), nullptr);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(path), std::string::npos) << "the message names the file: " << log;
        EXPECT_EQ(file_bytes(path), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    }
    // A PS2 card image: 8,650,752 bytes.
    std::string ps2 = dir.file("ps2.ps2");
    {
        // The stream is a temporary and closes at the end of this statement, before resize_file
        // extends the file.
        std::ofstream(ps2, std::ios::binary).put('X');
    }
    fs::resize_file(ps2, 8650752);
    testing::internal::CaptureStdout();
    EXPECT_EQ(open(ps2), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::file_size(ps2), 8650752u);
    // A folder.
    fs::create_directory(dir.file("folder"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(open(dir.file("folder")), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));
}

TEST_F(memory_card_test, one_file_is_never_in_both_slots)
{
    std::string path = dir.write("card.mcr", std::vector<unsigned char>(131072, 0));
    std::string other_name = dir.file("link.mcr");
    // A hard link, so the two paths differ while the file is one; comparing names would miss it.
    ASSERT_EQ(::link(path.c_str(), other_name.c_str()), 0);
    auto first = open(path);
    ASSERT_NE(first, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(open(path, first.get()), nullptr);
    EXPECT_EQ(open(other_name, first.get()), nullptr) << "the same file by another name";
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("other slot"), std::string::npos) << log;
    std::string second = dir.write("second.mcr", std::vector<unsigned char>(131072, 0));
    // A different file opens beside the first, which shows that the refusals above come from the
    // file being the same.
    EXPECT_NE(open(second, first.get()), nullptr);
}

// The callback below captures nothing, so it reports through these globals.
const char* last_notice = nullptr;
int notices = 0;

// Frames that miss the file are counted as unsaved and stay readable, and the next write retries
// them all. The user notice must not repeat for every failed write.
TEST_F(memory_card_test, a_write_that_cannot_reach_its_file_is_kept_and_tried_again)
{
    std::string folder = dir.file("cards");
    fs::create_directory(folder);
    std::string path = folder + "/card.mcr";
    // The file is created here, inside the folder that is about to vanish.
    auto card = open(path);
    ASSERT_NE(card, nullptr);
    notices = 0;
    memory_card_notice = [](const char* text) {
        last_notice = text;
        notices++;
    };
    // The file and its folder go away: the write cannot reach a file.
    fs::remove_all(folder);
    std::vector<uint8_t> a = frame_pattern(11), b = frame_pattern(12);
    testing::internal::CaptureStdout();
    serial_transfer(*card, 0x81, write_command(1, a, checksum(1, a)));
    serial_transfer(*card, 0x81, write_command(2, b, checksum(2, b)));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("memory card: "), std::string::npos) << log;
    EXPECT_EQ(notices, 1) << "the user is told once";
    EXPECT_EQ(card->unsaved_frames(), 2u);
    EXPECT_EQ(serial_transfer(*card, 0x81, read_command(1)), read_reply(0x00, 1, a)) << "the game still has it";

    // The folder is back: the next write brings every unsaved frame to a new file.
    fs::create_directory(folder);
    std::vector<uint8_t> c = frame_pattern(13);
    testing::internal::CaptureStdout();
    // The folder came back empty, so this one write has to build the whole image: frames 1, 2 and
    // 3 at offsets 128, 256 and 384.
    serial_transfer(*card, 0x81, write_command(3, c, checksum(3, c)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(card->unsaved_frames(), 0u);
    std::vector<uint8_t> file = file_bytes(path);
    ASSERT_EQ(file.size(), 131072u);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), file.begin() + 128));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), file.begin() + 256));
    EXPECT_TRUE(std::equal(c.begin(), c.end(), file.begin() + 384));
    // The hook is global; left set, it would also be called for failed writes in later tests.
    memory_card_notice = nullptr;
}

// Here the folder remains and only the file is gone. One written frame must bring back all 131072
// bytes from memory, not just its own 128.
TEST_F(memory_card_test, a_removed_file_comes_back_at_the_next_write)
{
    std::string path = dir.write("card.mcr", pattern_bytes(131072, 6));
    auto card = open(path);
    ASSERT_NE(card, nullptr);
    fs::remove(path);
    std::vector<uint8_t> data = frame_pattern(3);
    serial_transfer(*card, 0x81, write_command(9, data, checksum(9, data)));
    // Rebuilds the original contents, which relies on pattern_bytes giving the same bytes for the
    // same arguments.
    std::vector<unsigned char> expected = pattern_bytes(131072, 6);
    std::copy(data.begin(), data.end(), expected.begin() + 9 * 128);
    EXPECT_EQ(file_bytes(path), std::vector<uint8_t>(expected.begin(), expected.end()));
}

} // namespace

namespace {

// Destroying a card with unsaved frames is the last chance to keep them. The full image then goes
// to the current directory, under the file's own name with ".unsaved" added.
TEST_F(memory_card_test, at_exit_an_image_that_cannot_reach_its_file_is_kept_elsewhere)
{
    std::string folder = dir.file("gone");
    fs::create_directory(folder);
    auto card = open(folder + "/card.mcr");
    ASSERT_NE(card, nullptr);
    fs::remove_all(folder);
    std::vector<uint8_t> data = frame_pattern(21);
    testing::internal::CaptureStdout();
    serial_transfer(*card, 0x81, write_command(4, data, checksum(4, data)));
    fs::path before = fs::current_path();
    // Moved into the temporary folder so that the rescued file lands there; the reset has to
    // happen between the two directory changes.
    fs::current_path(dir.path);
    card.reset();
    // The current directory belongs to the whole process, and the temporary one is not meant to
    // outlast this test.
    fs::current_path(before);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("the saves of " + folder + "/card.mcr are not on disk"), std::string::npos) << log;
    std::vector<uint8_t> rescued = file_bytes(dir.file("card.mcr.unsaved"));
    ASSERT_EQ(rescued.size(), 131072u) << log;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), rescued.begin() + 4 * 128));
}

} // namespace
