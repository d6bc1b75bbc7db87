#include "fuzz/gs_state.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, gs_state)
{
    testing::internal::CaptureStdout();
    replay_fuzz_target("gs_state", kel_fuzz_gs_state, kel_fuzz_seeds_gs_state());
    testing::internal::GetCapturedStdout();
}
