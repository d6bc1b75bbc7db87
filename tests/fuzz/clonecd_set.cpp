// CloneCD sets: the input is split into a control file, an img file and a
// sub file (the first two bytes give the split), which are opened as a disc
// and compressed into a CDZ file, all in memory.
// links: kel_cd

#include "cd/cdz.h"
#include "cd/cuebin.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/memory_filesystem.h"

#include <algorithm>
#include <string>

KEL_FUZZ_TARGET(clonecd_set)
{
    if (size < 2)
        return;
    std::size_t ccd = std::min<std::size_t>(data[0], size - 2);
    std::size_t img = std::min<std::size_t>(std::size_t(data[1]) * 96, size - 2 - ccd);
    const std::uint8_t* p = data + 2;
    memory_filesystem files;
    const std::string base = "set";
    files.files[base + ".ccd"].assign(p, p + ccd);
    files.files[base + ".img"].assign(p + ccd, p + ccd + img);
    files.files[base + ".sub"].assign(p + ccd + img, data + size);

    cd_media* m = open_cd_image((base + ".ccd").c_str());
    raw_sector s;
    if (m->get_error(nullptr, 0))
        for (std::int32_t lba : {0, 1, 31, 32})
            cd_media_read_raw(&s, m, lba, true);
    delete m;
    cdz_compress((base + ".ccd").c_str(), (base + ".cdz").c_str(), nullptr, nullptr, nullptr, nullptr);
}

KEL_FUZZ_SEEDS(clonecd_set)
{
    std::string ccd = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=4\r\n";
    std::vector<std::uint8_t> seed = {std::uint8_t(ccd.size()), 49};
    seed.insert(seed.end(), ccd.begin(), ccd.end());
    seed.insert(seed.end(), 2 * 2352, 0x5A);
    seed.insert(seed.end(), 2 * 96, 0x01);
    return {seed};
}
