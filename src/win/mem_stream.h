#pragma once

#include "win/stream.h"

#include <cstdint>

// A read-only view of a block of memory that the caller owns and keeps alive
// for as long as the stream lives; the stream never frees it.
// Invariant: start <= cur <= end.
class mem_infile : public infile {
public:
    mem_infile(const void* block, std::uint64_t size);

    bool read(void* dst, std::uint64_t length) override;
    bool seek_begin(std::uint64_t position) override;
    bool seek_end(std::uint64_t distance) override;
    bool seek_cur(std::int64_t offset) override;
    std::uint64_t tell() override;
    std::uint64_t size() override;

    const std::uint8_t* start;
    const std::uint8_t* end;
    const std::uint8_t* cur;
};

// A growing buffer that the stream owns. Invariant:
// start <= cur <= written_end <= capacity_end; the contents are
// [start, written_end). An owner may take the buffer over: it reads start as
// the buffer and tell() as its length, then sets all four pointers to null;
// the buffer comes from std::malloc and the new owner frees it with std::free.
class mem_outfile : public outfile {
public:
    mem_outfile() = default;
    ~mem_outfile() override;
    mem_outfile(const mem_outfile&) = delete;
    mem_outfile& operator=(const mem_outfile&) = delete;

    bool write(const void* src, std::uint64_t length) override;
    bool seek_begin(std::uint64_t position) override;
    bool seek_end(std::uint64_t distance) override;
    bool seek_cur(std::int64_t offset) override;
    std::uint64_t tell() override;
    // Grows the buffer at once to hold at least `capacity` bytes, so that a
    // writer that knows its size avoids growing it step by step.
    void reserve(std::uint64_t capacity);

    // The capacity grows by the smallest multiple of this that is not below
    // the length of the write that does not fit.
    static constexpr std::uint64_t growth_step = 131072;

    std::uint8_t* start = nullptr;
    std::uint8_t* written_end = nullptr;
    std::uint8_t* capacity_end = nullptr;
    std::uint8_t* cur = nullptr;
    bool growable = true;

private:
    void make_room(std::uint64_t length);
};
