#pragma once

// The state chunks of the GPU, the GS and the SPU carry a whole memory (VRAM,
// local memory, sound RAM) of 0.5 to 4 MB. A fuzzer gains nothing from
// mutating those bytes, and libFuzzer cuts every input to 1 MB, so such a
// target takes its input as the state file with that memory left out: the
// memory goes back in at a fixed offset of the file before the loader reads
// it. Inputs stay small while the loader still reads whole chunks, and every
// header and field of them comes from the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

class bulk_file {
public:
    // The memory `block` belongs at file offset `at`.
    bulk_file(std::size_t at, const std::vector<std::uint8_t>& block)
        : at(at), block_size(block.size()), buffer(at + block.size())
    {
        if (block_size)
            std::memcpy(buffer.data() + at, block.data(), block_size);
    }

    struct view {
        const std::uint8_t* data;
        std::size_t size;
    };
    // The input with the memory put back at its offset; an input that ends
    // before the offset stays as it is. Valid until the next call.
    view put_back(const std::uint8_t* data, std::size_t size)
    {
        if (size < at)
            return {data, size};
        const std::size_t tail = size - at;
        if (buffer.size() < at + block_size + tail)
            buffer.resize(at + block_size + tail);
        std::memcpy(buffer.data(), data, at);
        if (tail)
            std::memcpy(buffer.data() + at + block_size, data + at, tail);
        return {buffer.data(), at + block_size + tail};
    }

    // A saved state file with its memory taken out: a seed. Put back, the
    // block stands for that memory, so the device saved should hold the
    // block (or differ only where nothing the state refers to lies).
    std::vector<std::uint8_t> take_out(const std::vector<std::uint8_t>& file) const
    {
        if (file.size() < at + block_size)
            std::abort();
        std::vector<std::uint8_t> seed(file.begin(), file.begin() + std::ptrdiff_t(at));
        seed.insert(seed.end(), file.begin() + std::ptrdiff_t(at + block_size), file.end());
        return seed;
    }

private:
    std::size_t at, block_size;
    std::vector<std::uint8_t> buffer; // [0, at) the input's head, then the memory, then the input's tail
};

// Memory of varied bytes, the same on every run: texels, CLUT entries and
// ADPCM block headers of every kind.
inline std::vector<std::uint8_t> bulk_pattern(std::size_t bytes)
{
    std::vector<std::uint8_t> out(bytes);
    std::uint32_t x = 0x2545F491;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x >> 24);
    }
    return out;
}
