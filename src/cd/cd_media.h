#pragma once

#include "cd/msf.h"
#include "win/async_request.h"

#include <cstdint>

struct ppf_patch;

// A whole CD sector as the drive hands it on: 12-byte sync (00, ten FF, 00),
// BCD minute, second, frame and the mode at 12-15, the mode 2 subheader at
// 16-23 and the user data from 24.
struct raw_sector {
    std::uint8_t bytes[2352];
};
static_assert(sizeof(raw_sector) == 2352);

// Every source of CD sectors. Readers name a sector by its LBA and receive a
// raw_sector through cd_media_read_raw, whatever the medium stores; between
// them stands a read-ahead ring of 16 blocks of 32 sectors that is filled one
// block at a time by asynchronous reads.
class cd_media {
public:
    static constexpr int ring_blocks = 16;
    static constexpr int block_sectors = 32;
    static constexpr int max_stride = 2352 + 96;
    static constexpr std::uint32_t ring_bytes = ring_blocks * block_sectors * max_stride;

    cd_media(const cd_media&) = delete;
    cd_media& operator=(const cd_media&) = delete;

    // Writes count sectors of data_size + subchannel_size bytes each, back to
    // back, into the destination. Answers the read in flight, or none when the
    // sectors are already there.
    virtual async_request* read_sectors(std::int32_t lba, std::int32_t count, void* destination) = 0;
    virtual ~cd_media();
    // True when the medium is usable; otherwise false with the reason copied
    // into text (at most length characters, terminated) when text is given.
    virtual bool get_error(char* text, std::int32_t length) = 0;
    virtual bool read_toc() = 0;
    virtual std::int32_t first_track() = 0;
    virtual std::int32_t track_count() = 0;
    // The track's start as disc time; false and 0, 0, 0 outside the medium.
    virtual bool track_start(std::int32_t track, msf* out) = 0;
    // 0 unknown, 1 mode 1 data, 2 mode 2 data, 3 audio.
    virtual std::int32_t track_type(std::int32_t track) = 0;
    // When lba lies in a track, first and last (each may be none) receive
    // the LBAs of its first and last sector. Always answers -1.
    virtual std::int32_t track_range(std::uint32_t lba, std::uint32_t* first, std::uint32_t* last) = 0;
    virtual std::int32_t is_dvd();

    std::int32_t stride() const { return data_size + subchannel_size; }

    // The ring. The i-th block (from 0) lies in slot (ring_start + i) mod 16
    // and holds the LBAs first_lba + 32 i to first_lba + 32 i + 31; always
    // last_block = (ring_start + block_count - 1) mod 16. Only the block
    // issued last can still be in flight. The CD-ROM controller reads these
    // fields directly for its look-ahead.
    std::uint32_t ring_start = 0;
    std::uint32_t last_block = ring_blocks - 1;
    std::int32_t block_count = 0;
    std::int32_t first_lba = 0;
    // 16 x 32 x 2448 bytes; sector k of slot s at byte (s x 32 + k) x stride.
    std::uint8_t* ring;
    // The read of the block issued last, kept until the next block is issued
    // or the ring restarts.
    async_request* request = nullptr;
    // The request whose stall is being timed (only compared) and since when.
    async_request* timed_request = nullptr;
    std::uint64_t timed_since = 0;
    // Stored bytes per sector: 2048, 2336 or 2352.
    std::int32_t data_size = 2352;
    // Subchannel bytes stored after each sector: 0 or 96.
    std::int32_t subchannel_size = 0;
    ppf_patch* ppf = nullptr;
    // The LBA whose read the medium reported as failed (cd_media_read_raw
    // then answers false for it), or -1.
    std::int32_t failed_lba = -1;
    // Stalls of the same read in a row; the ring gives the sector up after
    // the third.
    std::int32_t stall_retries = 0;

    // Cancels the read in flight, waits until it can no longer write into the
    // ring, and releases it. Every implementation's destructor calls it
    // before it closes its own source.
    void drop_request();

protected:
    cd_media();
};

// The clock that times stalled reads; tests replace it.
struct cd_clock {
    std::uint64_t (*now)();
    std::uint64_t ticks_per_second;
};
extern cd_clock cd_stall_clock;

// Restarts the ring at lba unless lba lies in [first_lba, first_lba + 32 x
// block_count].
void cd_prefetch_seek(cd_media* medium, std::int32_t lba);
// Moves the ring to lba, keeps it filling, and answers whether sector lba is
// in the ring.
bool cd_prefetch(cd_media* medium, std::int32_t lba);
// Sector lba as a raw_sector, PPF patch applied. False when the sector is not
// there yet and wait is false, or when the medium reported its read as
// failed (failed_lba is then lba).
bool cd_media_read_raw(raw_sector* out, cd_media* medium, std::int32_t lba, bool wait);
// Attaches a patch (none detaches), deleting the one attached before.
void cd_media_set_ppf(ppf_patch* patch, cd_media* medium);
// Whether a sector lies in one of the medium's tracks (false too while the
// medium knows none).
bool cd_media_on_track(cd_media* medium, std::uint32_t lba);
