#include "fuzz/gs_state.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, gs_state)
{
    testing::internal::CaptureStdout();
    replay_fuzz_target("gs_state", kel_fuzz_gs_state, kel_fuzz_seeds_gs_state());
    testing::internal::GetCapturedStdout();
}

// The target keeps one GS for every input: after any other input, a state
// draws on it exactly as on a new GS.
TEST(fuzz_replay, gs_state_reused_draws_as_new)
{
    testing::internal::CaptureStdout();
    const fuzz_seeds seeds = kel_fuzz_seeds_gs_state();
    ASSERT_EQ(seeds.size(), 2u);
    std::vector<std::vector<std::uint8_t>> fresh;
    for (const auto& seed : seeds) {
        ps2gs gs;
        frame_double(gs);
        ASSERT_TRUE(load(gs, the().file.put_back(seed.data(), seed.size())));
        draw(gs);
        fresh.push_back(saved(gs));
    }
    ASSERT_NE(fresh[0], fresh[1]);
    for (int i : {1, 0, 0, 1}) {
        SCOPED_TRACE(i);
        ps2gs& reused = the().gs;
        ASSERT_TRUE(load(reused, the().file.put_back(seeds[i].data(), seeds[i].size())));
        draw(reused);
        EXPECT_EQ(saved(reused), fresh[i]);
    }
    testing::internal::GetCapturedStdout();
}
