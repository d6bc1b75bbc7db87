/*
 * Hands the cue sheet fuzz target and its seeds to the replay helper.
 */
#include "fuzz/cue_sheet.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, cue_sheet)
{
    replay_fuzz_target("cue_sheet", kel_fuzz_cue_sheet, kel_fuzz_seeds_cue_sheet());
}
