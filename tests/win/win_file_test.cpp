/*
 * Checks file reading through the filesystem interface against a file of 100000 known bytes. The
 * synchronous part covers seeking and reads at a shared position. The asynchronous part issues
 * requests that are waited for or polled and then released by their issuer, including requests
 * that are cancelled or outlive their file.
 */
#include "win/filesystem.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

class win_file_test : public testing::Test {
protected:
    void SetUp() override
    {
        fs = create_filesystem();
        data = pattern_bytes(100000);
        name = dir.write("image.bin", data);
    }
    std::unique_ptr<infile> open(std::uint32_t flags)
    {
        return std::unique_ptr<infile>(fs->open_read(name, flags));
    }

    filesystem* fs = nullptr;
    temp_dir dir;
    std::vector<unsigned char> data;
    std::string name;
};

TEST_F(win_file_test, seeks_stay_within_the_file)
{
    auto in = open(0);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->size(), 100000u);
    // The end itself is a valid position; one byte further is refused and leaves the position
    // alone.
    EXPECT_TRUE(in->seek_begin(100000));
    EXPECT_FALSE(in->seek_begin(100001));
    EXPECT_EQ(in->tell(), 100000u);
    // seek_end counts backwards from the end, so the full size leads to position 0.
    EXPECT_TRUE(in->seek_end(100000));
    EXPECT_EQ(in->tell(), 0u);
    EXPECT_FALSE(in->seek_end(100001));
    EXPECT_FALSE(in->seek_cur(-1));
    EXPECT_EQ(in->tell(), 0u);
    EXPECT_TRUE(in->seek_cur(99999));
    EXPECT_TRUE(in->seek_cur(1));
    EXPECT_FALSE(in->seek_cur(1));
    EXPECT_TRUE(in->seek_cur(-50000));
    EXPECT_EQ(in->tell(), 50000u);
    EXPECT_EQ(in->read_async(nullptr, 1), nullptr); // not opened for asynchronous reads
}

TEST_F(win_file_test, synchronous_reads_follow_the_position)
{
    auto in = open(0);
    std::vector<unsigned char> got(1000);
    ASSERT_TRUE(in->seek_begin(5000));
    ASSERT_TRUE(in->read(got.data(), 500));
    ASSERT_TRUE(in->read(got.data() + 500, 500));
    EXPECT_EQ(std::memcmp(got.data(), data.data() + 5000, 1000), 0);
    std::uint32_t w = 0;
    ASSERT_TRUE(in->read32(&w));
    // The two reads of 500 from 5000 left the position at 6000. The word is little-endian, and the
    // top byte is widened first so that its shift cannot overflow an int.
    EXPECT_EQ(w, std::uint32_t(data[6000] | data[6001] << 8 | data[6002] << 16 | std::uint32_t(data[6003]) << 24));

    // Across the end: false, and the position moves by the length asked for.
    ASSERT_TRUE(in->seek_begin(99990));
    EXPECT_FALSE(in->read(got.data(), 20));
    EXPECT_EQ(std::memcmp(got.data(), data.data() + 99990, 10), 0);
    EXPECT_EQ(in->tell(), 100010u);
    // A read of no bytes succeeds even with the position past the end.
    EXPECT_TRUE(in->read(got.data(), 0));
}

TEST_F(win_file_test, asynchronous_reads_complete_in_order)
{
    auto in = open(open_async);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(in->seek_begin(1000));
    std::vector<unsigned char> got(40 * 2000);
    std::vector<async_request*> requests;
    for (int i = 0; i < 40; i++) // more than a file ever has in flight
        requests.push_back(in->read_async(got.data() + i * 2000, 2000));
    // The position moves when a request is issued, not when it completes: 1000 + 40 x 2000 =
    // 81000. That is what gives each request its own part of the file.
    EXPECT_EQ(in->tell(), 81000u);
    for (auto* r : requests) {
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->wait());
        EXPECT_TRUE(r->poll());
        EXPECT_EQ(r->transferred(), 2000u);
        // Release is the issuer's last use of the request, so the result and the byte count are
        // read before it.
        r->release();
    }
    EXPECT_EQ(std::memcmp(got.data(), data.data() + 1000, got.size()), 0);

    // Polled until done.
    std::vector<unsigned char> one(4096);
    async_request* r = in->read_async(one.data(), one.size());
    while (!r->poll())
        std::this_thread::yield();
    EXPECT_EQ(std::memcmp(one.data(), data.data() + 81000, one.size()), 0);
    r->release();

    // A synchronous read from another thread while requests run.
    std::vector<unsigned char> sync(100);
    std::thread other([&] {
        r = in->read_async(one.data(), 100);
        r->wait();
        r->release();
    });
    // The join comes before the synchronous read, which fixes the position: 81000 + 4096 + 100 =
    // 85196.
    other.join();
    EXPECT_TRUE(in->read(sync.data(), 100));
    EXPECT_EQ(std::memcmp(sync.data(), data.data() + 85196, 100), 0);
}

TEST_F(win_file_test, asynchronous_read_across_the_end_reports_the_bytes_read)
{
    auto in = open(open_async);
    ASSERT_TRUE(in->seek_begin(99000));
    // The filler 0xEE makes visible that the part of the buffer past the end of the file is set to
    // zero.
    std::vector<unsigned char> got(3000, 0xEE);
    async_request* r = in->read_async(got.data(), got.size());
    // Unlike the synchronous read, a request that gets at least some bytes succeeds. Here 1000 of
    // 3000 remain, and transferred tells the real count.
    EXPECT_TRUE(r->wait());
    EXPECT_TRUE(r->poll());
    EXPECT_EQ(r->transferred(), 1000u);
    EXPECT_EQ(std::memcmp(got.data(), data.data() + 99000, 1000), 0);
    EXPECT_TRUE(std::all_of(got.begin() + 1000, got.end(), [](unsigned char b) { return b == 0; }));
    r->release();

    // Starting at the end: failed, with a message.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(in->seek_begin(100000));
    r = in->read_async(got.data(), 16);
    EXPECT_FALSE(r->wait());
    EXPECT_FALSE(r->poll());
    EXPECT_EQ(r->transferred(), 0u);
    r->release();
    // rfind with position 0 can match only at the start, so this tests the prefix of the message.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("dispatch: err=", 0), 0u);
}

// Every request ends finished and deleted whatever its issuer does: cancel it,
// release it before it is read, or delete the file under it.
TEST_F(win_file_test, requests_end_cleanly_when_cancelled_released_or_orphaned)
{
    // The buffer is declared before the files, so it outlives them and any request that still
    // writes into it. Requests that are checked later have a slot of 100000 bytes each.
    std::vector<unsigned char> big(32 * 100000);
    {
        auto in = open(open_async);
        std::vector<async_request*> requests;
        for (int i = 0; i < 32; i++) {
            // Issuing a read moves the position to the end, so each request first goes back to the
            // start.
            in->seek_begin(0);
            requests.push_back(in->read_async(big.data() + i * 100000, 100000));
        }
        for (auto* r : requests)
            r->cancel();
        for (int i = 0; i < 32; i++) {
            auto* r = requests[i];
            // A cancel may come too late, so either outcome is accepted, but not a mixture:
            // success means all 100000 bytes and failure means none.
            bool ok = r->wait();
            EXPECT_EQ(ok, r->poll());
            EXPECT_EQ(r->transferred(), ok ? 100000u : 0u);
            if (ok) {
                EXPECT_EQ(std::memcmp(big.data() + i * 100000, data.data(), 100000), 0);
            }
            r->release();
        }
        // Released by the issuer at once: the thread deletes it.
        in->seek_begin(0);
        in->read_async(big.data(), 100000)->release();
        async_request* r = in->read_async(big.data(), 100000);
        r->cancel();
        r->release();
    }
    // The file is deleted with requests queued: each finishes, as failed unless
    // it was read already, and a waiter on another thread wakes.
    auto in = open(open_async);
    std::vector<async_request*> requests;
    for (int i = 0; i < 32; i++) {
        in->seek_begin(0);
        requests.push_back(in->read_async(big.data() + i * 100000, 100000));
    }
    // Waits on the last request in the queue, the one most likely to be still pending when the
    // file goes.
    std::thread waiter([&] { requests.back()->wait(); });
    in.reset();
    // The waiter has to be done before the loop releases the request it uses.
    waiter.join();
    for (auto* r : requests) {
        // Requests stay valid after their file is deleted, until release.
        r->wait();
        EXPECT_EQ(r->transferred(), r->poll() ? 100000u : 0u);
        r->release();
    }
}

} // namespace
