#include "ps1/card_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const card_layout card_layouts[4] = {
    {"raw", card_image_size, nullptr, 0, 0, true},
    {"DexDrive .gme", 134976, "123-456-STD\0", 12, 3904, true},
    {".mem/.vgs", 131136, "VgsM", 4, 64, true},
    {".vmp", 131200, "\0PMV", 4, 128, false},
};

namespace {

// The largest file that can be a card; bigger ones are refused unread.
constexpr std::uint64_t largest_card_file = 134976;

// The .gme header keeps byte 0 and byte 8 of each directory frame (0-15).
constexpr std::uint32_t gme_copy_0 = 0x15;
constexpr std::uint32_t gme_copy_8 = 0x25;
constexpr std::uint32_t gme_directory_frames = 16;

std::string errno_text(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const std::uint8_t* data, std::uint64_t size, off_t offset)
{
    while (size) {
        ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= std::uint64_t(n);
        offset += n;
    }
    return true;
}

bool read_all(int fd, std::uint8_t* data, std::uint64_t size)
{
    off_t offset = 0;
    while (size) {
        ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= std::uint64_t(n);
        offset += n;
    }
    return true;
}

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool card_parse(const std::uint8_t* data, std::uint64_t size, std::uint8_t* image, card_contents& out,
                std::string& error)
{
    out = {};
    for (const card_layout& layout : card_layouts) {
        if (size != layout.file_size)
            continue;
        if (layout.signature_size && std::memcmp(data, layout.signature, layout.signature_size) != 0)
            continue;
        out.layout = &layout;
        out.data_size = card_image_size;
        std::memcpy(image, data + layout.data_offset, card_image_size);
        return true;
    }
    if (size > 0 && size < card_image_size && size % card_block_size == 0) {
        out.layout = &card_layouts[card_raw];
        out.data_size = std::uint32_t(size);
        std::memcpy(image, data, size);
        std::memset(image + size, 0, card_image_size - size);
        return true;
    }
    char text[96];
    std::snprintf(text, sizeof text, "is not a memory card image (%llu bytes)", static_cast<unsigned long long>(size));
    error = text;
    return false;
}

bool card_write_file(const std::string& path, const std::uint8_t* data, std::uint64_t size, bool exclusive,
                     std::string& error)
{
    std::string pattern = folder_of(path) + "/.kel-card-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = errno_text("cannot create a file beside", path);
        return false;
    }
    std::string temp(name.data());
    bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, data, size, 0) && ::fsync(fd) == 0;
    int saved_errno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (ok) {
        if (exclusive) {
            // A hard link fails when the name exists: a card is never created
            // over a file that appeared meanwhile.
            ok = ::link(temp.c_str(), path.c_str()) == 0;
            saved_errno = errno;
            ::unlink(temp.c_str());
        } else {
            ok = ::rename(temp.c_str(), path.c_str()) == 0;
            saved_errno = errno;
        }
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved_errno;
        error = errno_text("cannot write", path);
        return false;
    }
    // The new name itself reaches the disk with its folder.
    int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

card_file::~card_file()
{
    if (fd >= 0) {
        if (unsynced)
            ::fdatasync(fd);
        ::close(fd);
    }
}

card_file* card_file::open(const std::string& path, std::uint8_t* image, std::string& error, bool& created)
{
    created = false;
    bool read_only = false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        read_only = fd >= 0;
    }
    if (fd < 0 && errno == ENOENT) {
        // A blank card: the BIOS and games offer to format it.
        std::vector<std::uint8_t> blank(card_image_size, 0);
        std::string reason;
        if (!card_write_file(path, blank.data(), blank.size(), true, reason)) {
            error = reason;
            return nullptr;
        }
        created = true;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) {
        error = errno_text("cannot open", path);
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + " is not a memory card image (not a file)";
        return nullptr;
    }
    if (std::uint64_t(st.st_size) > largest_card_file) {
        ::close(fd);
        error = path + " is not a memory card image (" + std::to_string(st.st_size) + " bytes)";
        return nullptr;
    }
    std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
    if (!read_all(fd, bytes.data(), bytes.size())) {
        error = errno_text("cannot read", path);
        ::close(fd);
        return nullptr;
    }
    card_contents contents;
    std::string reason;
    if (!card_parse(bytes.data(), bytes.size(), image, contents, reason)) {
        ::close(fd);
        error = path + " " + reason;
        return nullptr;
    }
    auto* file = new card_file();
    file->path = path;
    file->fd = fd;
    file->device = st.st_dev;
    file->inode = st.st_ino;
    file->contents = contents;
    file->read_only = read_only || !contents.layout->writable;
    return file;
}

bool card_file::write_frame(std::uint32_t frame, const std::uint8_t* image, std::string& error)
{
    if (frame >= card_frame_count)
        return false;
    // A short raw file is brought to the full size whole, never frame by frame.
    if (contents.data_size < card_image_size)
        return rewrite(image, error);
    const std::uint8_t* data = image + frame * card_frame_size;
    off_t at = off_t(contents.layout->data_offset + frame * card_frame_size);
    if (!write_all(fd, data, card_frame_size, at)) {
        error = errno_text("cannot write", path);
        return false;
    }
    if (contents.layout == &card_layouts[card_gme] && frame < gme_directory_frames) {
        if (!write_all(fd, &data[0], 1, off_t(gme_copy_0 + frame)) ||
            !write_all(fd, &data[8], 1, off_t(gme_copy_8 + frame))) {
            error = errno_text("cannot write", path);
            return false;
        }
    }
    unsynced = true;
    // Writes into a removed file reach no file anyone can open.
    if (gone()) {
        error = path + " was removed";
        return false;
    }
    return true;
}

bool card_file::gone() const
{
    struct stat st;
    return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

bool card_file::rewrite(const std::uint8_t* image, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    if (contents.layout == &card_layouts[card_raw]) {
        bytes.assign(image, image + card_image_size);
    } else {
        // Headered files keep their header as it was.
        bytes.resize(contents.layout->file_size);
        if (!read_all(fd, bytes.data(), bytes.size())) {
            error = errno_text("cannot read", path);
            return false;
        }
        std::memcpy(bytes.data() + contents.layout->data_offset, image, card_image_size);
    }
    // A removed file comes back, unless another file took its name meanwhile.
    if (!card_write_file(path, bytes.data(), bytes.size(), gone(), error))
        return false;
    int next = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (next < 0 || ::fstat(next, &st) != 0) {
        if (next >= 0)
            ::close(next);
        error = errno_text("cannot open", path);
        return false;
    }
    ::close(fd);
    fd = next;
    device = st.st_dev;
    inode = st.st_ino;
    contents.data_size = card_image_size;
    read_only = false;
    unsynced = false;
    return true;
}

bool card_file::make_writable(std::string& error)
{
    if (format_read_only())
        return false;
    int next = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (next < 0 || ::fstat(next, &st) != 0 || st.st_dev != device || st.st_ino != inode) {
        error = next < 0 ? errno_text("cannot open", path) : path + " was replaced by another file";
        if (next >= 0)
            ::close(next);
        return false;
    }
    ::close(fd);
    fd = next;
    read_only = false;
    return true;
}

bool card_file::flush(std::string& error)
{
    if (!unsynced)
        return true;
    if (::fdatasync(fd) != 0) {
        error = errno_text("cannot write", path);
        return false;
    }
    unsynced = false;
    return true;
}
