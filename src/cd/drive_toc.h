#pragma once

#include <cstdint>

// A drive's table of contents as the drive answers it: a 4-byte header
// (length, first track, last track), then 8-byte track records of which the
// one after the last track's is the lead-out. Holds at most 99 tracks and the
// lead-out.
struct drive_toc {
    static constexpr int bytes = 804;
    std::uint8_t data[bytes] = {};

    std::uint8_t first() const { return data[2]; }
    std::uint8_t last() const { return data[3]; }
    std::int32_t count() const { return last() - first() + 1; }
    const std::uint8_t* record(int index) const { return data + 4 + 8 * index; }
    std::uint8_t* record(int index) { return data + 4 + 8 * index; }
    // Whether the track numbers leave room for every record and the lead-out.
    bool plausible() const { return first() >= 1 && last() >= first() && last() <= 99; }
};
