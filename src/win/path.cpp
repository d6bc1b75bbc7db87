/*
 * Splits paths as plain text around their last separator. Only path_directory looks further,
 * asking the search path whether the whole path names a directory.
 */
#include "win/path.h"

#include "win/filesystem.h"

namespace {

bool is_separator(char c)
{
    return c == '\\' || c == '/' || c == ':';
}

// Index just past the last separator (0 when there is none).
std::size_t last_component(const std::string& path)
{
    for (std::size_t i = path.size(); i > 0; i--)
        if (is_separator(path[i - 1]))
            return i;
    return 0;
}

} // namespace

std::string replace_extension(const std::string& path, const std::string& extension)
{
    std::size_t dot = path.rfind('.');
    // A dot before the last component belongs to a directory: "a.b/c" with "sav" gives
    // "a.b/c.sav".
    if (dot == std::string::npos || dot < last_component(path))
        return path + "." + extension;
    return path.substr(0, dot + 1) + extension;
}

std::string base_name(const std::string& path)
{
    std::string name = path.substr(last_component(path));
    return name.substr(0, name.find('.'));
}

std::string path_directory(const std::string& path)
{
    if (!shared_filesystem)
        create_filesystem();
    // A final ':' still gets its '/', so a directory "c:" comes back as "c:/".
    if (shared_filesystem && !path.empty() && is_dir_on_search_path(shared_filesystem, path))
        return is_separator(path.back()) && path.back() != ':' ? path : path + "/";
    std::size_t end = last_component(path);
    if (end == 0)
        return "./";
    return path.substr(0, end);
}
