#pragma once

#include "cd/msf.h"

#include <cstdint>

class infile;

constexpr int cue_max_tracks = 100;

// One track of a cue sheet.
struct cue_track {
    // Index into cue_type_words, or -1 for a word not in the table.
    std::int32_t type;
    // The INDEX 01 position: an offset into the image file (00:00:00 is its
    // first sector), not a disc time; FF, FF, FF until an INDEX 01 line gives
    // it.
    msf start;
};
static_assert(sizeof(cue_track) == 8);

// Compared without regard to case.
extern const char* const cue_type_words[4]; // "MODE1/2048", "MODE2/2352", "MODE2/2336", "AUDIO"
extern const char* const cue_keywords[3];   // "FILE", "TRACK", "INDEX"

// Empties a table: every type -1, every start FF, FF, FF, count 0.
void cue_reset(cue_track* tracks, std::int32_t* count);
// The sector of the image file where a track starts: its INDEX 01 position
// without the two seconds that disc times carry; -1 when it has none.
std::int32_t cue_file_lba(const cue_track& track);
// Bytes per stored sector of a track type: 2048, 2336 or 2352.
std::int32_t cue_sector_size(std::int32_t type);

// Parses a whole cue sheet into a 100-entry table and the number of the last
// TRACK line. False only when the stream cannot be read or is far too large
// to be a cue sheet.
bool cue_parse(infile* stream, cue_track* tracks, std::int32_t* count);
// Opens and parses a file; false when it cannot be opened or read.
bool cue_parse_file(const char* path, cue_track* tracks, std::int32_t* count);
// The single-track guess from the image's size: MODE2/2352, MODE2/2336 or
// MODE1/2048 starting at 00:02:00. False (count untouched) when the size fits
// none.
bool guess_bin_format(infile* image, cue_track* tracks, std::int32_t* count);
// The same with its console messages.
bool cuebin_guess_format(infile* image, cue_track* tracks, std::int32_t* count);
