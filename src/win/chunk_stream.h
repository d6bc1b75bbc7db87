#pragma once

#include "win/stream.h"

#include <cstdint>
#include <memory>

// Save states, quicksaves and GPU state snapshots are a tree of tagged chunks:
// the magic "ARS2", then chunks {u32 tag, u64 payload size, payload}, where a
// payload mixes plain values and nested chunks. Files with the magic "ARSE"
// have the older 8-byte header {u32 tag, u32 payload size}; they are read and
// never written. The chunk streams do not interpret tags.

constexpr std::uint32_t chunk_magic = 0x32535241;     // "ARS2"
constexpr std::uint32_t chunk_old_magic = 0x45535241; // "ARSE"
// open_chunk of the reader answers this when there is no further chunk.
constexpr std::uint32_t no_chunk = 0xFFFFFFFF;
// Chunks nest at most this deep.
constexpr int chunk_stack_size = 256;

// Writes the chunk format over an outfile it does not own.
class chunk_outfile : public outfile {
public:
    // Writes the magic.
    explicit chunk_outfile(outfile* inner);
    chunk_outfile(const chunk_outfile&) = delete;
    chunk_outfile& operator=(const chunk_outfile&) = delete;

    // Begins a chunk inside the innermost open one (or at the top level).
    // False when the header cannot be written or the nesting is too deep.
    bool open_chunk(std::uint32_t tag);
    // Ends the innermost chunk and writes its payload size into its header.
    // False when no chunk is open or the size cannot be written.
    bool close_chunk();

    // Writes fail while no chunk is open.
    bool write(const void* src, std::uint64_t length) override;
    bool seek_begin(std::uint64_t position) override;
    bool seek_end(std::uint64_t distance) override;
    bool seek_cur(std::int64_t offset) override;
    std::uint64_t tell() override;

private:
    struct entry {
        std::uint32_t tag;
        std::uint64_t start; // position of the chunk's header in the inner stream
    };
    outfile* inner;
    entry stack[chunk_stack_size]; // in place: a stream costs no allocation
    int depth = 0;
};

// Reads the chunk format over an infile it does not own, which stands at the
// magic when the reader is made.
class chunk_infile : public infile {
public:
    explicit chunk_infile(infile* inner);
    chunk_infile(const chunk_infile&) = delete;
    chunk_infile& operator=(const chunk_infile&) = delete;

    // The tag of the next chunk inside the innermost open one (or at the top
    // level), which is then open; no_chunk at the end of the enclosing chunk
    // or the stream, or when the next header is unreadable or claims more
    // than its enclosing chunk (or the stream) holds, or carries the tag
    // no_chunk itself.
    std::uint32_t open_chunk();
    // Ends the innermost chunk and moves past it, skipping whatever of it was
    // not read. False when no chunk is open or the move fails.
    bool close_chunk();

    // Reads fail while no chunk is open; read itself does not check the
    // chunk's end, the value reads refuse to begin at or past it.
    bool read(void* dst, std::uint64_t length) override;
    bool read8(std::uint8_t* value) override;
    bool read16(std::uint16_t* value) override;
    bool read32(std::uint32_t* value) override;
    // What count calls of read32 would read, checked once: false unless
    // every value begins before the chunk's end and lies in the stream.
    bool read32s(std::uint32_t* values, std::uint64_t count);
    bool seek_begin(std::uint64_t position) override;
    bool seek_end(std::uint64_t distance) override;
    bool seek_cur(std::int64_t offset) override;
    std::uint64_t tell() override;
    std::uint64_t size() override;

    bool old_form = false;

    // Position in the inner stream just past the innermost open chunk; 0 when
    // none is open.
    std::uint64_t chunk_end() const { return depth > 0 ? stack[depth - 1].end : 0; }

private:
    struct entry {
        std::uint32_t tag;
        std::uint64_t end; // position in the inner stream just past the chunk
    };
    bool value_readable();

    infile* inner;
    entry stack[chunk_stack_size]; // in place: a stream costs no allocation
    int depth = 0;
};
