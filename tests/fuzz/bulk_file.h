#pragma once

// The state chunks of the GPU, the GS and the SPU carry a whole memory (VRAM,
// local memory, sound RAM) of 0.5 to 4 MB, and a machine's state holds main
// RAM besides. A fuzzer gains nothing from mutating those bytes, and
// libFuzzer cuts every input to 1 MB, so such a target takes its input as the
// state file with those memories left out: each memory goes back in at its
// fixed offset of the file before the loader reads it. Inputs stay small while
// the loader still reads whole chunks, and every header and field of them
// comes from the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

class bulk_file {
public:
    // A memory and the file offset it belongs at.
    struct block {
        std::size_t at;
        const std::vector<std::uint8_t>* bytes;
    };

    // The memory `bytes` belongs at file offset `at`.
    bulk_file(std::size_t at, const std::vector<std::uint8_t>& bytes) : bulk_file(std::vector<block>{{at, &bytes}}) {}

    // Memories in file order, none overlapping another.
    explicit bulk_file(const std::vector<block>& blocks)
    {
        for (const block& b : blocks) {
            if (!places.empty() && b.at < places.back().at + places.back().size)
                std::abort();
            places.push_back({b.at, b.bytes->size()});
        }
        buffer.resize(places.empty() ? 0 : places.back().at + places.back().size);
        for (const block& b : blocks)
            if (!b.bytes->empty())
                std::memcpy(buffer.data() + b.at, b.bytes->data(), b.bytes->size());
    }

    struct view {
        const std::uint8_t* data;
        std::size_t size;
    };
    // The input with every memory whose offset it reaches put back; the
    // memories past its end stay out. Valid until the next call.
    view put_back(const std::uint8_t* data, std::size_t size)
    {
        if (places.empty() || size < places[0].at)
            return {data, size};
        // `in` walks the input, `out` the file; the memories stay in the
        // buffer from one input to the next, and only the input's bytes
        // between them are copied.
        std::size_t in = 0, out = 0;
        for (const place& p : places) {
            const std::size_t head = p.at - out;
            if (size - in < head)
                break;
            std::memcpy(buffer.data() + out, data + in, head);
            in += head;
            out = p.at + p.size;
        }
        // What is left fits before the next memory when the walk stopped
        // short of it.
        const std::size_t tail = size - in;
        if (buffer.size() < out + tail)
            buffer.resize(out + tail);
        if (tail)
            std::memcpy(buffer.data() + out, data + in, tail);
        return {buffer.data(), out + tail};
    }

    // A saved state file with its memories taken out: a seed. Put back, the
    // blocks stand for those memories, so the device saved should hold the
    // blocks (or differ only where nothing the state refers to lies).
    std::vector<std::uint8_t> take_out(const std::vector<std::uint8_t>& file) const
    {
        if (!places.empty() && file.size() < places.back().at + places.back().size)
            std::abort();
        std::vector<std::uint8_t> seed;
        std::size_t from = 0;
        for (const place& p : places) {
            seed.insert(seed.end(), file.begin() + std::ptrdiff_t(from), file.begin() + std::ptrdiff_t(p.at));
            from = p.at + p.size;
        }
        seed.insert(seed.end(), file.begin() + std::ptrdiff_t(from), file.end());
        return seed;
    }

private:
    struct place {
        std::size_t at, size;
    };
    std::vector<place> places;
    std::vector<std::uint8_t> buffer; // the memories at their offsets, the input's bytes around them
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
