/*
 * Reads from and writes to blocks of memory through the stream interfaces. Both streams keep a
 * cursor between the start and the end of their contents, and a move that would leave them stops
 * at the end it ran past and returns false. Reads and writes that do not fit transfer what they
 * can and also return false. The writer enlarges its buffer through make_room before it copies.
 */
#include "win/mem_stream.h"

#include <cstdlib>
#include <cstring>

// Positions are computed as offsets from start so that no pointer is ever
// formed outside the block, whatever the offset asked for.

namespace {

// The position a move by offset from pos lands on in length bytes: the one
// asked for when it lies within them (true), else the end it ran past.
bool seek_within(std::uint64_t length, std::uint64_t pos, std::int64_t offset, std::uint64_t& to)
{
    if (offset < 0) {
        // Negated as unsigned, because the lowest 64-bit value has no positive counterpart in the
        // signed type.
        std::uint64_t back = std::uint64_t(0) - std::uint64_t(offset);
        if (back > pos) {
            to = 0;
            return false;
        }
        to = pos - back;
        return true;
    }
    // Compared with the distance left rather than by adding first, so a huge offset cannot wrap
    // around. This needs pos <= length.
    if (std::uint64_t(offset) > length - pos) {
        to = length;
        return false;
    }
    to = pos + std::uint64_t(offset);
    return true;
}

} // namespace

mem_infile::mem_infile(const void* block, std::uint64_t size)
    : start(static_cast<const std::uint8_t*>(block)), end(start + size), cur(start)
{
}

bool mem_infile::read(void* dst, std::uint64_t length)
{
    std::uint64_t left = std::uint64_t(end - cur);
    std::uint64_t n = length < left ? length : left;
    if (n)
        std::memcpy(dst, cur, n);
    cur += n;
    return n == length;
}

bool mem_infile::seek_begin(std::uint64_t position)
{
    if (position <= size()) {
        cur = start + position;
        return true;
    }
    cur = end;
    return false;
}

bool mem_infile::seek_end(std::uint64_t distance)
{
    if (distance < size()) {
        cur = end - distance;
        return true;
    }
    cur = start;
    return false;
}

bool mem_infile::seek_cur(std::int64_t offset)
{
    std::uint64_t to;
    bool inside = seek_within(size(), tell(), offset, to);
    cur = start + to;
    return inside;
}

std::uint64_t mem_infile::tell()
{
    return std::uint64_t(cur - start);
}

std::uint64_t mem_infile::size()
{
    return std::uint64_t(end - start);
}

mem_outfile::~mem_outfile()
{
    std::free(start);
}

// Reports no failure: when it cannot grow, the old buffer stays intact, and write measures the
// room again to see what fits.
void mem_outfile::make_room(std::uint64_t length)
{
    std::uint64_t room = std::uint64_t(capacity_end - cur);
    if (length <= room || !growable)
        return;
    std::uint64_t capacity = std::uint64_t(capacity_end - start);
    // Rounds the whole length up, not just the shortfall: 1 byte gives 131072 and 131073 bytes
    // give 262144. If the addition wraps, the result falls below length, which the next test
    // catches.
    std::uint64_t growth = (length + growth_step - 1) / growth_step * growth_step;
    if (growth < length || capacity + growth < capacity || capacity + growth > SIZE_MAX)
        return; // beyond the address space: only what fits is written
    auto* grown = static_cast<std::uint8_t*>(std::malloc(std::size_t(capacity + growth)));
    if (!grown)
        return;
    if (capacity)
        std::memcpy(grown, start, std::size_t(capacity));
    // Kept as offsets, since the pointers into the old block mean nothing once it is freed.
    std::uint64_t written = std::uint64_t(written_end - start);
    std::uint64_t at = std::uint64_t(cur - start);
    std::free(start);
    start = grown;
    written_end = grown + written;
    capacity_end = grown + capacity + growth;
    cur = grown + at;
}

void mem_outfile::reserve(std::uint64_t capacity)
{
    // make_room counts from the cursor, so the part of the capacity before it is taken off.
    std::uint64_t at = std::uint64_t(cur - start);
    if (capacity > at)
        make_room(capacity - at);
}

bool mem_outfile::write(const void* src, std::uint64_t length)
{
    if (length == 0)
        return true;
    make_room(length);
    std::uint64_t room = std::uint64_t(capacity_end - cur);
    std::uint64_t n = length < room ? length : room;
    if (n) {
        std::memcpy(cur, src, std::size_t(n));
        cur += n;
        // Overwriting earlier bytes after a seek leaves the end of the contents where it was.
        if (cur > written_end)
            written_end = cur;
    }
    return n == length;
}

bool mem_outfile::seek_begin(std::uint64_t position)
{
    // Bounded by what has been written, not by the capacity, so the cursor never skips over bytes
    // that were never set.
    if (position <= std::uint64_t(written_end - start)) {
        cur = start + position;
        return true;
    }
    cur = written_end;
    return false;
}

bool mem_outfile::seek_end(std::uint64_t distance)
{
    if (distance <= std::uint64_t(written_end - start)) {
        cur = written_end - distance;
        return true;
    }
    cur = start;
    return false;
}

bool mem_outfile::seek_cur(std::int64_t offset)
{
    std::uint64_t to;
    bool inside = seek_within(std::uint64_t(written_end - start), tell(), offset, to);
    cur = start + to;
    return inside;
}

std::uint64_t mem_outfile::tell()
{
    return std::uint64_t(cur - start);
}
