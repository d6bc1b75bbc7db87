#include "fuzz/spu_state.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, spu_state)
{
    testing::internal::CaptureStdout();
    replay_fuzz_target("spu_state", kel_fuzz_spu_state, kel_fuzz_seeds_spu_state());
    testing::internal::GetCapturedStdout();
}

// The target keeps one SPU for every input: after any other input, a state
// plays on it exactly as on a new SPU, in sound and in the chunk saved.
TEST(fuzz_replay, spu_state_reused_plays_as_new)
{
    testing::internal::CaptureStdout();
    const fuzz_seeds seeds = kel_fuzz_seeds_spu_state();
    ASSERT_EQ(seeds.size(), 2u);
    struct result {
        std::vector<std::int16_t> sound;
        std::vector<std::uint8_t> chunk;
        int irqs;
    };
    std::vector<result> fresh;
    for (const auto& seed : seeds) {
        spu_rig b(true);
        b.stream->lock_bytes = frame_samples * 4;
        ASSERT_TRUE(load(*b.device, file().put_back(seed.data(), seed.size())));
        play(b);
        std::vector<std::uint8_t> chunk = saved(*b.device);
        fresh.push_back({b.stream->written, chunk, b.irqs});
    }
    ASSERT_NE(fresh[0].chunk, fresh[1].chunk);
    spu_rig& reused = the_rig();
    for (int i : {1, 0, 1, 1, 0}) {
        SCOPED_TRACE(i);
        reuse(reused);
        ASSERT_TRUE(load(*reused.device, file().put_back(seeds[i].data(), seeds[i].size())));
        play(reused);
        std::vector<std::uint8_t> chunk = saved(*reused.device);
        EXPECT_EQ(reused.stream->written, fresh[i].sound);
        EXPECT_EQ(chunk, fresh[i].chunk);
        EXPECT_EQ(reused.irqs, fresh[i].irqs);
    }
    testing::internal::GetCapturedStdout();
}
