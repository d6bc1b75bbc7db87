#include "cd/ppf.h"

#include "cd/disc_files.h"
#include "win/stream.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A patch file is held in memory whole; anything beyond this is no patch of
// a CD or DVD image.
constexpr std::uint64_t max_file_size = 1ull << 30;

struct ppf_record {
    std::uint64_t offset;
    const std::uint8_t* data; // the data bytes, or the fill byte of a run
    std::uint32_t extent;     // bytes the record covers
    bool run;
};

std::uint64_t load_le(const std::uint8_t* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

int method(const ppf_patch* patch)
{
    return patch->header[5];
}

// Decodes the record at byte `at` of the records; false when it is cut off
// by the end of the file.
bool decode_record(const ppf_patch* patch, std::size_t at, ppf_record* r, std::size_t* size)
{
    const std::vector<std::uint8_t>& rec = patch->records;
    std::size_t head = method(patch) == 2 ? 9 : 5;
    if (at + head > rec.size())
        return false;
    const std::uint8_t* p = rec.data() + at;
    r->offset = load_le(p, int(head - 1));
    std::uint32_t n = p[head - 1];
    r->run = false;
    r->data = p + head;
    r->extent = n;
    std::size_t body = n;
    if (n == 0 && method(patch) == 0) {
        // Version 1 run: a fill byte and a count.
        body = 2;
        if (at + head + 2 > rec.size())
            return false;
        r->run = true;
        r->extent = p[head + 1];
    } else if (method(patch) == 2 && patch->has_undo) {
        body += n;
    }
    if (at + head + body > rec.size())
        return false;
    *size = head + body;
    return true;
}

} // namespace

ppf_patch* ppf_load(infile* file)
{
    std::uint64_t file_size = file->size();
    if (file_size > max_file_size)
        return nullptr;
    auto* patch = new ppf_patch;
    auto refuse = [&] {
        delete patch;
        return nullptr;
    };
    if (!file->read(patch->header, sizeof patch->header))
        return refuse();
    if (std::tolower(patch->header[0]) != 'p' || std::tolower(patch->header[1]) != 'p' ||
        std::tolower(patch->header[2]) != 'f')
        return refuse();
    switch (method(patch)) {
    case 0:
        break;
    case 1: {
        std::uint8_t image_size[4];
        if (!file->read(image_size, 4))
            return refuse();
        patch->has_block_check = 1;
        patch->block_check_offset = 37664;
        break;
    }
    case 2: {
        std::uint8_t fields[4];
        if (!file->read(fields, 4))
            return refuse();
        patch->image_type = fields[0];
        patch->has_block_check = fields[1];
        patch->has_undo = fields[2];
        patch->reserved = fields[3];
        patch->block_check_offset = patch->image_type != 0 ? 32928 : 37664;
        break;
    }
    default:
        // Records of an unknown layout cannot be walked.
        return refuse();
    }
    if (patch->has_block_check) {
        patch->block_check.resize(1024);
        if (!file->read(patch->block_check.data(), 1024))
            return refuse();
    }
    std::uint64_t at = file->tell();
    patch->records.resize(at < file_size ? std::size_t(file_size - at) : 0);
    if (!patch->records.empty() && !file->read(patch->records.data(), patch->records.size()))
        return refuse();

    // Each record's offset and end beside its place in the records.
    struct placed_record {
        std::uint64_t offset, end;
        std::uint32_t at;
    };
    std::vector<placed_record> placed;
    std::size_t pos = 0;
    while (pos < patch->records.size()) {
        ppf_record r{};
        std::size_t size;
        if (!decode_record(patch, pos, &r, &size)) {
            std::printf("Error: ppf file truncated\n");
            break;
        }
        // A record that covers no bytes changes nothing, nor does one that
        // would end beyond the largest offset.
        if (r.extent != 0)
            placed.push_back({r.offset, r.offset > UINT64_MAX - r.extent ? 0 : r.offset + r.extent, std::uint32_t(pos)});
        pos += size;
    }
    patch->record_count = std::uint32_t(placed.size());

    for (std::uint32_t i = 1; i < patch->record_count; ++i) {
        if (placed[i].offset < placed[i - 1].offset) {
            std::printf("Error: ppf patches not in order!\n");
            // Applying needs them in order: sort them, keeping the file's
            // order among records of equal offset.
            std::stable_sort(placed.begin(), placed.end(),
                             [](const placed_record& a, const placed_record& b) { return a.offset < b.offset; });
            break;
        }
    }
    patch->record_index.reserve(placed.size());
    patch->record_offset.reserve(placed.size());
    patch->record_reach.reserve(placed.size());
    std::uint64_t reach = 0;
    for (const placed_record& r : placed) {
        reach = std::max(reach, r.end);
        patch->record_index.push_back(r.at);
        patch->record_offset.push_back(r.offset);
        patch->record_reach.push_back(reach);
    }
    return patch;
}

void ppf_apply(const ppf_patch* patch, std::uint64_t offset, std::uint64_t length, std::uint8_t* buffer)
{
    if (!patch || patch->record_count == 0 || length == 0)
        return;
    auto record = [patch](std::uint32_t i) {
        ppf_record r{};
        std::size_t size;
        decode_record(patch, patch->record_index[i], &r, &size);
        return r;
    };
    // The first record that reaches past offset: none before it ends beyond
    // offset, as the furthest end so far only grows.
    const std::uint32_t first = std::uint32_t(
        std::upper_bound(patch->record_reach.begin(), patch->record_reach.end(), offset) - patch->record_reach.begin());

    std::uint64_t end = offset + length;
    for (std::uint32_t i = first; i < patch->record_count; ++i) {
        if (patch->record_offset[i] >= end)
            break;
        ppf_record r = record(i);
        if (r.offset > UINT64_MAX - r.extent)
            continue;
        std::uint64_t r_end = r.offset + r.extent;
        if (r_end <= offset)
            continue;
        std::uint64_t from = std::max(r.offset, offset);
        std::uint64_t to = std::min(r_end, end);
        if (r.run)
            std::memset(buffer + (from - offset), r.data[0], std::size_t(to - from));
        else
            std::memcpy(buffer + (from - offset), r.data + (from - r.offset), std::size_t(to - from));
    }
}

ppf_patch* ppf_open(const char* path)
{
    std::unique_ptr<infile> file(cd_open_file(path, 0));
    if (!file)
        return nullptr;
    return ppf_load(file.get());
}
