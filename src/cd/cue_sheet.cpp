/*
 * Turns the text of a cue sheet into a table of tracks, each with a type and a start position in
 * the image file, or guesses a one-track table from the image's size. The parser goes line by
 * line, takes blank-separated words off the front and looks them up in the two word tables.
 * Parsing writes only the entries that TRACK lines name, so the table has to be cleared with
 * cue_reset first.
 */
#include "cd/cue_sheet.h"

#include "cd/disc_files.h"
#include "win/stream.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

// The order matters: a word's index is the type number that cue_sector_size and guess_bin_format
// use, and a keyword's index is its case label in cue_parse.
const char* const cue_type_words[4] = {"MODE1/2048", "MODE2/2352", "MODE2/2336", "AUDIO"};
const char* const cue_keywords[3] = {"FILE", "TRACK", "INDEX"};

namespace {

// A cue sheet is a few lines per track; anything this large is not one.
constexpr std::uint64_t max_cue_size = 1u << 20;

struct token {
    const char* start;
    std::size_t length;
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_line_end(char c)
{
    return c == '\r' || c == '\n' || c == 0;
}

// The next token of the line at p; empty at the line's end.
token next_token(const char*& p)
{
    // No end pointer is needed, because the zero that cue_parse puts after the text counts as a
    // line end.
    while (is_blank(*p))
        ++p;
    const char* start = p;
    while (!is_blank(*p) && !is_line_end(*p))
        ++p;
    return {start, std::size_t(p - start)};
}

bool equals(const token& t, const char* word)
{
    // The token has no terminator, so the lengths must agree before the bounded compare; without
    // that test "TRA" would match "TRACK".
    return std::strlen(word) == t.length && strncasecmp(t.start, word, t.length) == 0;
}

// A decimal number of 1 to max_digits digits filling the whole text.
bool parse_number(const char* s, std::size_t n, std::size_t max_digits, unsigned* value)
{
    if (n == 0 || n > max_digits)
        return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + unsigned(s[i] - '0');
    }
    *value = v;
    return true;
}

// "mm:ss:ff" with seconds below 60 and frames below 75.
bool parse_position(const token& t, msf* out)
{
    const char* colon1 = static_cast<const char*>(std::memchr(t.start, ':', t.length));
    if (!colon1)
        return false;
    const char* rest = colon1 + 1;
    std::size_t rest_length = t.length - std::size_t(rest - t.start);
    const char* colon2 = static_cast<const char*>(std::memchr(rest, ':', rest_length));
    if (!colon2)
        return false;
    unsigned m, s, f;
    // "12:34:56" splits at its colons into 12, 34 and 56. A third colon would land in the last
    // field and make it fail.
    if (!parse_number(t.start, std::size_t(colon1 - t.start), 3, &m) ||
        !parse_number(rest, std::size_t(colon2 - rest), 2, &s) ||
        !parse_number(colon2 + 1, t.length - std::size_t(colon2 + 1 - t.start), 2, &f))
        return false;
    if (m > 255 || s >= 60 || f >= 75)
        return false;
    *out = msf{std::uint8_t(m), std::uint8_t(s), std::uint8_t(f)};
    return true;
}

int lookup(const token& t, const char* const* table, int n)
{
    for (int i = 0; i < n; ++i)
        if (equals(t, table[i]))
            return i;
    return -1;
}

} // namespace

void cue_reset(cue_track* tracks, std::int32_t* count)
{
    // Copied whole from a table made once: every disc that opens resets it.
    static const std::array<cue_track, cue_max_tracks> blank = [] {
        std::array<cue_track, cue_max_tracks> table;
        table.fill(cue_track{-1, msf{0xFF, 0xFF, 0xFF}});
        return table;
    }();
    // Writes cue_max_tracks entries, so the caller's array must be that long.
    std::copy(blank.begin(), blank.end(), tracks);
    *count = 0;
}

std::int32_t cue_file_lba(const cue_track& track)
{
    // FF marks a start that has not been set. Otherwise, at 75 sectors a second, 01:02:03 gives
    // 4500 + 150 + 3 = 4653.
    if (track.start.minute == 0xFF)
        return -1;
    return track.start.minute * sectors_per_minute + track.start.second * sectors_per_second + track.start.frame;
}

std::int32_t cue_sector_size(std::int32_t type)
{
    return type == 0 ? 2048 : type == 2 ? 2336 : 2352;
}

bool cue_parse(infile* stream, cue_track* tracks, std::int32_t* count)
{
    std::uint64_t size = stream->size();
    if (size > max_cue_size)
        return false;
    // The read fills all but the terminating zero.
    std::unique_ptr<char[]> text(new char[std::size_t(size) + 1]);
    text[std::size_t(size)] = 0;
    // An empty stream skips the read and succeeds with count 0.
    if (size && !stream->read(text.get(), size))
        return false;
    *count = 0;

    const char* p = text.get();
    const char* end = text.get() + size;
    while (p < end) {
        token word = next_token(p);
        switch (lookup(word, cue_keywords, 3)) {
        case 1: { // TRACK number type
            token number = next_token(p);
            token type = next_token(p);
            unsigned n;
            // The track table holds tracks 1 to 99, as a CD does.
            if (!parse_number(number.start, number.length, 3, &n) || n < 1 || n > 99) {
                std::printf("cuebin: ignoring bad TRACK line\n");
                break;
            }
            // An unknown type word stores -1 but the track still counts. Clearing the start keeps
            // a repeated TRACK line from inheriting the earlier position. The count becomes this
            // line's number, not a tally, so a lone "TRACK 05" gives 5.
            tracks[n - 1].type = lookup(type, cue_type_words, 4);
            tracks[n - 1].start = msf{0xFF, 0xFF, 0xFF};
            *count = std::int32_t(n);
            break;
        }
        case 2: { // INDEX number position
            token number = next_token(p);
            token position = next_token(p);
            unsigned n;
            // INDEX 00 and indexes above 01 are passed over without a message.
            if (!parse_number(number.start, number.length, 3, &n) || n != 1)
                break;
            msf at;
            if (*count == 0 || !parse_position(position, &at)) {
                std::printf("cuebin: ignoring bad INDEX line\n");
                break;
            }
            tracks[*count - 1].start = at;
            break;
        }
        default:
            break;
        }
        // Drops whatever the case left unread; FILE lines and unknown words are skipped here
        // whole.
        while (p < end && *p != '\r' && *p != '\n')
            ++p;
        while (p < end && (*p == '\r' || *p == '\n'))
            ++p;
    }
    return true;
}

bool cue_parse_file(const char* path, cue_track* tracks, std::int32_t* count)
{
    std::unique_ptr<infile> file(cd_open_file(path, 0));
    if (!file)
        return false;
    return cue_parse(file.get(), tracks, count);
}

bool guess_bin_format(infile* image, cue_track* tracks, std::int32_t* count)
{
    std::uint64_t size = image->size();
    // The image's data starts at its first byte: file position 00:00:00,
    // which is disc time 00:02:00.
    tracks[0] = cue_track{-1, msf{0, 0, 0}};
    // The first size that divides wins: 4816896 bytes fits both 2352 and 2048 and becomes type 1.
    // 614400 bytes leaves a remainder for 2352 and 2336 but makes 300 sectors of 2048, so type 0.
    // An empty image divides evenly and gives type 1.
    if (size % 2352 == 0)
        tracks[0].type = 1;
    else if (size % 2336 == 0)
        tracks[0].type = 2;
    else if (size % 2048 == 0)
        tracks[0].type = 0;
    else
        return false;
    *count = 1;
    return true;
}

bool cuebin_guess_format(infile* image, cue_track* tracks, std::int32_t* count)
{
    std::printf("cuebin: No .cue file found!  Will attempt to guess format assuming single track\n");
    if (!guess_bin_format(image, tracks, count)) {
        std::printf("cuebin: Unable to guess format\n");
        return false;
    }
    std::printf("cuebin: Seems to be %s\n", cue_type_words[tracks[0].type]);
    return true;
}
