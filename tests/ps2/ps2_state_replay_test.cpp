/*
 * Replays the seeds of the state fuzz target, with standard output captured and dropped.
 */
#include "fuzz/ps2_state.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, ps2_state)
{
    testing::internal::CaptureStdout();
    replay_fuzz_target("ps2_state", kel_fuzz_ps2_state, kel_fuzz_seeds_ps2_state());
    testing::internal::GetCapturedStdout();
}
