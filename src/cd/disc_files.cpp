/*
 * Opens and finds disc files through the shared file system. An exact match on the search path
 * wins; only without one is the directory searched for a name that differs in case.
 */
#include "cd/disc_files.h"

#include "win/filesystem.h"

#include <cctype>
#include <memory>
#include <strings.h>

namespace {

filesystem* fs()
{
    return shared_filesystem ? shared_filesystem : create_filesystem();
}

std::size_t last_separator_end(const std::string& path)
{
    // The index just past the last separator, or 0 without one: "dir/game.bin" gives 4.
    std::size_t at = path.find_last_of("\\/:");
    return at == std::string::npos ? 0 : at + 1;
}

} // namespace

infile* cd_open_file(const std::string& path, std::uint32_t flags)
{
    filesystem* f = fs();
    return f ? open_on_search_path(f, path, flags) : nullptr;
}

bool cd_file_exists(const std::string& path)
{
    filesystem* f = fs();
    return f && exists_on_search_path(f, path);
}

std::string cd_find_file(const std::string& path)
{
    if (path.empty())
        return {};
    if (cd_file_exists(path))
        return path;
    filesystem* f = fs();
    if (!f)
        return {};
    // The search matches without regard to case; the name is compared again
    // so that wildcard characters in it match only themselves.
    std::string wanted = path.substr(last_separator_end(path));
    dir_entry entry;
    std::unique_ptr<dir_enumerator> search(f->find_first(path, &entry));
    if (!search)
        return {};
    // find_first has already filled in the first entry, so it is tested before next is called.
    do {
        std::string name = entry.path.substr(last_separator_end(entry.path));
        if (!entry.is_directory && strcasecmp(name.c_str(), wanted.c_str()) == 0)
            return entry.path;
    } while (search->next(&entry));
    return {};
}

std::string cd_extension(const std::string& path)
{
    std::size_t name = last_separator_end(path);
    std::size_t dot = path.rfind('.');
    // A dot in a directory's name is not an extension: in "disc.v1/game" the dot is at 4 and the
    // name starts at 8.
    if (dot == std::string::npos || dot < name)
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}
