/*
 * Checks the writing and reading of nested, tagged chunks over streams in memory. Most tests write
 * a file with chunk_outfile into a mem_outfile, then inspect its bytes or read them through
 * mem_infile and chunk_infile, some after damaging them on purpose. A file is a 4-byte magic
 * followed by chunks, each with a 4-byte tag, an 8-byte little-endian payload size and the
 * payload, which may hold further chunks. Opens and closes pair up like a stack of
 * chunk_stack_size levels, and a refused open must not be closed.
 */
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Copies the bytes, so a test can alter them without touching the stream.
std::vector<std::uint8_t> contents(const mem_outfile& out)
{
    return std::vector<std::uint8_t>(out.start, out.written_end);
}

std::uint64_t u64_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // Puts the value together from the lowest byte up, so the check of the file's byte order does
    // not depend on the host's.
    std::uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v |= std::uint64_t(b[at + i]) << 8 * i;
    return v;
}

TEST(chunk_outfile, nested_chunks_get_their_payload_sizes)
{
    mem_outfile out;
    {
        chunk_outfile chunks(&out);
        ASSERT_TRUE(chunks.open_chunk(0x100));
        ASSERT_TRUE(chunks.open_chunk(0x101));
        ASSERT_TRUE(chunks.write32(0xCAFEF00D));
        ASSERT_TRUE(chunks.close_chunk());
        ASSERT_TRUE(chunks.open_chunk(0x102));
        ASSERT_TRUE(chunks.close_chunk());
        ASSERT_TRUE(chunks.close_chunk());
        ASSERT_TRUE(chunks.open_chunk(0x200));
        ASSERT_TRUE(chunks.close_chunk());
        EXPECT_FALSE(chunks.close_chunk());
    }
    auto b = contents(out);
    // The magic takes 4 bytes, chunk 0x100 its header of 12 and a payload of 28, and chunk 0x200 a
    // bare header: 56 in all.
    ASSERT_EQ(b.size(), 4u + 12 + 28 + 12);
    EXPECT_EQ(std::memcmp(b.data(), "ARS2", 4), 0);
    // A size stands 4 bytes into its header, behind the tag. It counts the children's headers but
    // not the chunk's own.
    EXPECT_EQ(u64_at(b, 8), 28u);       // 12 + 4 + 12
    EXPECT_EQ(u64_at(b, 16 + 4), 4u);   // first child
    EXPECT_EQ(u64_at(b, 32 + 4), 0u);   // second child
    EXPECT_EQ(u64_at(b, 44 + 4), 0u);   // the empty top-level chunk
    // Sizes are known only after the payload is written; filling them in must leave the stream's
    // position at the end.
    EXPECT_EQ(out.tell(), b.size());
}

TEST(chunk_outfile, writes_outside_a_chunk_fail_and_write_nothing)
{
    mem_outfile out;
    chunk_outfile chunks(&out);
    EXPECT_FALSE(chunks.write32(1));
    EXPECT_FALSE(chunks.write8(1));
    EXPECT_FALSE(chunks.write("abc", 3));
    // The 4 bytes are the magic, there before any chunk is opened.
    EXPECT_EQ(out.written_end - out.start, 4);
}

TEST(chunk_outfile, nesting_stops_at_the_stack_depth)
{
    mem_outfile out;
    chunk_outfile chunks(&out);
    for (int i = 0; i < chunk_stack_size; i++)
        ASSERT_TRUE(chunks.open_chunk(std::uint32_t(i)));
    // The refused open must neither write a header nor take a level: the closes below succeed
    // exactly chunk_stack_size times, and the final length counts that many headers.
    EXPECT_FALSE(chunks.open_chunk(999));
    for (int i = 0; i < chunk_stack_size; i++)
        ASSERT_TRUE(chunks.close_chunk());
    EXPECT_FALSE(chunks.close_chunk());
    EXPECT_EQ(out.tell(), 4u + 12 * chunk_stack_size);
}

// A loader opens chunk after chunk, reads what it knows and closes each one.
TEST(chunk_infile, loader_skips_what_it_does_not_read)
{
    mem_outfile out;
    {
        chunk_outfile chunks(&out);
        chunks.open_chunk(1);
        chunks.write("ABCDEFGH", 8);
        chunks.close_chunk();
        chunks.open_chunk(2); // nobody asks for it
        chunks.open_chunk(21);
        chunks.write32(0x11111111);
        chunks.close_chunk();
        chunks.close_chunk();
        chunks.open_chunk(3);
        chunks.write32(0x33333333);
        chunks.open_chunk(31);
        chunks.close_chunk();
        chunks.close_chunk();
    }
    mem_infile in(out.start, out.tell());
    chunk_infile chunks(&in);
    EXPECT_FALSE(chunks.old_form);
    std::uint8_t b[2];
    EXPECT_FALSE(chunks.read(b, 2)); // outside any chunk

    ASSERT_EQ(chunks.open_chunk(), 1u);
    ASSERT_TRUE(chunks.read(b, 2));
    EXPECT_EQ(b[0], 'A');
    // Two of the eight payload bytes were read; closing skips the other six.
    ASSERT_TRUE(chunks.close_chunk());
    ASSERT_EQ(chunks.open_chunk(), 2u);
    // Closing a chunk with an unopened child skips the child as well, here 12 + 4 bytes, so the
    // next open finds chunk 3.
    ASSERT_TRUE(chunks.close_chunk());
    ASSERT_EQ(chunks.open_chunk(), 3u);
    std::uint32_t w = 0;
    ASSERT_TRUE(chunks.read32(&w));
    EXPECT_EQ(w, 0x33333333u);
    ASSERT_EQ(chunks.open_chunk(), 31u);
    EXPECT_EQ(chunks.open_chunk(), no_chunk); // the empty child is exhausted
    // The open that gave no_chunk took no level, so this closes chunk 31 and not something inside
    // it.
    ASSERT_TRUE(chunks.close_chunk());
    EXPECT_EQ(chunks.open_chunk(), no_chunk); // and so is its parent
    ASSERT_TRUE(chunks.close_chunk());
    EXPECT_EQ(chunks.open_chunk(), no_chunk); // the end of the file
    EXPECT_FALSE(chunks.close_chunk());
    EXPECT_EQ(in.tell(), in.size());
}

TEST(chunk_infile, value_reads_stop_at_the_chunk_end_while_read_goes_on)
{
    mem_outfile out;
    {
        chunk_outfile chunks(&out);
        chunks.open_chunk(7);
        chunks.write32(0x01020304);
        chunks.close_chunk();
        chunks.open_chunk(8);
        chunks.close_chunk();
    }
    mem_infile in(out.start, out.tell());
    chunk_infile chunks(&in);
    ASSERT_EQ(chunks.open_chunk(), 7u);
    std::uint32_t w = 0;
    ASSERT_TRUE(chunks.read32(&w));
    // A marker value, to show that a failed read leaves the target as it was.
    w = 0xAAAAAAAA;
    EXPECT_FALSE(chunks.read32(&w));
    EXPECT_EQ(w, 0xAAAAAAAAu);
    std::uint8_t next[4];
    // Unlike read32, read is not held back by the chunk's end at byte 20 and moves on to 24.
    EXPECT_TRUE(chunks.read(next, 4)); // the next chunk's tag
    EXPECT_EQ(next[0], 8);
    // Closing goes to the chunk's recorded end, backwards if need be: from 24 to 20, where the
    // header of chunk 8 starts.
    ASSERT_TRUE(chunks.close_chunk());
    EXPECT_EQ(chunks.open_chunk(), 8u);
}

// write32s writes the bytes of write32 calls; read32s answers what as many
// read32 calls would, from anywhere in a chunk of any length, with the stream
// ending at the chunk's end, a little after it, or later.
TEST(chunk_infile, block_reads_and_writes_match_value_reads_and_writes)
{
    const std::uint32_t words[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    mem_outfile one_by_one, block;
    {
        chunk_outfile a(&one_by_one), b(&block);
        a.open_chunk(7);
        b.open_chunk(7);
        for (std::uint32_t w : words)
            a.write32(w);
        b.write32s(words, 4);
        a.close_chunk();
        b.close_chunk();
    }
    ASSERT_EQ(contents(block), contents(one_by_one));

    // The lengths cover an empty chunk, less than one word, whole words, and words with a byte
    // left over.
    for (std::size_t payload : {0u, 3u, 8u, 9u, 16u}) {
        for (std::size_t after : {0u, 2u, 8u}) {
            std::vector<std::uint8_t> file = contents(one_by_one);
            file.resize(16 + payload, 0x5A); // magic and header, then the payload
            const std::uint64_t size = payload;
            // Overwrites the size field at byte 8 to match the shortened payload; the copy relies
            // on a little-endian host.
            std::memcpy(&file[8], &size, 8);
            file.resize(file.size() + after, 0xA5);
            // Skipping one byte puts the reads off the word boundary. With a payload of 9 it
            // leaves exactly two words, so a count of 2 succeeds and 3 fails; with a payload of 0
            // it aims past the chunk's end.
            for (std::size_t skip : {0u, 1u}) {
                for (std::size_t count = 0; count <= 5; count++) {
                    SCOPED_TRACE(testing::Message() << payload << " " << after << " " << skip << " " << count);
                    mem_infile one_in(file.data(), file.size()), block_in(file.data(), file.size());
                    chunk_infile one(&one_in), several(&block_in);
                    ASSERT_EQ(one.open_chunk(), 7u);
                    ASSERT_EQ(several.open_chunk(), 7u);
                    one.seek_cur(std::int64_t(skip));
                    several.seek_cur(std::int64_t(skip));
                    std::uint32_t expected[5] = {}, got[5] = {};
                    bool readable = true;
                    // Stops at the first failure, so readable says whether all count words could
                    // be had. For a count of 0 it stays true, and read32s must then succeed too.
                    for (std::size_t i = 0; i < count && readable; i++)
                        readable = one.read32(&expected[i]);
                    ASSERT_EQ(several.read32s(got, count), readable);
                    if (readable) {
                        // Compares all five words, so read32s must also leave those beyond count
                        // at zero. After a failure neither contents nor position are compared.
                        EXPECT_EQ(0, std::memcmp(got, expected, sizeof got));
                        EXPECT_EQ(several.tell(), one.tell());
                    }
                }
            }
        }
    }
}

TEST(chunk_infile, old_form_has_eight_byte_headers)
{
    // "ARSE", a chunk tagged "RAM" of 16 bytes, then a chunk tagged 5 of 0.
    std::vector<std::uint8_t> file = {'A', 'R', 'S', 'E', 'R', 'A', 'M', 0, 16, 0, 0, 0};
    file.resize(file.size() + 16, 0x77);
    file.insert(file.end(), {5, 0, 0, 0, 0, 0, 0, 0});
    mem_infile in(file.data(), file.size());
    chunk_infile chunks(&in);
    EXPECT_TRUE(chunks.old_form);
    // The bytes 'R', 'A', 'M', 0 read as a little-endian word.
    ASSERT_EQ(chunks.open_chunk(), 0x004D4152u);
    ASSERT_TRUE(chunks.close_chunk());
    // The old header holds a 4-byte tag and a 4-byte size. The payload was never read, so closing
    // alone brought the stream here.
    EXPECT_EQ(in.tell(), 4u + 8 + 16);
    EXPECT_EQ(chunks.open_chunk(), 5u);
    ASSERT_TRUE(chunks.close_chunk());
    EXPECT_EQ(chunks.open_chunk(), no_chunk);
}

// Sizes that do not fit their parent, or the stream, end the sequence there
// instead of sending close_chunk outside.
TEST(chunk_infile, chunks_larger_than_their_parent_are_refused)
{
    mem_outfile out;
    {
        chunk_outfile chunks(&out);
        chunks.open_chunk(1);
        chunks.open_chunk(2);
        chunks.write32(0);
        chunks.close_chunk();
        chunks.close_chunk();
    }
    auto b = contents(out);
    // The child's payload starts at byte 28, so 5 bytes would end at 33, one past the end of both
    // the parent and the file.
    b[16 + 4] = 5; // the child claims 5 bytes where its parent holds 4
    {
        mem_infile in(b.data(), b.size());
        chunk_infile chunks(&in);
        ASSERT_EQ(chunks.open_chunk(), 1u);
        EXPECT_EQ(chunks.open_chunk(), no_chunk);
        // The refused child took no level: this closes the parent and lands on its end, 32.
        ASSERT_TRUE(chunks.close_chunk());
        EXPECT_EQ(in.tell(), b.size());
    }
    // Byte 15 is the top byte of the parent's 64-bit size, so the value is huge as unsigned and
    // negative as signed; it must be refused either way.
    b[8 + 7] = 0xFF; // the parent claims far more than the stream holds
    {
        mem_infile in(b.data(), b.size());
        chunk_infile chunks(&in);
        EXPECT_EQ(chunks.open_chunk(), no_chunk);
        EXPECT_FALSE(chunks.close_chunk());
    }
    // A chunk tagged like the end would be left open by every loader.
    {
        mem_outfile tagged;
        {
            chunk_outfile chunks(&tagged);
            chunks.open_chunk(no_chunk);
            chunks.close_chunk();
        }
        mem_infile in(tagged.start, tagged.tell());
        chunk_infile chunks(&in);
        EXPECT_EQ(chunks.open_chunk(), no_chunk);
        // Nothing may be left open, since a loader that sees no_chunk does not close.
        EXPECT_FALSE(chunks.close_chunk());
    }
    // A header cut short ends the sequence.
    b.resize(4 + 7);
    // Only 7 of the 12 header bytes are left behind the magic.
    mem_infile in(b.data(), b.size());
    chunk_infile chunks(&in);
    EXPECT_EQ(chunks.open_chunk(), no_chunk);
}

TEST(chunk_infile, nesting_stops_at_the_stack_depth)
{
    mem_outfile out;
    {
        chunk_outfile chunks(&out);
        for (int i = 0; i < chunk_stack_size; i++)
            chunks.open_chunk(std::uint32_t(i));
        // An empty chunk one level deeper than the reader goes.
        const std::uint8_t deeper[12] = {0xEF, 0xBE};
        // Written as plain payload, because open_chunk would refuse this level. The bytes form a
        // valid header with tag 0xBEEF and size 0, so the reader has only its depth as a reason to
        // refuse it.
        chunks.write(deeper, sizeof deeper);
        for (int i = 0; i < chunk_stack_size; i++)
            chunks.close_chunk();
    }
    mem_infile in(out.start, out.tell());
    chunk_infile chunks(&in);
    for (int i = 0; i < chunk_stack_size; i++)
        ASSERT_EQ(chunks.open_chunk(), std::uint32_t(i));
    EXPECT_EQ(chunks.open_chunk(), no_chunk);
    // The refused header is skipped as unread payload of the innermost chunk, and the closes end
    // at the end of the file.
    for (int i = 0; i < chunk_stack_size; i++)
        ASSERT_TRUE(chunks.close_chunk());
    EXPECT_EQ(in.tell(), in.size());
}

} // namespace
