#pragma once

// The state chunks of the GPU, the GS and the SPU carry a whole memory (VRAM,
// local memory, sound RAM) of 0.5 to 4 MB, and a machine's state holds main
// RAM besides. A fuzzer gains nothing from mutating those bytes, and
// libFuzzer cuts every input to 1 MB, so such a target takes its input as the
// state file with those memories left out: each memory goes back in at its
// fixed offset of the file before the loader reads it. Inputs stay small while
// the loader still reads whole chunks, and every header and field of them
// comes from the input.
//
// A device kept from one input to the next holds a memory's bytes already
// after a load, but for what it wrote since: a memory it keeps (keep) and
// whose writes the target marks (written) takes from a load through stream()
// only the marked bytes, where the loader's read would copy megabytes.

#include "win/mem_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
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

    // `memory` (the size of memory `index`) is a device's copy of it, read
    // through stream() at its offset of the file; it holds nothing known yet.
    void keep(std::size_t index, std::uint8_t* memory) { kept.push_back({index, memory, {}, true}); }
    // The device changed bytes [from, to) of a kept memory.
    void written(const std::uint8_t* memory, std::size_t from, std::size_t to)
    {
        for (keeper& k : kept) {
            if (k.memory != memory || k.unknown)
                continue;
            to = std::min(to, places[k.index].size);
            if (from >= to)
                continue;
            if (!k.spans.empty() && k.spans.back().first <= from && from <= k.spans.back().second)
                k.spans.back().second = std::max(k.spans.back().second, to);
            else if (k.spans.size() < 64)
                k.spans.push_back({from, to});
            else
                k.unknown = true;
        }
    }
    // The next read of a kept memory copies it whole.
    void forget(const std::uint8_t* memory)
    {
        for (keeper& k : kept)
            if (k.memory == memory)
                k.unknown = true;
    }
    // True when a kept memory holds its memory's bytes wherever no write was
    // marked (a comparison of the whole).
    bool intact(const std::uint8_t* memory) const
    {
        for (const keeper& k : kept) {
            if (k.memory != memory || k.unknown)
                continue;
            const place& p = places[k.index];
            std::vector<std::pair<std::size_t, std::size_t>> spans = k.spans;
            std::sort(spans.begin(), spans.end());
            std::size_t from = 0;
            for (const auto& [low, high] : spans) {
                if (low > from && std::memcmp(k.memory + from, buffer.data() + p.at + from, low - from) != 0)
                    return false;
                from = std::max(from, high);
            }
            if (from < p.size && std::memcmp(k.memory + from, buffer.data() + p.at + from, p.size - from) != 0)
                return false;
        }
        return true;
    }

    // A stream over a view put_back answered. A read that carries a memory
    // whole onto a copy kept of it copies only what the device wrote there;
    // any other read onto a kept memory leaves it unknown.
    class stream : public mem_infile {
    public:
        stream(bulk_file& file, view v) : mem_infile(v.data, v.size), file(file) {}

        bool read(void* dst, std::uint64_t length) override
        {
            auto* out = static_cast<std::uint8_t*>(dst);
            const std::size_t at = std::size_t(cur - start);
            const std::size_t n = std::size_t(std::min<std::uint64_t>(length, std::uint64_t(end - cur)));
            const bool put_back = start == file.buffer.data();
            for (keeper& k : file.kept) {
                const place& p = file.places[k.index];
                if (put_back && !k.unknown && at <= p.at && p.at + p.size <= at + n && out + (p.at - at) == k.memory) {
                    std::memcpy(out, cur, p.at - at);
                    for (const auto& [low, high] : k.spans)
                        std::memcpy(k.memory + low, start + p.at + low, high - low);
                    k.spans.clear();
                    std::memcpy(out + (p.at + p.size - at), start + p.at + p.size, at + n - p.at - p.size);
                    cur += n;
                    return n == length;
                }
            }
            for (keeper& k : file.kept) {
                const place& p = file.places[k.index];
                const bool onto = put_back && at <= p.at && p.at + p.size <= at + n && out + (p.at - at) == k.memory;
                if (onto) {
                    k.unknown = false;
                    k.spans.clear();
                } else if (out <= k.memory + p.size && k.memory <= out + n) {
                    k.unknown = true;
                }
            }
            return mem_infile::read(dst, length);
        }

    private:
        bulk_file& file;
    };

private:
    struct place {
        std::size_t at, size;
    };
    // A device's copy of a memory and the spans of it the device wrote;
    // unknown until a read carries the memory whole onto it.
    struct keeper {
        std::size_t index;
        std::uint8_t* memory;
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        bool unknown;
    };
    std::vector<place> places;
    std::vector<std::uint8_t> buffer; // the memories at their offsets, the input's bytes around them
    std::vector<keeper> kept;
};

// Whether an input sets a kept memory to be copied whole by its load and then
// compared whole (bulk_file::intact), so that a write the target fails to mark
// stops the input that made it: every input where the normal tests replay
// them, one in 1024 in a fuzzer.
inline bool bulk_check_due()
{
#ifdef KEL_FUZZ_MAIN
    static unsigned inputs = 0;
    return inputs++ % 1024 == 0;
#else
    return true;
#endif
}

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
