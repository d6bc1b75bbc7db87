/*
 * Compiles the fuzz target in and hands its seeds to replay_fuzz_target.
 */
#include "fuzz/chunk_reader.cpp"
#include "fuzz/replay.h"

TEST(fuzz_replay, chunk_reader)
{
    replay_fuzz_target("chunk_reader", kel_fuzz_chunk_reader, kel_fuzz_seeds_chunk_reader());
}
