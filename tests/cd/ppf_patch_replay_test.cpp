/*
 * Replays the included fuzz target's seeds as an ordinary gtest case.
 */
#include "fuzz/ppf_patch.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, ppf_patch)
{
    replay_fuzz_target("ppf_patch", kel_fuzz_ppf_patch, kel_fuzz_seeds_ppf_patch());
}
