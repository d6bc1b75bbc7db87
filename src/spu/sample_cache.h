#pragma once

#include <cstdint>
#include <vector>

// The SPU's voices never decode ADPCM while they play: sound RAM is decoded
// once into runs of 16-bit samples, from the block a voice starts at to the
// first block with the loop-end flag. Every 16-byte block of a run points back
// to it through the block map, so that a write into sound RAM finds the runs
// it spoils. Runs are shared by the voices that play them and counted; they
// and their loop segments are named by indexes into the cache's pools (0 is
// none), so that the voice records stay fixed-width.

// One 16-byte ADPCM block: byte 0 shift (bits 0-3) and filter (bits 4-7),
// byte 1 flags, then 28 four-bit samples, low nibble first.
inline constexpr std::uint32_t adpcm_block_bytes = 16;
inline constexpr std::uint32_t adpcm_block_samples = 28;
inline constexpr std::uint8_t adpcm_loop_end = 0x01;
inline constexpr std::uint8_t adpcm_repeat = 0x02;
inline constexpr std::uint8_t adpcm_loop_start = 0x04;
inline constexpr std::uint32_t sound_ram_size = 0x80000;
inline constexpr std::uint32_t block_map_entries = sound_ram_size / adpcm_block_bytes;

// Decodes one block's 28 samples, carrying the filter history (p1 the previous
// sample, p2 the one before) across blocks.
void adpcm_decode_block(const std::uint8_t* block, std::int16_t* out, std::int32_t& p1, std::int32_t& p2);

// The first blocks after a jump to a repeat address, decoded again with the
// history of the run that jumps (up to four blocks).
struct loop_segment {
    static constexpr std::uint32_t capacity = 4 * adpcm_block_samples;
    std::uint32_t key_end;    // end offset of the run that jumps
    std::uint32_t key_repeat; // offset jumped to
    std::uint32_t count;      // samples decoded
    std::int32_t history[2];  // the history the decoding started from
    std::uint32_t next;       // next segment of the same run
    std::int16_t samples[capacity];
};

struct decoded_run {
    std::uint32_t start = 0;
    std::uint32_t end = 0;           // just past the last block
    std::uint32_t written_low = 0;   // range written since it was detached
    std::uint32_t written_high = 0;
    std::uint32_t loop_start = 0;    // offset of the last loop-start block, 0 none
    std::int32_t loop_start_sample = -1;
    std::int32_t end_history[2] = {};
    std::uint32_t refs = 0;
    bool valid = false;              // attached to the block map
    bool ends_with_repeat = false;   // the last block has the repeat flag
    bool ends_with_loop_end = false; // the last block has the loop-end flag
    std::uint32_t segments = 0;
    std::uint32_t next_free = 0;
    std::vector<std::int16_t> samples;

    std::uint32_t length() const { return std::uint32_t(samples.size()); }
};

class sample_cache {
public:
    explicit sample_cache(const std::uint8_t* sound_ram);
    ~sample_cache();
    sample_cache(const sample_cache&) = delete;
    sample_cache& operator=(const sample_cache&) = delete;

    // The attached run covering the block at offset, else a new one decoded
    // from that block; the caller's reference is counted.
    std::uint32_t lookup(std::uint32_t offset);
    void add_ref(std::uint32_t run);
    // Drops one reference; the run is freed at 0.
    void release(std::uint32_t run);
    // Detaches a run after a write of [low, high).
    void invalidate(std::uint32_t run, std::uint32_t low, std::uint32_t high);
    // Detaches every attached run with a block in [low, high).
    void written(std::uint32_t low, std::uint32_t high);
    // Decodes a detached run's written blocks again in place when its loop
    // flags are unchanged and no other run took its blocks; false otherwise.
    bool repair(std::uint32_t run);
    // The segment of `run` (the run holding the repeat offset) keyed by the
    // jumping run's end and the repeat offset, decoded from `history` when new.
    std::uint32_t segment_for(std::uint32_t run, std::uint32_t key_end, std::uint32_t repeat,
                              const std::int32_t history[2]);

    decoded_run& run(std::uint32_t index) { return runs[index]; }
    const decoded_run& run(std::uint32_t index) const { return runs[index]; }
    loop_segment& segment(std::uint32_t index) { return segments[index]; }
    std::uint32_t map_entry(std::uint32_t offset) const { return block_map[(offset >> 4) & (block_map_entries - 1)]; }
    // Runs in use (not on the free list).
    std::uint32_t live_runs() const { return live; }

    // Bytes of decoded samples and segments, shown in the status overlay.
    std::uint64_t cache_bytes = 0;
    // Lookups answered by an attached run, and all lookups.
    std::uint64_t hits = 0;
    std::uint64_t lookups = 0;
    // Blocks decoded, for runs and repairs.
    std::uint64_t blocks_decoded = 0;

private:
    std::uint32_t create(std::uint32_t offset);
    void free_run(std::uint32_t index);
    void decode_segment(loop_segment& s, std::uint32_t run_end, const std::int32_t history[2]);
    // Walks the loop flags from start; answers the end and the loop start.
    void walk(std::uint32_t start, std::uint32_t& end, std::uint32_t& loop_start) const;

    const std::uint8_t* ram;
    std::vector<std::uint32_t> block_map;
    std::vector<decoded_run> runs;      // index 0 unused
    std::vector<loop_segment> segments; // index 0 unused
    std::uint32_t free_runs = 0;
    std::uint32_t free_segments = 0;
    std::uint32_t live = 0;
};
