#include "spu_support.h"

#include <gtest/gtest.h>

namespace {

struct cache_fixture {
    cache_fixture() : ram(sound_ram_size, 0), cache(ram.data()) {}
    void put(std::uint32_t offset, const adpcm_block& b) { std::memcpy(&ram[offset], b.bytes, 16); }
    std::vector<std::uint8_t> ram;
    sample_cache cache;
};

} // namespace

// One block's decoding: the nibble in bits 12-15 shifted right, the
// prediction rounded, clamped results carried on as history.
TEST(sample_cache, block_decoding_rules)
{
    struct decode_case {
        std::uint8_t header;
        std::uint8_t nibble;
        std::int16_t first, second, last;
    };
    const decode_case cases[] = {
        {0x0C, 0x1, 1, 1, 1},              // shift 12, no prediction
        {0x00, 0x8, -32768, -32768, -32768}, // shift 0: -8 << 12
        {0x04, 0x7, 1792, 1792, 1792},     // 7 << 12 >> 4
        {0x10, 0x1, 4096, 7936, 32767},    // filter 1 (60/64): rises and clamps at 32767
        {0x40, 0x7, 28672, 32767, 32767},  // filter 4 over full-scale nibbles clamps
        {0x40, 0x8, -32768, -32768, -32768},
        {0x5C, 0x1, 1, 1, 1},              // filters 5-15 predict nothing
        {0xFC, 0x1, 1, 1, 1},
        {0x0D, 0x7, 56, 56, 56},           // shifts 13-15 act as shift 9
        {0x0F, 0x7, 56, 56, 56},
    };
    for (const decode_case& c : cases) {
        adpcm_block b = flat_block(c.header & 15, c.header >> 4, 0, c.nibble);
        std::int16_t out[28];
        std::int32_t p1 = 0, p2 = 0;
        adpcm_decode_block(b.bytes, out, p1, p2);
        EXPECT_EQ(out[0], c.first) << std::hex << int(c.header);
        EXPECT_EQ(out[1], c.second) << std::hex << int(c.header);
        EXPECT_EQ(out[27], c.last) << std::hex << int(c.header);
        EXPECT_EQ(p1, out[27]);
        EXPECT_EQ(p2, out[26]);
    }
}

TEST(sample_cache, runs_end_at_the_loop_end_block_and_are_shared)
{
    cache_fixture f;
    f.put(0x1000, flat_block(12, 0, 0, 1));
    f.put(0x1010, flat_block(12, 0, adpcm_loop_start, 2));
    f.put(0x1020, flat_block(12, 0, adpcm_loop_end | adpcm_repeat, 3));
    std::uint32_t a = f.cache.lookup(0x1000);
    std::uint32_t b = f.cache.lookup(0x1000);
    EXPECT_EQ(a, b);
    const decoded_run& r = f.cache.run(a);
    EXPECT_EQ(r.refs, 3u) << "the block map and two voices";
    EXPECT_EQ(r.start, 0x1000u);
    EXPECT_EQ(r.end, 0x1030u);
    EXPECT_EQ(r.length(), 84u);
    EXPECT_EQ(r.loop_start, 0x1010u) << "a loop-start block is the loop start whatever its repeat bit";
    EXPECT_EQ(r.loop_start_sample, 28);
    EXPECT_TRUE(r.ends_with_repeat);
    EXPECT_EQ(r.samples[83], 3);
    // A lookup inside the run answers the same run.
    std::uint32_t c = f.cache.lookup(0x1020);
    EXPECT_EQ(c, a);
    EXPECT_EQ(f.cache.blocks_decoded, 3u) << "decoded once";
    EXPECT_EQ(f.cache.hits, 2u);
    for (int i = 0; i < 3; ++i)
        f.cache.release(a);
    EXPECT_EQ(f.cache.run(a).refs, 1u);

    // Without a loop-end flag the run reaches the end of sound RAM.
    f.put(0x7FFE0, flat_block(12, 0, 0, 1));
    std::uint32_t tail = f.cache.lookup(0x7FFE0);
    EXPECT_EQ(f.cache.run(tail).end, 0x80000u);
    EXPECT_EQ(f.cache.run(tail).length(), 56u);
    f.cache.release(tail);
}

// A run made over a live run's blocks detaches the old one; the old run's
// repair is then refused (the new run keeps the blocks, reachable by the block
// map), and nothing leaks when the last references go.
TEST(sample_cache, a_run_over_another_keeps_its_blocks)
{
    cache_fixture f;
    for (std::uint32_t o = 0x2000; o < 0x2100; o += 16)
        f.put(o, flat_block(12, 0, o == 0x20F0 ? adpcm_loop_end : 0, 1));
    std::uint32_t a = f.cache.lookup(0x2080);
    // A voice starts earlier: its run walks on through a's blocks.
    std::uint32_t b = f.cache.lookup(0x2000);
    EXPECT_NE(a, b);
    EXPECT_FALSE(f.cache.run(a).valid);
    EXPECT_FALSE(f.cache.repair(a));
    EXPECT_EQ(f.cache.map_entry(0x2080), b);
    EXPECT_EQ(f.cache.map_entry(0x20F0), b);
    // A later write still reaches b.
    f.cache.written(0x2090, 0x2092);
    EXPECT_FALSE(f.cache.run(b).valid);
    f.cache.release(a);
    f.cache.release(b);
    EXPECT_EQ(f.cache.live_runs(), 0u);
    EXPECT_EQ(f.cache.cache_bytes, 0u);
}

// The repair decodes the written blocks again in place, continuing the
// history of the block before, so that it equals a fresh decoding.
TEST(sample_cache, repair_in_place_equals_a_fresh_decoding)
{
    cache_fixture f;
    for (std::uint32_t o = 0x3000; o < 0x3100; o += 16)
        f.put(o, flat_block(4, 2, o == 0x30F0 ? adpcm_loop_end | adpcm_repeat : 0, std::uint8_t(o >> 4)));
    std::uint32_t a = f.cache.lookup(0x3000);
    const std::int16_t* before = f.cache.run(a).samples.data();
    f.ram[0x3052] = 0x77;
    f.cache.written(0x3052, 0x3054);
    EXPECT_FALSE(f.cache.run(a).valid);
    ASSERT_TRUE(f.cache.repair(a));
    EXPECT_TRUE(f.cache.run(a).valid);
    EXPECT_EQ(f.cache.run(a).samples.data(), before) << "repaired where it is";
    EXPECT_EQ(f.cache.map_entry(0x3000), a);

    cache_fixture fresh;
    fresh.ram = f.ram;
    std::uint32_t b = fresh.cache.lookup(0x3000);
    EXPECT_EQ(f.cache.run(a).samples, fresh.cache.run(b).samples);
    EXPECT_EQ(f.cache.run(a).end_history[0], fresh.cache.run(b).end_history[0]);

    // A write that moves the loop end cannot be repaired.
    f.ram[0x3081] = adpcm_loop_end;
    f.cache.written(0x3080, 0x3090);
    EXPECT_FALSE(f.cache.repair(a));
    f.cache.release(a);
    fresh.cache.release(b);
}

// Writes through the data port, DMA and the capture of voice 1 detach the runs
// under them; a playing voice is repaired at its next update and goes on at
// the same sample; a changed loop end moves it to a fresh run at the old start.
TEST(sample_cache, sound_ram_writes_reach_the_runs_of_playing_voices)
{
    spu_rig b;
    std::vector<adpcm_block> blocks;
    for (int i = 0; i < 64; ++i)
        blocks.push_back(flat_block(12, 0, i == 63 ? adpcm_loop_end | adpcm_repeat : i == 0 ? adpcm_loop_start : 0, 1));
    b.upload(0x4000, blocks[0].bytes, 64 * 16);
    b.w(0x1AA, 0xC000);
    b.voice(0, 0x4, 0x1000);
    b.voice(0, 0x6, 0x4000 / 8);
    b.voice(0, 0x8, 0x000F); // fastest attack, sustain full
    b.voice(0, 0xA, 0x0000);
    b.voice(0, 0x0, 0x3FFF);
    b.voice(0, 0x2, 0x3FFF);
    b.w(0x188, 1);
    b.advance(100);
    b.device->spu_catch_up();
    const spu_voice& v = b.device->voices[0];
    std::uint32_t run = v.run;
    ASSERT_NE(run, 0u);
    EXPECT_EQ(v.position, 100u);
    std::uint64_t decoded = b.device->cache.blocks_decoded;

    // The data port: block 10's nibbles change.
    b.w(0x1A6, (0x4000 + 10 * 16) / 8);
    b.w(0x1A8, 0x000C);
    b.w(0x1A8, 0x3333);
    EXPECT_EQ(v.run, run);
    EXPECT_TRUE(b.device->cache.run(run).valid);
    EXPECT_EQ(b.device->cache.run(run).samples[280], 3);
    EXPECT_EQ(v.position, 100u);
    EXPECT_GT(b.device->cache.blocks_decoded, decoded);

    // DMA over block 20.
    std::memcpy(&b.guest[0x10000], flat_block(12, 0, 0, 5).bytes, 16);
    b.w(0x1A6, (0x4000 + 20 * 16) / 8);
    b.device->spu_dma(0x00010004, 0x80010000, 0x01000201);
    EXPECT_EQ(b.device->cache.run(run).samples[560], 5);
    EXPECT_EQ(v.run, run);

    // A new loop end at block 40: the voice goes on in a fresh run.
    b.w(0x1A6, (0x4000 + 40 * 16) / 8);
    b.w(0x1A8, 0x030C);
    EXPECT_NE(v.run, 0u);
    EXPECT_EQ(b.device->cache.run(v.run).start, 0x4000u);
    EXPECT_EQ(b.device->cache.run(v.run).end, 0x4000u + 41 * 16);
    EXPECT_EQ(v.position, 100u);

    // Voice 1 captures into 0x800-0xBFF: a run there is detached by it.
    std::uint32_t low = b.device->cache.lookup(0x800);
    b.advance(10);
    b.device->spu_catch_up();
    EXPECT_FALSE(b.device->cache.run(low).valid);
    b.device->cache.release(low);
}

// A write longer than the run pool finds its runs among the attached ones:
// exactly those overlapping it are detached, with the part of the write
// inside each, and they repair as after a short write.
TEST(sample_cache, a_long_write_detaches_the_runs_it_overlaps)
{
    cache_fixture f;
    f.put(0x1000, flat_block(12, 0, 0, 1));
    f.put(0x1010, flat_block(12, 0, 0, 2));
    f.put(0x1020, flat_block(12, 0, adpcm_loop_end, 3));
    f.put(0x4000, flat_block(12, 0, adpcm_loop_end, 4));
    f.put(0x9000, flat_block(12, 0, adpcm_loop_end, 5));
    const std::uint32_t a = f.cache.lookup(0x1000), b = f.cache.lookup(0x4000), c = f.cache.lookup(0x9000);
    f.cache.written(0x1018, 0x4008);
    EXPECT_FALSE(f.cache.run(a).valid);
    EXPECT_FALSE(f.cache.run(b).valid);
    EXPECT_TRUE(f.cache.run(c).valid);
    EXPECT_EQ(f.cache.run(a).written_low, 0x1018u);
    EXPECT_EQ(f.cache.run(a).written_high, 0x1030u);
    EXPECT_EQ(f.cache.run(b).written_low, 0x4000u);
    EXPECT_EQ(f.cache.run(b).written_high, 0x4008u);
    EXPECT_EQ(f.cache.map_entry(0x1000), 0u);
    EXPECT_EQ(f.cache.map_entry(0x4000), 0u);
    EXPECT_EQ(f.cache.map_entry(0x9000), c);
    EXPECT_TRUE(f.cache.repair(a));
    EXPECT_EQ(f.cache.map_entry(0x1020), a);

    // All of sound RAM: every attached run goes, the repaired one too.
    f.cache.written(0, sound_ram_size);
    for (std::uint32_t run : {a, b, c})
        EXPECT_FALSE(f.cache.run(run).valid) << run;
    EXPECT_EQ(f.cache.map_entry(0x9000), 0u);
    for (std::uint32_t run : {a, b, c})
        f.cache.release(run);
    EXPECT_EQ(f.cache.live_runs(), 0u);
    EXPECT_EQ(f.cache.cache_bytes, 0u);
}
