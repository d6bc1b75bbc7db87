// Disc image files: companion files, the guess, reads past the end, and the
// images that vcdimager, sox and bchunk made, checked against cd-info.
#include "cd/cuebin.h"
#include "image_files.h"
#include "win/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

namespace {

// The cast is unchecked, so the path must be one for which open_cd_image makes a cuebin. The
// caller owns the result; each test hands it straight to a medium_ptr.
cuebin* open_image(const std::string& path)
{
    return static_cast<cuebin*>(open_cd_image(path.c_str()));
}

std::string error_of(cd_media* m)
{
    // The preset text makes a failure that writes no message show up as "unchanged" rather than as
    // stack garbage. An empty result means get_error reported no error.
    char text[64] = "unchanged";
    if (m->get_error(text, sizeof text))
        return "";
    return text;
}

// An image of n raw sectors whose bytes tell the sector they belong to.
std::vector<std::uint8_t> raw_image(std::size_t sectors, std::size_t size = 2352, unsigned seed = 1)
{
    // Different seeds give images that memcmp can tell apart, which is how the companion file test
    // knows which file was opened.
    return pattern_bytes(sectors * size, seed);
}

TEST(cuebin, one_track_cue_sheet_gives_the_track_list)
{
    temp_dir dir;
    dir.write("game.bin", raw_image(1000));
    write_text(dir.file("game.cue"), "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
    medium_ptr m(open_image(dir.file("game.cue")));
    auto* c = static_cast<cuebin*>(m.get());
    EXPECT_EQ(error_of(c), "");
    EXPECT_TRUE(c->read_toc());
    EXPECT_EQ(c->first_track(), 1);
    EXPECT_EQ(c->track_count(), 1);
    // Starts from values the track cannot have, so the zeros checked below must have been written
    // by track_start.
    msf start{9, 9, 9};
    EXPECT_TRUE(c->track_start(1, &start));
    // File position 00:00:00 is disc time 00:02:00, LBA 0.
    EXPECT_EQ(start.minute, 0);
    EXPECT_EQ(start.second, 2);
    EXPECT_EQ(start.frame, 0);
    // Asking for a track that does not exist fails and also clears the result: second was 2 from
    // track 1 and must now be 0.
    EXPECT_FALSE(c->track_start(2, &start));
    EXPECT_EQ(start.second, 0);
    EXPECT_EQ(c->track_type(1), 2);
    EXPECT_EQ(c->track_type(2), 0);
    EXPECT_EQ(c->sector_count, 1000);
    std::uint32_t first = 7, last = 7;
    // The return value is -1 even though sector 500 is found. What counts is the range, whose end
    // is inclusive: 1000 sectors give 0 to 999.
    EXPECT_EQ(c->track_range(500, &first, &last), -1);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 999u);
    first = last = 7;
    // Sector 1000 is the first one past the track, so the call must leave its outputs alone and
    // the 7 survives.
    c->track_range(1000, &first, &last);
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(c->is_dvd(), 0);
}

TEST(cuebin, companion_files_are_found_by_extension_and_in_any_case)
{
    temp_dir dir;
    auto img = raw_image(40, 2352, 2), bin = raw_image(40, 2352, 3);
    dir.write("game.img", img);
    dir.write("game.bin", bin);
    write_text(dir.file("game.cue"), "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    dir.write("UPPER.BIN", bin);
    // The sheet claims 2048 bytes per sector although the image was built with 2352. A data size
    // of 2048 therefore proves that the sheet was read, while a guess gives 2352, as the
    // "upper.cue" case shows.
    write_text(dir.file("UPPER.CUE"), "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
    dir.write("set.img", img);
    dir.write("set.sub", std::vector<std::uint8_t>(40 * 96));
    write_text(dir.file("set.ccd"), "[CloneCD]\nVersion=3\n");

    // One path to open, the image whose bytes must come back, and the expected stored sector size.
    // A null image means that opening must fail.
    struct open_case {
        const char* path;
        const std::vector<std::uint8_t>* image;
        std::int32_t data_size;
    };
    const open_case cases[] = {
        {"game.cue", &img, 2352},  // img wins over bin
        {"game.bin", &bin, 2352},  // its own cue sheet
        {"UPPER.CUE", &bin, 2048}, // UPPER.BIN found for upper.bin
        {"upper.cue", &bin, 2352}, // no such cue sheet: UPPER.BIN, guessed
        {"upper.bin", nullptr, 0}, // the image itself is named exactly
        {"set.ccd", &img, 2352},   // CloneCD: the img file, guessed
        {"set.sub", &img, 2352},
    };
    for (const open_case& c : cases) {
        // The messages printed while guessing are swallowed here; the next test checks their
        // wording.
        testing::internal::CaptureStdout();
        medium_ptr m(open_image(dir.file(c.path)));
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        if (!c.image) {
            EXPECT_EQ(error_of(m.get()), "Failed to open file") << c.path;
            continue;
        }
        ASSERT_EQ(error_of(m.get()), "") << c.path;
        EXPECT_EQ(m->data_size, c.data_size) << c.path;
        raw_sector s;
        ASSERT_TRUE(cd_media_read_raw(&s, m.get(), 3, true));
        // A 2048-byte sector is placed at offset 24 of the raw sector, a 2352-byte one fills it
        // from 0. For sector 3 the expected bytes begin at 3 * 2048 = 6144 or 3 * 2352 = 7056 in
        // the image file.
        std::size_t off = c.data_size == 2048 ? 24 : 0;
        EXPECT_EQ(std::memcmp(s.bytes + off, c.image->data() + 3 * std::size_t(c.data_size), std::size_t(c.data_size)), 0)
            << c.path;
    }
}

TEST(cuebin, images_without_a_cue_sheet_are_guessed)
{
    temp_dir dir;
    // The guess has only the file size to tell these apart, so the sizes must fit one format each:
    // 3 * 2336 = 7008 and 3 * 2048 = 6144 divide evenly by no other sector size used here, and
    // 1000 divides by none.
    dir.write("a.xyz", raw_image(3, 2336));
    dir.write("b.iso", raw_image(3, 2048));
    dir.write("c.bin", std::vector<std::uint8_t>(1000));
    testing::internal::CaptureStdout();
    medium_ptr a(open_image(dir.file("a.xyz")));
    medium_ptr b(open_image(dir.file("b.iso")));
    medium_ptr c(open_image(dir.file("c.bin")));
    std::fflush(stdout);
    std::string head = "cuebin: No .cue file found!  Will attempt to guess format assuming single track\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), head + "cuebin: Seems to be MODE2/2336\n" + head +
                                                          "cuebin: Seems to be MODE1/2048\n" + head +
                                                          "cuebin: Unable to guess format\n");
    EXPECT_EQ(a->data_size, 2336);
    EXPECT_EQ(a->track_count(), 1);
    msf start;
    ASSERT_TRUE(a->track_start(1, &start));
    EXPECT_EQ(start.minute * 10000 + start.second * 100 + start.frame, 200); // 00:02:00, LBA 0
    EXPECT_EQ(b->data_size, 2048);
    // The file itself opened, so the failure is reported as a missing track layout. The object
    // still exists and must answer the calls below with failure and no tracks.
    EXPECT_EQ(error_of(c.get()), "Failed to read .cue file");
    EXPECT_FALSE(c->read_toc());
    EXPECT_EQ(c->track_count(), 0);
    // CloneCD sets whose img file is missing or cut short.
    write_text(dir.file("lost.ccd"), "[CloneCD]\n");
    write_text(dir.file("cut.ccd"), "[CloneCD]\n");
    // One byte more than four raw sectors, 9409 in all, is a multiple of neither 2352, 2336 nor
    // 2048, so no format fits.
    dir.write("cut.img", std::vector<std::uint8_t>(2352 * 4 + 1));
    testing::internal::CaptureStdout();
    medium_ptr lost(open_image(dir.file("lost.ccd")));
    medium_ptr cut(open_image(dir.file("cut.ccd")));
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error_of(lost.get()), "Failed to open file");
    EXPECT_EQ(error_of(cut.get()), "Failed to read .cue file");
    medium_ptr missing(open_image(dir.file("none.bin")));
    EXPECT_EQ(error_of(missing.get()), "Failed to open file");
    // The error text is cut to the buffer.
    char small[5];
    // Five bytes leave room for four characters and the terminating zero.
    EXPECT_FALSE(missing->get_error(small, sizeof small));
    EXPECT_STREQ(small, "Fail");
}

TEST(cuebin, sectors_past_the_end_read_as_ff)
{
    temp_dir dir;
    auto image = raw_image(40);
    dir.write("e.bin", image);
    write_text(dir.file("e.cue"), "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    medium_ptr m(open_image(dir.file("e.bin")));
    auto* c = static_cast<cuebin*>(m.get());
    // The 0x11 filling differs from 0xFF, so the bytes checked later must have been written by
    // read_sectors.
    std::vector<std::uint8_t> block(32 * 2352, 0x11);

    testing::internal::CaptureStdout();
    // Valid sectors are 0 to 39, so 40 and -1 lie just outside at either end. A null result means
    // there is no request to wait for: the block is already filled when the call returns.
    EXPECT_EQ(c->read_sectors(40, 32, block.data()), nullptr);
    EXPECT_EQ(c->read_sectors(-1, 32, block.data()), nullptr);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cuebin: read sector out of range (40, max=40)\ncuebin: read sector out of range (-1, max=40)\n");
    for (std::uint8_t b : block)
        ASSERT_EQ(b, 0xFF);

    // A block that begins inside the image: the last sector, then FF.
    std::fill(block.begin(), block.end(), 0x11);
    // Sectors 39 to 70 are asked for and only 39 exists, so this is a real request. The buffer may
    // be looked at only after wait, and release gives up the caller's reference.
    async_request* r = c->read_sectors(39, 32, block.data());
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->wait());
    r->release();
    EXPECT_EQ(std::memcmp(block.data(), image.data() + 39 * 2352, 2352), 0);
    for (std::size_t i = 2352; i < block.size(); ++i)
        ASSERT_EQ(block[i], 0xFF);

    // Through the ring: sector 45 lies in the block read from 32.
    raw_sector s;
    // The read must succeed although the sector does not exist; past the end means FF bytes, not
    // an error.
    ASSERT_TRUE(cd_media_read_raw(&s, m.get(), 45, true));
    for (std::uint8_t b : s.bytes)
        ASSERT_EQ(b, 0xFF);
}

TEST(cuebin, dvd_size_starts_above_a_gigabyte)
{
    temp_dir dir;
    // The limit is 2^30 = 1073741824 bytes. 456522 sectors make 1073739744 bytes, 2080 below it,
    // and 456523 make 1073742096, 272 above it, so the two sizes are the closest whole sectors on
    // either side.
    for (std::uint64_t sectors : {456522ull, 456523ull}) {
        std::string path = dir.file("big" + std::to_string(sectors) + ".bin");
        { std::ofstream(path, std::ios::binary); }
        std::filesystem::resize_file(path, sectors * 2352); // sparse
        testing::internal::CaptureStdout();
        medium_ptr m(open_image(path));
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(m->is_dvd(), sectors == 456523 ? 1 : 0);
    }
}


TEST(cuebin_fixtures, track_starts_match_cd_info_and_the_sector_headers)
{
    for (const char* name : {"vcd", "mixed"}) {
        REQUIRE_FIXTURE(cue, std::string(name) + ".cue");
        REQUIRE_FIXTURE(info, std::string(name) + ".cdinfo");
        std::vector<std::uint8_t> listing = read_whole(info);
        std::vector<std::string> starts = cd_info_starts(std::string(listing.begin(), listing.end()));
        medium_ptr m(open_image(cue));
        ASSERT_EQ(error_of(m.get()), "");
        // This has to stop the test on a mismatch, because the loop indexes starts by track
        // number: track 1 is entry 0.
        ASSERT_EQ(m->track_count(), std::int32_t(starts.size())) << name;
        for (std::int32_t t = 1; t <= m->track_count(); ++t) {
            msf start;
            ASSERT_TRUE(m->track_start(t, &start));
            EXPECT_EQ(msf_text(start), starts[std::size_t(t - 1)]) << name << " track " << t;
            // Only type 2 tracks are checked further; an audio track holds samples from its first
            // byte and has no header to compare.
            if (m->track_type(t) != 2)
                continue;
            // A data track's first sector carries its own disc time.
            raw_sector s;
            ASSERT_TRUE(cd_media_read_raw(&s, m.get(), msf_to_lba(start), true));
            // Bytes 0 to 11 are the sync pattern; the header follows with minute, second and frame
            // in BCD. A track at 00:02:00 carries 00 02 00.
            EXPECT_EQ(s.bytes[12], to_bcd(start.minute));
            EXPECT_EQ(s.bytes[13], to_bcd(start.second));
            EXPECT_EQ(s.bytes[14], to_bcd(start.frame));
        }
    }
}

TEST(cuebin_fixtures, every_raw_sector_is_the_image_and_its_header_is_bcd_lba_plus_150)
{
    REQUIRE_FIXTURE(bin, "vcd.bin");
    // The file is read a second time without the cuebin code, so the expected bytes do not depend
    // on what is being tested.
    std::vector<std::uint8_t> image = read_whole(bin);
    medium_ptr m(open_image(bin));
    std::size_t sectors = image.size() / 2352;
    ASSERT_EQ(static_cast<cuebin*>(m.get())->sector_count, std::int32_t(sectors));
    for (std::size_t lba = 0; lba < sectors; ++lba) {
        raw_sector s;
        ASSERT_TRUE(cd_media_read_raw(&s, m.get(), std::int32_t(lba), true));
        ASSERT_EQ(std::memcmp(s.bytes, image.data() + lba * 2352, 2352), 0) << lba;
        // The header counts from the start of the disc, 150 frames before LBA 0, so sector 0 must
        // say 00:02:00. Byte 15 is the mode.
        msf at = lba_to_msf(std::int32_t(lba));
        ASSERT_EQ(s.bytes[12], to_bcd(at.minute)) << lba;
        ASSERT_EQ(s.bytes[13], to_bcd(at.second)) << lba;
        ASSERT_EQ(s.bytes[14], to_bcd(at.frame)) << lba;
        ASSERT_EQ(s.bytes[15], 2) << lba;
    }
}

TEST(cuebin_fixtures, the_2336_byte_image_reads_as_the_2352_byte_one)
{
    REQUIRE_FIXTURE(cue2352, "vcd.cue");
    REQUIRE_FIXTURE(cue2336, "vcd2336.cue");
    medium_ptr full(open_image(cue2352)), cut(open_image(cue2336));
    ASSERT_EQ(cut->data_size, 2336);
    std::int32_t sectors = static_cast<cuebin*>(full.get())->sector_count;
    ASSERT_EQ(static_cast<cuebin*>(cut.get())->sector_count, sectors);
    // The 2336-byte image lacks the first 16 bytes of each sector, 12 of sync and 4 of header, so
    // the reader has to make them up. The sync is compared with this constant, the header and all
    // that follows with the full image.
    static const std::uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    for (std::int32_t lba = 0; lba < sectors; ++lba) {
        raw_sector a, b;
        ASSERT_TRUE(cd_media_read_raw(&a, full.get(), lba, true));
        ASSERT_TRUE(cd_media_read_raw(&b, cut.get(), lba, true));
        ASSERT_EQ(std::memcmp(b.bytes, sync, 12), 0) << lba;
        ASSERT_EQ(std::memcmp(a.bytes + 12, b.bytes + 12, 2352 - 12), 0) << lba;
    }
}

TEST(cuebin_fixtures, track_data_matches_bchunks_split)
{
    REQUIRE_FIXTURE(cue, "vcd.cue");
    for (int t = 1; t <= 2; ++t) {
        REQUIRE_FIXTURE(split, "vcd_track0" + std::to_string(t) + ".iso");
        std::vector<std::uint8_t> data = read_whole(split);
        medium_ptr m(open_image(cue));
        msf start;
        ASSERT_TRUE(m->track_start(t, &start));
        std::int32_t first = msf_to_lba(start);
        for (std::size_t i = 0; i < data.size() / 2048; ++i) {
            raw_sector s;
            ASSERT_TRUE(cd_media_read_raw(&s, m.get(), first + std::int32_t(i), true));
            // The split file holds user data only. In a mode 2 form 1 sector that begins at 24,
            // after 12 bytes of sync, 4 of header and 8 of subheader.
            ASSERT_EQ(std::memcmp(s.bytes + 24, data.data() + i * 2048, 2048), 0) << "track " << t << " sector " << i;
        }
    }
}

TEST(cuebin_fixtures, audio_track_reads_the_tone_from_its_start)
{
    REQUIRE_FIXTURE(cue, "mixed.cue");
    REQUIRE_FIXTURE(tone, "tone.raw");
    std::vector<std::uint8_t> pcm = read_whole(tone);
    medium_ptr m(open_image(cue));
    ASSERT_EQ(m->track_count(), 3);
    EXPECT_EQ(m->track_type(3), 3);
    msf start;
    ASSERT_TRUE(m->track_start(3, &start));
    std::uint32_t first = 0, last = 0;
    // Any sector inside the track must give the whole track, so the question is asked five sectors
    // in rather than at the start.
    m->track_range(std::uint32_t(msf_to_lba(start)) + 5, &first, &last);
    EXPECT_EQ(first, std::uint32_t(msf_to_lba(start)));
    // Both ends are inclusive, hence the + 1. The track must be as long as the tone, counted in
    // whole 2352-byte sectors.
    EXPECT_EQ(last - first + 1, pcm.size() / 2352);
    raw_sector s;
    ASSERT_TRUE(cd_media_read_raw(&s, m.get(), msf_to_lba(start), true));
    EXPECT_EQ(std::memcmp(s.bytes, pcm.data(), 2352), 0);
    // Track 2 ends where track 3 begins.
    m->track_range(first - 1, &first, &last);
    EXPECT_EQ(last, std::uint32_t(msf_to_lba(start)) - 1);
}

} // namespace
