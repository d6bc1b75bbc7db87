// CDZ files: opened as a disc and read, named and extracted, all in memory.
// links: kel_cd

#include "cd/cdz.h"
#include "cd/cuebin.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/memory_filesystem.h"
#include "win/mem_stream.h"
#include "win/zblock.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Appends one chunk to file: the tag in 4 bytes and the length in 8, both lowest byte first, then
// the payload as zblock_outfile wrote it. The length counts those written bytes, not
// payload.size(), so the payload goes through a memory file before the header can be made.
void chunk(std::vector<std::uint8_t>& file, std::uint32_t tag, const std::vector<std::uint8_t>& payload, bool index)
{
    mem_outfile out;
    {
        // The inner scope destroys z before written_end is read, so anything its destructor writes
        // is counted too.
        zblock_outfile z(&out, cdz_block_size, index);
        z.write(payload.data(), payload.size());
    }
    std::uint64_t length = std::uint64_t(out.written_end - out.start);
    for (int i = 0; i < 4; ++i)
        file.push_back(std::uint8_t(tag >> (8 * i)));
    for (int i = 0; i < 8; ++i)
        file.push_back(std::uint8_t(length >> (8 * i)));
    file.insert(file.end(), out.start, out.written_end);
}

} // namespace

KEL_FUZZ_TARGET(cdz_reader)
{
    memory_filesystem files;
    const std::string path = "in.cdz";
    files.files[path].assign(data, data + size);

    cd_media* m = open_cd_image(path.c_str());
    raw_sector s;
    if (m->get_error(nullptr, 0)) {
        // The first seed's image has three sectors, so 0 lies inside it and 5, 40 and 1000 lie
        // past its end.
        for (std::int32_t lba : {0, 5, 40, 1000})
            cd_media_read_raw(&s, m, lba, true);
        msf start;
        m->track_start(1, &start);
    }
    delete m;
    // These calls run whatever get_error answered, so an input refused as a disc still reaches
    // them.
    is_cdz_file(path.c_str());
    cdz_unpacked_name(path.c_str());
    cdz_extract("out", path.c_str(), nullptr, nullptr, nullptr, nullptr);
}

KEL_FUZZ_SEEDS(cdz_reader)
{
    std::string cue = "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\n";
    // Three sectors of 2048 bytes, as the cue text declares, and two of 2448: 2352 raw bytes plus
    // 96 of subchannel.
    std::vector<std::uint8_t> image(3 * 2048, 0x33), raw(2 * 2448, 0x44);
    std::vector<std::uint8_t> v1 = {'C', 'D', 'Z', 1};
    chunk(v1, cdz_tag_cue, std::vector<std::uint8_t>(cue.begin(), cue.end()), false);
    chunk(v1, cdz_tag_bin, image, true);
    std::vector<std::uint8_t> sub = {'C', 'D', 'Z', 1};
    chunk(sub, cdz_tag_ccd, {'[', 'C', ']'}, false);
    chunk(sub, cdz_tag_bin_sub, raw, true);
    return {v1, sub};
}
