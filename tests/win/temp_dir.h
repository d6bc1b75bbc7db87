#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A fresh directory under the system's temporary folder, removed with
// everything in it when the test ends.
class temp_dir {
public:
    temp_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kel_test_XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~temp_dir() { std::filesystem::remove_all(path); }

    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) const
    {
        std::ofstream out(file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file(name);
    }

    std::string path;
};

// Bytes that differ from their neighbours and from a shifted copy of
// themselves, so that misplaced data shows.
inline std::vector<unsigned char> pattern_bytes(std::size_t n, unsigned seed = 1)
{
    std::vector<unsigned char> bytes(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return bytes;
}
