/*
 * Replays the seeds of the data-path state fuzz target, with standard output captured and dropped.
 */
#include "fuzz/ps2_data_state.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, ps2_data_state)
{
    testing::internal::CaptureStdout();
    replay_fuzz_target("ps2_data_state", kel_fuzz_ps2_data_state, kel_fuzz_seeds_ps2_data_state());
    testing::internal::GetCapturedStdout();
}
