#include "cd/iso9660.h"

#include "cd/cd_media.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <strings.h>

namespace {

constexpr std::uint32_t user_data = 24;
constexpr std::uint32_t sector_bytes = 2048;
// The standard allows 8 levels of directories; extensions allow more, no
// disc needs this many. A crafted disc must not recurse without end.
constexpr int max_depth = 32;
// No real directory comes near this; a bad data length must not make the
// reader walk a whole disc.
constexpr std::uint32_t max_dir_bytes = 16u << 20;
constexpr std::uint32_t min_record = 34;

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

struct tree_walk {
    iso9660* reader;
    std::set<std::uint32_t> visited;
};

iso9660_node* read_dir(tree_walk& walk, std::uint32_t extent, std::uint32_t length, int depth)
{
    iso9660_node* head = nullptr;
    iso9660_node** tail = &head;
    if (length > max_dir_bytes)
        length = max_dir_bytes;
    std::uint32_t sectors = (length + sector_bytes - 1) / sector_bytes;
    raw_sector sector;
    for (std::uint32_t s = 0; s < sectors; ++s) {
        if (extent + s < extent || extent + s > INT32_MAX)
            break;
        if (!cd_media_read_raw(&sector, walk.reader->medium, std::int32_t(extent + s), true))
            break;
        const std::uint8_t* data = sector.bytes + user_data;
        std::uint32_t at = 0;
        bool any = false;
        while (at < 2016) {
            const std::uint8_t* r = data + at;
            std::uint32_t len = r[0];
            if (len == 0)
                break;
            // A record must hold its fixed part and its name inside the
            // sector; anything else is not a directory record.
            if (len < min_record || at + len > sector_bytes || 33u + r[32] > len)
                break;
            any = true;
            std::uint32_t name_length = r[32];
            bool dot = name_length == 1 && (r[33] == 0 || r[33] == 1);
            if (!dot) {
                auto* node = new iso9660_node;
                std::memcpy(node->record, r, 33);
                node->name.assign(reinterpret_cast<const char*>(r + 33), name_length);
                *tail = node;
                tail = &node->next;
                if (node->is_directory()) {
                    // A directory seen before (a loop) or too deep is listed
                    // without its entries.
                    if (depth + 1 < max_depth && walk.visited.insert(node->extent()).second)
                        node->children = read_dir(walk, node->extent(), node->data_length(), depth + 1);
                }
            }
            at += len;
        }
        // A sector that does not begin with a record lies outside the
        // directory (a bad extent or length).
        if (!any)
            break;
    }
    return head;
}

} // namespace

std::uint32_t iso9660_node::extent() const
{
    return le32(record + 2);
}

std::uint32_t iso9660_node::data_length() const
{
    return le32(record + 10);
}

iso9660* iso9660_open(cd_media* medium, iso9660* reader)
{
    reader->ok = false;
    reader->descriptor = nullptr;
    reader->root = nullptr;
    reader->medium = medium;
    raw_sector sector;
    if (!cd_media_read_raw(&sector, medium, 16, true)) {
        std::printf("iso9660: failed to read volume descriptor\n");
        return reader;
    }
    reader->descriptor = new std::uint8_t[881];
    std::memcpy(reader->descriptor, sector.bytes + user_data, 881);
    static const std::uint8_t id[8] = {1, 'C', 'D', '0', '0', '1', 1, 0};
    if (std::memcmp(reader->descriptor, id, 8) != 0) {
        std::printf("iso9660: incorrect header\n");
        return reader;
    }
    reader->root = iso9660_read_dir(reader, le32(reader->descriptor + 158), le32(reader->descriptor + 166));
    reader->ok = true;
    return reader;
}

void iso9660_close(iso9660* reader)
{
    delete[] reader->descriptor;
    reader->descriptor = nullptr;
    iso9660_free_tree(reader->root);
    reader->root = nullptr;
    reader->ok = false;
}

iso9660_node* iso9660_read_dir(iso9660* reader, std::uint32_t extent, std::uint32_t data_length)
{
    tree_walk walk{reader, {}};
    walk.visited.insert(extent);
    return read_dir(walk, extent, data_length, 0);
}

void iso9660_free_tree(iso9660_node* list)
{
    while (list) {
        iso9660_node* next = list->next;
        iso9660_free_tree(list->children);
        delete list;
        list = next;
    }
}

iso9660_node* iso9660_lookup(const char* path, iso9660_node* list)
{
    for (;;) {
        const char* end = std::strchr(path, '\\');
        std::size_t n = end ? std::size_t(end - path) : std::strlen(path);
        iso9660_node* found = nullptr;
        for (iso9660_node* node = list; node; node = node->next) {
            if (node->name.size() >= n && strncasecmp(node->name.c_str(), path, n) == 0) {
                found = node;
                break;
            }
        }
        if (!found || !end)
            return found;
        list = found->children;
        path = end + 1;
    }
}

std::uint8_t* iso9660_read_file(const char* path, iso9660* reader, std::uint32_t* size)
{
    iso9660_node* node = iso9660_lookup(path, reader->root);
    if (!node)
        return nullptr;
    std::uint32_t length = node->data_length();
    std::uint32_t extent = node->extent();
    // A file must lie inside the volume the descriptor gives: a damaged
    // directory claiming gigabytes would otherwise be allocated and read
    // sector by sector.
    std::uint64_t end = std::uint64_t(extent) + (std::uint64_t(length) + sector_bytes - 1) / sector_bytes;
    if (end > le32(reader->descriptor + 80) || end > INT32_MAX)
        return nullptr;
    // And on the disc itself, when the medium knows its tracks (a drive
    // whose table of contents is unread does not): the descriptor's volume
    // size may be as damaged as the record, and sectors past the medium's
    // end read as FF, so a claimed gigabyte would still be read to the end.
    if (end > extent && cd_media_on_track(reader->medium, 16) && !cd_media_on_track(reader->medium, std::uint32_t(end - 1)))
        return nullptr;
    auto* buffer = new (std::nothrow) std::uint8_t[length ? length : 1]();
    if (!buffer)
        return nullptr;
    raw_sector sector;
    for (std::uint32_t done = 0, s = extent; done < length; ++s) {
        if (!cd_media_read_raw(&sector, reader->medium, std::int32_t(s), true)) {
            delete[] buffer;
            return nullptr;
        }
        std::uint32_t n = length - done < sector_bytes ? length - done : sector_bytes;
        std::memcpy(buffer + done, sector.bytes + user_data, n);
        done += n;
    }
    *size = length;
    return buffer;
}
