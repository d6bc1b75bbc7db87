/*
 * Runs the card_file fuzz target on its seeds as a test.
 */
#include "fuzz/card_file.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, card_file)
{
    replay_fuzz_target("card_file", kel_fuzz_card_file, kel_fuzz_seeds_card_file());
}
