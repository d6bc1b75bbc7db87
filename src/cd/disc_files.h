#pragma once

#include <cstdint>
#include <string>

class infile;
class outfile;

// File access of the CD media through the shared file system (made on first
// use). Names are tried on the search path.
infile* cd_open_file(const std::string& path, std::uint32_t flags);
bool cd_file_exists(const std::string& path);

// The extension of the path's last component in lower case, without its
// dot; empty when it has none.
std::string cd_extension(const std::string& path);

// The name of an existing file that is `path`, or differs from it only in
// the case of its last component (a cue sheet written on a system that
// ignores case may name GAME.BIN for game.bin); empty when there is none.
std::string cd_find_file(const std::string& path);
