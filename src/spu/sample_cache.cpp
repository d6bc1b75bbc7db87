/*
 * Turns ADPCM blocks in sound RAM into shared runs of samples and keeps them in step with later
 * writes. A lookup goes through the block map and, where no run is attached, walks the loop flags,
 * decodes a new run and claims its blocks. A write detaches the runs it touches; a holder of a
 * detached run can then have it repaired in place or look up another. Reference counts decide when
 * a run and its loop segments go back to the free lists, with the block map holding one reference
 * of its own for an attached run.
 */
#include "spu/sample_cache.h"

#include <algorithm>

namespace {

// Filter pairs by the header's index; the reserved indexes 5-15 predict
// nothing, as index 0 does.
constexpr std::int32_t filter_pairs[16][2] = {
    {0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60},
};

// Sample bytes of one loop segment, 112 samples of 2 bytes, as cache_bytes counts them; its other
// fields are left out.
constexpr std::uint32_t segment_bytes = 224;

// Takes a node of a pool: from its free list (linked through `link`), else a
// new one; the pool grows 64 nodes at a time.
template <typename node>
std::uint32_t take_node(std::vector<node>& pool, std::uint32_t& free_head, std::uint32_t node::*link)
{
    // Index 0 can mean an empty list because entry 0 of either pool is reserved. A node from the
    // free list still has its old contents, so the caller must fill it in.
    std::uint32_t index = free_head;
    if (index) {
        free_head = pool[index].*link;
        return index;
    }
    // Growing can move the pool and leave earlier references dangling, so callers take their
    // reference to a node after this call.
    if (pool.size() == pool.capacity())
        pool.reserve(pool.size() + 64);
    index = std::uint32_t(pool.size());
    pool.emplace_back();
    return index;
}

// Counts whole blocks: 32 bytes give 56 samples, and a remainder is dropped.
std::uint32_t samples_of(std::uint32_t bytes)
{
    return bytes / adpcm_block_bytes * adpcm_block_samples;
}

} // namespace

void adpcm_decode_block(const std::uint8_t* block, std::int16_t* out, std::int32_t& p1, std::int32_t& p2)
{
    std::uint32_t shift = block[0] & 0x0F;
    // The reserved shifts 13-15 act as shift 9.
    if (shift > 12)
        shift = 9;
    const std::int32_t k0 = filter_pairs[block[0] >> 4][0];
    const std::int32_t k1 = filter_pairs[block[0] >> 4][1];
    for (std::uint32_t i = 0; i < adpcm_block_samples; ++i) {
        std::uint32_t nibble = (block[2 + i / 2] >> ((i & 1) * 4)) & 0x0F;
        // With the nibble in the top four bits, the 16-bit cast extends its sign: 0xF becomes
        // -4096, which shift 9 reduces to -8.
        std::int32_t t = std::int16_t(nibble << 12) >> shift;
        // The weights are in 64ths and the 32 rounds: with the pair {60, 0} and p1 = 100, (6000 +
        // 32) >> 6 predicts 94. The clamped value goes into the history, so repair can take its
        // history from the stored samples.
        std::int32_t x = ((k0 * p1 + k1 * p2 + 32) >> 6) + t;
        x = std::clamp(x, -32768, 32767);
        out[i] = std::int16_t(x);
        p2 = p1;
        p1 = x;
    }
}

sample_cache::sample_cache(const std::uint8_t* sound_ram)
    : ram(sound_ram), block_map(block_map_entries, 0), runs(1), segments(1)
{
    runs.reserve(65);
    segments.reserve(65);
}

sample_cache::~sample_cache() = default;

void sample_cache::walk(std::uint32_t start, std::uint32_t& end, std::uint32_t& loop_start) const
{
    // The body runs at least once, so a run has one block or more. A later loop-start flag
    // replaces an earlier one, and without a loop-end flag the run stops at the end of sound RAM.
    loop_start = 0;
    std::uint32_t o = start;
    for (;;) {
        std::uint8_t flags = ram[o + 1];
        if (flags & adpcm_loop_start)
            loop_start = o;
        o += adpcm_block_bytes;
        if ((flags & adpcm_loop_end) || o >= sound_ram_size)
            break;
    }
    end = o;
}

std::uint32_t sample_cache::create(std::uint32_t offset)
{
    std::uint32_t index = take_node(runs, free_runs, &decoded_run::next_free);
    ++live;
    std::uint32_t start = offset & ~(adpcm_block_bytes - 1);
    std::uint32_t end = 0, loop_start = 0;
    walk(start, end, loop_start);
    for (std::uint32_t o = start; o < end; o += adpcm_block_bytes) {
        // A run begun at an unclaimed block can reach blocks of an attached run. That run is
        // detached and its blocks taken over: with a run at 0x1020, a new one from 0x1000 to the
        // same end replaces it in the map. One owner per block is what lets a write find the run
        // it spoils.
        std::uint32_t other = block_map[o >> 4];
        if (other)
            invalidate(other, o, o + adpcm_block_bytes);
        block_map[o >> 4] = index;
    }
    decoded_run& r = runs[index];
    r = decoded_run{};
    r.start = start;
    r.end = end;
    r.written_low = 0xFFFFFFFF;
    r.written_high = 0;
    r.loop_start = loop_start;
    r.valid = true;
    r.refs = 1; // the block map's
    std::uint8_t last_flags = ram[end - adpcm_block_bytes + 1];
    r.ends_with_repeat = (last_flags & adpcm_repeat) != 0;
    r.ends_with_loop_end = (last_flags & adpcm_loop_end) != 0;
    r.samples.resize(samples_of(end - start));
    cache_bytes += r.samples.size() * 2;
    if (loop_start)
        r.loop_start_sample = std::int32_t(samples_of(loop_start - start));
    std::int32_t p1 = 0, p2 = 0;
    for (std::uint32_t o = start, i = 0; o < end; o += adpcm_block_bytes, i += adpcm_block_samples)
        adpcm_decode_block(ram + o, r.samples.data() + i, p1, p2);
    blocks_decoded += (end - start) / adpcm_block_bytes;
    r.end_history[0] = p1;
    r.end_history[1] = p2;
    return index;
}

std::uint32_t sample_cache::lookup(std::uint32_t offset)
{
    offset &= sound_ram_size - 1;
    ++lookups;
    std::uint32_t index = block_map[offset >> 4];
    if (index)
        ++hits;
    else
        index = create(offset);
    // A new run comes out of create with the map's reference, so its count is 2 after this.
    ++runs[index].refs;
    return index;
}

void sample_cache::add_ref(std::uint32_t run)
{
    if (run)
        ++runs[run].refs;
}

void sample_cache::release(std::uint32_t index)
{
    if (!index)
        return;
    decoded_run& r = runs[index];
    // An attached run still has the map's reference, so the count reaches 0 after invalidate has
    // cleared its map entries, and free_run can leave the map alone.
    if (--r.refs == 0)
        free_run(index);
}

void sample_cache::free_run(std::uint32_t index)
{
    decoded_run& r = runs[index];
    cache_bytes -= r.samples.size() * 2;
    for (std::uint32_t s = r.segments; s;) {
        // The link is read first because the same field then chains the segment into the free
        // list.
        std::uint32_t next = segments[s].next;
        segments[s].next = free_segments;
        free_segments = s;
        cache_bytes -= segment_bytes;
        s = next;
    }
    r.segments = 0;
    r.samples = {};
    r.valid = false;
    r.next_free = free_runs;
    free_runs = index;
    --live;
}

void sample_cache::invalidate(std::uint32_t index, std::uint32_t low, std::uint32_t high)
{
    decoded_run& r = runs[index];
    if (!r.valid)
        return;
    for (std::uint32_t o = r.start; o < r.end; o += adpcm_block_bytes)
        if (block_map[o >> 4] == index)
            block_map[o >> 4] = 0;
    // Only the part of the write inside the run needs decoding again.
    r.written_low = std::min(r.written_low, std::max(low, r.start));
    // A run over [0x1000, 0x1100) hit by a write of [0x0F00, 0x1020) records [0x1000, 0x1020).
    r.written_high = std::max(r.written_high, std::min(high, r.end));
    r.valid = false;
    // Gives up the map's reference. The run is freed here if nobody else holds it, so r must not
    // be used afterwards.
    release(index);
}

void sample_cache::written(std::uint32_t low, std::uint32_t high)
{
    high = std::min(high, sound_ram_size);
    // Rounds down to the block holding low: a write at 0x1008 spoils the block at 0x1000.
    const std::uint32_t first = low & ~(adpcm_block_bytes - 1);
    if (first >= high)
        return;
    // An attached run owns every block from its start to its end, so the runs
    // a write spoils are the attached ones overlapping it. A write longer than
    // the pool finds them there rather than block by block, and detaches them
    // in the order of their blocks as the walk would.
    if ((high - first) / adpcm_block_bytes > runs.size()) {
        std::vector<std::uint32_t> spoiled;
        for (std::uint32_t i = 1; i < runs.size(); ++i)
            if (runs[i].valid && runs[i].start < high && runs[i].end > first)
                spoiled.push_back(i);
        std::sort(spoiled.begin(), spoiled.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return runs[a].start < runs[b].start; });
        for (std::uint32_t index : spoiled)
            invalidate(index, low, high);
        return;
    }
    for (std::uint32_t o = first; o < high; o += adpcm_block_bytes) {
        std::uint32_t index = block_map[o >> 4];
        if (index)
            invalidate(index, low, high);
    }
}

bool sample_cache::repair(std::uint32_t index)
{
    decoded_run& r = runs[index];
    if (r.valid)
        return true;
    if (r.written_low >= r.written_high)
        return false;
    std::uint32_t end = 0, loop_start = 0;
    // The flags are read again because the write may have moved the end or the loop start. The
    // sample array would then have the wrong shape, and the caller has to look up a new run.
    walk(r.start, end, loop_start);
    if (end != r.end || loop_start != r.loop_start)
        return false;
    // A run made since over some of its blocks keeps them.
    for (std::uint32_t o = r.start; o < r.end; o += adpcm_block_bytes)
        if (block_map[o >> 4])
            return false;
    // The samples before the first written block are unchanged and are the
    // history the decoding continues from; every later block depends on it.
    std::uint32_t from = r.written_low & ~(adpcm_block_bytes - 1);
    // For a run at 0x1000 first written at 0x1028, from is 0x1020 and i is 56, so samples 55 and
    // 54 are the history. At i = 0 the history is zero, as in create.
    std::uint32_t i = samples_of(from - r.start);
    std::int32_t p1 = i >= 1 ? r.samples[i - 1] : 0;
    std::int32_t p2 = i >= 2 ? r.samples[i - 2] : 0;
    for (std::uint32_t o = from; o < r.end; o += adpcm_block_bytes, i += adpcm_block_samples)
        adpcm_decode_block(ram + o, r.samples.data() + i, p1, p2);
    blocks_decoded += (r.end - from) / adpcm_block_bytes;
    r.end_history[0] = p1;
    r.end_history[1] = p2;
    std::uint8_t last_flags = ram[r.end - adpcm_block_bytes + 1];
    r.ends_with_repeat = (last_flags & adpcm_repeat) != 0;
    r.ends_with_loop_end = (last_flags & adpcm_loop_end) != 0;
    for (std::uint32_t s = r.segments; s; s = segments[s].next) {
        loop_segment& seg = segments[s];
        // A run that loops onto itself enters its segments with its own new
        // end history.
        if (seg.key_end == r.end) {
            seg.history[0] = r.end_history[0];
            seg.history[1] = r.end_history[1];
        }
        // The segment's own history is passed in and written back, which works because
        // decode_segment copies it before storing.
        decode_segment(seg, r.end, seg.history);
    }
    r.written_low = 0xFFFFFFFF;
    r.written_high = 0;
    r.valid = true;
    // Takes back for the map the reference that invalidate dropped.
    ++r.refs;
    for (std::uint32_t o = r.start; o < r.end; o += adpcm_block_bytes)
        block_map[o >> 4] = index;
    return true;
}

void sample_cache::decode_segment(loop_segment& s, std::uint32_t run_end, const std::int32_t history[2])
{
    std::int32_t p1 = history[0], p2 = history[1];
    s.history[0] = p1;
    s.history[1] = p2;
    s.count = 0;
    // Stops at the run's end or after four blocks: a jump to 32 bytes before the end yields 56
    // samples.
    for (std::uint32_t o = s.key_repeat; o < run_end && s.count < loop_segment::capacity;
         o += adpcm_block_bytes, s.count += adpcm_block_samples)
        adpcm_decode_block(ram + o, s.samples + s.count, p1, p2);
}

std::uint32_t sample_cache::segment_for(std::uint32_t index, std::uint32_t key_end, std::uint32_t repeat,
                                        const std::int32_t history[2])
{
    // A match is returned as it stands; the history passed in matters just for a new segment.
    for (std::uint32_t s = runs[index].segments; s; s = segments[s].next)
        if (segments[s].key_end == key_end && segments[s].key_repeat == repeat)
            return s;
    std::uint32_t s = take_node(segments, free_segments, &loop_segment::next);
    loop_segment& seg = segments[s];
    seg.key_end = key_end;
    seg.key_repeat = repeat;
    decode_segment(seg, runs[index].end, history);
    // The segment belongs to the run that is jumped into and returns to the pool when that run is
    // freed.
    seg.next = runs[index].segments;
    runs[index].segments = s;
    cache_bytes += segment_bytes;
    return s;
}
