/*
 * Answers the file system interface from one map of names to bytes, which a target fills directly
 * or through writers. Constructing the object redirects the shared file system to it and
 * destroying it puts the former one back, so nested instances must end in reverse order. A writer
 * keeps a reference to its file system and stores its bytes on destruction, so it has to be
 * destroyed first. Lookups compare names exactly; the pattern search ignores case.
 */
#pragma once

// A file system of files held in memory, for targets whose readers take
// paths: a file is a block of bytes, opened as a memory stream, and what a
// writer writes becomes the file when its stream closes. Installed as the
// shared file system for the length of one input.

#include "win/filesystem.h"
#include "win/mem_stream.h"

#include <fnmatch.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class memory_filesystem : public filesystem {
public:
    using bytes = std::vector<std::uint8_t>;

    memory_filesystem() : previous(shared_filesystem) { shared_filesystem = this; }
    ~memory_filesystem() override { shared_filesystem = previous; }
    memory_filesystem(const memory_filesystem&) = delete;
    memory_filesystem& operator=(const memory_filesystem&) = delete;

    infile* open_read(const std::string& name, std::uint32_t) override
    {
        auto it = files.find(name);
        return it == files.end() ? nullptr : new mem_infile(it->second.data(), it->second.size());
    }
    bool exists(const std::string& name) override { return files.count(name) != 0; }
    bool is_directory(const std::string&) override { return false; }
    outfile* open_write(const std::string& name, bool truncate, std::uint32_t) override
    {
        // Without truncate an existing file is refused, so such an open can only create.
        if (!truncate && files.count(name))
            return nullptr;
        // Makes a new name exist, empty, while its writer is still open; an existing file keeps
        // its old bytes until then.
        files[name];
        return new file_writer(*this, name);
    }
    dir_enumerator* find_first(const std::string& pattern, dir_entry* entry) override
    {
        auto* search = new matches;
        for (const auto& [name, contents] : files)
            if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
                search->found.push_back({name, contents.size()});
        // The first match is consumed here, so the caller's first next() gives the second.
        if (!search->next(entry)) {
            delete search;
            return nullptr;
        }
        return search;
    }
    bool delete_file(const std::string& name) override { return files.erase(name) != 0; }
    bool create_directory(const std::string&) override { return true; }
    bool remove_directory(const std::string&) override { return true; }
    bool touch(const std::string& name) override { return exists(name); }

    std::map<std::string, bytes> files;

private:
    class file_writer : public mem_outfile {
    public:
        file_writer(memory_filesystem& owner, std::string name) : owner(owner), name(std::move(name)) {}
        // Runs before the base destructor, while the buffer still exists; a file deleted meanwhile
        // comes back.
        ~file_writer() override { owner.files[name].assign(start, written_end); }

    private:
        memory_filesystem& owner;
        std::string name;
    };

    struct matches : dir_enumerator {
        bool next(dir_entry* entry) override
        {
            if (at == found.size())
                return false;
            entry->is_directory = 0;
            entry->path = found[at].first;
            entry->size = found[at].second;
            ++at;
            return true;
        }
        std::vector<std::pair<std::string, std::uint64_t>> found;
        std::size_t at = 0;
    };

    filesystem* previous;
};
