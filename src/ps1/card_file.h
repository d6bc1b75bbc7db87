#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// The card files people hold: a raw image of the card's 1024 frames of 128
// bytes, or the same image behind a header (DexDrive .gme, .mem/.vgs, .vmp).
// Files are told apart by size and signature; anything else is refused, so
// that no other file is ever taken for a card and written into.

inline constexpr std::uint32_t card_frame_size = 128;
inline constexpr std::uint32_t card_frame_count = 1024;
inline constexpr std::uint32_t card_image_size = card_frame_size * card_frame_count;
// A raw file may leave off its empty blocks: any multiple of this below the full size.
inline constexpr std::uint32_t card_block_size = 8192;

struct card_layout {
    const char* name;
    std::uint64_t file_size;
    const char* signature;
    std::uint32_t signature_size;
    std::uint32_t data_offset;
    // A header that carries a signature over the data cannot be kept up to
    // date: such a card takes writes in memory only.
    bool writable;
};

enum card_format : int { card_raw, card_gme, card_vgs, card_vmp };
extern const card_layout card_layouts[4];

// What a file's bytes are: its layout, and for a raw file how many of its
// bytes hold frames (less than the full image for a short one).
struct card_contents {
    const card_layout* layout = nullptr;
    std::uint32_t data_size = 0;
};

// Recognises a card file from its whole contents and copies its frames into
// image (card_image_size bytes; frames the file leaves off read as zero).
// False with the reason in error when the bytes are no card this reads.
bool card_parse(const std::uint8_t* data, std::uint64_t size, std::uint8_t* image, card_contents& out,
                std::string& error);

// An open card file. Frames are written in place, at the layout's offset,
// each with one write; the whole file is rewritten only through a temporary
// file renamed over it.
class card_file {
public:
    ~card_file();

    // Opens the file and reads its frames into image; a missing file becomes
    // a new blank raw card, created only when no file of that name exists.
    // Null with the reason in error when the file is refused or cannot be
    // read or created.
    static card_file* open(const std::string& path, std::uint8_t* image, std::string& error, bool& created);

    // Writes one frame of image into the file (with the .gme header's copies
    // of frames 0-15); false with the reason in error.
    bool write_frame(std::uint32_t frame, const std::uint8_t* image, std::string& error);
    // Writes the whole image through a temporary file; false with the reason.
    bool rewrite(const std::uint8_t* image, std::string& error);
    // Opens a file that opened for reading only for writing as well (its
    // permissions may have changed); false with the reason.
    bool make_writable(std::string& error);
    // The file was removed (or cannot be looked at) since it was opened.
    bool gone() const;
    // Puts what was written on the disk.
    bool flush(std::string& error);
    // The same file as another card's (by device and inode, not by name).
    bool same_file(const card_file& other) const { return device == other.device && inode == other.inode; }

    std::string path;
    card_contents contents;
    // The file opened for reading only, or its format takes no writes.
    bool read_only = false;
    bool format_read_only() const { return !contents.layout->writable; }

private:
    card_file() = default;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool unsynced = false;
};

// Writes bytes to a new temporary file beside path, puts it on the disk and
// renames it to path; with exclusive, an existing path is left alone and the
// call fails. False with the reason in error.
bool card_write_file(const std::string& path, const std::uint8_t* data, std::uint64_t size, bool exclusive,
                     std::string& error);
