// The cue sheet parser on a table of sheets, and the single-track guess.
#include "cd/cue_sheet.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The number counts from 1 as in the sheet. Type is 0 for MODE1/2048, 1 for MODE2/2352, 2 for
// MODE2/2336, 3 for AUDIO and -1 for an unknown word or a track the sheet leaves out.
struct expected_track {
    int number;
    std::int32_t type;
    msf start;
};

struct cue_case {
    const char* name;
    const char* sheet;
    // The highest track number, not the number of TRACK lines: a sheet with tracks 1 and 3 gives
    // 3, and the gap stays as an unset track.
    std::int32_t count;
    std::vector<expected_track> tracks;
    const char* console;
};

// The position of a track that got no valid INDEX 01; cue_file_lba turns it into -1.
const msf none = {0xFF, 0xFF, 0xFF};

// Bad lines are skipped with one message each and parsing still succeeds. Track numbers run from 1
// to 99, seconds to 59 and frames to 74; blank lines and other commands are passed over silently.
const cue_case cue_cases[] = {
    {"one_track", "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", 1,
     {{1, 1, {0, 0, 0}}}, ""},
    {"lower_case_crlf_tabs", "\ttrack 01 mode1/2048\r\n\r\n\t  index 01 00:02:00\r\n", 1,
     {{1, 0, {0, 2, 0}}}, ""},
    {"tracks_1_and_3", "TRACK 1 AUDIO\nINDEX 01 00:00:00\nTRACK 3 MODE2/2336\nINDEX 01 10:20:30", 3,
     {{1, 3, {0, 0, 0}}, {2, -1, none}, {3, 2, {10, 20, 30}}}, ""},
    {"index_0_ignored_index_1_counts",
     "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:04:00\nINDEX 1 00:06:00\n", 2,
     {{1, 1, {0, 0, 0}}, {2, 3, {0, 6, 0}}}, ""},
    {"unknown_type_word", "TRACK 01 MODE2/2048\nINDEX 01 00:00:00\n", 1, {{1, -1, {0, 0, 0}}}, ""},
    {"track_without_index", "TRACK 05 AUDIO\n", 5, {{5, 3, none}}, ""},
    {"nothing_usable", "REM nothing\n\n", 0, {}, ""},
    {"track_numbers_out_of_range",
     "TRACK 00 AUDIO\nTRACK 100 AUDIO\nTRACK 12345 AUDIO\nTRACK -1 AUDIO\nTRACK x1 AUDIO\nTRACK 02 AUDIO\n", 2,
     {{2, 3, none}},
     "cuebin: ignoring bad TRACK line\ncuebin: ignoring bad TRACK line\ncuebin: ignoring bad TRACK line\n"
     "cuebin: ignoring bad TRACK line\ncuebin: ignoring bad TRACK line\n"},
    {"index_before_track", "INDEX 01 00:00:00\nTRACK 01 AUDIO\n", 1, {{1, 3, none}},
     "cuebin: ignoring bad INDEX line\n"},
    {"bad_positions",
     "TRACK 01 AUDIO\nINDEX 01 00:60:00\nINDEX 01 00:00:75\nINDEX 01 0:1\nINDEX 01 aa:bb:cc\nINDEX 01\nINDEX 01 00:0",
     1, {{1, 3, none}},
     "cuebin: ignoring bad INDEX line\ncuebin: ignoring bad INDEX line\ncuebin: ignoring bad INDEX line\n"
     "cuebin: ignoring bad INDEX line\ncuebin: ignoring bad INDEX line\ncuebin: ignoring bad INDEX line\n"},
    {"three_digit_minutes", "TRACK 01 AUDIO\nINDEX 01 100:00:00\n", 1, {{1, 3, {100, 0, 0}}}, ""},
};

class cue_parse_test : public testing::TestWithParam<cue_case> {};

TEST_P(cue_parse_test, parses)
{
    const cue_case& c = GetParam();
    std::string text = c.sheet;
    mem_infile stream(text.data(), text.size());
    cue_track tracks[cue_max_tracks];
    // A count that no sheet can give, so that it would show if neither cue_reset nor cue_parse set
    // it.
    std::int32_t count = -7;
    cue_reset(tracks, &count);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(cue_parse(&stream, tracks, &count));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
    EXPECT_EQ(count, c.count);
    for (const expected_track& t : c.tracks) {
        // Track n is kept in slot n - 1, whatever the order or gaps in the sheet.
        const cue_track& got = tracks[t.number - 1];
        EXPECT_EQ(got.type, t.type) << "track " << t.number;
        EXPECT_EQ(got.start.minute, t.start.minute) << "track " << t.number;
        EXPECT_EQ(got.start.second, t.start.second) << "track " << t.number;
        EXPECT_EQ(got.start.frame, t.start.frame) << "track " << t.number;
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(sheets, cue_parse_test, testing::ValuesIn(cue_cases),
                         [](const testing::TestParamInfo<cue_case>& info) { return info.param.name; });

TEST(cue_parse, refuses_a_stream_too_large_for_a_cue_sheet)
{
    // 2 MiB of blanks contain no bad line, so only the size can be the reason for the refusal.
    std::string text(2u << 20, ' ');
    mem_infile stream(text.data(), text.size());
    cue_track tracks[cue_max_tracks];
    std::int32_t count;
    cue_reset(tracks, &count);
    EXPECT_FALSE(cue_parse(&stream, tracks, &count));
}

TEST(cue_file_lba, counts_from_the_start_of_the_file)
{
    EXPECT_EQ(cue_file_lba(cue_track{1, {0, 0, 0}}), 0);
    EXPECT_EQ(cue_file_lba(cue_track{1, {0, 6, 0}}), 450);
    // (1 * 60 + 2) * 75 + 3 = 4653; no pregap is taken off, unlike in msf_to_lba below.
    EXPECT_EQ(cue_file_lba(cue_track{1, {1, 2, 3}}), 4653);
    EXPECT_EQ(cue_file_lba(cue_track{1, {0xFF, 0xFF, 0xFF}}), -1);
    // msf_to_lba subtracts the 150 sectors of the two-second pregap and stops at zero: 00:01:74 is
    // sector 149 and gives 0, not -1, while 01:00:00 gives 4500 - 150 = 4350.
    EXPECT_EQ(msf_to_lba(msf{0, 1, 74}), 0);
    EXPECT_EQ(msf_to_lba(msf{0, 2, 0}), 0);
    EXPECT_EQ(msf_to_lba(msf{1, 0, 0}), 4350);
}

struct guess_case {
    std::uint64_t size;
    bool ok;
    std::int32_t type;
    const char* console;
};

TEST(guess_bin_format, guesses_the_sector_size_from_the_image_size)
{
    const char* head = "cuebin: No .cue file found!  Will attempt to guess format assuming single track\n";
    // The first size divides by both 2352 and 2336, and 2352 must win. The next two each fit one
    // size only, and 1000 fits none.
    const guess_case cases[] = {
        {2352ull * 2336, true, 1, "cuebin: Seems to be MODE2/2352\n"},
        {2336ull * 3, true, 2, "cuebin: Seems to be MODE2/2336\n"},
        {2048ull * 3, true, 0, "cuebin: Seems to be MODE1/2048\n"},
        {1000, false, -1, "cuebin: Unable to guess format\n"},
    };
    for (const guess_case& c : cases) {
        std::vector<char> image(c.size);
        mem_infile stream(image.data(), image.size());
        cue_track tracks[cue_max_tracks];
        std::int32_t count;
        cue_reset(tracks, &count);
        testing::internal::CaptureStdout();
        EXPECT_EQ(cuebin_guess_format(&stream, tracks, &count), c.ok);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(head) + c.console);
        // A failed guess leaves the count at zero, so no half-set track is reported.
        EXPECT_EQ(count, c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(tracks[0].type, c.type);
            EXPECT_EQ(cue_file_lba(tracks[0]), 0);
        }
    }
}

} // namespace
