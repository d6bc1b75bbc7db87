// The CD-audio queues: stamps by LBA, taking blocks back, releasing the
// stamps of mixed blocks.

#include "spu/cd_audio_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives a queue through push, discard and release and compares its byte count, offsets and number
// of stamps with worked cases. A push adds a block and its LBA stamp at the write end, a discard
// takes blocks back from that end, and a release drops the stamps behind the read end. Each case
// starts from a freshly initialised queue, so none depends on the one before.
struct queue_case {
    const char* name;
    std::vector<std::uint32_t> pushes;
    std::uint32_t read_offset; // where the mixer stands before the discard
    std::uint32_t discard_lba;
    std::uint32_t fill_after;
    std::uint32_t stamps_after;
    std::uint32_t write_after;
};

TEST(cd_audio_queue, discard_takes_back_the_newest_blocks_by_lba)
{
    const std::vector<std::uint32_t> sixteen = {10, 11, 12, 13, 14, 15, 16, 17,
                                                18, 19, 20, 21, 22, 23, 24, 25};
    // Blocks at or above discard_lba go. Of 100, 101 and 102 a cutoff of 101 leaves only 100, so
    // fill and write offset fall to 2352; with sixteen blocks a cutoff of 24 takes 24 and 25, and
    // the write offset steps back from 0 to 14 x 2352.
    const queue_case cases[] = {
        {"from the middle", {100, 101, 102}, 0, 101, 2352, 1, 2352},
        {"lba 0 empties", {100, 101, 102}, 0, 0, 0, 0, 0},
        {"nothing newer", {100, 101, 102}, 0, 200, 3 * 2352, 3, 3 * 2352},
        // A full queue has its write offset back at the read offset: a discard
        // that takes nothing back keeps all sixteen blocks.
        {"full, nothing taken back", sixteen, 0, 26, 16 * 2352, 16, 0},
        {"full, two taken back", sixteen, 0, 24, 14 * 2352, 14, 14 * 2352},
        {"full, all taken back", sixteen, 0, 0, 0, 0, 0},
    };
    for (const queue_case& c : cases) {
        SCOPED_TRACE(c.name);
        cd_audio_queue q;
        cd_audio_queue_init(&q, cdda_block_bytes, cd_audio_queue_blocks);
        for (std::uint32_t lba : c.pushes)
            ASSERT_NE(cd_audio_queue_push(&q, lba), nullptr);
        q.read_offset = c.read_offset;
        cd_audio_queue_discard_from(&q, c.discard_lba);
        EXPECT_EQ(q.fill, c.fill_after);
        EXPECT_EQ(cd_audio_queue_stamps(&q), c.stamps_after);
        EXPECT_EQ(q.write_offset, c.write_after);
        cd_audio_queue_reset(&q);
    }
}

TEST(cd_audio_queue, push_answers_consecutive_blocks_and_refuses_a_full_queue)
{
    cd_audio_queue q;
    cd_audio_queue_init(&q, xa_block_bytes, cd_audio_queue_blocks);
    EXPECT_EQ(q.capacity, 0x1F800u);
    for (std::uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(cd_audio_queue_push(&q, 50 + i), q.buffer.data() + i * xa_block_bytes);
    EXPECT_EQ(q.fill, q.capacity);
    // The refused push must not leave a stamp without a block, so the count stays at 16.
    EXPECT_EQ(cd_audio_queue_push(&q, 66), nullptr);
    EXPECT_EQ(cd_audio_queue_stamps(&q), 16u);
    cd_audio_queue_reset(&q);
    EXPECT_EQ(q.fill, 0u);
    EXPECT_EQ(q.write_offset, 0u);
    EXPECT_EQ(cd_audio_queue_stamps(&q), 0u);
}

TEST(cd_audio_queue, release_frees_the_stamps_the_read_offset_passed)
{
    struct release_case {
        const char* name;
        std::uint32_t old_read, new_read;
        std::uint32_t stamps_after;
    };
    // Three blocks of 2352 bytes at 0, 2352 and 4704.
    const release_case cases[] = {
        {"not moved", 0, 0, 3},
        {"a block that began at the old offset goes once it moved", 0, 4, 2},
        {"onto the next block's start keeps it", 0, 2352, 2},
        {"past two block starts", 0, 2400, 1},
        {"all passed", 0, 3 * 2352, 0},
    };
    for (const release_case& c : cases) {
        SCOPED_TRACE(c.name);
        cd_audio_queue q;
        cd_audio_queue_init(&q, cdda_block_bytes, cd_audio_queue_blocks);
        for (std::uint32_t lba = 1; lba <= 3; ++lba)
            cd_audio_queue_push(&q, lba);
        // Moving the offset by hand stands for a mix. A block start is passed if it lies from the
        // old offset up to, but not including, the new one: 0 to 2400 passes 0 and 2352 and leaves
        // the stamp at 4704.
        q.read_offset = c.new_read;
        cd_audio_queue_release(&q, c.old_read);
        EXPECT_EQ(cd_audio_queue_stamps(&q), c.stamps_after);
        // With the last stamp gone, newest has nothing left to point at.
        if (c.stamps_after == 0) {
            EXPECT_EQ(q.newest, nullptr);
        }
        cd_audio_queue_reset(&q);
    }
}

} // namespace
