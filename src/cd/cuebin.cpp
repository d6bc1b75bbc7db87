/*
 * Presents a CDZ file or a plain image with its cue sheet as a disc with tracks and readable
 * sectors. Opening tries the file as CDZ first and falls back to the plain formats; either way
 * leaves a stream in image and a track table, from which the sector stride and count are worked
 * out. Reads then turn a sector number into a byte offset with that stride, while the track
 * queries answer from the table alone or with the sector count. A null image means that nothing is
 * open, and the error text then tells why.
 */
#include "cd/cuebin.h"

#include "cd/cdz_format.h"
#include "cd/disc_files.h"
#include "win/filesystem.h"
#include "win/path.h"
#include "win/stream.h"
#include "win/zblock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A read that failed at once: a stream without asynchronous reads whose
// synchronous read failed. Only its issuer holds it.
class failed_read final : public async_request {
public:
    void cancel() override {}
    // Deletes the object itself, so it must come from new and may not be used after this call.
    void release() override { delete this; }
    bool poll() override { return false; }
    bool wait() override { return false; }
    std::uint64_t transferred() override { return 0; }
};

// The companion of the path with another extension: the existing file in
// any case of its name, else the name as derived.
std::string companion(const std::string& path, const char* extension)
{
    std::string name = replace_extension(path, extension);
    std::string found = cd_find_file(name);
    return found.empty() ? name : found;
}

// One track of the image's stored sectors, as far as the stream's size
// tells the sector size; used for a CDZ file that carries no cue sheet.
bool guess_stored_format(std::uint64_t size, std::int32_t subchannel, cue_track* tracks, std::int32_t* count)
{
    // Tried from the largest sector down, as in guess_bin_format. With 96 bytes of subchannel data
    // the divisors become 2448, 2432 and 2144.
    static const std::int32_t types[3] = {1, 2, 0};
    for (std::int32_t type : types) {
        if (size % std::uint64_t(cue_sector_size(type) + subchannel) == 0) {
            tracks[0] = cue_track{type, msf{0, 0, 0}};
            *count = 1;
            return true;
        }
    }
    return false;
}

} // namespace

cuebin::cuebin()
{
    cue_reset(cue_tracks, &cue_track_count);
}

cuebin::~cuebin()
{
    drop_request();
    close_image();
}

void cuebin::close_image()
{
    // The image goes before the container, because a CDZ image stream reads from that file. For a
    // plain image container is null and image is the file itself.
    delete image;
    image = nullptr;
    delete container;
    container = nullptr;
}

// The compressed image stream at the CDZ file's position becomes the image,
// when it opens.
bool cuebin::open_cdz_image(infile* file)
{
    auto* stream = new zblock_infile(file, cdz_block_size, true);
    // On failure the file stays with the caller, who deletes it; on success container owns it.
    if (!stream->is_open()) {
        delete stream;
        return false;
    }
    image = stream;
    container = file;
    return true;
}

bool cuebin::open_cdz(infile* file)
{
    std::uint32_t magic;
    if (!file->read32(&magic))
        return false;
    if (magic == cdz_magic_v0) {
        {
            // The scope ends the cue reader before the image reader takes over the same file.
            zblock_infile cue(file, cdz_block_size, false);
            cue_parse(&cue, cue_tracks, &cue_track_count);
        }
        return open_cdz_image(file);
    }
    if (magic != cdz_magic_v1)
        return false;
    for (;;) {
        std::uint8_t header[cdz_chunk_header];
        if (!file->read(header, sizeof header))
            return false;
        std::uint32_t tag = std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8 |
                            std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24;
        std::uint64_t length = 0;
        // The length is little-endian, so the loop starts at the highest byte: 10 01 followed by
        // six zero bytes gives 0x0110, or 272.
        for (int i = 7; i >= 0; --i)
            length = length << 8 | header[4 + i];
        std::uint64_t payload = file->tell();
        if (tag == cdz_tag_cue) {
            zblock_infile cue(file, cdz_block_size, false);
            cue_parse(&cue, cue_tracks, &cue_track_count);
        } else if (tag == cdz_tag_bin || tag == cdz_tag_bin_sub) {
            subchannel_size = tag == cdz_tag_bin_sub ? 96 : 0;
            if (!open_cdz_image(file))
                return false;
            if (cue_track_count == 0)
                guess_stored_format(image->size(), subchannel_size, cue_tracks, &cue_track_count);
            return true;
        }
        // Seeking from the payload's start makes the next header independent of how far the cue
        // reader got. The first test stops the sum from wrapping around, which also rejects a
        // skipped chunk whose length is still cdz_open_length.
        if (length > ~std::uint64_t(0) - payload || !file->seek_begin(payload + length))
            return false;
    }
}

void cuebin::open_plain(const std::string& path)
{
    std::string ext = cd_extension(path);
    std::string image_name = path;
    std::string cue_name;
    if (ext == "cue") {
        image_name = cd_find_file(replace_extension(path, "img"));
        if (image_name.empty())
            image_name = companion(path, "bin");
        cue_name = path;
    } else if (ext == "bin" || ext == "iso" || ext == "img") {
        cue_name = cd_find_file(replace_extension(path, "cue"));
    } else if (ext == "sub" || ext == "ccd") {
        image_name = companion(path, "img");
        cue_name = cd_find_file(replace_extension(path, "cue"));
    }

    // A failed CDZ attempt may already have filled in tracks or a subchannel size.
    cue_reset(cue_tracks, &cue_track_count);
    subchannel_size = 0;
    image = cd_open_file(image_name, open_async);
    if (!image) {
        error_text = "Failed to open file";
        return;
    }
    bool have_tracks = !cue_name.empty() && cue_parse_file(cue_name.c_str(), cue_tracks, &cue_track_count);
    if (!have_tracks && !cuebin_guess_format(image, cue_tracks, &cue_track_count)) {
        error_text = "Failed to read .cue file";
        close_image();
    }
}

void cuebin::open(const std::string& path)
{
    error_text = nullptr;
    close_image();
    cue_reset(cue_tracks, &cue_track_count);
    subchannel_size = 0;

    // The content decides, not the extension: any file that opens is tried as CDZ.
    if (infile* file = cd_open_file(path, open_async)) {
        if (!open_cdz(file)) {
            delete image;
            image = nullptr;
            delete file;
        }
    }
    if (!image)
        open_plain(path);
    if (!image)
        return;
    // Track 1 sets the sector size for the whole image. With type 1 and subchannel data the stride
    // is 2352 + 96 = 2448, so 244800 bytes make 100 sectors; a partial sector at the end is not
    // counted.
    data_size = cue_sector_size(cue_tracks[0].type);
    sector_stride = data_size + subchannel_size;
    std::uint64_t sectors = image->size() / std::uint64_t(sector_stride);
    sector_count = std::int32_t(std::min<std::uint64_t>(sectors, INT32_MAX));
}

async_request* cuebin::read_sectors(std::int32_t lba, std::int32_t count, void* destination)
{
    auto* dst = static_cast<std::uint8_t*>(destination);
    std::uint64_t stride = std::uint64_t(sector_stride);
    // Null as a result means that the destination is already filled; a failure therefore has to
    // come back as a request object.
    if (!image || lba < 0 || lba >= sector_count) {
        if (image)
            std::printf("cuebin: read sector out of range (%d, max=%d)\n", lba, sector_count);
        std::memset(dst, 0xFF, std::size_t(count) * stride);
        return nullptr;
    }
    // Sectors past the end of the image read as FF, also at the end of a
    // block that begins inside it.
    std::int32_t inside = std::min(count, sector_count - lba);
    // With 1000 sectors, reading 16 from 990 leaves 10 inside, and the last 6 are filled with FF
    // here.
    if (inside < count)
        std::memset(dst + std::size_t(inside) * stride, 0xFF, std::size_t(count - inside) * stride);
    std::uint64_t bytes = std::uint64_t(inside) * stride;
    if (!image->seek_begin(std::uint64_t(lba) * stride))
        return new failed_read;
    // Without an asynchronous request the read is done on the spot.
    if (async_request* request = image->read_async(dst, bytes))
        return request;
    if (!image->read(dst, bytes))
        return new failed_read;
    return nullptr;
}

bool cuebin::get_error(char* text, std::int32_t length)
{
    if (image)
        return true;
    if (text && length > 0) {
        const char* reason = error_text ? error_text : "";
        // A long text is cut to leave room for the terminating zero.
        std::size_t n = std::min(std::strlen(reason), std::size_t(length - 1));
        std::memcpy(text, reason, n);
        text[n] = 0;
    }
    return false;
}

bool cuebin::read_toc()
{
    return image != nullptr;
}

std::int32_t cuebin::first_track()
{
    return 1;
}

std::int32_t cuebin::track_count()
{
    return cue_track_count;
}

bool cuebin::track_start(std::int32_t track, msf* out)
{
    if (track < 1 || track > cue_track_count) {
        *out = msf{0, 0, 0};
        return false;
    }
    // The cue sheet gives the position in the image file; the disc's time
    // runs two seconds ahead of it, as the sector headers show.
    std::int32_t lba = cue_file_lba(cue_tracks[track - 1]);
    *out = lba < 0 ? cue_tracks[track - 1].start : lba_to_msf(lba);
    return true;
}

std::int32_t cuebin::track_type(std::int32_t track)
{
    if (track < 1 || track > cue_track_count)
        return 0;
    switch (cue_tracks[track - 1].type) {
    case 0:
        return 1;
    case 1:
    case 2:
        return 2;
    case 3:
        return 3;
    default:
        return 0;
    }
}

std::int32_t cuebin::track_range(std::uint32_t lba, std::uint32_t* first, std::uint32_t* last)
{
    if (cue_track_count == 0)
        return -1;
    std::int64_t start = std::max(cue_file_lba(cue_tracks[0]), 0);
    for (std::int32_t i = 1; i <= cue_track_count; ++i) {
        // A track ends where the next one starts, the last one at the image's end. With starts at
        // 0 and 1000, sector 500 lies in the range 0 to 999, both ends included.
        std::int64_t end = i < cue_track_count ? cue_file_lba(cue_tracks[i]) : sector_count;
        if (end < 0)
            end = sector_count;
        if (start <= std::int64_t(lba) && std::int64_t(lba) < end) {
            if (first)
                *first = std::uint32_t(start);
            if (last)
                *last = std::uint32_t(end - 1);
        }
        start = end;
    }
    return -1;
}

std::int32_t cuebin::is_dvd()
{
    // Counts 2352 bytes a sector whatever the stored size, in 64 bits to avoid overflow; the
    // answer turns to 1 at 456523 sectors.
    return std::uint64_t(std::uint32_t(sector_count)) * 2352 > (1ull << 30) ? 1 : 0;
}

cd_media* open_cd_image(const char* path)
{
    auto* medium = new cuebin;
    // The object is returned even when opening fails, so the caller learns of it through get_error
    // or read_toc.
    medium->open(path);
    return medium;
}
