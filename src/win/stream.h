#pragma once

#include "win/async_request.h"

#include <cstdint>

// The program's input and output streams. Positions and lengths are unsigned
// 64-bit byte counts; multi-byte values travel little-endian. Every operation
// reports failure by its result only. A stream that wraps another never
// deletes the one it wraps; whoever creates a stream deletes it.

class infile {
public:
    virtual ~infile() = default;
    // Starts a read that fills the buffer later. None (nullptr) means that this
    // stream cannot read asynchronously and the caller must use read.
    virtual async_request* read_async(void* dst, std::uint64_t length);
    // True only when every byte was read.
    virtual bool read(void* dst, std::uint64_t length) = 0;
    virtual bool read8(std::uint8_t* value);
    virtual bool read16(std::uint16_t* value);
    virtual bool read32(std::uint32_t* value);
    virtual bool seek_begin(std::uint64_t position) = 0;
    // The new position is size - distance.
    virtual bool seek_end(std::uint64_t distance) = 0;
    virtual bool seek_cur(std::int64_t offset) = 0;
    virtual std::uint64_t tell() = 0;
    virtual std::uint64_t size() = 0;
};

class outfile {
public:
    virtual ~outfile() = default;
    // No output stream writes asynchronously: always none.
    virtual async_request* write_async(const void* src, std::uint64_t length);
    // True only when every byte was written.
    virtual bool write(const void* src, std::uint64_t length) = 0;
    // Write the low 1, 2 or 4 bytes of the value.
    virtual bool write8(std::uint32_t value);
    virtual bool write16(std::uint32_t value);
    virtual bool write32(std::uint32_t value);
    // The bytes of write32 for each of count values, in few writes.
    bool write32s(const std::uint32_t* values, std::uint64_t count);
    virtual bool seek_begin(std::uint64_t position) = 0;
    virtual bool seek_end(std::uint64_t distance) = 0;
    virtual bool seek_cur(std::int64_t offset) = 0;
    virtual std::uint64_t tell() = 0;
    // Makes everything written so far durable on its device; true for streams
    // that keep their bytes in memory.
    virtual bool sync() { return true; }
};
