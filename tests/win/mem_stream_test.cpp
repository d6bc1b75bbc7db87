/*
 * Checks a reader over a fixed block of memory and a writer over a buffer that grows. Both keep a
 * cursor that tell reports, and both stop at a bound and answer false when a call asks for more.
 * The writer tests also look at its public pointers, start, cur, written_end and capacity_end, to
 * tell the bytes written from the room reserved.
 */
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Each byte equals its offset, so a value read back also names the place it came from.
const std::uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(mem_infile, short_read_copies_what_is_left_and_fails)
{
    mem_infile in(ten, sizeof ten);
    ASSERT_TRUE(in.seek_begin(8));
    std::uint8_t dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Two bytes are left for a request of four: they are copied, the cursor stops at the end, and
    // the rest of the destination stays as it was.
    EXPECT_FALSE(in.read(dst, 4));
    EXPECT_EQ(dst[0], 8);
    EXPECT_EQ(dst[1], 9);
    EXPECT_EQ(dst[2], 0xEE);
    EXPECT_EQ(in.tell(), 10u);

    std::uint8_t b = 0x55;
    EXPECT_FALSE(in.read8(&b));
    EXPECT_EQ(b, 0x55);
    // A read of nothing succeeds even at the end.
    EXPECT_TRUE(in.read(dst, 0));
    EXPECT_EQ(in.tell(), 10u);
}

TEST(mem_infile, values_are_little_endian_and_partial_values_leave_the_destination)
{
    mem_infile in(ten, sizeof ten);
    std::uint16_t h = 0;
    std::uint32_t w = 0;
    ASSERT_TRUE(in.read16(&h));
    ASSERT_TRUE(in.read32(&w));
    EXPECT_EQ(h, 0x0100);
    // The cursor stands at 2 after the 16-bit read, so the bytes are 02 03 04 05 with the lowest
    // first.
    EXPECT_EQ(w, 0x05040302u);
    ASSERT_TRUE(in.seek_begin(7));
    w = 0xDEADBEEF;
    EXPECT_FALSE(in.read32(&w));
    EXPECT_EQ(w, 0xDEADBEEFu);
    // Three bytes were left, too few for the value. They are used up all the same, so a caller
    // cannot retry from the old place without seeking.
    EXPECT_EQ(in.tell(), 10u);
}

// Each seek answers true inside the bounds and otherwise stops at the bound
// it hit.
TEST(mem_infile, seeks_stop_at_the_bound_they_hit)
{
    struct seek_case {
        int kind; // 0 begin, 1 end, 2 cur
        std::int64_t arg;
        std::uint64_t from;
        bool ok;
        std::uint64_t at;
    };
    // An end seek counts back from the end: 9 lands at 1. A distance of the full 10 reaches 0 but
    // answers false, unlike in mem_outfile. The INT64 limits check that adding the offset to the
    // position does not wrap round and land inside.
    const seek_case cases[] = {
        {0, 10, 3, true, 10},   {0, 11, 3, false, 10},  {1, 0, 3, true, 10},
        {1, 9, 3, true, 1},     {1, 10, 3, false, 0},   {1, 1000, 3, false, 0},
        {2, -3, 3, true, 0},    {2, -4, 3, false, 0},   {2, 7, 3, true, 10},
        {2, 8, 3, false, 10},   {2, INT64_MIN, 3, false, 0}, {2, INT64_MAX, 3, false, 10},
    };
    for (const auto& c : cases) {
        mem_infile in(ten, sizeof ten);
        ASSERT_TRUE(in.seek_begin(c.from));
        bool ok = c.kind == 0   ? in.seek_begin(std::uint64_t(c.arg))
                  : c.kind == 1 ? in.seek_end(std::uint64_t(c.arg))
                                : in.seek_cur(c.arg);
        EXPECT_EQ(ok, c.ok) << c.kind << " " << c.arg;
        EXPECT_EQ(in.tell(), c.at) << c.kind << " " << c.arg;
    }
}

TEST(mem_outfile, capacity_grows_by_multiples_of_128k_not_below_the_write)
{
    mem_outfile one;
    ASSERT_TRUE(one.write8(0x41));
    EXPECT_EQ(one.capacity_end - one.start, 131072);
    EXPECT_EQ(one.written_end - one.start, 1);

    std::vector<std::uint8_t> big(300000, 0x5A);
    mem_outfile empty;
    ASSERT_TRUE(empty.write(big.data(), big.size()));
    // Two steps of 131072 make 262144, less than the 300000 written, so the first growth takes
    // three.
    EXPECT_EQ(empty.capacity_end - empty.start, 393216);

    // The growth depends on the write's length, not on the overrun.
    ASSERT_TRUE(one.write(big.data(), 131071));
    // 1 + 131071 fills the buffer exactly, so it does not grow; the next 2 bytes add one whole
    // step.
    EXPECT_EQ(one.capacity_end - one.start, 131072);
    ASSERT_TRUE(one.write(big.data(), 2));
    EXPECT_EQ(one.capacity_end - one.start, 262144);
    EXPECT_EQ(one.tell(), 131074u);
    EXPECT_EQ(one.start[0], 0x41);
    EXPECT_EQ(one.start[131073], 0x5A);
}

TEST(mem_outfile, reserve_grows_once_and_keeps_the_contents)
{
    mem_outfile out;
    out.write("abc", 3);
    out.reserve(1000000);
    std::uint8_t* buffer = out.start;
    EXPECT_GE(std::uint64_t(out.capacity_end - out.start), 1000000u);
    // 3 + 999997 is exactly the million reserved, so a moved buffer would mean that reserve
    // counted wrongly.
    std::vector<std::uint8_t> block(999997, 7);
    EXPECT_TRUE(out.write(block.data(), block.size()));
    EXPECT_EQ(out.start, buffer) << "no growth while the reserve lasts";
    EXPECT_EQ(std::memcmp(out.start, "abc", 3), 0);
    EXPECT_EQ(out.tell(), 1000000u);
}

TEST(mem_outfile, fixed_buffer_writes_what_fits)
{
    mem_outfile out;
    ASSERT_TRUE(out.write8(1));
    // Set after the first write, so the stream already has its 131072 bytes. One is taken, so
    // 131071 of the next block fit and the write answers false.
    out.growable = false;
    std::vector<std::uint8_t> big(131072, 7);
    EXPECT_FALSE(out.write(big.data(), big.size()));
    EXPECT_EQ(out.tell(), 131072u);
    EXPECT_TRUE(out.write(big.data(), 0));
}

TEST(mem_outfile, seeks_overwrite_in_place_and_never_leave_holes)
{
    mem_outfile out;
    const char text[] = "0123456789";
    ASSERT_TRUE(out.write(text, 10));
    ASSERT_TRUE(out.seek_begin(0));
    ASSERT_TRUE(out.write32(0x44434241));
    EXPECT_EQ(out.tell(), 4u);
    // Writing in the middle moves the cursor but not written_end, so the old tail "456789"
    // survives.
    EXPECT_EQ(out.written_end - out.start, 10);
    EXPECT_EQ(std::memcmp(out.start, "ABCD456789", 10), 0);

    EXPECT_TRUE(out.seek_end(10));
    EXPECT_EQ(out.tell(), 0u);
    EXPECT_FALSE(out.seek_end(11));
    EXPECT_EQ(out.tell(), 0u);
    // Seeks are held to the bytes written and not to the capacity, so a later write cannot leave a
    // gap of unset bytes.
    EXPECT_FALSE(out.seek_begin(11));
    EXPECT_EQ(out.tell(), 10u);
    EXPECT_FALSE(out.seek_cur(1));
    EXPECT_EQ(out.tell(), 10u);
    EXPECT_FALSE(out.seek_cur(-11));
    EXPECT_EQ(out.tell(), 0u);
    ASSERT_TRUE(out.seek_cur(10));
    // The low byte goes first, so 0x5A59 is written as "YZ" and extends the contents from 10 to 12
    // bytes.
    ASSERT_TRUE(out.write16(0x5A59));
    EXPECT_EQ(std::memcmp(out.start, "ABCD456789YZ", 12), 0);
}

TEST(mem_outfile, buffer_can_be_taken_over)
{
    mem_outfile* out = new mem_outfile;
    ASSERT_TRUE(out->write("snapshot", 8));
    std::uint8_t* buffer = out->start;
    std::uint64_t length = out->tell();
    // The destructor frees the buffer it still points to, so the pointers are cleared before the
    // delete. The caller then owns the memory and releases it with free. Length and address must
    // be taken first, since tell depends on these pointers.
    out->start = out->written_end = out->capacity_end = out->cur = nullptr;
    delete out;
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(std::memcmp(buffer, "snapshot", 8), 0);
    std::free(buffer);
}

TEST(mem_outfile, empty_stream_seeks_and_tells_zero)
{
    mem_outfile out;
    EXPECT_EQ(out.tell(), 0u);
    // Position 0 is both the start and the end of an empty stream, so seeking there succeeds
    // before anything is written.
    EXPECT_TRUE(out.seek_begin(0));
    EXPECT_TRUE(out.seek_end(0));
    EXPECT_FALSE(out.seek_begin(1));
    EXPECT_EQ(out.write_async("x", 1), nullptr);
}

} // namespace
