// XA decoding in sectors per second (a disc delivers 75; the target is 1,000
// times that, 75,000), and the per-frame cost of mixing both CD-audio queues
// and the host reverb into one video frame of output (735 stereo frames at
// 44.1 kHz and 60 Hz).

#include "spu/cd_audio_mix.h"
#include "spu/host_reverb.h"
#include "spu/xa_decoder.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<std::uint8_t> random_sector(std::mt19937& rng, std::uint8_t coding)
{
    std::vector<std::uint8_t> s(8 + 18 * 128);
    s[2] = s[6] = 0x64;
    s[3] = s[7] = coding;
    for (std::size_t i = 8; i < s.size(); ++i)
        s[i] = std::uint8_t(rng());
    return s;
}

void xa_sectors(benchmark::State& state)
{
    std::mt19937 rng(1);
    std::vector<std::uint8_t> sector = random_sector(rng, std::uint8_t(state.range(0)));
    cd_audio_queue queue;
    cd_audio_queue_init(&queue, xa_block_bytes, cd_audio_queue_blocks);
    xa_stream xa;
    cd_audio_timing timing;
    std::uint32_t lba = 0;
    for (auto _ : state) {
        if (queue.fill == queue.capacity)
            cd_audio_queue_reset(&queue);
        benchmark::DoNotOptimize(xa_queue_sector(&queue, &xa, lba++, sector.data(), timing));
    }
    cd_audio_queue_reset(&queue);
    state.SetItemsProcessed(state.iterations());
    state.counters["sectors/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(xa_sectors)->Arg(1)->Arg(0)->ArgName("coding");

// One frame of output: XA stereo at 37.8 kHz and CD-DA both playing, their
// volumes, and the Hall preset over a full reverb send.
void frame_mix(benchmark::State& state)
{
    constexpr std::uint32_t frames = 735;
    std::mt19937 rng(2);
    std::vector<std::uint8_t> sector = random_sector(rng, 1);
    cd_audio_queue xa_queue, cdda_queue;
    cd_audio_queue_init(&xa_queue, xa_block_bytes, cd_audio_queue_blocks);
    cd_audio_queue_init(&cdda_queue, cdda_block_bytes, cd_audio_queue_blocks);
    xa_stream xa;
    cd_audio_timing timing;
    std::uint8_t xa_started = 0, cdda_started = 0;
    std::uint32_t xa_fraction = 0, cdda_fraction = 0;
    host_reverb* reverb = host_reverb_init(65536, 44100);
    std::vector<std::int16_t> send(2 * frames), out(2 * frames), xa_raw(2 * frames), cdda_raw(2 * frames);
    for (std::int16_t& s : send)
        s = std::int16_t(rng());
    cd_audio_volume volume{0x7FFF, 0x7FFF, 0x8000, 0x8000};
    std::uint32_t lba = 0;
    for (auto _ : state) {
        // Keep both queues fed as the controller would.
        while (xa_queue.capacity - xa_queue.fill >= xa_block_bytes)
            xa_queue_sector(&xa_queue, &xa, lba++, sector.data(), timing);
        while (cdda_queue.capacity - cdda_queue.fill >= cdda_block_bytes)
            cd_audio_queue_push(&cdda_queue, lba++);
        std::fill(xa_raw.begin(), xa_raw.end(), 0);
        std::fill(cdda_raw.begin(), cdda_raw.end(), 0);
        xa_mix(&xa_queue, xa, {&xa_started, &xa_fraction}, true, xa_raw.data(), frames);
        cdda_mix(&cdda_queue, {&cdda_started, &cdda_fraction}, 4096, timing, cdda_raw.data(), frames);
        host_reverb_run(reverb, send.data(), out.data(), reverb_presets[5].parameters, 0x3000, 0x3000, frames);
        cd_audio_add(out.data(), xa_raw.data(), cdda_raw.data(), frames, volume);
        benchmark::DoNotOptimize(out.data());
    }
    host_reverb_free(reverb);
    cd_audio_queue_reset(&xa_queue);
    cd_audio_queue_reset(&cdda_queue);
}
BENCHMARK(frame_mix)->Unit(benchmark::kMicrosecond);

} // namespace
