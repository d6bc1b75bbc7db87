#include "fuzz/machine_state.cpp"
#include "fuzz/replay.h"

#include "core/machine/machine_teardown.h"

TEST(fuzz_replay, machine_state)
{
    testing::internal::CaptureStdout();
    replay_fuzz_target("machine_state", kel_fuzz_machine_state, kel_fuzz_seeds_machine_state());
    testing::internal::GetCapturedStdout();
    tear_down_machine();
}
