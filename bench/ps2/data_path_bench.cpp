// The PS2's data path end to end: a DMA chain to VIF1 that, per sprite,
// UNPACKs its colour and corners and starts a VU1 microprogram that XGKICKs
// the sprite's packet through the GIF to the GS, which draws it.

#include "ps2/ps2_data_rig.h"
#include "ps2/sprite_chain.h"

#include <benchmark/benchmark.h>

namespace {

void BM_sprites_through_the_chain(benchmark::State& state)
{
    ps2_data_rig rig;
    std::vector<sprite_rect> sprites;
    for (uint32_t k = 0; k < 10000; k++) {
        int x = int(k * 37 % 624), y = int(k * 53 % 464);
        sprites.push_back({0x80000000 | (k * 0x010203 & 0xFFFFFF), x, y, x + 16, y + 16});
    }
    constexpr uint32_t base = 0x100000;
    rig.put(base, sprite_chain(base, sprites));
    for (auto _ : state) {
        rig.set(1, dreg::qwc, 0);
        rig.set(1, dreg::tadr, base);
        rig.set(1, dreg::chcr, dmac_chcr::str | dmac_chcr::dir | chcr_chain);
        while ((rig.reg(1, dreg::chcr) & dmac_chcr::str) || vu_is_running(rig.vu1))
            vu_run(rig.vu1, 1000);
    }
    state.counters["sprites/s"] =
        benchmark::Counter(double(sprites.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_sprites_through_the_chain)->Unit(benchmark::kMillisecond);

} // namespace
