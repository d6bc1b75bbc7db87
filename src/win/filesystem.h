#pragma once

#include "win/stream.h"

#include <cstdint>
#include <string>

// Open flags.
constexpr std::uint32_t open_async = 1;           // open_read: reads through an I/O thread
constexpr std::uint32_t open_delete_on_close = 2; // the file goes when its last stream closes

// One directory entry found by a search.
struct dir_entry {
    dir_entry(); // mtime starts as the current time

    std::uint32_t is_directory = 0;
    // The directory part of the search pattern followed by the entry's name.
    std::string path;
    std::uint64_t size = 0;
    // Last-write time as a system file time: 100 ns units since 1601-01-01.
    std::uint64_t mtime;
};

// Made by find_first; deleting it ends the search.
class dir_enumerator {
public:
    virtual ~dir_enumerator() = default;
    // Fills the next match; false when there are no more.
    virtual bool next(dir_entry* entry) = 0;
};

// The file-system object that hands out streams over the host's files.
class filesystem {
public:
    virtual infile* open_read(const std::string& name, std::uint32_t flags) = 0;
    // The name can be opened as an existing file for reading (a directory
    // cannot).
    virtual bool exists(const std::string& name) = 0;
    virtual bool is_directory(const std::string& name) = 0;
    virtual ~filesystem() = default;
    // With truncate an existing file is replaced; without it the open fails
    // when the file exists.
    virtual outfile* open_write(const std::string& name, bool truncate, std::uint32_t flags) = 0;
    // Searches with the wildcards '*' and '?', matched without regard to case
    // ("*.*" matches every name). The directory part of the pattern is
    // everything up to its last '\', '/' or ':'. None when nothing matches.
    virtual dir_enumerator* find_first(const std::string& pattern, dir_entry* entry) = 0;
    virtual bool delete_file(const std::string& name) = 0;
    virtual bool create_directory(const std::string& path) = 0;
    virtual bool remove_directory(const std::string& path) = 0;
    // Sets the file's last-write time to now; true when the file exists.
    virtual bool touch(const std::string& name) = 0;
    // The entry's mtime as find_first reports it for the name.
    virtual bool get_mtime(const std::string& name, std::uint64_t* mtime);

    // Entries separated by ';', walked by the search path functions.
    std::string search_path = ";";
};

// The file system over POSIX files.
class win_filesystem : public filesystem {
public:
    infile* open_read(const std::string& name, std::uint32_t flags) override;
    bool exists(const std::string& name) override;
    bool is_directory(const std::string& name) override;
    outfile* open_write(const std::string& name, bool truncate, std::uint32_t flags) override;
    dir_enumerator* find_first(const std::string& pattern, dir_entry* entry) override;
    bool delete_file(const std::string& name) override;
    bool create_directory(const std::string& path) override;
    bool remove_directory(const std::string& path) override;
    bool touch(const std::string& name) override;

    // Every system kEL runs on reads overlapped.
    bool is_nt = true;
};

// The process-wide file system; whoever needs it first makes it with
// create_filesystem.
extern filesystem* shared_filesystem;

// Makes the win_filesystem with the search path ";" and stores it in
// shared_filesystem; when that already holds one, answers it instead.
filesystem* create_filesystem();

// Puts the file `from` in the place of `to` in one step, replacing what was
// there; false, with both left as they were, when it cannot.
bool replace_file(const std::string& from, const std::string& to);

// Try the name behind each prefix of the search path; the first success wins.
infile* open_on_search_path(filesystem* fs, const std::string& name, std::uint32_t flags);
bool exists_on_search_path(filesystem* fs, const std::string& name);
// The path under which open_on_search_path finds an existing file of that
// name; empty when there is none.
std::string find_on_search_path(filesystem* fs, const std::string& name);
bool is_dir_on_search_path(filesystem* fs, const std::string& name);
