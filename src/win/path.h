#pragma once

#include <string>

// Path helpers for deriving file names. '\', '/' and ':' all end a directory
// part, so names written for other systems split the same way.

// The path with the extension of its last component replaced by the given
// one (without its dot); a last component without a '.' gets the extension
// appended, so the result never names the input file.
std::string replace_extension(const std::string& path, const std::string& extension);

// The file name after the last separator, cut at its first '.'.
std::string base_name(const std::string& path);

// A path naming a directory (on the search path) with a '/' appended unless it
// ends in a separator; otherwise the path up to and including its last
// separator; "./" when it has none. Makes shared_filesystem when needed.
std::string path_directory(const std::string& path);
