#include "fuzz/machine_state.cpp"
#include "fuzz/replay.h"

#include "core/machine/machine_teardown.h"

TEST(fuzz_replay, machine_state)
{
    testing::internal::CaptureStdout();
    replay_fuzz_target("machine_state", kel_fuzz_machine_state, kel_fuzz_seeds_machine_state());
    testing::internal::GetCapturedStdout();
    tear_down_machine();
}

// The target keeps one machine for every input: after other inputs, a state
// loads and runs on it as on a new machine, to the same bytes saved.
TEST(fuzz_replay, machine_state_reused_runs_as_new)
{
    testing::internal::CaptureStdout();
    const fuzz_seeds seeds = kel_fuzz_seeds_machine_state();
    ASSERT_EQ(seeds.size(), 2u);
    const auto run = [](const std::vector<std::uint8_t>& seed) {
        const bulk_file::view state = the().file.put_back(seed.data(), seed.size());
        EXPECT_TRUE(load_machine_state(state.data, state.size));
        run_r3000(4096);
        return saved_machine();
    };
    std::vector<std::vector<std::uint8_t>> fresh;
    for (const auto& seed : seeds) {
        tear_down_machine();
        ensure_machine();
        fresh.push_back(run(seed));
    }
    ASSERT_TRUE(fresh[0] != fresh[1]);
    for (int i : {1, 0, 1, 1, 0}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(run(seeds[i]) == fresh[i]);
    }
    testing::internal::GetCapturedStdout();
    tear_down_machine();
}
