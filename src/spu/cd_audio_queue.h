#pragma once

#include <cstdint>
#include <vector>

// The stamp of one queued block: the LBA of the sector it came from and where
// the block starts in the ring, linked from the newest block to the oldest.
struct cd_audio_stamp {
    std::uint32_t lba;
    std::uint32_t offset;
    cd_audio_stamp* newer;
    cd_audio_stamp* older;
};

// One of the SPU's CD-audio queues: a ring of 16 fixed-size blocks of decoded
// XA audio (8064 bytes each) or of CD audio sectors (2352 bytes each), each
// stamped with the LBA of its sector so that the CD-ROM controller can take
// back what it queued ahead when it seeks. The room for a new block is
// capacity - fill.
struct cd_audio_queue {
    std::uint32_t capacity = 0; // bytes
    std::uint32_t fill = 0;     // bytes queued and not yet mixed
    std::vector<std::uint8_t> buffer;
    std::uint32_t write_offset = 0;
    std::uint32_t read_offset = 0;
    std::uint32_t block_size = 0;
    std::uint32_t block_count = 0;
    cd_audio_stamp* oldest = nullptr;
    cd_audio_stamp* newest = nullptr;
};

inline constexpr std::uint32_t xa_block_bytes = 8064;
inline constexpr std::uint32_t cdda_block_bytes = 2352;
inline constexpr std::uint32_t cd_audio_queue_blocks = 16;

// Sizes the queue for block_count blocks of block_size bytes, zeroed and empty.
void cd_audio_queue_init(cd_audio_queue* queue, std::uint32_t block_size, std::uint32_t block_count);
// Reserves the next block, stamps it with the LBA, advances the write offset
// and adds the block size to fill; answers the block for the caller to fill.
// The caller has checked the room; without room it answers null.
std::uint8_t* cd_audio_queue_push(cd_audio_queue* queue, std::uint32_t lba);
// Drops the newest blocks whose LBA is not below lba (lba 0: every block).
void cd_audio_queue_discard_from(cd_audio_queue* queue, std::uint32_t lba);
// Empties the queue.
void cd_audio_queue_reset(cd_audio_queue* queue);
// After mixing moved the read offset on from old_read: frees the stamps of
// the blocks whose start the read offset has passed.
void cd_audio_queue_release(cd_audio_queue* queue, std::uint32_t old_read);
// Number of stamps the queue tracks.
std::uint32_t cd_audio_queue_stamps(const cd_audio_queue* queue);
