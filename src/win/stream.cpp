/*
 * Builds the fixed-width reads and writes of both stream classes on their virtual read and write,
 * so a derived stream supplies just the raw byte transfer. The asynchronous calls answer null
 * here, which sends callers to the plain ones unless a stream overrides them.
 */
#include "win/stream.h"

#include <bit>

async_request* infile::read_async(void*, std::uint64_t)
{
    return nullptr;
}

// The values are assembled byte by byte so that the stored order is
// little-endian whatever the host; the destination is left alone on failure.
bool infile::read8(std::uint8_t* value)
{
    return read(value, 1);
}

bool infile::read16(std::uint16_t* value)
{
    std::uint8_t b[2];
    if (!read(b, 2))
        return false;
    *value = std::uint16_t(b[0] | b[1] << 8);
    return true;
}

bool infile::read32(std::uint32_t* value)
{
    // Each byte becomes unsigned 32-bit before its shift; as a plain int, a top byte of 0x80 or
    // more would not fit once moved up 24 bits.
    std::uint8_t b[4];
    if (!read(b, 4))
        return false;
    *value = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
             std::uint32_t(b[3]) << 24;
    return true;
}

async_request* outfile::write_async(const void*, std::uint64_t)
{
    return nullptr;
}

bool outfile::write8(std::uint32_t value)
{
    std::uint8_t b = std::uint8_t(value);
    return write(&b, 1);
}

bool outfile::write16(std::uint32_t value)
{
    // Higher bits are dropped: 0x12345678 is written as 0x78, 0x56.
    std::uint8_t b[2] = {std::uint8_t(value), std::uint8_t(value >> 8)};
    return write(b, 2);
}

bool outfile::write32(std::uint32_t value)
{
    std::uint8_t b[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                         std::uint8_t(value >> 24)};
    return write(b, 4);
}

bool outfile::write32s(const std::uint32_t* values, std::uint64_t count)
{
    // Memory already has the stored order on such a host, so a single write covers the whole
    // array.
    if constexpr (std::endian::native == std::endian::little)
        return write(values, 4 * count);
    std::uint8_t b[256];
    while (count) {
        // The buffer holds 64 values, so 100 values go out as 64 and then 36; a failure in the
        // second block leaves the first one written.
        const std::uint64_t n = count < sizeof b / 4 ? count : sizeof b / 4;
        for (std::uint64_t i = 0; i < n; i++)
            for (int k = 0; k < 4; k++)
                b[4 * i + k] = std::uint8_t(values[i] >> 8 * k);
        if (!write(b, 4 * n))
            return false;
        values += n;
        count -= n;
    }
    return true;
}
