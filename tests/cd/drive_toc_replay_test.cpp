/*
 * Replays the drive_toc fuzz target over its seeds as one test.
 */
#include "fuzz/drive_toc.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, drive_toc)
{
    replay_fuzz_target("drive_toc", kel_fuzz_drive_toc, kel_fuzz_seeds_drive_toc());
}
