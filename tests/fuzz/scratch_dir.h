#pragma once

// The files a fuzz target hands to a reader that takes paths.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// A directory of the process's own for the files, removed at exit; the name
// is a mkdtemp pattern under the system's temporary folder.
struct scratch_dir {
    explicit scratch_dir(const char* pattern_name)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / pattern_name).string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~scratch_dir() { std::filesystem::remove_all(path); }
    std::string path;
};

// Writes the bytes as the whole file; aborts when it cannot be created.
inline void put_file(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}
