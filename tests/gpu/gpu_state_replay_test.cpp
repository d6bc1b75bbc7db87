#include "fuzz/gpu_state.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, gpu_state)
{
    replay_fuzz_target("gpu_state", kel_fuzz_gpu_state, kel_fuzz_seeds_gpu_state());
}

// The target keeps one GPU for every input: after any other input, a state
// draws on it exactly as on a new GPU.
TEST(fuzz_replay, gpu_state_reused_draws_as_new)
{
    const fuzz_seeds seeds = kel_fuzz_seeds_gpu_state();
    ASSERT_EQ(seeds.size(), 2u);
    std::vector<std::vector<uint8_t>> fresh;
    for (const auto& seed : seeds) {
        gpu_soft gpu;
        ASSERT_TRUE(load(gpu, the().file.put_back(seed.data(), seed.size())));
        draw(gpu);
        fresh.push_back(saved(gpu));
    }
    ASSERT_NE(fresh[0], fresh[1]);
    for (int i : {1, 0, 0, 1}) {
        SCOPED_TRACE(i);
        gpu_soft& reused = the().gpu;
        ASSERT_TRUE(load(reused, the().file.put_back(seeds[i].data(), seeds[i].size())));
        draw(reused);
        EXPECT_EQ(saved(reused), fresh[i]);
    }
}
