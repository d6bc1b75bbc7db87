#pragma once

#include <cstdint>
#include <string>

class cd_media;

// One directory entry of an ISO 9660 file system.
struct iso9660_node {
    // The first 33 bytes of the directory record: length, extended attribute
    // length, extent (LE u32 at 2), data length (LE u32 at 10), date and time
    // (18), flags (25; bit 1 directory), unit size, gap size, volume sequence
    // number, name length (32).
    std::uint8_t record[33];
    // The name as stored; files carry their version (";1").
    std::string name;
    iso9660_node* children = nullptr;
    iso9660_node* next = nullptr;

    std::uint32_t extent() const;
    std::uint32_t data_length() const;
    bool is_directory() const { return record[25] & 2; }
};

// Reader of the file system on a medium; the tree is read whole at opening.
struct iso9660 {
    bool ok = false;
    // The first 881 bytes of the primary volume descriptor (sector 16).
    std::uint8_t* descriptor = nullptr;
    iso9660_node* root = nullptr;
    cd_media* medium = nullptr;
};

iso9660* iso9660_open(cd_media* medium, iso9660* reader);
void iso9660_close(iso9660* reader);
// Finds a path of '\'-separated components; each component matches the first
// entry whose name begins with it, without regard to case.
iso9660_node* iso9660_lookup(const char* path, iso9660_node* list);
// A new buffer (delete[]) with the whole file and its size, or none when the
// file is not found, does not lie inside the volume (the descriptor's volume
// space size), or a sector of it cannot be read.
std::uint8_t* iso9660_read_file(const char* path, iso9660* reader, std::uint32_t* size);
// The entries of one directory extent, subdirectories read below them.
iso9660_node* iso9660_read_dir(iso9660* reader, std::uint32_t extent, std::uint32_t data_length);
void iso9660_free_tree(iso9660_node* list);
