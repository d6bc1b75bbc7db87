// Save states and GPU snapshots: the chunked state stream's reader walking a
// whole tree the way loaders do.

#include "fuzz/fuzz_target.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <cstdlib>

namespace {

void walk_chunks(chunk_infile& chunks, infile& in, int depth)
{
    for (;;) {
        std::uint64_t before = in.tell();
        std::uint32_t tag = chunks.open_chunk();
        if (tag == no_chunk)
            return;
        if (in.tell() <= before)
            std::abort(); // a chunk that does not advance would loop forever
        // Loaders read some values first, then the nested chunks.
        std::uint32_t value;
        std::uint8_t bytes[16];
        if (tag & 1)
            chunks.read32(&value);
        if (tag & 2)
            chunks.read(bytes, tag >> 28);
        if (depth < 300)
            walk_chunks(chunks, in, depth + 1);
        chunks.close_chunk();
        if (in.tell() > in.size())
            std::abort();
    }
}

} // namespace

KEL_FUZZ_TARGET(chunk_reader)
{
    mem_infile in(data, size);
    chunk_infile chunks(&in);
    walk_chunks(chunks, in, 0);
    if (chunks.close_chunk())
        std::abort(); // every chunk was closed
}

KEL_FUZZ_SEEDS(chunk_reader)
{
    fuzz_seeds seeds;
    {
        mem_outfile out;
        {
            chunk_outfile chunks(&out);
            chunks.open_chunk(0x00555043); // "CPU"
            chunks.write32(0x12345678);
            chunks.open_chunk(3);
            chunks.write("register", 8);
            chunks.close_chunk();
            chunks.open_chunk(2);
            chunks.close_chunk();
            chunks.close_chunk();
            chunks.open_chunk(0x004D4152); // "RAM"
            for (int i = 0; i < 64; i++)
                chunks.write32(std::uint32_t(i * 0x01010101));
            chunks.close_chunk();
        }
        seeds.emplace_back(out.start, out.written_end);
    }
    // The older form with 8-byte headers.
    seeds.push_back({'A', 'R', 'S', 'E', 'R', 'A', 'M', 0, 12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4,
                     5, 0, 0, 0, 0, 0, 0, 0});
    return seeds;
}
