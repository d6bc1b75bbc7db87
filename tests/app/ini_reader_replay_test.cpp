/*
 * Replays the INI reader's fuzz seeds as an ordinary test.
 */
#include "fuzz/ini_reader.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, ini_reader)
{
    replay_fuzz_target("ini_reader", kel_fuzz_ini_reader, kel_fuzz_seeds_ini_reader());
}
