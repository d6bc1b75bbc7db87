#pragma once

#include <cstdint>

// One entry of the drive's table of contents, its start as disc time.
struct cd_toc_entry {
    std::uint8_t control_adr;
    std::uint8_t minute;
    std::uint8_t second;
    std::uint8_t frame;
};

// The system's own CD-ROM controls of one drive. Each answers 0 or the
// system's error number.
class cdrom_ioctl_port {
public:
    virtual ~cdrom_ioctl_port() = default;
    // Succeeds only for a CD-ROM drive.
    virtual int capability() = 0;
    virtual int read_toc_header(std::uint8_t* first_track, std::uint8_t* last_track) = 0;
    // track 0xAA is the lead-out.
    virtual int read_toc_entry(std::uint8_t track, cd_toc_entry* out) = 0;
    // The whole 2352-byte sector at lba (data sectors only).
    virtual int read_raw(std::int32_t lba, std::uint8_t* buffer) = 0;
};

inline constexpr std::uint8_t cd_leadout_track = 0xAA;
