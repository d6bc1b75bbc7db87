// CDZ files: round trips of the vcdimager, xorriso and CloneCD images, reading
// CDZ images like the plain ones, version 0 files, and the error texts.
#include "cd/cdz.h"
#include "cd/cuebin.h"
#include "image_files.h"
#include "win/filesystem.h"
#include "win/temp_dir.h"
#include "win/zblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

namespace {

// Passed as the user pointer of the three callbacks below. Nothing resets it, so a test that uses
// one object for several operations gets the sums of all of them; tests that check exact counts
// use a fresh object.
struct calls {
    std::vector<std::string> errors;
    int progress = 0;
    int finished = 0;
    std::string finished_path;
};

// The library passes a printf format and at most one string argument. The text is stored
// formatted, so tests compare the final message; a null argument becomes an empty string, and text
// beyond 4095 characters is cut.
void on_error(void* user, const char* format, const char* argument)
{
    char text[4096];
    std::snprintf(text, sizeof text, format, argument ? argument : "");
    static_cast<calls*>(user)->errors.push_back(text);
}
void on_progress(void* user, std::uint64_t done, std::uint64_t total)
{
    // The amount done may reach the total but must not pass it.
    EXPECT_LE(done, total);
    static_cast<calls*>(user)->progress++;
}
void on_finish(void* user, const char* path, std::uint64_t, std::uint64_t)
{
    // Counted rather than flagged, so a test can tell a second call from the first, and a failed
    // operation can be held to zero calls.
    static_cast<calls*>(user)->finished++;
    static_cast<calls*>(user)->finished_path = path;
}

bool compress(const std::string& in, const std::string& out, calls* c)
{
    return cdz_compress(in.c_str(), out.c_str(), on_error, on_progress, on_finish, c);
}
// Takes the output first and the input second, the reverse of compress, because it follows the
// argument order of cdz_extract.
bool extract(const std::string& out, const std::string& cdz, calls* c)
{
    return cdz_extract(out.c_str(), cdz.c_str(), on_error, on_progress, on_finish, c);
}

// The chunk tags of a version 1 file, checking that every length is real.
std::vector<std::uint32_t> chunk_tags(const std::string& path)
{
    std::vector<std::uint8_t> f = read_whole(path);
    std::vector<std::uint32_t> tags;
    EXPECT_GE(f.size(), 4u);
    std::uint32_t magic;
    std::memcpy(&magic, f.data(), 4);
    EXPECT_EQ(magic, cdz_magic_v1);
    // After the 4-byte magic, each chunk is a 4-byte tag, an 8-byte length and the payload. The
    // walk ends when fewer than 12 bytes are left for a header.
    for (std::size_t at = 4; at + 12 <= f.size();) {
        std::uint32_t tag;
        std::uint64_t length;
        // Fields are copied out with memcpy because a payload of odd length puts the next header
        // at an unaligned offset.
        std::memcpy(&tag, f.data() + at, 4);
        std::memcpy(&length, f.data() + at + 4, 8);
        tags.push_back(tag);
        // A chunk that still carries cdz_open_length has no length of its own, and the step to the
        // next header would be wrong.
        EXPECT_NE(length, cdz_open_length);
        EXPECT_LE(at + 12 + length, f.size());
        // The length counts the payload without its header: a chunk at offset 4 with 16 payload
        // bytes puts the next header at 4 + 12 + 16 = 32.
        at += 12 + std::size_t(length);
    }
    return tags;
}

void copy_file(const std::string& from, const std::string& to)
{
    write_whole(to, read_whole(from));
}

std::vector<std::uint8_t> subchannel(std::size_t sectors)
{
    return pattern_bytes(sectors * 96, 9);
}

// A CloneCD set: the img file holds raw 2352-byte sectors, the sub file 96
// bytes of subchannel data per sector, and the ccd file is the control file
// of INI-style sections ([CloneCD], [Disc], [TrackN], ...) that no part of
// the image reader parses; it travels through CDZ byte for byte.
void make_clonecd(const temp_dir& dir, const std::string& base, const std::string& img)
{
    copy_file(img, dir.file(base + ".img"));
    // The sub file is sized from the whole 2352-byte sectors of the img file, so both agree on the
    // sector count.
    std::size_t sectors = read_whole(img).size() / 2352;
    dir.write(base + ".sub", subchannel(sectors));
    write_text(dir.file(base + ".ccd"),
               "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=4\r\nSessions=1\r\nDataTracksScrambled=0\r\n"
               "[Session 1]\r\nPreGapMode=2\r\nPreGapSubC=0\r\n[TRACK 1]\r\nMODE=2\r\nINDEX 1=0\r\n");
}

void expect_same_file(const std::string& a, const std::string& b)
{
    std::vector<std::uint8_t> x = read_whole(a), y = read_whole(b);
    EXPECT_EQ(x.size(), y.size()) << a << " vs " << b;
    // Compared as a bool, so that a mismatch reports the two paths and not the bytes.
    EXPECT_TRUE(x == y) << a << " vs " << b;
}

// Both media must be cuebin objects, since the casts are unchecked. A failed ASSERT leaves only
// this helper; the calling test carries on after it.
void expect_same_sectors(cd_media* a, cd_media* b)
{
    ASSERT_EQ(static_cast<cuebin*>(a)->sector_count, static_cast<cuebin*>(b)->sector_count);
    ASSERT_EQ(a->track_count(), b->track_count());
    for (std::int32_t t = 1; t <= a->track_count(); ++t) {
        msf x, y;
        a->track_start(t, &x);
        b->track_start(t, &y);
        // Only the three bytes for minute, second and frame are compared.
        EXPECT_EQ(std::memcmp(&x, &y, 3), 0) << "track " << t;
        EXPECT_EQ(a->track_type(t), b->track_type(t));
    }
    // The ring reads ahead past the end of the image, which the image
    // reports on the console.
    testing::internal::CaptureStdout();
    // Holds the first sector that differs or can't be read from either medium, and -1 while there
    // is none. The loop stops at the first hit, so one bad image gives one failure and not
    // thousands.
    std::int32_t differing = -1;
    for (std::int32_t lba = 0; lba < static_cast<cuebin*>(a)->sector_count && differing < 0; ++lba) {
        raw_sector s, t; // the bytes after 2048-byte user data are left as they were
        // Both buffers are cleared for each sector, so that bytes a read leaves alone compare
        // equal and don't carry over from stale stack contents.
        std::memset(&s, 0, sizeof s);
        std::memset(&t, 0, sizeof t);
        if (!cd_media_read_raw(&s, a, lba, true) || !cd_media_read_raw(&t, b, lba, true) ||
            std::memcmp(s.bytes, t.bytes, 2352) != 0)
            differing = lba;
    }
    // Pushes buffered console text into the capture before it ends, so that none of it shows up
    // later in the test log.
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    // Checked after the capture has ended, because gtest prints failures to stdout and the message
    // would be dropped with the captured text.
    EXPECT_EQ(differing, -1);
}

TEST(cdz, cue_bin_round_trip_and_reads_like_the_plain_image)
{
    REQUIRE_FIXTURE(cue, "vcd.cue");
    temp_dir dir;
    copy_file(cue, dir.file("vcd.cue"));
    // The image goes beside the sheet under the same base name, because compress is given only the
    // path of the cue file and has to find the image itself.
    copy_file(fixture("vcd.bin"), dir.file("vcd.bin"));
    calls c;
    // The streamed text is evaluated only when the assertion fails, so errors[0] is not read on
    // success, when the list is empty.
    ASSERT_TRUE(compress(dir.file("vcd.cue"), dir.file("vcd.cdz"), &c)) << c.errors[0];
    EXPECT_TRUE(c.errors.empty());
    EXPECT_GE(c.progress, 1);
    EXPECT_EQ(c.finished, 1);
    // The order counts as well as the set: the cue sheet comes before the image.
    EXPECT_EQ(chunk_tags(dir.file("vcd.cdz")), (std::vector<std::uint32_t>{cdz_tag_cue, cdz_tag_bin}));
    EXPECT_TRUE(is_cdz_file(dir.file("vcd.cdz").c_str()));
    EXPECT_FALSE(is_cdz_file(dir.file("vcd.bin").c_str()));
    // The name keeps the directory and base of the CDZ file and takes the ending of the image, so
    // vcd.cdz gives vcd.bin.
    EXPECT_EQ(cdz_unpacked_name(dir.file("vcd.cdz").c_str()), dir.file("vcd.bin"));

    // Extraction goes to a directory of its own, since the inputs of the same names still lie in
    // the temp directory and would hide a file that was not written.
    std::filesystem::create_directory(dir.file("out"));
    calls x;
    ASSERT_TRUE(extract(dir.file("out/vcd.bin"), dir.file("vcd.cdz"), &x)) << x.errors[0];
    expect_same_file(dir.file("out/vcd.cue"), cue);
    expect_same_file(dir.file("out/vcd.bin"), fixture("vcd.bin"));
    // Two files are written but the finish callback comes once, with the path of the image and not
    // of the sheet.
    EXPECT_EQ(x.finished, 1);
    EXPECT_EQ(x.finished_path, dir.file("out/vcd.bin"));

    medium_ptr plain = quiet_open(cue), packed = quiet_open(dir.file("vcd.cdz"));
    // get_error returns true when the medium has no error, so this checks that the packed image
    // opened well before its sectors are compared.
    ASSERT_TRUE(packed->get_error(nullptr, 0));
    expect_same_sectors(plain.get(), packed.get());
}

TEST(cdz, iso_round_trip)
{
    REQUIRE_FIXTURE(iso, "disc.iso");
    temp_dir dir;
    copy_file(iso, dir.file("disc.iso"));
    calls c;
    ASSERT_TRUE(compress(dir.file("disc.iso"), dir.file("disc.cdz"), &c));
    // An iso file has no control file, so the image chunk stands alone.
    EXPECT_EQ(chunk_tags(dir.file("disc.cdz")), (std::vector<std::uint32_t>{cdz_tag_bin}));
    std::filesystem::create_directory(dir.file("out"));
    // The output is given without an ending. The image comes back as disc.bin, not disc.iso, with
    // the same bytes.
    ASSERT_TRUE(extract(dir.file("out/disc"), dir.file("disc.cdz"), &c));
    expect_same_file(dir.file("out/disc.bin"), iso);
    medium_ptr plain = quiet_open(iso), packed = quiet_open(dir.file("disc.cdz"));
    // There is no cue chunk to state the sector size, yet the reader must arrive at 2048.
    EXPECT_EQ(packed->data_size, 2048);
    expect_same_sectors(plain.get(), packed.get());
}

TEST(cdz, clonecd_round_trip_keeps_the_subchannel_data)
{
    REQUIRE_FIXTURE(bin, "vcd.bin");
    temp_dir dir;
    make_clonecd(dir, "game", bin);
    calls c;
    ASSERT_TRUE(compress(dir.file("game.ccd"), dir.file("game.cdz"), &c)) << c.errors[0];
    EXPECT_EQ(chunk_tags(dir.file("game.cdz")), (std::vector<std::uint32_t>{cdz_tag_ccd, cdz_tag_bin_sub}));
    // With a ccd chunk the name takes the ending of the control file, where a cue set gives that
    // of the image.
    EXPECT_EQ(cdz_unpacked_name(dir.file("game.cdz").c_str()), dir.file("game.ccd"));

    std::filesystem::create_directory(dir.file("out"));
    calls x;
    ASSERT_TRUE(extract(dir.file("out/game.ccd"), dir.file("game.cdz"), &x)) << x.errors[0];
    // With a ccd file in the set the image is written as img. Without one it becomes a bin file,
    // as the mixed sector test below shows.
    for (const char* ext : {"ccd", "img", "sub"})
        expect_same_file(dir.file(std::string("out/game.") + ext), dir.file(std::string("game.") + ext));

    // The compressed image carries 96 subchannel bytes after each sector in
    // its ring; it reads like the plain img file all the same.
    medium_ptr plain = quiet_open(dir.file("game.ccd")), packed = quiet_open(dir.file("game.cdz"));
    EXPECT_EQ(packed->subchannel_size, 96);
    expect_same_sectors(plain.get(), packed.get());
}

TEST(cdz, mixed_sector_sizes_with_subchannel_data_split_by_file_positions)
{
    // Track 1 of 2048-byte sectors from the file's start, track 2 of audio
    // right after it: the record sizes change exactly at the track boundary.
    temp_dir dir;
    // 200 sectors at 75 per second end at 00:02:50, the INDEX 01 of track 2. The image is 200 *
    // 2048 + 75 * 2352 = 586000 bytes, with the boundary at byte 409600. INDEX 00 at 00:02:00 is
    // sector 150 and must not count as the boundary: 278800 bytes would follow it, which is no
    // whole number of 2352-byte sectors.
    const std::size_t data = 200, audio = 75;
    std::vector<std::uint8_t> img = pattern_bytes(data * 2048 + audio * 2352, 4);
    dir.write("mix.img", img);
    // One run of 96-byte records covers both tracks, 275 in all, whatever the sector size of the
    // track.
    dir.write("mix.sub", subchannel(data + audio));
    write_text(dir.file("mix.cue"), "FILE \"mix.img\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n"
                                    " TRACK 02 AUDIO\n  INDEX 00 00:02:00\n  INDEX 01 00:02:50\n");
    calls c;
    // The input is the image this time, and both the cue sheet and the sub file must be picked up
    // by their base name.
    ASSERT_TRUE(compress(dir.file("mix.img"), dir.file("mix.cdz"), &c)) << c.errors[0];
    EXPECT_EQ(chunk_tags(dir.file("mix.cdz")), (std::vector<std::uint32_t>{cdz_tag_cue, cdz_tag_bin_sub}));
    std::filesystem::create_directory(dir.file("out"));
    ASSERT_TRUE(extract(dir.file("out/mix"), dir.file("mix.cdz"), &c)) << c.errors[0];
    // Without a control file the image comes back as a bin file.
    expect_same_file(dir.file("out/mix.bin"), dir.file("mix.img"));
    expect_same_file(dir.file("out/mix.sub"), dir.file("mix.sub"));
    expect_same_file(dir.file("out/mix.cue"), dir.file("mix.cue"));
}

TEST(cdz, version_0_files_still_read_and_extract)
{
    REQUIRE_FIXTURE(cue, "vcd.cue");
    std::vector<std::uint8_t> sheet = read_whole(cue), image = read_whole(fixture("vcd.bin"));
    temp_dir dir;
    {
        // Version 0: the magic, the cue sheet's stream without index, then
        // the image's stream with index, back to back.
        filesystem* fs = shared_filesystem ? shared_filesystem : create_filesystem();
        // The writer lives only in the enclosing block, so the file is closed before it is read
        // below.
        std::unique_ptr<outfile> out(fs->open_write(dir.file("old.cdz"), true, 0));
        ASSERT_TRUE(out->write32(cdz_magic_v0));
        {
            // Both streams write to the same outfile, so this one is finished and destroyed before
            // the second begins. The last argument chooses whether the stream gets an index.
            zblock_outfile z(out.get(), cdz_block_size, false);
            ASSERT_TRUE(z.write(sheet.data(), sheet.size()));
            ASSERT_TRUE(z.finish());
        }
        zblock_outfile z(out.get(), cdz_block_size, true);
        ASSERT_TRUE(z.write(image.data(), image.size()));
        ASSERT_TRUE(z.finish());
    }
    EXPECT_TRUE(is_cdz_file(dir.file("old.cdz").c_str()));
    // There are no chunk tags to tell the kind of image in a version 0 file, and the name still
    // ends in bin.
    EXPECT_EQ(cdz_unpacked_name(dir.file("old.cdz").c_str()), dir.file("old.bin"));
    medium_ptr plain = quiet_open(cue), packed = quiet_open(dir.file("old.cdz"));
    expect_same_sectors(plain.get(), packed.get());
    calls c;
    ASSERT_TRUE(extract(dir.file("new.bin"), dir.file("old.cdz"), &c));
    expect_same_file(dir.file("new.cue"), cue);
    expect_same_file(dir.file("new.bin"), fixture("vcd.bin"));
}

// A file system whose output files fail after a number of bytes, as a full
// disk would.
class failing_filesystem : public win_filesystem {
public:
    class failing_outfile : public outfile {
    public:
        // Takes ownership of the inner file, which the destructor deletes.
        failing_outfile(outfile* inner, std::uint64_t budget) : inner(inner), budget(budget) {}
        ~failing_outfile() override { delete inner; }
        bool write(const void* src, std::uint64_t length) override
        {
            // A write that exceeds the rest of the budget is refused whole and costs nothing, so a
            // smaller one can still pass later. With a budget of 100, a write of 60 leaves 40; 50
            // more then fails, but 30 would succeed.
            if (length > budget)
                return false;
            budget -= length;
            return inner->write(src, length);
        }
        // Seeking is free, while bytes written again over earlier ones are charged again.
        bool seek_begin(std::uint64_t p) override { return inner->seek_begin(p); }
        bool seek_end(std::uint64_t d) override { return inner->seek_end(d); }
        bool seek_cur(std::int64_t o) override { return inner->seek_cur(o); }
        std::uint64_t tell() override { return inner->tell(); }
        outfile* inner;
        std::uint64_t budget;
    };
    outfile* open_write(const std::string& name, bool truncate, std::uint32_t flags) override
    {
        // A file that can't be opened stays a null pointer and is not wrapped, so the caller sees
        // the same failure as with the plain file system.
        outfile* f = win_filesystem::open_write(name, truncate, flags);
        return f ? new failing_outfile(f, budget) : nullptr;
    }
    // Copied into each file when it is opened. A change affects only files opened afterwards, and
    // several files don't share one allowance.
    std::uint64_t budget = 0;
};

TEST(cdz, a_failing_output_stream_fails_and_leaves_no_file)
{
    REQUIRE_FIXTURE(cue, "vcd.cue");
    temp_dir dir;
    copy_file(cue, dir.file("vcd.cue"));
    copy_file(fixture("vcd.bin"), dir.file("vcd.bin"));
    calls first;
    ASSERT_TRUE(compress(dir.file("vcd.cue"), dir.file("good.cdz"), &first));
    // The size of a good result sets the budgets below. At least that many bytes have to be
    // written, so even good - 1 must make some write fail.
    const std::uint64_t good = read_whole(dir.file("good.cdz")).size();
    // Removed so that the directory listing at the end holds only the files the test expects.
    std::filesystem::remove(dir.file("good.cdz"));
    filesystem* saved = shared_filesystem;
    failing_filesystem failing;
    // Replaces the global file system that the code under test opens its output through. The old
    // pointer is kept in order to be put back.
    shared_filesystem = &failing;
    // The budgets stop the output at different stages: 0 refuses the first byte, 3 is less than
    // the 4-byte magic, and the larger ones fail further into the file.
    for (std::uint64_t budget : {std::uint64_t(0), std::uint64_t(3), std::uint64_t(100), good / 2, good - 1}) {
        failing.budget = budget;
        calls c;
        EXPECT_FALSE(compress(dir.file("vcd.cue"), dir.file("vcd.cdz"), &c)) << budget;
        ASSERT_EQ(c.errors.size(), 1u);
        // A write that fails midway is reported with the same text as a file that could not be
        // created.
        EXPECT_EQ(c.errors[0], "Couldn't create " + dir.file("vcd.cdz"));
        EXPECT_EQ(c.finished, 0);
    }
    // The real file system is needed for a moment to make a valid CDZ file for the extraction half
    // of the test.
    shared_filesystem = saved;
    calls c;
    ASSERT_TRUE(compress(dir.file("vcd.cue"), dir.file("vcd.cdz"), &c));
    shared_filesystem = &failing;
    // Each output file gets its own 100000 bytes, about 42 raw sectors. The test relies on the
    // image needing more than that.
    failing.budget = 100000;
    std::filesystem::create_directory(dir.file("out"));
    EXPECT_FALSE(extract(dir.file("out/vcd"), dir.file("vcd.cdz"), &c));
    shared_filesystem = saved;
    // Nothing under a final name, and no temporary file left behind.
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir.path))
        names.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"out", "vcd.bin", "vcd.cdz", "vcd.cue"}));
    // The cue sheet must not stay behind either when the image that belongs to it fails.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));
}

// One failing compression: make fills an empty temp directory, input and output are names inside
// it, and error is the exact text expected.
struct error_case {
    const char* name;
    std::function<void(const temp_dir&)> make;
    const char* input;
    const char* output;
    std::string error; // "%d" stands for the temp directory
};

TEST(cdz, compression_errors)
{
    const auto image = [](std::size_t sectors) { return pattern_bytes(sectors * 2352, 5); };
    // Each case breaks one thing and keeps the rest consistent, so that the message can only come
    // from the check it is meant for.
    const error_case cases[] = {
        {"unknown_extension", [&](const temp_dir& d) { d.write("a.xyz", image(4)); }, "a.xyz", "a.cdz",
         "Unrecognised input format"},
        {"no_extension", [&](const temp_dir& d) { d.write("a", image(4)); }, "a", "a.cdz", "Unrecognised input format"},
        {"cue_without_image", [&](const temp_dir& d) { write_text(d.file("a.cue"), "TRACK 01 AUDIO\n"); }, "a.cue",
         "a.cdz", "Couldn't find .bin or .img file"},
        {"ccd_without_img", [&](const temp_dir& d) { write_text(d.file("a.ccd"), "[CloneCD]\n"); }, "a.ccd", "a.cdz",
         "Couldn't find .img file"},
        {"sub_one_byte_long",
         [&](const temp_dir& d) {
             d.write("a.img", image(10));
             // Ten sectors need 960 bytes, so 961 leaves a remainder of one.
             d.write("a.sub", pattern_bytes(961));
         },
         "a.img", "a.cdz", ".sub file is not a multiple of 96 bytes"},
        {"sub_one_sector_short",
         [&](const temp_dir& d) {
             d.write("a.img", image(10));
             // 864 bytes divide evenly by 96 but cover only 9 of the 10 sectors.
             d.write("a.sub", pattern_bytes(9 * 96));
         },
         "a.img", "a.cdz", "size of sub file does not match toc"},
        {"img_fits_no_sector_size",
         [&](const temp_dir& d) {
             // 1000 bytes are no multiple of 2352, 2336 or 2048, and there is no cue sheet to name
             // the size.
             d.write("a.img", pattern_bytes(1000));
             d.write("a.sub", pattern_bytes(96));
         },
         "a.img", "a.cdz", "unable to guess bin format"},
        {"img_does_not_match_cue",
         [&](const temp_dir& d) {
             // The five extra bytes are the only mismatch: the sub file covers the three whole
             // sectors, and the sheet names their size.
             d.write("a.img", pattern_bytes(2352 * 3 + 5));
             d.write("a.sub", pattern_bytes(96 * 3));
             write_text(d.file("a.cue"), "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
         },
         "a.img", "a.cdz", "size of img does not match toc"},
        {"cue_without_tracks",
         [&](const temp_dir& d) {
             d.write("a.img", image(3));
             d.write("a.sub", pattern_bytes(96 * 3));
             // The sheet parser accepts text like this and reports zero tracks, as its own tests
             // show. Compression with a sub file has to treat that as an error.
             write_text(d.file("a.cue"), "REM nothing\n");
         },
         "a.img", "a.cdz", "failed to parse cue file"},
        {"uncreatable_output", [&](const temp_dir& d) { d.write("a.bin", image(4)); }, "a.bin", "none/a.cdz",
         "Couldn't create %d/none/a.cdz"},
        {"output_is_the_input", [&](const temp_dir& d) { d.write("a.bin", image(4)); }, "a.bin", "a.bin",
         "Couldn't create %d/a.bin"},
        {"output_is_a_companion",
         [&](const temp_dir& d) {
             // The output names the image that the cue sheet brings in, so writing it would
             // destroy an input.
             d.write("a.bin", image(4));
             write_text(d.file("a.cue"), "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
         },
         "a.cue", "a.bin", "Couldn't create %d/a.bin"},
    };
    for (const error_case& e : cases) {
        temp_dir dir;
        e.make(dir);
        // Maps each path to its full contents, so the comparison below finds changed, removed and
        // added files alike.
        std::map<std::string, std::vector<std::uint8_t>> before;
        for (auto& f : std::filesystem::directory_iterator(dir.path))
            before[f.path().string()] = read_whole(f.path().string());
        calls c;
        // Keeps whatever the case prints on the console out of the test log; the text is dropped
        // unchecked.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(compress(dir.file(e.input), dir.file(e.output), &c)) << e.name;
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        std::string want = e.error;
        // For uncreatable_output this turns "Couldn't create %d/none/a.cdz" into the full path
        // inside this case's directory.
        if (std::size_t at = want.find("%d"); at != std::string::npos)
            want.replace(at, 2, dir.path);
        // Exactly one error is wanted, and the ASSERT also guards the access to errors[0] after
        // it.
        ASSERT_EQ(c.errors.size(), 1u) << e.name;
        EXPECT_EQ(c.errors[0], want) << e.name;
        // The inputs stay as they were and no output appears.
        std::map<std::string, std::vector<std::uint8_t>> after;
        for (auto& f : std::filesystem::directory_iterator(dir.path))
            after[f.path().string()] = read_whole(f.path().string());
        EXPECT_TRUE(before == after) << e.name;
    }
}

TEST(cdz, extraction_errors_and_cut_files)
{
    REQUIRE_FIXTURE(iso, "disc.iso");
    temp_dir dir;
    copy_file(iso, dir.file("disc.iso"));
    calls ok;
    ASSERT_TRUE(compress(dir.file("disc.iso"), dir.file("disc.cdz"), &ok));
    std::vector<std::uint8_t> good = read_whole(dir.file("disc.cdz"));

    // A chunk list that ends inside a header: what came before (nothing
    // here) is extracted, and the extraction succeeds.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + 4 + 7);
    // The cut keeps the 4-byte magic and 7 of the 12 bytes of the first chunk header.
    dir.write("cut.cdz", cut);
    calls c;
    EXPECT_TRUE(extract(dir.file("cut"), dir.file("cut.cdz"), &c));
    EXPECT_TRUE(c.errors.empty());

    // One damaged input. In the error text "%s" stands for the path of the CDZ file, which is
    // known only once the temp directory exists.
    struct bad_file {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    // The header is complete and its length is zero, so the tag is the only thing to object to.
    std::vector<std::uint8_t> unknown = {'C', 'D', 'Z', 1, 'X', 'Y', 'Z', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The cut falls inside the image chunk, whose header still gives the full length.
    std::vector<std::uint8_t> truncated_image(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    // A cue chunk whose stream claims 2 GB of text.
    std::vector<std::uint8_t> huge_cue = {'C', 'D', 'Z', 1, 'C', 'U', 'E', 0, 16, 0, 0, 0, 0, 0, 0, 0,
                                          'Z', 'L', 'I', 'B', 0, 0, 0, 0x80, 0, 0, 0, 0, 1, 0, 0, 0};
    const bad_file bad[] = {
        {"not_cdz", {'N', 'O', 'P', 'E', 1, 2, 3}, "%s is not a valid CDZ file"},
        {"empty", {}, "%s is not a valid CDZ file"},
        {"unknown_chunk", unknown, "Found unknown cdz chunk"},
        {"half_image", truncated_image, "%s is not a valid CDZ file"},
        {"huge_cue", huge_cue, "%s is not a valid CDZ file"},
    };
    for (const bad_file& b : bad) {
        std::string path = dir.file(std::string(b.name) + ".cdz");
        dir.write(std::string(b.name) + ".cdz", b.bytes);
        calls e;
        // The prefix keeps the output name apart from the input, so that a clash of names can't be
        // the reason for the failure.
        EXPECT_FALSE(extract(dir.file(std::string("x_") + b.name), path, &e)) << b.name;
        ASSERT_EQ(e.errors.size(), 1u) << b.name;
        std::string want = b.error;
        if (std::size_t at = want.find("%s"); at != std::string::npos)
            want.replace(at, 2, path);
        EXPECT_EQ(e.errors[0], want) << b.name;
        // Opening it as a disc fails or gives a medium that says why, never a crash.
        medium_ptr m = quiet_open(path);
        char reason[64];
        // A medium that reports an error must also give a text for it.
        if (!m->get_error(reason, sizeof reason)) {
            EXPECT_NE(reason[0], 0) << b.name;
        }
    }
    calls e;
    EXPECT_FALSE(extract(dir.file("x"), dir.file("missing.cdz"), &e));
    // A file that can't be opened has its own message, distinct from that for a file with the
    // wrong contents.
    EXPECT_EQ(e.errors.at(0), "Couldn't open " + dir.file("missing.cdz"));
    // A CDZ file named like the file it would extract is not overwritten.
    copy_file(dir.file("disc.cdz"), dir.file("self.bin"));
    calls s;
    EXPECT_FALSE(extract(dir.file("self.bin"), dir.file("self.bin"), &s));
    EXPECT_EQ(s.errors.at(0), "Couldn't create " + dir.file("self.bin"));
    // The refusal must come before the output is opened for writing, or the input would already be
    // cut to nothing.
    EXPECT_EQ(read_whole(dir.file("self.bin")), good);
}

} // namespace
