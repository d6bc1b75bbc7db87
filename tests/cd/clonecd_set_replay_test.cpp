/*
 * Hands the CloneCD set fuzz target and its seeds to the replay helper.
 */
#include "fuzz/clonecd_set.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, clonecd_set)
{
    replay_fuzz_target("clonecd_set", kel_fuzz_clonecd_set, kel_fuzz_seeds_clonecd_set());
}
