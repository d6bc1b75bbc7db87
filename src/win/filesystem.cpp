/*
 * Implements file access, directory searches and search-path lookup on POSIX calls, keeping
 * Windows conventions for wildcards, separators and file times. win_filesystem opens descriptors,
 * registers them for delete-on-close and wraps them in streams. Searches pair find_first with
 * win_dir_enumerator, which filters readdir's entries by pattern. The search-path functions all go
 * through walk_search_path and differ only in what they attempt on each candidate, the first
 * success ending the walk.
 */
#include "win/filesystem.h"

#include "win/delete_on_close.h"
#include "win/win_file.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

filesystem* shared_filesystem = nullptr;

namespace {

// System file times count 100 ns units from 1601-01-01.
std::uint64_t file_time(const timespec& t)
{
    // Shifts the Unix epoch by the 11644473600 seconds between 1601 and 1970, then scales to 100
    // ns units: one second past the Unix epoch gives 116444736010000000. Nanoseconds below a full
    // unit are cut off.
    return (std::uint64_t(t.tv_sec) + 11644473600ull) * 10000000ull + std::uint64_t(t.tv_nsec) / 100;
}

// The wildcards of the system's searches: '*' any run of characters, '?' any
// one character, letters without regard to case.
bool wildcard_match(const char* pattern, const char* name)
{
    // Position of the latest '*' and the place in the name where its run currently ends. On a
    // mismatch the run grows by one character and matching resumes after the star: "a*bc" on
    // "abbc" first tries the star as empty, fails at the second b, then lets it take one b and
    // succeeds. Earlier stars never need another try.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' ||
                   (*pattern && std::tolower((unsigned char)*pattern) == std::tolower((unsigned char)*name))) {
            pattern++;
            name++;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Once the name is used up, remaining stars can stand for nothing; anything else left means no
    // match.
    while (*pattern == '*')
        pattern++;
    return *pattern == 0;
}

// Owns the DIR handed to it and closes it when deleted. directory keeps its trailing separator, so
// a path is formed by plain joining.
class win_dir_enumerator : public dir_enumerator {
public:
    win_dir_enumerator(DIR* dir, std::string directory, std::string pattern)
        : dir(dir), directory(std::move(directory)), pattern(std::move(pattern))
    {
    }
    ~win_dir_enumerator() override { closedir(dir); }

    bool next(dir_entry* entry) override
    {
        while (dirent* found = readdir(dir)) {
            if (!wildcard_match(pattern.c_str(), found->d_name))
                continue;
            entry->path = directory + found->d_name;
            struct stat st;
            // stat follows links, so a link is described by its target. For a dangling link lstat
            // describes the link itself, which keeps it in the listing.
            if (stat(entry->path.c_str(), &st) != 0 && lstat(entry->path.c_str(), &st) != 0)
                continue; // vanished meanwhile
            entry->is_directory = S_ISDIR(st.st_mode) ? 1 : 0;
            entry->size = std::uint64_t(st.st_size);
            entry->mtime = file_time(st.st_mtim);
            return true;
        }
        return false;
    }

private:
    DIR* dir;
    std::string directory;
    std::string pattern;
};

// The colon counts too, so a prefix such as "c:" gets no slash appended.
bool is_separator(char c)
{
    return c == '\\' || c == '/' || c == ':';
}

// Opens an existing regular file for reading (directories cannot be opened).
int open_existing(const std::string& name)
{
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Opening a directory read-only succeeds on POSIX systems, so the type has to be checked on
    // the descriptor.
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The prefixes of the search path: the bare name first, then each entry with
// a separator appended unless it ends in one. A prefix tried already is not
// tried again.
template <typename Try>
bool walk_search_path(const std::string& search_path, const std::string& name, Try attempt)
{
    if (attempt(name))
        return true;
    // The empty prefix stands for the bare name just tried, so empty entries of the search path
    // are skipped. With "roms;roms/;bios" and x.bin the candidates are x.bin, roms/x.bin and
    // bios/x.bin.
    std::vector<std::string> tried = {""};
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = search_path.find(';', begin);
        std::string prefix = search_path.substr(begin, end == std::string::npos ? end : end - begin);
        if (!prefix.empty() && !is_separator(prefix.back()))
            prefix += '/';
        if (std::find(tried.begin(), tried.end(), prefix) == tried.end()) {
            tried.push_back(prefix);
            if (attempt(prefix + name))
                return true;
        }
        if (end == std::string::npos)
            return false;
        begin = end + 1;
    }
}

} // namespace

dir_entry::dir_entry()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    mtime = file_time(now);
}

bool filesystem::get_mtime(const std::string& name, std::uint64_t* mtime)
{
    dir_entry entry;
    // The name goes in as a search pattern, so wildcards in it yield the time of the first match.
    // The search belongs to the caller and is deleted once the entry has been filled.
    dir_enumerator* search = find_first(name, &entry);
    if (!search)
        return false;
    *mtime = entry.mtime;
    delete search;
    return true;
}

infile* win_filesystem::open_read(const std::string& name, std::uint32_t flags)
{
    int fd = open_existing(name);
    if (fd < 0)
        return nullptr;
    note_file_opened(fd, name, flags & open_delete_on_close);
    return new win_infile(fd, flags & open_async);
}

bool win_filesystem::exists(const std::string& name)
{
    int fd = open_existing(name);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool win_filesystem::is_directory(const std::string& name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

outfile* win_filesystem::open_write(const std::string& name, bool truncate, std::uint32_t flags)
{
    // Without truncate, O_EXCL makes the call fail when the name already exists; with it an
    // existing file is emptied.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_EXCL), 0666);
    if (fd < 0)
        return nullptr;
    note_file_opened(fd, name, flags & open_delete_on_close);
    return new win_outfile(fd);
}

dir_enumerator* win_filesystem::find_first(const std::string& pattern, dir_entry* entry)
{
    std::size_t split = pattern.size();
    while (split > 0 && !is_separator(pattern[split - 1]))
        split--;
    std::string directory = pattern.substr(0, split);
    std::string names = pattern.substr(split);
    // By Windows convention "*.*" means every name, while wildcard_match would demand a dot.
    if (names == "*.*")
        names = "*";
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir)
        return nullptr;
    auto* search = new win_dir_enumerator(dir, directory, names);
    if (!search->next(entry)) {
        delete search;
        return nullptr;
    }
    return search;
}

bool win_filesystem::delete_file(const std::string& name)
{
    return unlink(name.c_str()) == 0;
}

bool win_filesystem::create_directory(const std::string& path)
{
    return mkdir(path.c_str(), 0777) == 0;
}

bool win_filesystem::remove_directory(const std::string& path)
{
    return rmdir(path.c_str()) == 0;
}

bool win_filesystem::touch(const std::string& name)
{
    // Limits touching to files that can be opened for reading, which leaves directories out. The
    // null times below set both access and modification time to now.
    if (!exists(name))
        return false;
    return utimensat(AT_FDCWD, name.c_str(), nullptr, 0) == 0;
}

filesystem* create_filesystem()
{
    // Made on first use and shared by later calls; an object already stored in shared_filesystem
    // is kept.
    if (!shared_filesystem)
        shared_filesystem = new win_filesystem;
    return shared_filesystem;
}

infile* open_on_search_path(filesystem* fs, const std::string& name, std::uint32_t flags)
{
    // Filled by the lambda, whose true answer stops the walk, so at most one stream is opened. It
    // stays null when every candidate fails.
    infile* opened = nullptr;
    walk_search_path(fs->search_path, name, [&](const std::string& path) {
        opened = fs->open_read(path, flags);
        return opened != nullptr;
    });
    return opened;
}

bool exists_on_search_path(filesystem* fs, const std::string& name)
{
    return walk_search_path(fs->search_path, name, [&](const std::string& path) { return fs->exists(path); });
}

std::string find_on_search_path(filesystem* fs, const std::string& name)
{
    // Receives the candidate that exists, prefix included, and stays empty when there is none.
    std::string found;
    walk_search_path(fs->search_path, name, [&](const std::string& path) {
        if (!fs->exists(path))
            return false;
        found = path;
        return true;
    });
    return found;
}

bool is_dir_on_search_path(filesystem* fs, const std::string& name)
{
    return walk_search_path(fs->search_path, name,
                            [&](const std::string& path) { return fs->is_directory(path); });
}

bool replace_file(const std::string& from, const std::string& to)
{
    // rename replaces an existing target in one step, but fails when the two paths lie on
    // different file systems.
    return ::rename(from.c_str(), to.c_str()) == 0;
}
