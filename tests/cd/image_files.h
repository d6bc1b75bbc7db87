/*
 * Helpers for tests that work on disc images. They locate fixtures, read and write whole files,
 * and open an image with its console output swallowed. Track starts from a cd-info listing and msf
 * values both become "mm:ss:ff" text, so a test can compare them as strings. A missing fixture
 * travels as an empty path, which REQUIRE_FIXTURE turns into a skipped test.
 */
#pragma once

#include "cd/cd_media.h"
#include "cd/cuebin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// The fixtures that tests/cd/make_fixtures.sh made with real tools; empty
// when a file is missing (its tool was not installed).
inline std::string fixture(const std::string& name)
{
    std::string path = std::string(KEL_CD_FIXTURES) + "/" + name;
    return std::filesystem::exists(path) ? path : std::string();
}

// Declares `var` in the caller's scope, so it cannot be wrapped in a block of its own. GTEST_SKIP
// returns from the enclosing function, which therefore has to return void.
#define REQUIRE_FIXTURE(var, name)                                                                 \
    std::string var = fixture(name);                                                               \
    if (var.empty())                                                                               \
    GTEST_SKIP() << "fixture " << (name) << " missing (run scripts/setup.sh for its tool)"

inline std::vector<std::uint8_t> read_whole(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, not an error.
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
    // gtest allows one stdout capture at a time, so a caller must not be capturing already.
    testing::internal::CaptureStdout();
    medium_ptr m(open_cd_image(path.c_str()));
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    return m;
}

// The starts in "  2: 00:08:00  000450 XA ..." lines of cd-info's track list.
inline std::vector<std::string> cd_info_starts(const std::string& listing)
{
    std::vector<std::string> starts;
    std::istringstream in(listing);
    std::string line;
    // Group 1 is the track number and group 2 its start. Track 170 (0xAA) is the lead-out and is
    // left out, so the result holds real tracks only.
    std::regex entry(R"(^\s+([0-9]+): ([0-9]{2}:[0-9]{2}:[0-9]{2})\s+([0-9]+) )");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, entry) && m[1] != "170")
            starts.push_back(m[2]);
    return starts;
}

inline std::string msf_text(const msf& t)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.minute, t.second, t.frame);
    return text;
}
