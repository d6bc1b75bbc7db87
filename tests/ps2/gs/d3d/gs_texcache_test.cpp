// The texture and render-target cache: set-up reuse, per-block uploads,
// write-backs and copies counted; render targets as textures; palettes; a
// state load.
#include "ps2/gs/d3d/gs_d3d_fixture.h"
#include "ps2/gs/gs_state_bytes.h"

#include <vector>

namespace {

uint32_t checker(uint32_t x, uint32_t y)
{
    return 0x80000000u | ((x * 37 + y * 11) & 0xFF) | ((x * 5 + y * 71) & 0xFF) << 8 | ((x ^ y) & 0xFF) << 16;
}

uint64_t tex0(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th)
{
    return tbp | uint64_t(tbw) << 14 | uint64_t(psm) << 20 | uint64_t(tw) << 26 | uint64_t(th) << 30 |
           uint64_t(1) << 34 | uint64_t(1) << 35; // TCC, DECAL
}

class gs_texcache_test : public gs_d3d_test {
public:
    void sprite(int x0, int y0, int x1, int y1, int u0 = -1, int v0 = 0, int u1 = 0, int v1 = 0)
    {
        reg(gs_reg::prim, 6 | (u0 >= 0 ? 1 << 4 | 1 << 8 : 0));
        if (u0 >= 0)
            uv(u0, v0);
        px(x0, y0);
        if (u0 >= 0)
            uv(u1, v1);
        px(x1, y1);
    }
    uint32_t counted() const { return gs_cache_uploads + gs_cache_writebacks + gs_cache_copies; }
};

TEST_F(gs_texcache_test, set_ups_are_reused_and_only_changed_blocks_uploaded)
{
    transfer(gs_psm::psmct32, texture_block, 4, 0, 0, 64, 64, checker);
    reg(gs_reg::tex0_1, tex0(texture_block, 4, gs_psm::psmct32, 6, 6));
    sprite(0, 0, 32, 32, 0, 0, 32, 32);
    // Blocks of 8 x 8 pixels: the 33 x 33 texels (one more each way for a
    // filter's neighbour) and the 33 x 33 target pixels (the last partly
    // covered) are 5 x 5 blocks each.
    uint32_t first = gs_cache_uploads;
    EXPECT_EQ(first, 25u + 25u);
    size_t entries = renderer->entries.size();
    sprite(0, 40, 32, 72, 0, 0, 32, 32);
    EXPECT_EQ(renderer->entries.size(), entries);
    // The texture's blocks are current: only the target's new rows come up.
    uint32_t second = gs_cache_uploads - first;
    EXPECT_EQ(second, 25u);

    // A transfer into one block of the texture: the next draw uploads it alone.
    transfer(gs_psm::psmct32, texture_block, 4, 8, 8, 8, 8, [](uint32_t, uint32_t) { return 0x80123456u; });
    uint32_t before = gs_cache_uploads;
    sprite(0, 40, 32, 72, 0, 0, 32, 32);
    EXPECT_EQ(gs_cache_uploads - before, 1u);
    EXPECT_EQ(gs_cache_writebacks, 0u);
    agreement a = compare(gs_psm::psmct32, 0, frame_width, 64, 80);
    EXPECT_EQ(a.exact, a.pixels);
}

TEST_F(gs_texcache_test, with_zmsk_no_depth_surface_is_attached)
{
    reg(gs_reg::test_1, 1 << 16 | 1 << 17); // ZTE, always
    sprite(0, 0, 16, 16);
    EXPECT_EQ(renderer->depth_entry, nullptr);
    reg(gs_reg::zbuf_1, z_page);
    sprite(0, 0, 16, 16);
    ASSERT_NE(renderer->depth_entry, nullptr);
    EXPECT_EQ(renderer->depth_entry->kind, gs_cache_kind::depth);
}

TEST_F(gs_texcache_test, a_render_target_is_a_texture_without_a_transfer)
{
    reg(gs_reg::prim, 3 | 1 << 3);
    color(0x80FF0000);
    px(0, 0);
    color(0x8000FF00);
    px(64, 0);
    color(0x800000FF);
    px(0, 64);
    uint32_t uploads = gs_cache_uploads;
    // The frame buffer's own base and width, one level: the target itself,
    // copied aside before the sprite draws into the same surface.
    reg(gs_reg::tex0_1, tex0(0, frame_width, gs_psm::psmct32, 10, 9));
    sprite(100, 100, 164, 164, 0, 0, 64, 64);
    EXPECT_EQ(renderer->texture_entry, renderer->target_entry);
    EXPECT_EQ(gs_cache_writebacks, 0u);
    EXPECT_EQ(gs_cache_copies, 0u);
    // Only the sprite's new target blocks came up from local memory.
    EXPECT_EQ(gs_cache_uploads - uploads, 9u * 9u);
    agreement a = compare(gs_psm::psmct32, 0, frame_width, 200, 200);
    EXPECT_LE(a.max_step, 1);
}

TEST_F(gs_texcache_test, a_clut_load_writes_the_drawn_block_back_first)
{
    // The palette's first block drawn by a gouraud triangle.
    reg(gs_reg::prim, 3 | 1 << 3);
    color(0x80336699);
    px(0, 0);
    color(0x80FF0000);
    px(8, 0);
    color(0x8000FF00);
    px(0, 8);
    EXPECT_EQ(gs_cache_writebacks, 0u);
    reg(gs_reg::tex0_1, tex0(texture_block, 4, gs_psm::psmt8, 6, 6) | uint64_t(1) << 61);
    // The palette's 16 x 16 entries are four blocks, all last drawn.
    EXPECT_EQ(gs_cache_writebacks, 4u);
    for (int i = 0; i < 256; i++)
        for (int c = 0; c < 32; c += 8)
            EXPECT_NEAR(double((hard.clut[i] >> c) & 0xFF), double((soft.clut[i] >> c) & 0xFF), 1.0) << i;
    EXPECT_NE(hard.clut[0], 0u);
}

TEST_F(gs_texcache_test, same_layout_copies_on_the_card_other_layouts_go_through_memory)
{
    uint64_t base = 64; // pages: block 2048
    reg(gs_reg::frame_1, base | uint64_t(4) << 16);
    reg(gs_reg::prim, 6);
    color(0x80102030);
    sprite(0, 0, 64, 32);
    reg(gs_reg::frame_1, uint64_t(frame_width) << 16);
    // Two levels: not the target's own surface, a texture of its own.
    reg(gs_reg::tex1_1, 1 << 2 | 2 << 6);
    reg(gs_reg::miptbp1_1, texture_block | uint64_t(2) << 14);
    reg(gs_reg::tex0_1, tex0(2048, 4, gs_psm::psmct24, 6, 5));
    sprite(0, 0, 64, 32, 0, 0, 64, 32);
    EXPECT_EQ(gs_cache_copies, 32u); // the 8 x 4 blocks of the page
    EXPECT_EQ(gs_cache_writebacks, 0u);

    uint32_t uploads = gs_cache_uploads;
    reg(gs_reg::tex0_1, tex0(2048, 4, gs_psm::psmct16, 6, 5));
    sprite(0, 0, 64, 32, 0, 0, 64, 32);
    EXPECT_EQ(gs_cache_copies, 32u);
    EXPECT_GT(gs_cache_writebacks, 0u);
    EXPECT_GT(gs_cache_uploads, uploads);
}

TEST_F(gs_texcache_test, a_larger_lookup_makes_the_surface_again_and_uploads_it_whole)
{
    transfer(gs_psm::psmct32, texture_block, 4, 0, 0, 64, 64, checker);
    reg(gs_reg::tex0_1, tex0(texture_block, 4, gs_psm::psmct32, 6, 6));
    reg(gs_reg::clamp_1, 1 | 1 << 2); // CLAMP: only the texels reached
    sprite(0, 0, 64, 8, 0, 0, 64, 8);
    const gs_cache_entry* e = renderer->texture_entry;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->height, 16u);
    uint32_t uploads = gs_cache_uploads;
    sprite(0, 0, 64, 64, 0, 0, 64, 63);
    EXPECT_EQ(renderer->texture_entry, e);
    EXPECT_EQ(e->height, 64u);
    // Every block of the 64 x 64 texture, and the target's 9 x 9 blocks but
    // the two rows the first sprite brought up.
    EXPECT_EQ(gs_cache_uploads - uploads, 64u + 81u - 18u);
    agreement a = compare(gs_psm::psmct32, 0, frame_width, 64, 64);
    EXPECT_EQ(a.exact, a.pixels);
}

TEST_F(gs_texcache_test, a_palette_change_shows_the_new_colours)
{
    transfer(gs_psm::psmt8, texture_block, 4, 0, 0, 64, 64, [](uint32_t x, uint32_t) { return x & 15; });
    transfer(gs_psm::psmct32, texture_block + 0x800, 1, 0, 0, 8, 2,
             [](uint32_t x, uint32_t y) { return 0x80000000u | (y * 8 + x) * 0x0F0000u; });
    transfer(gs_psm::psmct32, texture_block + 0x900, 1, 0, 0, 8, 2,
             [](uint32_t x, uint32_t y) { return 0x80000000u | (y * 8 + x) * 0x0F; });
    uint64_t t = tex0(texture_block, 4, gs_psm::psmt8, 6, 6) | uint64_t(1) << 61;
    reg(gs_reg::tex0_1, t | uint64_t(texture_block + 0x800) << 37);
    sprite(0, 0, 64, 16, 0, 0, 64, 16);
    reg(gs_reg::tex0_1, t | uint64_t(texture_block + 0x900) << 37);
    sprite(0, 16, 64, 32, 0, 0, 64, 16);
    agreement a = compare(gs_psm::psmct32, 0, frame_width, 64, 32);
    EXPECT_EQ(a.exact, a.pixels);
    EXPECT_NE(hard_pixel(5, 4), hard_pixel(5, 20));
}

TEST_F(gs_texcache_test, a_local_to_local_transfer_reads_what_was_drawn_and_the_next_draw_sees_it)
{
    reg(gs_reg::prim, 3 | 1 << 3);
    color(0x80FF4020);
    px(0, 0);
    color(0x8020FF40);
    px(64, 0);
    color(0x804020FF);
    px(0, 64);
    // (0, 0)-(63, 63) to (200, 100) in the same buffer.
    reg(gs_reg::bitbltbuf, uint64_t(frame_width) << 16 | uint64_t(frame_width) << 48);
    reg(gs_reg::trxpos, uint64_t(200) << 32 | uint64_t(100) << 48);
    reg(gs_reg::trxreg, 64 | uint64_t(64) << 32);
    reg(gs_reg::trxdir, 2);
    EXPECT_GT(gs_cache_writebacks, 0u);
    // Drawn over in part: the copied blocks come up before the draw.
    reg(gs_reg::prim, 6);
    color(0x80000080);
    px(220, 120);
    px(230, 130);
    agreement a = compare(gs_psm::psmct32, 0, frame_width, 320, 200);
    EXPECT_LE(a.max_step, 1);
    EXPECT_EQ(hard_pixel(225, 125), 0x80000080u);
    EXPECT_NE(hard_pixel(205, 105), 0u);
}

TEST_F(gs_texcache_test, a_state_load_discards_the_cache_and_draws_from_the_loaded_memory)
{
    reg(gs_reg::prim, 6);
    color(0x80112233);
    sprite(0, 0, 64, 64);
    std::vector<uint8_t> state = gs_state_bytes(hard); // writes the sprite back first
    EXPECT_EQ(gs_read_pixel(hard, gs_psm::psmct32, 10, 10, 0, frame_width), 0x80112233u);
    color(0x80AABBCC);
    sprite(0, 0, 64, 64);
    ASSERT_TRUE(gs_load_state_bytes(hard, state));
    EXPECT_TRUE(renderer->entries.empty());
    // Nothing from before the load comes back: the loaded picture is drawn on.
    color(0x80445566);
    sprite(0, 0, 8, 8);
    write_back();
    EXPECT_EQ(hard_pixel(10, 10), 0x80112233u);
    EXPECT_EQ(hard_pixel(4, 4), 0x80445566u);
}

} // namespace
