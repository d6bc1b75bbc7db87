/*
 * Writes and reads nested, tagged chunks over an inner stream, which the caller positions through
 * the same object. Both directions keep a stack of open chunks, so chunks close in the reverse of
 * the order they opened. The writer learns a payload's size only on closing and then goes back to
 * fill it in; the reader takes the size from the header and uses it to bound child chunks and
 * value reads. The stream's first word decides which header form the reader expects.
 */
#include "win/chunk_stream.h"

#include <bit>

chunk_outfile::chunk_outfile(outfile* inner) : inner(inner)
{
    inner->write32(chunk_magic);
}

bool chunk_outfile::open_chunk(std::uint32_t tag)
{
    if (depth == chunk_stack_size)
        return false;
    entry e{tag, inner->tell()};
    // The start position stands in for the payload size until the chunk is
    // closed.
    std::uint8_t header[12];
    for (int i = 0; i < 4; i++)
        header[i] = std::uint8_t(tag >> 8 * i);
    for (int i = 0; i < 8; i++)
        header[4 + i] = std::uint8_t(e.start >> 8 * i);
    // The entry is pushed only once its header is out, so a failed open must not be matched by a
    // close.
    if (!inner->write(header, sizeof header))
        return false;
    stack[depth++] = e;
    return true;
}

// Measures the payload up to the current position, so after any seek the stream must be back at
// the payload's end. A header at 4 and a position of 36 give 36 - 4 - 12 = 20, written at 8. The
// position is restored even when that write fails.
bool chunk_outfile::close_chunk()
{
    if (depth == 0)
        return false;
    std::uint64_t p = inner->tell();
    entry e = stack[--depth];
    std::uint64_t payload = p - e.start - 12;
    std::uint8_t size[8];
    for (int i = 0; i < 8; i++)
        size[i] = std::uint8_t(payload >> 8 * i);
    bool written = inner->seek_begin(e.start + 4) && inner->write(size, sizeof size);
    return inner->seek_begin(p) && written;
}

bool chunk_outfile::write(const void* src, std::uint64_t length)
{
    return depth > 0 && inner->write(src, length);
}

bool chunk_outfile::seek_begin(std::uint64_t position)
{
    return inner->seek_begin(position);
}

bool chunk_outfile::seek_end(std::uint64_t distance)
{
    return inner->seek_end(distance);
}

bool chunk_outfile::seek_cur(std::int64_t offset)
{
    return inner->seek_cur(offset);
}

std::uint64_t chunk_outfile::tell()
{
    return inner->tell();
}

chunk_infile::chunk_infile(infile* inner) : inner(inner)
{
    std::uint32_t magic = 0;
    inner->read32(&magic);
    old_form = magic == chunk_old_magic;
}

std::uint32_t chunk_infile::open_chunk()
{
    // The enclosing chunk bounds its children; at the top level the stream's
    // size does, so a corrupt size can never send close_chunk outside.
    std::uint64_t limit = depth ? stack[depth - 1].end : inner->size();
    std::uint64_t header_at = inner->tell();
    if (header_at >= limit || depth == chunk_stack_size)
        return no_chunk;
    std::uint8_t header[12];
    // The old form has a 4-byte size after the tag, the other an 8-byte one.
    int header_size = old_form ? 8 : 12;
    if (std::uint64_t(header_size) > limit - header_at || !inner->read(header, header_size))
        return no_chunk;
    std::uint32_t tag = 0;
    for (int i = 0; i < 4; i++)
        tag |= std::uint32_t(header[i]) << 8 * i;
    std::uint64_t payload = 0;
    for (int i = 4; i < header_size; i++)
        payload |= std::uint64_t(header[i]) << 8 * (i - 4);
    std::uint64_t payload_at = header_at + std::uint64_t(header_size);
    // A chunk tagged like the end could never be closed by a loader.
    if (payload > limit - payload_at || tag == no_chunk)
        return no_chunk;
    stack[depth++] = entry{tag, payload_at + payload};
    return tag;
}

// Goes to the recorded end wherever reading stopped, so a loader may leave part of a payload
// unread.
bool chunk_infile::close_chunk()
{
    if (depth == 0)
        return false;
    return inner->seek_begin(stack[--depth].end);
}

// Needs an open chunk but does not compare the length with its end; the caller bounds it.
bool chunk_infile::read(void* dst, std::uint64_t length)
{
    return depth > 0 && inner->read(dst, length);
}

bool chunk_infile::value_readable()
{
    // Tests only where a value begins, so its later bytes may lie past the chunk's end.
    return depth > 0 && inner->tell() < stack[depth - 1].end;
}

bool chunk_infile::read8(std::uint8_t* value)
{
    // The qualified name selects the base class's reader; the plain name would call this method
    // again.
    return value_readable() && infile::read8(value);
}

bool chunk_infile::read16(std::uint16_t* value)
{
    return value_readable() && infile::read16(value);
}

bool chunk_infile::read32(std::uint32_t* value)
{
    return value_readable() && infile::read32(value);
}

bool chunk_infile::read32s(std::uint32_t* values, std::uint64_t count)
{
    if (count == 0)
        return true;
    if (depth == 0)
        return false;
    const std::uint64_t at = inner->tell(), end = stack[depth - 1].end;
    // The last value begins before the chunk's end exactly when every one does.
    if (at >= end || (count - 1) > (end - at - 1) / 4)
        return false;
    if constexpr (std::endian::native == std::endian::little)
        return inner->read(values, 4 * count);
    std::uint8_t b[256];
    // Other byte orders assemble up to 64 values per pass; a failure leaves those of earlier
    // passes stored.
    while (count) {
        const std::uint64_t n = count < sizeof b / 4 ? count : sizeof b / 4;
        if (!inner->read(b, 4 * n))
            return false;
        for (std::uint64_t i = 0; i < n; i++)
            values[i] = std::uint32_t(b[4 * i]) | std::uint32_t(b[4 * i + 1]) << 8 |
                        std::uint32_t(b[4 * i + 2]) << 16 | std::uint32_t(b[4 * i + 3]) << 24;
        values += n;
        count -= n;
    }
    return true;
}

bool chunk_infile::seek_begin(std::uint64_t position)
{
    return inner->seek_begin(position);
}

bool chunk_infile::seek_end(std::uint64_t distance)
{
    return inner->seek_end(distance);
}

bool chunk_infile::seek_cur(std::int64_t offset)
{
    return inner->seek_cur(offset);
}

std::uint64_t chunk_infile::tell()
{
    return inner->tell();
}

std::uint64_t chunk_infile::size()
{
    return inner->size();
}
