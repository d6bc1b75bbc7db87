#pragma once

#include "cd/cd_media.h"
#include "cd/cuebin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// The fixtures that tests/cd/make_fixtures.sh made with real tools; empty
// when a file is missing (its tool was not installed).
inline std::string fixture(const std::string& name)
{
    std::string path = std::string(KEL_CD_FIXTURES) + "/" + name;
    return std::filesystem::exists(path) ? path : std::string();
}

#define REQUIRE_FIXTURE(var, name)                                                                 \
    std::string var = fixture(name);                                                               \
    if (var.empty())                                                                               \
    GTEST_SKIP() << "fixture " << (name) << " missing (run scripts/setup.sh for its tool)"

inline std::vector<std::uint8_t> read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_whole(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

struct medium_deleter {
    void operator()(cd_media* m) const { delete m; }
};
using medium_ptr = std::unique_ptr<cd_media, medium_deleter>;

// Opens an image as the emulator does, keeping its console lines out of the
// test's output.
inline medium_ptr quiet_open(const std::string& path)
{
    testing::internal::CaptureStdout();
    medium_ptr m(open_cd_image(path.c_str()));
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    return m;
}
