#pragma once

// Replays every crasher a fuzzer ever found, and the target's seeds, through
// the real reader in the normal (sanitizer) tests. A test file per target
// (tests/<folder>/<target>_replay_test.cpp) includes the target file, then:
//
//   TEST(fuzz_replay, <target>)
//   {
//       replay_fuzz_target("<target>", kel_fuzz_<target>, kel_fuzz_seeds_<target>());
//   }
//
// (without the seeds argument when the target has none).

#include "fuzz/fuzz_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using fuzz_function = void (*)(const std::uint8_t*, std::size_t);

// Answers the number of crasher files replayed.
inline int replay_fuzz_target(const std::string& target, fuzz_function run, const fuzz_seeds& seeds = {})
{
    for (const auto& seed : seeds)
        run(seed.data(), seed.size());
    int replayed = 0;
    std::filesystem::path dir = std::filesystem::path(KEL_SOURCE_DIR) / "tests/fuzz/crashers" / target;
    if (!std::filesystem::is_directory(dir))
        return 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        run(bytes.data(), bytes.size());
        replayed++;
    }
    return replayed;
}
