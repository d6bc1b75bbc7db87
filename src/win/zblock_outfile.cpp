/*
 * Cuts a byte stream into blocks, compresses each with zlib and writes them to the inner file.
 * Bytes collect in block until flush_block emits them as compressed length, plain length and data.
 * The totals are known only at the end, so the constructor writes placeholders and finish goes
 * back to fill them in. A failed step sets failed, which nothing here clears, so finish answers
 * for the whole stream.
 */
#include "win/zblock.h"

#include <zlib.h>

// A block size of 0 becomes 1, since with 0 the loop in write would find no room and never end.
zblock_outfile::zblock_outfile(outfile* inner, std::uint32_t block_size, bool build_index)
    : inner(inner), block_size(block_size ? block_size : 1), build_index(build_index)
{
    block.reserve(this->block_size);
    compressed.resize(compressBound(this->block_size));
    put(inner->write32(zblock_magic));
    header_position = inner->tell();
    for (int i = 0; i < 3; i++)
        put(inner->write32(zblock_placeholder));
    if (build_index)
        index.reserve(256);
}

zblock_outfile::~zblock_outfile()
{
    finish();
}

void zblock_outfile::put(bool ok)
{
    if (!ok)
        failed = true;
}

void zblock_outfile::flush_block()
{
    if (block.empty())
        return;
    // Taken before the two length words, so the distance between entries covers them too.
    if (build_index)
        index.push_back(inner->tell());
    uLongf length = uLongf(compressed.size());
    if (compress(compressed.data(), &length, block.data(), uLong(block.size())) != Z_OK) {
        failed = true;
        length = 0;
    }
    put(inner->write32(std::uint32_t(length)));
    put(inner->write32(std::uint32_t(block.size())));
    put(inner->write(compressed.data(), length));
    count++;
    block.clear();
}

bool zblock_outfile::write(const void* src, std::uint64_t length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(src);
    total += length;
    while (length) {
        // A full block waits until another byte comes or finish runs: with blocks of 4, writing 10
        // bytes emits two and keeps 2 bytes.
        if (block.size() == block_size)
            flush_block();
        std::uint64_t room = block_size - block.size();
        std::uint64_t n = length < room ? length : room;
        block.insert(block.end(), bytes, bytes + n);
        bytes += n;
        length -= n;
    }
    return !failed;
}

bool zblock_outfile::finish()
{
    if (finished)
        return !failed;
    finished = true;
    flush_block();
    if (build_index) {
        std::uint64_t largest = 0;
        for (std::size_t i = 1; i < index.size(); i++)
            largest = std::max(largest, index[i] - index[i - 1]);
        // Finds the fewest bytes that hold the largest distance: 70000 takes 3, as 70000 >> 16 is
        // 1 and 70000 >> 24 is 0.
        int width = 1;
        while (width < 8 && largest >> (8 * width))
            width++;
        std::vector<std::uint8_t> entries;
        entries.reserve(index.size() * width + 1);
        for (std::size_t i = 1; i < index.size(); i++)
            for (int b = 0; b < width; b++)
                entries.push_back(std::uint8_t((index[i] - index[i - 1]) >> (8 * b)));
        put(inner->write(entries.data(), entries.size()));
        put(inner->write8(std::uint32_t(width)));
        index.clear();
    }
    // Kept so that the inner file stands at its end again after the header is filled in.
    std::uint64_t end = inner->tell();
    std::uint8_t fields[12];
    for (int b = 0; b < 8; b++)
        fields[b] = std::uint8_t(total >> (8 * b));
    for (int b = 0; b < 4; b++)
        fields[8 + b] = std::uint8_t(count >> (8 * b));
    put(inner->seek_begin(header_position));
    put(inner->write(fields, sizeof fields));
    put(inner->seek_begin(end));
    // A stream of more blocks than the count can hold cannot be read back.
    if (total > std::uint64_t(count) * block_size)
        failed = true;
    return !failed;
}

bool zblock_outfile::seek_begin(std::uint64_t)
{
    return false;
}

bool zblock_outfile::seek_end(std::uint64_t)
{
    return false;
}

bool zblock_outfile::seek_cur(std::int64_t)
{
    return false;
}

// Counts the plain bytes given to write, not the compressed ones.
std::uint64_t zblock_outfile::tell()
{
    return total;
}
