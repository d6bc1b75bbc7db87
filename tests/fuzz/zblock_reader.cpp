// Block-compressed streams (the payload of CDZ images). The first byte picks
// the block size, whether the index is used and whether the stream is also
// read through its worker thread (which the reader starts then, a thread per
// input); the rest is the file.

#include "fuzz/fuzz_target.h"
#include "win/mem_stream.h"
#include "win/zblock.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

const std::uint32_t block_sizes[4] = {65536, 4096, 512, 64};

std::vector<std::uint8_t> packed(std::uint8_t control, const std::vector<std::uint8_t>& data)
{
    mem_outfile out;
    {
        zblock_outfile z(&out, block_sizes[(control >> 1) & 3], control & 1);
        z.write(data.data(), data.size());
    }
    std::vector<std::uint8_t> file(1 + std::size_t(out.written_end - out.start));
    file[0] = control;
    std::copy(out.start, out.written_end, file.begin() + 1);
    return file;
}

} // namespace

KEL_FUZZ_TARGET(zblock_reader)
{
    if (size < 1)
        return;
    std::uint8_t control = data[0];
    mem_infile in(data + 1, size - 1);
    zblock_infile z(&in, block_sizes[(control >> 1) & 3], control & 1);
    if (!z.is_open())
        return;
    // Everything in order, at most 1 MB of it.
    std::vector<std::uint8_t> buffer(4096);
    std::uint64_t total = z.size();
    for (std::uint64_t at = 0; at < total && at < (1 << 20); at += buffer.size())
        if (!z.read(buffer.data(), buffer.size()))
            break;
    // Backwards and forwards, synchronously and, when asked, through the
    // worker.
    if (total) {
        std::uint64_t places[3] = {total - 1, total / 3, 0};
        for (std::uint64_t p : places) {
            if (z.seek_begin(p))
                z.read(buffer.data(), 100);
        }
        if (!(control & 8))
            return;
        z.seek_begin(total / 2);
        async_request* r = z.read_async(buffer.data(), buffer.size());
        r->wait();
        if (r->transferred() > buffer.size())
            std::abort();
        r->release();
    }
}

KEL_FUZZ_SEEDS(zblock_reader)
{
    fuzz_seeds seeds;
    std::vector<std::uint8_t> data(3000);
    for (std::size_t i = 0; i < data.size(); i++)
        data[i] = std::uint8_t(i * 7 ^ i >> 5);
    for (std::uint8_t control = 0; control < 16; control++)
        seeds.push_back(packed(control, data));
    seeds.push_back(packed(15, {}));
    seeds.push_back(packed(14, std::vector<std::uint8_t>(64, 0x41)));
    return seeds;
}
