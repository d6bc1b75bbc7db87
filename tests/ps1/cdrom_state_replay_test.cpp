/*
 * Runs the cdrom_state fuzz target on its seeds, with standard output captured and dropped.
 */
#include "fuzz/cdrom_state.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, cdrom_state)
{
    testing::internal::CaptureStdout();
    replay_fuzz_target("cdrom_state", kel_fuzz_cdrom_state, kel_fuzz_seeds_cdrom_state());
    testing::internal::GetCapturedStdout();
}
