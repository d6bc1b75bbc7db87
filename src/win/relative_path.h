#pragma once

#include <string>

// The path relative to the folder when it lies inside it: the part after the
// folder and the separator that follows it; the folder itself gives "". A path
// outside the folder, also one in a sibling folder whose name merely begins
// with the folder's name, comes back unchanged. Names compare exactly, as the
// file system compares them.
std::string relative_to_folder(const std::string& path, const std::string& folder);

// The current working folder, empty when it cannot be read.
std::string current_folder();

// The path made absolute against the current folder, with "." and ".."
// components and repeated separators removed (without looking at the disk).
std::string absolute_path(const std::string& path);
