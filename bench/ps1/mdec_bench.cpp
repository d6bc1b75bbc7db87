// MDEC decode rate: macroblocks per second decoded to 24-bit and 15-bit pixels
// from a stream shaped like a movie's (a few coefficients per block, most
// blocks short). A 320 x 240 movie at 30 frames per second needs 9,000
// macroblocks per second; the target is 20 times that, 180,000.

#include "cpu/r3000.h"
#include "ps1/mdec.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Macroblocks are 16 x 16 pixels: 20 across times 15 down.
constexpr int frame_macroblocks = 300; // 320 x 240

// Holds a decoder with its tables loaded and one frame of coded input, all made in the constructor
// so that run() times only refilling the ring and decoding.
struct bench_decoder {
    bench_decoder() : ram(0x200000)
    {
        memory_window w{};
        w.ram = ram.data();
        w.ram_limit = 0x800000;
        w.ram_mask = 0x1FFFFF;
        w.addr_mask = 0x7FFFFFF;
        w.write_mask = w.addr_mask;
        w.write_ram = w.ram;
        processor = std::make_unique<r3000>(w);
        mdec = std::make_unique<kel_mdec>(*processor);
        std::vector<uint8_t> q(128);
        // Both 64-entry tables get the same steps, rising from 2 at entry 0 to 33 at entry 63.
        for (int j = 0; j < 128; ++j)
            q[j] = uint8_t(2 + (j % 64) / 2);
        mdec->load_quant_tables(q.data());
        // Cosine matrix with one row per frequency u, in units of 1/32768. Row 0 is scaled by
        // sqrt(0.5) to 23170; the largest value elsewhere is 32138, so each entry fits an int16_t.
        int16_t t[64];
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                t[u * 8 + x] = int16_t(std::lround(32768.0 * (u ? 1.0 : std::sqrt(0.5)) *
                                                   std::cos((2 * x + 1) * u * M_PI / 16)));
        mdec->load_idct(reinterpret_cast<const uint8_t*>(t));

        // The fixed seed gives the 24-bit and 15-bit benchmarks the same stream, so their rates
        // can be compared.
        std::mt19937 rng(7);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        for (int m = 0; m < frame_macroblocks; ++m)
            for (int b = 0; b < 6; ++b) {
                // A block opens with its quantiser scale in bits 10 to 15 and a signed 10-bit DC
                // value below: scale 3 with DC -5 gives 0x0FFB.
                stream.push_back(uint16_t(pick(1, 8) << 10 | (pick(-200, 200) & 0x3FF)));
                int k = 0;
                for (int n = pick(0, 12); n > 0; --n) {
                    int run = pick(0, 4);
                    // Position 63 is the last in a block. Twelve codes of at most 5 positions
                    // reach 60, so the test matters once the ranges above are raised.
                    if (k + run + 1 > 63)
                        break;
                    k += run + 1;
                    // Zero run above, signed level below: run 2 with level 7 gives 0x0807.
                    stream.push_back(uint16_t(run << 10 | (pick(-30, 30) & 0x3FF)));
                }
                // End-of-block code.
                stream.push_back(0xFE00);
            }
        // Pads the stream to whole 32-bit words.
        if (stream.size() % 2)
            stream.push_back(0xFE00);
    }

    void run(benchmark::State& state, bool rgb15)
    {
        // 16 x 16 pixels at 3 bytes each, the larger of the two output formats.
        std::vector<uint8_t> out(768);
        int64_t macroblocks = 0;
        for (auto _ : state) {
            // Decoding uses up the ring, so each iteration starts it empty with the same frame.
            // This also clears any padding left from the previous pass.
            mdec->ring_empty();
            mdec->ring_append(reinterpret_cast<const uint8_t*>(stream.data()), uint32_t(stream.size() * 2));
            for (int m = 0; m < frame_macroblocks; ++m) {
                mdec->mdec_decode_block(out.data(), rgb15);
                benchmark::DoNotOptimize(out.data());
            }
            macroblocks += frame_macroblocks;
        }
        state.SetItemsProcessed(macroblocks);
        state.counters["macroblocks/s"] = benchmark::Counter(double(macroblocks), benchmark::Counter::kIsRate);
        // One movie needs 300 * 30 = 9,000 macroblocks per second, so a rate of 180,000 shows as
        // 20.
        state.counters["x 320x240@30"] =
            benchmark::Counter(double(macroblocks) / (frame_macroblocks * 30.0), benchmark::Counter::kIsRate);
    }

    // The processor points into ram and the decoder refers to the processor. Members are destroyed
    // in reverse order, so keep this order.
    std::vector<uint8_t> ram;
    std::unique_ptr<r3000> processor;
    std::unique_ptr<kel_mdec> mdec;
    std::vector<uint16_t> stream;
};

void mdec_decode_24bit(benchmark::State& state)
{
    bench_decoder d;
    d.run(state, false);
}
BENCHMARK(mdec_decode_24bit);

void mdec_decode_15bit(benchmark::State& state)
{
    bench_decoder d;
    d.run(state, true);
}
BENCHMARK(mdec_decode_15bit);

} // namespace

