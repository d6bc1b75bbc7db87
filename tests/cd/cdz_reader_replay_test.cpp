/*
 * Hands the CDZ reader fuzz target and its seeds to the replay helper.
 */
#include "fuzz/cdz_reader.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, cdz_reader)
{
    replay_fuzz_target("cdz_reader", kel_fuzz_cdz_reader, kel_fuzz_seeds_cdz_reader());
}
