// Sequential reading of a 64 MB block-compressed file, against inflating the
// same blocks with zlib directly from memory.

#include "win/filesystem.h"
#include "win/zblock.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t stream_size = 64ull << 20;
constexpr std::uint32_t block_size = zblock_default_block_size;

// A 64 MB stream written once per run: sectors of noise and of patterned
// data, so that it compresses about as well as a disc image.
struct compressed_file {
    // Writes the stream through zblock_outfile, then reads the file back raw and keeps the
    // compressed blocks, so that zlib alone inflates the very bytes the reader benchmarks get from
    // disk.
    compressed_file()
    {
        char pattern[] = "/tmp/kel_zblock_bench_XXXXXX";
        int fd = mkstemp(pattern);
        // mkstemp creates the file and opens it; only the unique name is wanted, as the filesystem
        // layer opens the path itself.
        close(fd);
        path = pattern;
        filesystem* fs = create_filesystem();
        std::unique_ptr<outfile> out(fs->open_write(path, true, 0));
        zblock_outfile z(out.get(), block_size, true);
        std::vector<std::uint8_t> sector(2352);
        std::uint32_t x = 12345;
        for (std::uint64_t at = 0; at < stream_size; at += sector.size()) {
            for (std::size_t i = 0; i < sector.size(); i++) {
                x = x * 1103515245u + 12345u;
                // The first 1,200 bytes of a sector are the generator's top bytes, which hardly
                // compress. The rest are runs of 16 equal bytes: positions 1200 to 1215 all hold
                // 75.
                sector[i] = i < 1200 ? std::uint8_t(x >> 24) : std::uint8_t(i >> 4);
            }
            // 2,352 does not divide 64 MB: after 28,532 whole sectors the last write is cut to
            // 1,600 bytes.
            std::size_t n = std::min<std::uint64_t>(sector.size(), stream_size - at);
            z.write(sector.data(), n);
        }
        if (!z.finish())
            std::abort();
        out.reset();

        // The same blocks, held in memory for zlib alone.
        std::unique_ptr<infile> in(fs->open_read(path, 0));
        std::uint8_t header[16];
        // Steps over the 16-byte file header to reach the first block header.
        in->read(header, 16);
        std::uint8_t block_header[8];
        while (in->read(block_header, 8)) {
            // The first four bytes give the compressed size, lowest byte first: 00 80 00 00 is
            // 32,768. The other four are read only to move on to the data.
            std::uint32_t c = block_header[0] | block_header[1] << 8 | block_header[2] << 16 |
                              std::uint32_t(block_header[3]) << 24;
            // Stops after the number of blocks the stream must have, so that bytes following the
            // last one are not taken for another block header.
            if (blocks.size() == stream_size / block_size)
                break;
            blocks.emplace_back(c);
            in->read(blocks.back().data(), c);
        }
    }
    ~compressed_file() { unlink(path.c_str()); }

    std::string path;
    std::vector<std::vector<std::uint8_t>> blocks;
};

compressed_file& file()
{
    // Built on the first call and shared by all three benchmarks; its destructor removes the
    // temporary file at normal program exit.
    static compressed_file f;
    return f;
}

void zblock_sequential_read(benchmark::State& state)
{
    std::vector<std::uint8_t> buffer(state.range(0));
    file(); // made before the timing starts
    for (auto _ : state) {
        // The file is opened anew on each pass, so the cost of opening and of setting up the
        // reader is part of the time.
        std::unique_ptr<infile> in(create_filesystem()->open_read(file().path, 0));
        zblock_infile z(in.get(), block_size, false);
        // The last read is cut to what is left: with 75,264-byte requests, 891 whole reads are
        // followed by one of 48,640 bytes.
        for (std::uint64_t at = 0; at < stream_size; at += buffer.size())
            if (!z.read(buffer.data(), std::min<std::uint64_t>(buffer.size(), stream_size - at)))
                state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * stream_size));
}
BENCHMARK(zblock_sequential_read)->Arg(65536)->Arg(32 * 2352)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CD read-ahead ring's pattern: one request of 32 sectors at a time,
// through the reader's worker and the file's I/O thread.
void zblock_sequential_read_async(benchmark::State& state)
{
    std::vector<std::uint8_t> buffer(32 * 2352);
    file();
    for (auto _ : state) {
        std::unique_ptr<infile> in(create_filesystem()->open_read(file().path, open_async));
        // Declared after the infile it reads from, so it is destroyed first.
        zblock_infile z(in.get(), block_size, true);
        // Only whole requests are made, 891 a pass; the tail of 48,640 bytes is not read, and the
        // byte count below is rounded down to match.
        for (std::uint64_t at = 0; at + buffer.size() <= stream_size; at += buffer.size()) {
            async_request* r = z.read_async(buffer.data(), buffer.size());
            // The single buffer is reused, so a request has to finish before the next one is
            // issued.
            if (!r->wait())
                state.SkipWithError("read failed");
            r->release();
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * (stream_size / buffer.size() * buffer.size())));
}
// Wall-clock time is needed here: the work runs on other threads, whose CPU time the main thread's
// clock does not count.
BENCHMARK(zblock_sequential_read_async)->Unit(benchmark::kMillisecond)->UseRealTime();

void zlib_inflate_blocks(benchmark::State& state)
{
    std::vector<std::uint8_t> buffer(block_size);
    file();
    for (auto _ : state) {
        for (const auto& block : file().blocks) {
            // uncompress takes the room in the buffer through this variable and returns the
            // inflated size in it, so it is set again for each block.
            uLongf length = block_size;
            if (uncompress(buffer.data(), &length, block.data(), uLong(block.size())) != Z_OK)
                state.SkipWithError("inflate failed");
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * file().blocks.size() * block_size));
}
BENCHMARK(zlib_inflate_blocks)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

