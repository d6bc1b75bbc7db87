#pragma once

// One reader of outside files per target file: tests/fuzz/<target>.cpp holds
//
//   KEL_FUZZ_TARGET(<target>) { ...feed data/size through the real reader... }
//   KEL_FUZZ_SEEDS(<target>) { return {...well-formed files...}; }  // optional
//
// Built with KEL_FUZZ_MAIN (tests/fuzz/CMakeLists.txt) the target becomes a
// libFuzzer program fuzz_<target>; started with KEL_FUZZ_SEED_DIR set in the
// environment it writes its seeds there and exits. Without KEL_FUZZ_MAIN the
// file declares plain functions that the normal tests include to replay the
// crashers kept in tests/fuzz/crashers/<target>/ (see replay.h).

#include <cstddef>
#include <cstdint>
#include <vector>

using fuzz_seeds = std::vector<std::vector<std::uint8_t>>;

#ifdef KEL_FUZZ_MAIN
#include <cstdio>
#include <cstdlib>
#include <string>

#define KEL_FUZZ_ENTRY(name)                                                                       \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)             \
    {                                                                                              \
        kel_fuzz_##name(data, size);                                                               \
        return 0;                                                                                  \
    }
#define KEL_FUZZ_SEED_ENTRY(name)                                                                  \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                             \
    {                                                                                              \
        const char* dir = std::getenv("KEL_FUZZ_SEED_DIR");                                        \
        if (!dir)                                                                                  \
            return 0;                                                                              \
        int n = 0;                                                                                 \
        for (const auto& seed : kel_fuzz_seeds_##name()) {                                         \
            std::string path = std::string(dir) + "/seed" + std::to_string(n++);                   \
            std::FILE* f = std::fopen(path.c_str(), "wb");                                         \
            if (!f || std::fwrite(seed.data(), 1, seed.size(), f) != seed.size())                  \
                std::exit(1);                                                                      \
            std::fclose(f);                                                                        \
        }                                                                                          \
        std::exit(0);                                                                              \
    }
#else
#define KEL_FUZZ_ENTRY(name)
#define KEL_FUZZ_SEED_ENTRY(name)
#endif

#define KEL_FUZZ_TARGET(name)                                                                      \
    void kel_fuzz_##name(const std::uint8_t* data, std::size_t size);                              \
    KEL_FUZZ_ENTRY(name)                                                                           \
    void kel_fuzz_##name(const std::uint8_t* data, std::size_t size)

#define KEL_FUZZ_SEEDS(name)                                                                       \
    fuzz_seeds kel_fuzz_seeds_##name();                                                            \
    KEL_FUZZ_SEED_ENTRY(name)                                                                      \
    fuzz_seeds kel_fuzz_seeds_##name()
