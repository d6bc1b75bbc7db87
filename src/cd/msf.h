#pragma once

#include <cstdint>

// Positions on a CD. The disc's own time (what sector headers and the drive's
// table of contents carry) runs 150 sectors (two seconds) ahead of the LBA:
// LBA 0 is 00:02:00.

// Minute, second, frame as plain binary numbers.
struct msf {
    std::uint8_t minute;
    std::uint8_t second;
    std::uint8_t frame;
};
static_assert(sizeof(msf) == 3);

constexpr int sectors_per_second = 75;
constexpr int sectors_per_minute = 60 * sectors_per_second;
// Disc time of LBA 0, in sectors.
constexpr int lba_offset = 2 * sectors_per_second;

// minute x 4500 + second x 75 + frame - 150, and 0 when that sum is below 150.
std::int32_t msf_to_lba(const msf& position);
// The disc time of an LBA (LBA + 150).
msf lba_to_msf(std::int32_t lba);

constexpr std::uint8_t to_bcd(unsigned value)
{
    return std::uint8_t((value / 10) << 4 | value % 10);
}

constexpr unsigned from_bcd(std::uint8_t value)
{
    return (value >> 4) * 10 + (value & 15);
}
