#pragma once

#include <cstdint>
#include <vector>

class infile;

// A loaded PPF patch (versions 1 to 3): byte ranges of the raw image of
// 2352-byte sectors with their new contents.
struct ppf_patch {
    // The file's first 56 bytes: "PPF", two version digits, the method byte
    // (0 version 1, 1 version 2, 2 version 3) and the description.
    std::uint8_t header[56] = {};
    std::uint8_t image_type = 0;
    std::uint8_t has_block_check = 0;
    std::uint8_t has_undo = 0;
    std::uint8_t reserved = 0;
    // The 1024 bytes of the image at block_check_offset, when present; kept
    // but not compared.
    std::vector<std::uint8_t> block_check;
    // Every byte after the header, the version fields and the block check.
    std::vector<std::uint8_t> records;
    // Offsets into records of each record's start, sorted by image offset
    // (records of equal offset keep their file order).
    std::vector<std::uint32_t> record_index;
    // In the same order: each record's image offset, and the furthest end
    // (offset + extent) of the records up to it, which only grows.
    std::vector<std::uint64_t> record_offset;
    std::vector<std::uint64_t> record_reach;
    std::uint32_t record_count = 0;
    std::uint64_t block_check_offset = 0;
};

// Loads a patch from a stream standing at the start of the file; none when
// the stream is not a PPF file of a known method.
ppf_patch* ppf_load(infile* file);
// Opens and loads the file; none when it cannot be opened or is no PPF file.
ppf_patch* ppf_open(const char* path);
// The buffer holds the image bytes from offset to offset + length - 1; every
// record overlapping that range changes the bytes it covers.
void ppf_apply(const ppf_patch* patch, std::uint64_t offset, std::uint64_t length, std::uint8_t* buffer);
