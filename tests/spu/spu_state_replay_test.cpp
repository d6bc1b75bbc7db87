#include "fuzz/spu_state.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, spu_state)
{
    testing::internal::CaptureStdout();
    replay_fuzz_target("spu_state", kel_fuzz_spu_state, kel_fuzz_seeds_spu_state());
    testing::internal::GetCapturedStdout();
}
