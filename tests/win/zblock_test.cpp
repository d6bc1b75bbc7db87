/*
 * Checks a stream format that stores data as separately compressed blocks, with an optional index
 * for direct access. Most tests build a file in memory with pack, then read it back through
 * zblock_infile or inspect and alter its bytes with le32 and put32. The count of decoded blocks
 * shows how a seek was carried out. The last group reads a real file asynchronously, where a
 * worker serves the requests in order, and covers cancelling and early release.
 */
#include "win/zblock.h"

#include "temp_dir.h"
#include "win/filesystem.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

using bytes = std::vector<std::uint8_t>;

// Compresses data into a complete file in memory. The checks are EXPECT because the fatal ASSERT
// forms cannot be used in a function that returns a value.
bytes pack(const bytes& data, bool with_index, std::uint32_t block_size = 65536)
{
    // The output is declared outside the block, so it outlives the writer that holds a pointer to
    // it.
    mem_outfile out;
    {
        zblock_outfile z(&out, block_size, with_index);
        EXPECT_TRUE(z.write(data.data(), data.size()));
        // The writer's position counts uncompressed bytes, not the bytes stored.
        EXPECT_EQ(z.tell(), data.size());
        EXPECT_TRUE(z.finish());
    }
    return bytes(out.start, out.written_end);
}

// Reads a little-endian word. The four bytes from at must exist, as nothing checks the range.
std::uint32_t le32(const bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Overwrites four bytes, lowest first, and does not grow the vector: callers that append must
// resize it beforehand.
void put32(bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = std::uint8_t(v >> 8 * i);
}

// Data that compresses a little, as disc images do.
bytes sample(std::size_t n)
{
    bytes data = pattern_bytes(n);
    // Every third byte becomes i >> 9, which stays the same over 512 positions and gives zlib
    // something to shorten; the other bytes keep the pattern.
    for (std::size_t i = 0; i < n; i += 3)
        data[i] = std::uint8_t(i >> 9);
    return data;
}

TEST(zblock, file_layout_is_what_zlib_reads_back)
{
    bytes data = sample(100000);
    bytes file = pack(data, true);
    ASSERT_EQ(le32(file, 0), zblock_magic);
    // The header holds the magic at 0, the uncompressed total at 4 as low and high word, and the
    // block count at 12. Blocks start at 16.
    EXPECT_EQ(le32(file, 4) | std::uint64_t(le32(file, 8)) << 32, 100000u);
    ASSERT_EQ(le32(file, 12), 2u);
    // Each block is one zlib stream, inflated here by zlib itself.
    std::size_t at = 16;
    // 100000 bytes make one full block of 65536 and a rest of 34464.
    std::uint32_t sizes[2] = {65536, 34464};
    bytes joined;
    std::size_t distance = 0;
    for (std::uint32_t expected : sizes) {
        // Each block begins with its compressed and its uncompressed size, 8 bytes together, and
        // the zlib stream follows.
        std::uint32_t c = le32(file, at), u = le32(file, at + 4);
        EXPECT_EQ(u, expected);
        bytes block(u);
        // uncompress takes the room in the buffer through length and returns the real size in it.
        uLongf length = u;
        ASSERT_EQ(uncompress(block.data(), &length, &file[at + 8], c), Z_OK);
        ASSERT_EQ(length, u);
        joined.insert(joined.end(), block.begin(), block.end());
        // Only the first distance is kept: from the start of block 0 to the start of block 1. With
        // two blocks it is the single index entry.
        if (!distance)
            distance = 8 + c;
        at += 8 + c;
    }
    EXPECT_EQ(joined, data);
    // The index: one distance of W bytes, then W.
    std::uint8_t width = file.back();
    // The last byte of the file is the width of an index entry, and the entries lie between the
    // final block and that byte.
    ASSERT_EQ(file.size(), at + width + 1);
    // The width is the smallest number of bytes that holds the distance.
    EXPECT_EQ(width, distance < 256 ? 1 : distance < 65536 ? 2 : 3);
    std::size_t stored = 0;
    for (int b = 0; b < width; b++)
        stored |= std::size_t(file[at + b]) << 8 * b;
    EXPECT_EQ(stored, distance);

    // Without an index the file ends right after its last block.
    EXPECT_EQ(pack(data, false).size(), at);
}

TEST(zblock, round_trip_with_and_without_the_index)
{
    // The sizes cover a partial last block, exactly one full block, a single byte, and three full
    // blocks with 3393 bytes left over.
    for (std::size_t n : {std::size_t(100000), std::size_t(65536), std::size_t(1), std::size_t(200001)}) {
        bytes data = sample(n);
        for (bool with_index : {true, false}) {
            bytes file = pack(data, with_index);
            mem_infile in(file.data(), file.size());
            zblock_infile z(&in, 65536, with_index);
            ASSERT_TRUE(z.is_open());
            EXPECT_EQ(z.size(), n);
            bytes got(n);
            // Odd-sized pieces cross block boundaries.
            std::size_t done = 0;
            while (done < n) {
                // The ninth piece, for example, runs from 62216 to 69993 and so crosses the
                // boundary at 65536.
                std::size_t piece = std::min<std::size_t>(n - done, 7777);
                ASSERT_TRUE(z.read(got.data() + done, piece));
                done += piece;
            }
            EXPECT_EQ(got, data) << n << " " << with_index;
            EXPECT_EQ(z.tell(), n);
        }
    }
}

TEST(zblock, empty_stream)
{
    bytes with = pack({}, true);
    // 16 bytes of header and the width byte; there are no blocks and so no distances.
    EXPECT_EQ(with.size(), 17u);
    EXPECT_EQ(with.back(), 1);
    EXPECT_EQ(pack({}, false).size(), 16u);
    mem_infile in(with.data(), with.size());
    zblock_infile z(&in, 65536, true);
    ASSERT_TRUE(z.is_open());
    EXPECT_EQ(z.size(), 0u);
    std::uint8_t b;
    EXPECT_TRUE(z.read(&b, 0));
    EXPECT_FALSE(z.read(&b, 1));
    // A seek target must lie before the end, and in an empty stream even position 0 does not.
    EXPECT_FALSE(z.seek_begin(0));
}

TEST(zblock, index_reaches_any_block_with_one_decode)
{
    bytes data = sample(200000);
    bytes file = pack(data, true);
    mem_infile in(file.data(), file.size());
    zblock_infile z(&in, 65536, true);
    std::uint8_t b = 0;
    // The last byte, at 199999, is in block 3. The index leads there directly, so this read and
    // the one at 0 decode one block each.
    ASSERT_TRUE(z.seek_end(1));
    ASSERT_TRUE(z.read8(&b));
    EXPECT_EQ(b, data.back());
    ASSERT_TRUE(z.seek_begin(0));
    ASSERT_TRUE(z.read8(&b));
    EXPECT_EQ(b, data[0]);
    EXPECT_EQ(z.blocks_decoded(), 2u);
    // Within the block in the buffer nothing is decoded again.
    ASSERT_TRUE(z.seek_begin(60000));
    ASSERT_TRUE(z.read8(&b));
    EXPECT_EQ(b, data[60000]);
    EXPECT_EQ(z.blocks_decoded(), 2u);
}

TEST(zblock, without_index_skips_forward_and_restarts_backward)
{
    bytes data = sample(200000);
    bytes file = pack(data, false);
    mem_infile in(file.data(), file.size());
    zblock_infile z(&in, 65536, false);
    bytes got(10);
    ASSERT_TRUE(z.read(got.data(), 10));
    EXPECT_EQ(bytes(data.begin(), data.begin() + 10), got);
    // Position 70000 is in block 1, which follows the block just read, so the reader simply goes
    // on.
    ASSERT_TRUE(z.seek_begin(70000));
    ASSERT_TRUE(z.read(got.data(), 10));
    EXPECT_EQ(bytes(data.begin() + 70000, data.begin() + 70010), got);
    // Going back needs a restart from the first block, since there are no stored distances to use.
    ASSERT_TRUE(z.seek_begin(5));
    ASSERT_TRUE(z.read(got.data(), 10));
    EXPECT_EQ(bytes(data.begin() + 5, data.begin() + 15), got);
    EXPECT_EQ(z.tell(), 15u);
    EXPECT_EQ(z.blocks_decoded(), 3u); // block 0, block 1, block 0 again
    // A skip over a whole block reads it without decompressing it.
    ASSERT_TRUE(z.seek_begin(140000));
    ASSERT_TRUE(z.read(got.data(), 10));
    EXPECT_EQ(bytes(data.begin() + 140000, data.begin() + 140010), got);
    // Position 140000 is in block 2, which starts at 131072. Block 1 is skipped on the way, and
    // only block 2 adds to the count.
    EXPECT_EQ(z.blocks_decoded(), 4u);
}

TEST(zblock, reads_and_seeks_stop_at_the_end)
{
    bytes data = sample(100000);
    bytes file = pack(data, true);
    mem_infile in(file.data(), file.size());
    zblock_infile z(&in, 65536, true);
    EXPECT_FALSE(z.seek_begin(100000));
    // The end itself is refused here, whereas a plain infile accepts a seek to it.
    EXPECT_FALSE(z.seek_end(0));
    EXPECT_FALSE(z.seek_end(100001));
    EXPECT_TRUE(z.seek_begin(99999));
    EXPECT_FALSE(z.seek_cur(1));
    // INT64_MIN has no positive counterpart in 64 bits, so a seek that simply negated the offset
    // would overflow.
    EXPECT_FALSE(z.seek_cur(INT64_MIN));
    // This reaches 0 only if the refused seeks above left the position at 99999.
    EXPECT_TRUE(z.seek_cur(-99999));
    EXPECT_EQ(z.tell(), 0u);
    ASSERT_TRUE(z.seek_begin(99990));
    bytes got(20, 0xEE);
    EXPECT_FALSE(z.read(got.data(), 20));
    EXPECT_EQ(bytes(got.begin(), got.begin() + 10), bytes(data.begin() + 99990, data.end()));
    // The ten real bytes arrive although the read fails, and the rest of the buffer is left as it
    // was.
    EXPECT_EQ(got[10], 0xEE);
    // The position moves by the length asked for, not by the ten bytes found.
    EXPECT_EQ(z.tell(), 100010u);
}

// The old headerless form: u32 total, u32 count, blocks, u32 positions.
TEST(zblock, old_form_is_read_with_and_without_its_index)
{
    bytes data = sample(150000);
    // This form has 8 bytes in front and no magic; 150000 bytes give three blocks, the last of
    // 18928.
    bytes file(8);
    put32(file, 0, 150000);
    put32(file, 4, 3);
    std::vector<std::uint32_t> starts;
    for (std::size_t at = 0; at < data.size(); at += 65536) {
        std::size_t u = std::min<std::size_t>(65536, data.size() - at);
        // compressBound gives the worst case; only the length that compress reports is appended
        // below.
        bytes c(compressBound(u));
        uLongf length = c.size();
        ASSERT_EQ(compress(c.data(), &length, &data[at], u), Z_OK);
        // Taken before the block is appended, so it is the position of the block's own 8-byte
        // header. The first one is 8.
        starts.push_back(std::uint32_t(file.size()));
        std::size_t h = file.size();
        file.resize(h + 8);
        put32(file, h, std::uint32_t(length));
        put32(file, h + 4, std::uint32_t(u));
        file.insert(file.end(), c.begin(), c.begin() + length);
    }
    // The positions go behind the last block, as absolute offsets, one for every block including
    // the first.
    for (std::uint32_t s : starts) {
        file.resize(file.size() + 4);
        put32(file, file.size() - 4, s);
    }
    for (bool with_index : {true, false}) {
        mem_infile in(file.data(), file.size());
        zblock_infile z(&in, 65536, with_index);
        ASSERT_TRUE(z.is_open());
        bytes got(1000);
        // Position 140000 lies in the third block, so the two seeks test a jump forwards and then
        // one back to the start.
        ASSERT_TRUE(z.seek_begin(140000));
        ASSERT_TRUE(z.read(got.data(), got.size()));
        EXPECT_EQ(got, bytes(data.begin() + 140000, data.begin() + 141000));
        ASSERT_TRUE(z.seek_begin(0));
        ASSERT_TRUE(z.read(got.data(), got.size()));
        EXPECT_EQ(got, bytes(data.begin(), data.begin() + 1000));
    }
}

// Damaged files fail to open or fail the read; never a crash, an overrun or
// a huge allocation (the sanitizer build watches).
TEST(zblock, damaged_files_fail_cleanly)
{
    bytes data = sample(100000);
    const bytes good = pack(data, true);
    const std::uint32_t c0 = le32(good, 16);
    // The start of the second block: 16 bytes of file header, 8 of block header and the first
    // block's compressed data.
    const std::size_t block1 = 16 + 8 + c0;
    struct damage {
        const char* what;
        std::function<void(bytes&)> apply;
        bool in_header = false; // the stream must not even open
    };
    // Offsets 4 and 8 hold the total, 12 the count, 16 and 20 the sizes of block 0. In the
    // wrapping case the total is 2^64 - 1: adding 65535 to round up overflows to 65534, which
    // gives 0 blocks and would agree with the count of 0. The last block must hold 34464 bytes, so
    // 34465 is one too many.
    const damage cases[] = {
        {"count does not match the total", [](bytes& f) { put32(f, 12, 3); }, true},
        {"total beyond the count", [](bytes& f) { put32(f, 8, 1); }, true},
        {"huge count", [](bytes& f) { put32(f, 4, 0xFFFFFFFF); put32(f, 8, 0xFFFF); put32(f, 12, 0xFFFFFFFF); }, true},
        {"total that wraps the block count", [](bytes& f) { put32(f, 4, 0xFFFFFFFF); put32(f, 8, 0xFFFFFFFF); put32(f, 12, 0); }, true},
        {"unfinished", [](bytes& f) { put32(f, 4, zblock_placeholder); put32(f, 8, zblock_placeholder); put32(f, 12, zblock_placeholder); }, true},
        {"block size beyond the block", [](bytes& f) { put32(f, 20, 65537); }},
        {"full block that is short", [](bytes& f) { put32(f, 20, 65535); }},
        {"last block of the wrong size", [&](bytes& f) { put32(f, block1 + 4, 34465); }},
        {"compressed size beyond the limit", [](bytes& f) { put32(f, 16, 0x7FFFFFFF); }},
        {"compressed size beyond the file", [&](bytes& f) { put32(f, block1, 0x100000); }},
        {"compressed size of zero", [](bytes& f) { put32(f, 16, 0); }},
        {"compressed size off by one", [](bytes& f) { put32(f, 16, le32(f, 16) - 1); }},
        {"corrupt zlib data", [](bytes& f) { f[16 + 8 + 100] ^= 0x55; }},
        {"corrupt zlib checksum", [&](bytes& f) { f[16 + 8 + c0 - 1] ^= 1; }},
        {"index width zero", [](bytes& f) { f.back() = 0; }},
        {"index width nine", [](bytes& f) { f.back() = 9; }},
        {"index beyond the file", [](bytes& f) { f.back() = 8; f[f.size() - 2] = 0xFF; }},
        {"truncated in the second block", [&](bytes& f) { f.resize(block1 + 100); }},
        {"truncated in the header", [](bytes& f) { f.resize(10); }, true},
        {"nothing at all", [](bytes& f) { f.clear(); }, true},
    };
    for (const auto& c : cases) {
        for (bool with_index : {true, false}) {
            // Each run damages its own copy, so the cases do not add up.
            bytes file = good;
            c.apply(file);
            mem_infile in(file.data(), file.size());
            zblock_infile z(&in, 65536, with_index);
            bytes got(data.size());
            bool ok = z.is_open() && z.read(got.data(), got.size());
            // Damage the reader cannot see without the index must not matter.
            if (ok) {
                EXPECT_EQ(got, data) << c.what << " " << with_index;
            }
            // With the index in use, every case has to fail; success is accepted only when the
            // index is ignored.
            EXPECT_TRUE(!ok || !with_index) << c.what;
            EXPECT_TRUE(!c.in_header || !z.is_open()) << c.what;
            // The stream stays usable after a failure: a fresh read finds its
            // place again.
            if (z.is_open() && z.seek_begin(0))
                z.read(got.data(), 100);
        }
    }
    // Every case but the index damage fails also without the index.
    for (const auto& c : cases) {
        // The description decides which cases are left out here, so a new case that damages
        // something else must not have "index" in its text.
        if (std::strstr(c.what, "index"))
            continue;
        bytes file = good;
        c.apply(file);
        mem_infile in(file.data(), file.size());
        zblock_infile z(&in, 65536, false);
        bytes got(data.size());
        EXPECT_FALSE(z.is_open() && z.read(got.data(), got.size())) << c.what;
    }
}

// An outfile that holds a number of bytes and refuses writes beyond them,
// as a full disk does.
class failing_outfile : public outfile {
public:
    explicit failing_outfile(std::uint64_t capacity) : capacity(capacity) {}
    bool write(const void* src, std::uint64_t length) override
    {
        // The limit is compared with the current position plus the length, and a write that does
        // not fit is refused whole. With a capacity of 10, a write of 16 bytes at position 0
        // stores nothing. Going back to overwrite earlier bytes stays possible at the limit.
        return out.tell() + length <= capacity && out.write(src, length);
    }
    bool seek_begin(std::uint64_t p) override { return out.seek_begin(p); }
    bool seek_end(std::uint64_t n) override { return out.seek_end(n); }
    bool seek_cur(std::int64_t d) override { return out.seek_cur(d); }
    std::uint64_t tell() override { return out.tell(); }

    std::uint64_t capacity;
    mem_outfile out;
};

TEST(zblock, writer_reports_a_failing_output)
{
    bytes data = sample(200000);
    // The limits move the failure from the first byte to 70000 bytes into the output.
    for (std::uint64_t capacity : {0u, 10u, 16u, 1000u, 70000u}) {
        failing_outfile out(capacity);
        zblock_outfile z(&out, 65536, true);
        bool written = z.write(data.data(), data.size());
        // The failure may show in write or only in finish, so the two count together.
        EXPECT_FALSE(written && z.finish()) << capacity;
        // A failure is lasting: finish cannot report success afterwards.
        EXPECT_FALSE(z.finish()) << capacity;
    }
    // With 1048576 bytes of room the same data goes through, so the failures above come from the
    // limit and not from the wrapper.
    failing_outfile roomy(1 << 20);
    zblock_outfile z(&roomy, 65536, true);
    EXPECT_TRUE(z.write(data.data(), data.size()));
    EXPECT_TRUE(z.finish());
}

// Stores one compressed stream of 300000 bytes in a real file, behind a prefix of 6 bytes.
// Positions in the reader count from the start of the stream's data, so the prefix does not show
// in them.
class zblock_async_test : public testing::Test {
protected:
    void SetUp() override
    {
        fs = create_filesystem();
        data = sample(300000);
        std::unique_ptr<outfile> out(fs->open_write(dir.file("image.cdz"), true, 0));
        ASSERT_NE(out, nullptr);
        // A prefix before the stream, as in a file that holds several.
        ASSERT_TRUE(out->write("prefix", 6));
        // The writer starts at the output's current position, after the prefix. It is destroyed
        // before out, which then closes the file before a test opens it.
        zblock_outfile z(out.get(), 65536, true);
        ASSERT_TRUE(z.write(data.data(), data.size()));
        ASSERT_TRUE(z.finish());
    }
    std::unique_ptr<infile> open_file()
    {
        std::unique_ptr<infile> in(fs->open_read(dir.file("image.cdz"), open_async));
        // The reader takes the file's position at its construction as the start of the stream, so
        // the prefix must be skipped first. The caller has to keep the returned file alive longer
        // than the reader built on it.
        in->seek_begin(6);
        return in;
    }

    filesystem* fs = nullptr;
    temp_dir dir;
    bytes data;
};

TEST_F(zblock_async_test, requests_are_served_in_order_by_the_worker)
{
    auto file = open_file();
    zblock_infile z(file.get(), 65536, true);
    ASSERT_TRUE(z.is_open());
    ASSERT_TRUE(z.seek_begin(1000));
    bytes got(12 * 20000);
    std::vector<async_request*> requests;
    for (int i = 0; i < 12; i++)
        requests.push_back(z.read_async(got.data() + i * 20000, 20000));
    // Issuing moves the position at once: 1000 + 12 x 20000 = 241000. The requests together cross
    // the block boundaries at 65536, 131072 and 196608.
    EXPECT_EQ(z.tell(), 241000u);
    for (auto* r : requests) {
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->wait());
        EXPECT_TRUE(r->poll());
        EXPECT_EQ(r->transferred(), 20000u);
        r->release();
    }
    EXPECT_EQ(got, bytes(data.begin() + 1000, data.begin() + 241000));

    // A synchronous read waits for the worker, then goes on from the position.
    async_request* r = z.read_async(got.data(), 100);
    bytes sync(100);
    EXPECT_TRUE(z.read(sync.data(), 100));
    // No wait is needed: the synchronous read returned only after the worker had served this
    // request.
    EXPECT_TRUE(r->poll());
    r->release();
    // The request took 241000 to 241099, so the synchronous read begins at 241100.
    EXPECT_EQ(sync, bytes(data.begin() + 241100, data.begin() + 241200));

    // Polled until done.
    ASSERT_TRUE(z.seek_begin(5));
    // 70000 bytes from position 5 reach into block 1, so one request spans two blocks.
    r = z.read_async(got.data(), 70000);
    while (!r->poll())
        std::this_thread::yield();
    EXPECT_EQ(bytes(got.begin(), got.begin() + 70000), bytes(data.begin() + 5, data.begin() + 70005));
    r->release();
}

TEST_F(zblock_async_test, request_past_the_end_transfers_the_real_bytes)
{
    auto file = open_file();
    zblock_infile z(file.get(), 65536, true);
    ASSERT_TRUE(z.seek_begin(299000));
    bytes got(5000);
    async_request* r = z.read_async(got.data(), 5000);
    // A short request fails here, unlike one on a plain file, but transferred still gives the 1000
    // bytes that were left.
    EXPECT_FALSE(r->wait());
    EXPECT_FALSE(r->poll());
    EXPECT_EQ(r->transferred(), 1000u);
    EXPECT_EQ(bytes(got.begin(), got.begin() + 1000), bytes(data.end() - 1000, data.end()));
    r->release();
    r = z.read_async(got.data(), 10); // at 304000, past the end
    EXPECT_FALSE(r->wait());
    EXPECT_EQ(r->transferred(), 0u);
    r->release();
}

// Cancelled, released early or left queued when the reader goes: every
// request finishes, and none leaks.
TEST_F(zblock_async_test, requests_end_cleanly_when_cancelled_or_released)
{
    // Declared outside the block below, so the buffer outlives the reader and the requests
    // released without a wait.
    bytes got(10 * 65536);
    {
        auto file = open_file();
        zblock_infile z(file.get(), 65536, true);
        std::vector<async_request*> requests;
        for (int i = 0; i < 10; i++) {
            // The ranges overlap, and the last ends at 180000 + 65536 = 245536, inside the data. A
            // request can therefore fail only through its cancel.
            z.seek_begin(std::uint64_t(i) * 20000);
            requests.push_back(z.read_async(got.data() + i * 65536, 65536));
        }
        for (auto* r : requests)
            r->cancel();
        for (int i = 0; i < 10; i++) {
            auto* r = requests[i];
            bool ok = r->wait();
            // Success and the full byte count must go together; a cancelled request may report any
            // smaller number.
            EXPECT_EQ(ok, r->transferred() == 65536);
            if (ok) {
                EXPECT_EQ(bytes(got.begin() + i * 65536, got.begin() + (i + 1) * 65536),
                          bytes(data.begin() + i * 20000, data.begin() + i * 20000 + 65536));
            }
            r->release();
        }
        // After cancels the reader finds its place again.
        bytes sync(1000);
        ASSERT_TRUE(z.seek_begin(123456));
        EXPECT_TRUE(z.read(sync.data(), sync.size()));
        EXPECT_EQ(sync, bytes(data.begin() + 123456, data.begin() + 124456));

        z.seek_begin(0);
        z.read_async(got.data(), 65536)->release(); // the worker deletes it
        // The reader is destroyed before the file, as it was declared after it, so it can still
        // finish or drop these requests while the file exists.
        for (int i = 0; i < 5; i++)                 // still queued when the reader goes
            z.read_async(got.data() + 65536, 1000)->release();
    }
    // Without an index, and over a stream that reads only synchronously.
    mem_outfile out;
    {
        // finish is not called here: the stream is completed when the writer goes out of scope, so
        // the block must end before the memory is read.
        zblock_outfile z(&out, 65536, false);
        z.write(data.data(), data.size());
    }
    // After the writer is done, the output's position is the length of the file.
    mem_infile in(out.start, out.tell());
    zblock_infile z(&in, 65536, false);
    // Position 200000 is in block 3, so the request has to pass three blocks without an index.
    ASSERT_TRUE(z.seek_begin(200000));
    async_request* r = z.read_async(got.data(), 1000);
    EXPECT_TRUE(r->wait());
    EXPECT_EQ(bytes(got.begin(), got.begin() + 1000), bytes(data.begin() + 200000, data.begin() + 201000));
    r->cancel(); // after the end: no effect
    EXPECT_TRUE(r->poll());
    r->release();
}

} // namespace
