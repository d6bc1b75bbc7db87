#include "ps2_data_rig.h"
#include "sprite_chain.h"

#include <gtest/gtest.h>

namespace {

// The run loop's part: the EE starts the chain, VU1 runs whenever the chain
// waits for it, until the channel has ended.
void run_chain(ps2_data_rig& rig, uint32_t tadr)
{
    rig.set(1, dreg::qwc, 0);
    rig.set(1, dreg::tadr, tadr);
    rig.set(1, dreg::chcr, dmac_chcr::str | dmac_chcr::dir | chcr_chain);
    for (int k = 0; k < 100000 && ((rig.reg(1, dreg::chcr) & dmac_chcr::str) || vu_is_running(rig.vu1)); k++)
        vu_run(rig.vu1, 1000);
}

TEST(data_path, a_dma_chain_draws_sprites_through_vif1_vu1_and_the_gif)
{
    ps2_data_rig rig;
    const std::vector<sprite_rect> sprites = {
        {0x80008000, 0, 0, 640, 480},     // green ground
        {0x800000FF, 100, 100, 300, 200}, // red
        {0x80FF0000, 400, 250, 600, 400}, // blue
    };
    rig.put(0x10000, sprite_chain(0x10000, sprites));
    run_chain(rig, 0x10000);
    EXPECT_EQ(rig.reg(1, dreg::chcr) & dmac_chcr::str, 0u);
    EXPECT_EQ(rig.vif1.ring_count, 0u);
    EXPECT_FALSE(vu_is_running(rig.vu1));
    struct probe {
        uint32_t x, y, rgba;
    };
    for (probe p : {probe{200, 150, 0x800000FF}, probe{500, 300, 0x80FF0000}, probe{20, 20, 0x80008000},
                    probe{350, 220, 0x80008000}})
        EXPECT_EQ(gs_read_pixel(rig.gs, gs_psm::psmct32, p.x, p.y, 0, 10), p.rgba) << p.x << ", " << p.y;
}

} // namespace
