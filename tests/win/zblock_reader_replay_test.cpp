/*
 * Replays the zblock_reader fuzz target on its own seeds.
 */
#include "fuzz/zblock_reader.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, zblock_reader)
{
    replay_fuzz_target("zblock_reader", kel_fuzz_zblock_reader, kel_fuzz_seeds_zblock_reader());
}
