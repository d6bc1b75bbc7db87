/*
 * Exercises the file layer on real files: queries, search path, enumeration, times, streams,
 * replacing and delete-on-close. Every test gets its own temp_dir, while the filesystem object is
 * the one shared instance of the process. Streams and enumerators come back as raw pointers that
 * the caller must delete, and null stands for failure. Deleting a stream closes it, so the tests
 * end a writer's life before they read its file back or move it.
 */
#include "win/filesystem.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <time.h>

namespace {

class filesystem_test : public testing::Test {
protected:
    // The pointer is borrowed: create_filesystem hands out the same shared instance each time, so
    // a test must neither delete it nor leave its settings changed.
    void SetUp() override { fs = create_filesystem(); }
    filesystem* fs = nullptr;
    temp_dir dir;
};

TEST_F(filesystem_test, shared_instance_is_made_once)
{
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(shared_filesystem, fs);
    EXPECT_EQ(create_filesystem(), fs);
    EXPECT_EQ(fs->search_path, ";");
}

// exists answers for files only, so a directory gives false there and true from is_directory.
// Making a directory that is already there, or removing something that is gone, is a failure.
TEST_F(filesystem_test, exists_and_is_directory_tell_files_from_directories)
{
    std::string file = dir.write("game.bin", {1, 2, 3});
    std::string sub = dir.file("sub");
    ASSERT_TRUE(fs->create_directory(sub));
    EXPECT_FALSE(fs->create_directory(sub));
    struct {
        std::string name;
        bool exists, is_directory;
    } cases[] = {
        {file, true, false},
        {sub, false, true},
        {dir.file("missing"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fs->exists(c.name), c.exists) << c.name;
        EXPECT_EQ(fs->is_directory(c.name), c.is_directory) << c.name;
        // The names are full paths, so the search path versions find them by the bare name and
        // must agree with the direct calls.
        EXPECT_EQ(exists_on_search_path(fs, c.name), c.exists) << c.name;
        EXPECT_EQ(is_dir_on_search_path(fs, c.name), c.is_directory) << c.name;
    }
    // A plain open on Linux can succeed on a directory, so this case has to be refused explicitly.
    EXPECT_EQ(fs->open_read(sub, 0), nullptr);
    std::unique_ptr<infile> in(open_on_search_path(fs, file, 0));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->size(), 3u);

    EXPECT_TRUE(fs->remove_directory(sub));
    EXPECT_FALSE(fs->is_directory(sub));
    EXPECT_FALSE(fs->remove_directory(sub));
    EXPECT_TRUE(fs->delete_file(file));
    EXPECT_FALSE(fs->exists(file));
    EXPECT_FALSE(fs->delete_file(file));
}

// The walk tries the bare name, then each entry of the search path.
TEST_F(filesystem_test, search_path_entries_are_tried_in_order)
{
    // A separate object, because changing search_path on the shared one would reach the other
    // tests.
    win_filesystem own;
    ASSERT_TRUE(own.create_directory(dir.file("a")));
    ASSERT_TRUE(own.create_directory(dir.file("b")));
    dir.write("a/disc.cue", {'a'});
    dir.write("b/disc.cue", {'b'});
    dir.write("b/other.cue", {'b'});
    // One entry has no slash at its end and the other has one; both must join correctly with the
    // file name. The semicolon at the end must do no harm.
    own.search_path = dir.file("a") + ";" + dir.file("b") + "/;";
    EXPECT_TRUE(exists_on_search_path(&own, "disc.cue"));
    EXPECT_TRUE(exists_on_search_path(&own, "other.cue"));
    EXPECT_FALSE(exists_on_search_path(&own, "none.cue"));
    std::unique_ptr<infile> in(open_on_search_path(&own, "disc.cue", 0));
    ASSERT_NE(in, nullptr);
    std::uint8_t b = 0;
    ASSERT_TRUE(in->read8(&b));
    EXPECT_EQ(b, 'a'); // the first entry that has it
    // The bare name is tried before the entries, so "." is found as the current folder.
    EXPECT_TRUE(is_dir_on_search_path(&own, "."));
}

TEST_F(filesystem_test, enumeration_reports_paths_sizes_and_kinds)
{
    dir.write("one.bin", std::vector<unsigned char>(10));
    dir.write("Two.BIN", std::vector<unsigned char>(20));
    dir.write("three.cue", {});
    ASSERT_TRUE(fs->create_directory(dir.file("four.bin")));

    // Collects the names that match a pattern and checks each entry on the way. find_first already
    // fills in the first entry, hence the do loop: asking next first would lose it. A search with
    // no match gives null and so an empty set.
    auto search = [&](const std::string& pattern) {
        std::set<std::string> names;
        dir_entry entry;
        std::unique_ptr<dir_enumerator> found(fs->find_first(pattern, &entry));
        if (!found)
            return names;
        do {
            EXPECT_EQ(entry.path.rfind(dir.path + "/", 0), 0u) << entry.path;
            std::string name = entry.path.substr(dir.path.size() + 1);
            if (name == "one.bin") {
                EXPECT_EQ(entry.size, 10u);
            }
            if (name == "Two.BIN") {
                EXPECT_EQ(entry.size, 20u);
            }
            EXPECT_EQ(entry.is_directory, name == "four.bin" || name == "." || name == ".." ? 1u : 0u);
            names.insert(name);
        } while (found->next(&entry));
        return names;
    };
    using names = std::set<std::string>;
    // Matching ignores case, so *.bin finds Two.BIN, and directories are reported along with
    // files.
    EXPECT_EQ(search(dir.file("*.bin")), (names{"one.bin", "Two.BIN", "four.bin"}));
    EXPECT_EQ(search(dir.file("t??.*")), (names{"Two.BIN"}));
    EXPECT_EQ(search(dir.file("*.*")), (names{".", "..", "one.bin", "Two.BIN", "three.cue", "four.bin"}));
    // Brackets are ordinary characters here. A shell-style pattern would read [o]* as "starts with
    // o" and find one.bin.
    EXPECT_EQ(search(dir.file("[o]*")), names{});
    EXPECT_EQ(search(dir.file("*.iso")), names{});
    EXPECT_EQ(search(dir.file("missing/*")), names{});
}

TEST_F(filesystem_test, touch_and_get_mtime_follow_the_last_write)
{
    std::string file = dir.write("card.mcr", {1, 2, 3, 4});
    // Both times are set to a fixed moment far in the past, which makes the expected value exact
    // and lets the later touch show clearly.
    timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
    std::uint64_t mtime = 0;
    ASSERT_TRUE(fs->get_mtime(file, &mtime));
    // Times count units of 100 ns from 1601, as Windows file times do. 11644473600 is the number
    // of seconds from 1601 to 1970, and 10000000 units make a second.
    EXPECT_EQ(mtime, (1000000000ull + 11644473600ull) * 10000000ull);

    dir_entry fresh;
    ASSERT_TRUE(fs->touch(file));
    ASSERT_TRUE(fs->get_mtime(file, &mtime));
    // 20000000 units are two seconds. They are added to mtime rather than taken from the other
    // side, so the unsigned values cannot wrap below zero.
    EXPECT_GE(mtime + 20000000, fresh.mtime); // within two seconds of the entry's making
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // touch changes the time only; the four bytes written at the start are still there.
    EXPECT_EQ(st.st_size, 4);

    EXPECT_FALSE(fs->touch(dir.file("missing")));
    EXPECT_FALSE(fs->get_mtime(dir.file("missing"), &mtime));
}

TEST_F(filesystem_test, open_write_without_truncate_refuses_an_existing_file)
{
    std::string file = dir.write("state.sav", {9, 9, 9});
    EXPECT_EQ(fs->open_write(file, false, 0), nullptr);
    {
        // The inner scope closes the stream, so the data is complete before the file is opened for
        // reading.
        std::unique_ptr<outfile> out(fs->open_write(file, true, 0));
        ASSERT_NE(out, nullptr);
        // Stored with the low byte first, so 0x44434241 becomes 41 42 43 44, the text "ABCD".
        EXPECT_TRUE(out->write32(0x44434241));
        EXPECT_EQ(out->tell(), 4u);
        // A position past the end is allowed; the write extends the file.
        EXPECT_TRUE(out->seek_begin(8));
        // Written at position 8, this makes the file 9 bytes long, with zeros in the gap from 4 to
        // 7.
        EXPECT_TRUE(out->write8('E'));
        // seek_end counts back from the end: 9 - 9 = 0 is the start, and 10 would lie before it
        // and fails below. The step of 1 then puts 'b' over the 'B'.
        EXPECT_TRUE(out->seek_end(9));
        EXPECT_EQ(out->tell(), 0u);
        EXPECT_TRUE(out->seek_cur(1));
        EXPECT_TRUE(out->write8('b'));
        EXPECT_FALSE(out->seek_end(10));
        EXPECT_FALSE(out->seek_cur(-100));
        EXPECT_EQ(out->write_async("x", 1), nullptr);
    }
    std::unique_ptr<infile> in(fs->open_read(file, 0));
    ASSERT_NE(in, nullptr);
    std::uint8_t bytes[9];
    ASSERT_EQ(in->size(), 9u);
    ASSERT_TRUE(in->read(bytes, 9));
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 9), std::string("AbCD\0\0\0\0E", 9));
    std::unique_ptr<outfile> fresh(fs->open_write(dir.file("new.sav"), false, 0));
    EXPECT_NE(fresh, nullptr);
}

TEST_F(filesystem_test, failed_write_is_reported)
{
    std::unique_ptr<outfile> out(fs->open_write("/dev/full", true, 0));
    if (!out)
        GTEST_SKIP() << "/dev/full cannot be opened here";
    testing::internal::CaptureStdout();
    // Four bytes would fit in a buffer, so the failure must show in the write itself and not only
    // when the stream is closed.
    EXPECT_FALSE(out->write("data", 4));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "win_outfile::write: write failed\n");
}

TEST_F(filesystem_test, a_file_replaces_another_in_one_step)
{
    std::string from = dir.write("new.tmp", {1, 2});
    std::string to = dir.write("state.kev", {9});
    std::unique_ptr<outfile> out(fs->open_write(from, true, 0));
    // The two old bytes are truncated away and one new byte is written. sync comes before the
    // replacement, so the target's name does not come to stand for data that is not on disk yet.
    ASSERT_TRUE(out && out->write("\x03", 1) && out->sync());
    out.reset();
    ASSERT_TRUE(replace_file(from, to));
    EXPECT_FALSE(fs->exists(from));
    std::unique_ptr<infile> in(fs->open_read(to, 0));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->size(), 1u);
    // A source that is not there leaves the target as it was.
    EXPECT_FALSE(replace_file(dir.file("missing"), to));
    EXPECT_TRUE(fs->exists(to));
}

// A delete-on-close file lasts until its last stream closes, also one that
// opened it again by name.
TEST_F(filesystem_test, delete_on_close_waits_for_the_last_stream)
{
    std::string file = dir.file("log.idx");
    // Raw pointers, because the order in which the two streams are closed is what is being tested.
    outfile* out = fs->open_write(file, true, open_delete_on_close);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->write32(7));
    infile* in = fs->open_read(file, open_delete_on_close);
    ASSERT_NE(in, nullptr);
    // The reader is still open, so the file must keep its name and its contents until that stream
    // is deleted as well.
    delete out;
    EXPECT_TRUE(fs->exists(file));
    std::uint32_t value = 0;
    EXPECT_TRUE(in->read32(&value));
    EXPECT_EQ(value, 7u);
    delete in;
    EXPECT_FALSE(fs->exists(file));

    std::string kept = dir.write("kept.bin", {1});
    // Without the flag, closing the only stream leaves the file in place.
    delete fs->open_read(kept, 0);
    EXPECT_TRUE(fs->exists(kept));
}

} // namespace
