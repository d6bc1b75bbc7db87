// CloneCD sets: the input is split into a control file, an img file and a
// sub file (the first two bytes give the split), which are opened as a disc
// and compressed into a CDZ file.
// links: kel_cd

#include "cd/cdz.h"
#include "cd/cuebin.h"
#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A directory of the process's own for the files, removed at exit.
struct scratch_dir {
    scratch_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kel_fuzz_ccd_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~scratch_dir() { std::filesystem::remove_all(path); }
    std::string path;
};

const std::string& work_dir()
{
    static scratch_dir dir;
    return dir.path;
}

void put(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}

} // namespace

KEL_FUZZ_TARGET(clonecd_set)
{
    if (size < 2)
        return;
    std::size_t ccd = std::min<std::size_t>(data[0], size - 2);
    std::size_t img = std::min<std::size_t>(std::size_t(data[1]) * 96, size - 2 - ccd);
    const std::uint8_t* p = data + 2;
    const std::string base = work_dir() + "/set";
    put(base + ".ccd", p, ccd);
    put(base + ".img", p + ccd, img);
    put(base + ".sub", p + ccd + img, size - 2 - ccd - img);
    std::remove((base + ".cdz").c_str());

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
