/*
 * Replays the seeds of the serial port's state fuzz target as an ordinary test.
 */
#include "fuzz/sio_state.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, sio_state)
{
    replay_fuzz_target("sio_state", kel_fuzz_sio_state, kel_fuzz_seeds_sio_state());
}
