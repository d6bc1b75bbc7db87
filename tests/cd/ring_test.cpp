// The read-ahead ring against a medium whose reads the test finishes by hand,
// with the stall clock replaced.
#include "cd/cd_media.h"
#include "fake_medium.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

std::uint64_t fake_seconds = 0;
std::uint64_t fake_now()
{
    return fake_seconds * 1000;
}

class ring_test : public testing::Test {
protected:
    void SetUp() override
    {
        saved = cd_stall_clock;
        cd_stall_clock = {fake_now, 1000};
        fake_seconds = 0;
    }
    void TearDown() override { cd_stall_clock = saved; }

    cd_clock saved;
};

TEST_F(ring_test, sequential_reads_issue_one_block_at_a_time_and_fill_sixteen)
{
    fake_medium m;
    raw_sector s;
    // A new ring reads LBA 0 without seeking: block 0 goes into slot 0.
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 0, false));
    ASSERT_EQ(m.reads.size(), 1u);
    EXPECT_EQ(m.reads[0].lba, 0);
    EXPECT_EQ(m.reads[0].count, 32);
    EXPECT_EQ(m.reads[0].destination, m.ring);

    // While the reader stays in block 0 the ring fills up to 16 blocks, each
    // issued only when the one before has finished.
    for (int i = 0; i < 20; ++i) {
        EXPECT_LE(m.unfinished, 1);
        m.finish_last();
        EXPECT_TRUE(cd_media_read_raw(&s, &m, i % 32, false));
    }
    ASSERT_EQ(m.reads.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m.reads[i].lba, 32 * i);
        EXPECT_EQ(m.reads[i].destination, m.ring + std::size_t(i) * 32 * 2352);
    }
    EXPECT_EQ(m.block_count, 16);
    EXPECT_EQ(m.last_block, 15u);

    // Passing on to block 1 drops block 0 and issues block 16 into slot 0.
    EXPECT_TRUE(cd_media_read_raw(&s, &m, 32, false));
    EXPECT_EQ(m.first_lba, 32);
    EXPECT_EQ(m.ring_start, 1u);
    ASSERT_EQ(m.reads.size(), 17u);
    EXPECT_EQ(m.reads[16].lba, 512);
    EXPECT_EQ(m.reads[16].destination, m.ring);
    EXPECT_EQ(std::memcmp(s.bytes, m.ring + 32 * 2352, 2352), 0);
}

TEST_F(ring_test, reading_just_past_the_ring_continues_it_and_earlier_restarts_it)
{
    fake_medium m;
    raw_sector s;
    cd_prefetch_seek(&m, 100);
    m.finish_last();
    ASSERT_TRUE(cd_prefetch(&m, 100)); // issues block 132
    ASSERT_EQ(m.block_count, 2);
    m.finish_last();

    // LBA 100 + 64 lies just past the ring: the ring drops its blocks and
    // issues that block next, answering false until its first sector came.
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 164, false));
    EXPECT_EQ(m.reads.back().lba, 164);
    EXPECT_EQ(m.first_lba, 164);
    EXPECT_EQ(m.reads.size(), 3u);
    m.reads.back().request->deliver(2352);
    EXPECT_TRUE(cd_media_read_raw(&s, &m, 164, false));
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 165, false));
    m.reads.back().request->deliver(2 * 2352);
    EXPECT_TRUE(cd_media_read_raw(&s, &m, 165, false));

    // One sector before the ring restarts it in slot 0, cancelling the read
    // in flight.
    fake_request* in_flight = m.reads.back().request;
    EXPECT_FALSE(in_flight->cancelled);
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 163, false));
    EXPECT_EQ(m.reads.back().lba, 163);
    EXPECT_EQ(m.reads.back().destination, m.ring);
    EXPECT_EQ(m.ring_start, 0u);
    EXPECT_EQ(m.block_count, 1);
}

TEST_F(ring_test, seek_inside_the_window_keeps_the_ring)
{
    fake_medium m;
    cd_prefetch_seek(&m, 1000);
    m.finish_last();
    cd_prefetch(&m, 1000);
    std::size_t reads = m.reads.size();
    for (std::int32_t lba : {1000, 1031, 1032, 1064}) // up to first + 32 x blocks
        cd_prefetch_seek(&m, lba);
    EXPECT_EQ(m.reads.size(), reads);
    cd_prefetch_seek(&m, 1065);
    EXPECT_EQ(m.reads.size(), reads + 1);
    EXPECT_EQ(m.first_lba, 1065);
}

TEST_F(ring_test, a_stall_restarts_after_more_than_twenty_whole_seconds)
{
    fake_medium m;
    raw_sector s;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 0, false)); // issues block 0
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 0, false)); // finds it unfinished: the timer starts
    fake_seconds = 20;
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 0, false));
    EXPECT_EQ(m.reads.size(), 1u);
    fake_seconds = 21;
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 0, false));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cdrom: prefetch timed out, trying again...\n");
    ASSERT_EQ(m.reads.size(), 2u);
    EXPECT_EQ(m.reads[1].lba, 0);
    // The restarted read is timed afresh, from its issue.
    fake_seconds = 41;
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 0, false));
    EXPECT_EQ(m.reads.size(), 2u);
    m.finish_last();
    EXPECT_TRUE(cd_media_read_raw(&s, &m, 0, false));
    EXPECT_EQ(m.failed_lba, -1);
}

TEST_F(ring_test, a_read_that_never_succeeds_is_reported_instead_of_stalling_forever)
{
    fake_medium m;
    raw_sector s;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 40, false));
    for (int i = 0; i < 3; ++i) {
        // A failed image read never polls true.
        m.reads.back().request->complete(false, 0);
        EXPECT_FALSE(cd_media_read_raw(&s, &m, 40, false));
        fake_seconds += 21;
        EXPECT_FALSE(cd_media_read_raw(&s, &m, 40, false));
    }
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout().size(), 3 * std::strlen("cdrom: prefetch timed out, trying again...\n"));
    EXPECT_EQ(m.reads.size(), 3u);
    EXPECT_EQ(m.failed_lba, 40);
    EXPECT_EQ(m.request, nullptr);
    EXPECT_EQ(m.block_count, 0);
}

TEST_F(ring_test, a_failed_read_waited_for_is_reported_at_once)
{
    fake_medium m;
    raw_sector s;
    std::memset(s.bytes, 0x5A, sizeof s.bytes);
    cd_prefetch_seek(&m, 10);
    m.reads.back().request->finish_on_cancel = false;
    std::thread worker([&m] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m.reads.back().request->complete(false, 0);
    });
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 10, true));
    worker.join();
    EXPECT_EQ(m.failed_lba, 10);
    EXPECT_EQ(s.bytes[100], 0x5A);
    // The next read tries again and succeeds.
    m.immediate = true;
    EXPECT_TRUE(cd_media_read_raw(&s, &m, 10, true));
    EXPECT_EQ(m.failed_lba, -1);
    EXPECT_EQ(s.bytes[0], fake_byte(10, 0));
}

TEST_F(ring_test, without_waiting_a_sector_in_flight_answers_false_and_leaves_the_output)
{
    fake_medium m;
    raw_sector s;
    std::memset(s.bytes, 0x5A, sizeof s.bytes);
    cd_prefetch_seek(&m, 0);
    EXPECT_FALSE(cd_media_read_raw(&s, &m, 3, false));
    for (std::uint8_t b : s.bytes)
        ASSERT_EQ(b, 0x5A);
    // With waiting, the read is awaited.
    std::thread worker([&m] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m.reads.back().request->complete(true, 32 * 2352);
    });
    EXPECT_TRUE(cd_media_read_raw(&s, &m, 3, true));
    worker.join();
    EXPECT_EQ(s.bytes[5], fake_byte(3, 5));
}

// A cancelled read of a real file runs to its end. Its late write must not
// land in slot 0, which the restarted ring has reused.
TEST_F(ring_test, a_cancelled_read_never_lands_in_a_reused_slot)
{
    fake_medium m;
    raw_sector s;
    cd_prefetch_seek(&m, 500);
    fake_request* old = m.reads.back().request;
    old->finish_on_cancel = false;
    std::thread late([old] {
        while (!old->cancelled)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        old->complete(false, old->length); // writes sectors 500.. into slot 0
    });
    m.immediate = true;
    cd_prefetch_seek(&m, 2000);
    late.join();
    ASSERT_TRUE(cd_media_read_raw(&s, &m, 2000, false));
    EXPECT_EQ(s.bytes[0], fake_byte(2000, 0));
    EXPECT_EQ(std::memcmp(m.ring, s.bytes, 2352), 0);
}

struct header_case {
    std::int32_t lba;
    std::uint8_t minute, second, frame;
};

TEST_F(ring_test, sectors_of_2048_byte_media_get_sync_bcd_header_and_ff_subheader)
{
    fake_medium m(2048);
    m.immediate = true;
    for (header_case c : {header_case{0, 0x00, 0x02, 0x00}, header_case{4349, 0x00, 0x59, 0x74},
                          header_case{4350, 0x01, 0x00, 0x00}, header_case{333000, 0x74, 0x02, 0x00}}) {
        raw_sector s;
        ASSERT_TRUE(cd_media_read_raw(&s, &m, c.lba, false)) << c.lba;
        static const std::uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        EXPECT_EQ(std::memcmp(s.bytes, sync, 12), 0);
        EXPECT_EQ(s.bytes[12], c.minute) << c.lba;
        EXPECT_EQ(s.bytes[13], c.second) << c.lba;
        EXPECT_EQ(s.bytes[14], c.frame) << c.lba;
        EXPECT_EQ(s.bytes[15], 2);
        for (int i = 16; i < 24; ++i)
            EXPECT_EQ(s.bytes[i], 0xFF);
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ(s.bytes[24 + i], fake_byte(c.lba, std::size_t(i)));
    }
}

TEST_F(ring_test, sectors_of_2336_byte_media_keep_their_subheader_and_2352_pass_whole)
{
    fake_medium m2336(2336), m2352(2352);
    m2336.immediate = m2352.immediate = true;
    raw_sector s;
    ASSERT_TRUE(cd_media_read_raw(&s, &m2336, 77, false));
    EXPECT_EQ(s.bytes[13], 0x03);
    EXPECT_EQ(s.bytes[14], 0x02);
    for (int i = 0; i < 2336; ++i)
        ASSERT_EQ(s.bytes[16 + i], fake_byte(77, std::size_t(i)));
    ASSERT_TRUE(cd_media_read_raw(&s, &m2352, 77, false));
    for (int i = 0; i < 2352; ++i)
        ASSERT_EQ(s.bytes[i], fake_byte(77, std::size_t(i)));
}

TEST_F(ring_test, subchannel_bytes_are_skipped_in_the_ring)
{
    fake_medium m(2352);
    m.subchannel_size = 96;
    m.immediate = true;
    raw_sector s;
    ASSERT_TRUE(cd_media_read_raw(&s, &m, 5, false));
    ASSERT_TRUE(cd_media_read_raw(&s, &m, 6, false));
    for (int i = 0; i < 2352; ++i)
        ASSERT_EQ(s.bytes[i], fake_byte(6, std::size_t(i)));
}

} // namespace
