/*
 * Keeps a process-wide table, keyed by device and inode, of the files that must vanish with their
 * last stream. Opening adds a count and closing takes one off; at zero the name is unlinked and
 * the entry dropped. files_lock guards the table in both directions.
 */
#include "win/delete_on_close.h"

#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

struct open_file {
    int streams = 0;
    bool delete_on_close = false;
    std::string name;
};

using file_id = std::pair<dev_t, ino_t>;

std::mutex files_lock;
std::map<file_id, open_file>& files()
{
    static std::map<file_id, open_file> open_files;
    return open_files;
}

bool identify(int fd, file_id* id)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

} // namespace

void note_file_opened(int fd, const std::string& name, bool delete_on_close)
{
    file_id id;
    if (!identify(fd, &id))
        return;
    std::lock_guard lock(files_lock);
    auto found = files().find(id);
    if (found == files().end()) {
        if (!delete_on_close)
            return; // only files that may have to vanish are counted
        found = files().emplace(id, open_file{}).first;
    }
    found->second.streams++;
    // The first marking supplies the name to unlink; later ones only add to the count.
    if (delete_on_close && !found->second.delete_on_close) {
        found->second.delete_on_close = true;
        found->second.name = name;
    }
}

void note_file_closing(int fd)
{
    file_id id;
    if (!identify(fd, &id))
        return;
    std::lock_guard lock(files_lock);
    auto found = files().find(id);
    // A file absent from the table was never marked while these streams were open, so nothing is
    // left to do.
    if (found == files().end() || --found->second.streams > 0)
        return;
    // Delete the name only while it still refers to this very file.
    struct stat st;
    if (stat(found->second.name.c_str(), &st) == 0 && st.st_dev == id.first && st.st_ino == id.second)
        unlink(found->second.name.c_str());
    files().erase(found);
}
