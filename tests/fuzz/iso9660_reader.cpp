// ISO 9660 file systems: the input is a disc of 2048-byte sectors, read
// through the ring; the whole tree is read, then files are looked up and
// read.
// links: kel_cd

#include "cd/cd_media.h"
#include "cd/iso9660.h"
#include "fuzz/fuzz_target.h"

#include <cstring>
#include <string>

namespace {

// A disc held in memory; sectors past its end read as FF.
class memory_disc : public cd_media {
public:
    memory_disc(const std::uint8_t* data, std::size_t size) : data(data), size(size) { data_size = 2048; }
    ~memory_disc() override { drop_request(); }
    async_request* read_sectors(std::int32_t lba, std::int32_t count, void* destination) override
    {
        auto* dst = static_cast<std::uint8_t*>(destination);
        std::memset(dst, 0xFF, std::size_t(count) * 2048);
        for (std::int32_t i = 0; i < count; ++i) {
            // The ring asks for whole blocks, so a block that begins near
            // the top of the sector range runs past it.
            const std::int64_t sector = std::int64_t(lba) + i;
            const std::uint64_t at = std::uint64_t(sector) * 2048;
            if (sector >= 0 && at < size)
                std::memcpy(dst + std::size_t(i) * 2048, data + at, std::min<std::uint64_t>(2048, size - at));
        }
        return nullptr;
    }
    bool get_error(char*, std::int32_t) override { return true; }
    bool read_toc() override { return true; }
    std::int32_t first_track() override { return 1; }
    std::int32_t track_count() override { return 1; }
    bool track_start(std::int32_t, msf* out) override
    {
        *out = msf{0, 2, 0};
        return true;
    }
    std::int32_t track_type(std::int32_t) override { return 1; }
    // One track over the image's sectors, as a disc image answers.
    std::int32_t track_range(std::uint32_t lba, std::uint32_t* first, std::uint32_t* last) override
    {
        const std::uint64_t sectors = (size + 2047) / 2048;
        if (lba < sectors) {
            if (first)
                *first = 0;
            if (last)
                *last = std::uint32_t(sectors - 1);
        }
        return -1;
    }

    const std::uint8_t* data;
    std::size_t size;
};

void put_record(std::vector<std::uint8_t>& disc, std::size_t at, std::uint32_t extent, std::uint32_t length,
                bool directory, const std::string& name)
{
    std::uint8_t* r = disc.data() + at;
    r[0] = std::uint8_t(33 + name.size() + ((33 + name.size()) & 1));
    for (int i = 0; i < 4; ++i) {
        r[2 + i] = std::uint8_t(extent >> (8 * i));
        r[9 - i] = std::uint8_t(extent >> (8 * i));
        r[10 + i] = std::uint8_t(length >> (8 * i));
        r[17 - i] = std::uint8_t(length >> (8 * i));
    }
    r[25] = directory ? 2 : 0;
    r[28] = 1;
    r[32] = std::uint8_t(name.size());
    std::memcpy(r + 33, name.data(), name.size());
}

} // namespace

KEL_FUZZ_TARGET(iso9660_reader)
{
    memory_disc disc(data, size);
    iso9660 reader;
    iso9660_open(&disc, &reader);
    for (const char* path : {"SYSTEM.CNF;1", "DATA\\MOVIE.STR;1", "A\\B\\C", "", "\\"}) {
        iso9660_lookup(path, reader.root);
        std::uint32_t length;
        std::uint8_t* file = iso9660_read_file(path, &reader, &length);
        delete[] file;
    }
    iso9660_close(&reader);
}

KEL_FUZZ_SEEDS(iso9660_reader)
{
    // Sector 16 the volume descriptor, 18 the root, 19 DATA, 20 the files.
    std::vector<std::uint8_t> disc(21 * 2048);
    std::uint8_t* pvd = disc.data() + 16 * 2048;
    const std::uint8_t id[8] = {1, 'C', 'D', '0', '0', '1', 1, 0};
    std::memcpy(pvd, id, 8);
    pvd[80] = 21; // the volume's size in sectors
    put_record(disc, 16 * 2048 + 156, 18, 2048, true, std::string(1, '\0'));
    put_record(disc, 18 * 2048, 18, 2048, true, std::string(1, '\0'));
    put_record(disc, 18 * 2048 + 34, 18, 2048, true, std::string(1, '\1'));
    put_record(disc, 18 * 2048 + 68, 19, 2048, true, "DATA");
    put_record(disc, 18 * 2048 + 106, 20, 20, false, "SYSTEM.CNF;1");
    put_record(disc, 19 * 2048, 19, 2048, true, std::string(1, '\0'));
    put_record(disc, 19 * 2048 + 34, 20, 2049, false, "MOVIE.STR;1");
    std::memcpy(disc.data() + 20 * 2048, "BOOT = cdrom:\\A;1\r\n", 19);
    std::vector<std::uint8_t> loop = disc;
    put_record(loop, 19 * 2048 + 34, 18, 2048, true, "MOVIE.STR;1");
    return {disc, loop};
}
