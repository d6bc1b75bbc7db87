/*
 * Replays the PS1 state fuzz target on its own seeds under gtest.
 */
#include "fuzz/ps1_state.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, ps1_state)
{
    testing::internal::CaptureStdout();
    replay_fuzz_target("ps1_state", kel_fuzz_ps1_state, kel_fuzz_seeds_ps1_state());
    testing::internal::GetCapturedStdout();
}
