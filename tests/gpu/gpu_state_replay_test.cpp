#include "fuzz/gpu_state.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, gpu_state)
{
    replay_fuzz_target("gpu_state", kel_fuzz_gpu_state, kel_fuzz_seeds_gpu_state());
}
