// The SPU's voice rendering: all 24 voices playing looping samples with ADSR
// envelopes, interpolation and pitch modulation, as emulated sound seconds per
// host second ("realtime_x"; 200 means one emulated second in 5 ms).

#include "spu/spu_support.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace {

// 24 looping samples of 64 blocks each: a tone encoded with filter 1 and a
// loop start on the first block.
void load_samples(spu_rig& b)
{
    std::vector<adpcm_block> blocks;
    for (int v = 0; v < 24; ++v)
        for (int i = 0; i < 64; ++i) {
            std::uint8_t nibbles[28];
            for (int j = 0; j < 28; ++j)
                nibbles[j] = std::uint8_t(int(7.5 * std::sin((i * 28 + j) * (v + 1) * 0.01)) & 15);
            std::uint8_t flags = i == 0 ? adpcm_loop_start : i == 63 ? adpcm_loop_end | adpcm_repeat : 0;
            blocks.push_back(make_block(std::uint8_t(2 + v % 6), 1, flags, nibbles));
        }
    b.upload(0x1000, blocks[0].bytes, std::uint32_t(blocks.size() * 16));
}

void key_on_all(spu_rig& b)
{
    for (int v = 0; v < 24; ++v) {
        b.voice(v, 0x4, std::uint16_t(0x0800 + v * 0x0123));
        b.voice(v, 0x6, std::uint16_t((0x1000 + v * 64 * 16) / 8));
        b.voice(v, 0x8, std::uint16_t(0x3F00 | 0x0080 | 0x0008)); // attack, decay, sustain level 8
        b.voice(v, 0xA, std::uint16_t(0x4000 | 0x20 << 6 | 0x0C)); // slow linear fall
        b.voice(v, 0x0, 0x1000);
        b.voice(v, 0x2, 0x1000);
    }
    b.w(0x188, 0xFFFF);
    b.w(0x18A, 0x00FF);
}

void spu_24_voices(benchmark::State& state)
{
    spu_settings.interpolate = true;
    spu_rig b;
    load_samples(b);
    b.w(0x1AA, 0xC000);
    b.w(0x190, std::getenv("NOFM") ? 0 : 0xAAAA); // every odd voice bent by the one before
    b.w(0x192, std::getenv("NOFM") ? 0 : 0x00AA);
    key_on_all(b);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        // One emulated second: 60 frames, each with a few register writes
        // that catch the voices up in the middle of the frame.
        for (int f = 0; f < 60; ++f) {
            b.frame_start = time_base;
            b.advance(300);
            b.voice(f % 24, 0x0, 0x1000);
            b.advance(435);
            b.device->spu_frame_output();
            ++frames;
        }
        // Voices that ended start again.
        if (b.device->sounding != 0xFFFFFF)
            key_on_all(b);
    }
    state.counters["realtime_x"] = benchmark::Counter(double(frames) / 60.0, benchmark::Counter::kIsRate);
    state.counters["sounding"] = double(__builtin_popcount(b.device->sounding));
}
BENCHMARK(spu_24_voices)->Unit(benchmark::kMillisecond);

// Looping voices keyed on again and again over the same samples: the share of
// lookups the cache answers without decoding.
void spu_cache_looping_voices(benchmark::State& state)
{
    spu_rig b;
    load_samples(b);
    b.w(0x1AA, 0xC000);
    key_on_all(b);
    b.device->cache.hits = b.device->cache.lookups = 0;
    for (auto _ : state) {
        for (int f = 0; f < 60; ++f) {
            b.frame_start = time_base;
            b.advance(735);
            // A voice starts again every frame, as music sequencers do.
            b.w(0x188, std::uint16_t(1u << (f % 16)));
            b.device->spu_frame_output();
        }
    }
    const sample_cache& c = b.device->cache;
    state.counters["hit_rate"] = c.lookups ? double(c.hits) / double(c.lookups) : 0.0;
    state.counters["lookups"] = double(c.lookups);
    state.counters["cache_kb"] = double(c.cache_bytes >> 10);
}
BENCHMARK(spu_cache_looping_voices)->Unit(benchmark::kMillisecond);

} // namespace
