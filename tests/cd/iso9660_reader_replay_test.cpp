/*
 * Replays the included fuzz target's seeds as an ordinary gtest case.
 */
#include "fuzz/iso9660_reader.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, iso9660_reader)
{
    replay_fuzz_target("iso9660_reader", kel_fuzz_iso9660_reader, kel_fuzz_seeds_iso9660_reader());
}
