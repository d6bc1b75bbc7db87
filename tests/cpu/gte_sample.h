#pragma once

// The console-captured GTE cases of the shared fixture file: each one the 64
// register inputs, a command (0xFFFFFFFF: none) and the 64 registers read back.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct gte_sample_case {
    std::string name;
    uint32_t command = 0;
    std::array<uint32_t, 64> in{};
    std::array<uint32_t, 64> out{};
};

// The fixture's path under the shared folder.
inline std::string gte_sample_path() { return std::string(KEL_SHARED_DIR) + "/fixtures/gte/sample.txt"; }

namespace gte_sample_detail {

inline bool read_words(const std::string& text, std::array<uint32_t, 64>& words)
{
    std::istringstream in(text);
    for (uint32_t& w : words) {
        std::string token;
        if (!(in >> token)) return false;
        size_t used = 0;
        unsigned long value = std::stoul(token, &used, 16);
        if (used != token.size()) return false;
        w = static_cast<uint32_t>(value);
    }
    std::string extra;
    return !(in >> extra);
}

} // namespace gte_sample_detail

// Reads the cases; an empty list when the file is missing or malformed (then
// `error` says why).
inline std::vector<gte_sample_case> load_gte_samples(std::string& error)
{
    std::ifstream file(gte_sample_path());
    if (!file) {
        error = "no fixture at " + gte_sample_path();
        return {};
    }
    std::vector<gte_sample_case> cases;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t bar1 = line.find('|');
        size_t bar2 = line.find('|', bar1 + 1);
        size_t bar3 = line.find('|', bar2 + 1);
        if (bar3 == std::string::npos) {
            error = "malformed line: " + line.substr(0, 40);
            return {};
        }
        gte_sample_case c;
        c.name = line.substr(0, bar1);
        while (!c.name.empty() && c.name.back() == ' ') c.name.pop_back();
        c.command = static_cast<uint32_t>(std::stoul(line.substr(bar1 + 1, bar2 - bar1 - 1), nullptr, 16));
        if (!gte_sample_detail::read_words(line.substr(bar2 + 1, bar3 - bar2 - 1), c.in) ||
            !gte_sample_detail::read_words(line.substr(bar3 + 1), c.out)) {
            error = "malformed registers in " + c.name;
            return {};
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// Checks the 64 registers read back (read(i) answers register i, data
// registers first) against the console's, one failure per differing
// register; true when all match.
template <class Read> bool matches_console(const gte_sample_case& c, Read read)
{
    bool ok = true;
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t got = read(i);
        if (got != c.out[i]) {
            ADD_FAILURE() << c.name << ": r" << i << " = " << std::hex << got << ", console " << c.out[i];
            ok = false;
        }
    }
    return ok;
}
