// PPF patches: loading, then applying the patch to the raw view of the first
// sectors and to sectors around its records.
// links: kel_cd

#include "cd/ppf.h"
#include "fuzz/fuzz_target.h"
#include "win/mem_stream.h"

#include <string>

// Parses the input as a PPF patch and, if that succeeds, applies it to one reused sector buffer at
// several offsets; the seeds supply one patch per version.
KEL_FUZZ_TARGET(ppf_patch)
{
    mem_infile in(data, size);
    ppf_patch* patch = ppf_load(&in);
    if (!patch)
        return;
    std::vector<std::uint8_t> sector(2352);
    for (std::uint64_t lba = 0; lba < 20; ++lba)
        ppf_apply(patch, lba * 2352, 2352, sector.data());
    // The range starts at 2^64 - 2352, so its offset plus length wraps to exactly 0.
    ppf_apply(patch, ~std::uint64_t(0) - 2351, 2352, sector.data());
    // 37632 is 16 * 2352, where the first seed's four-byte record starts, so this range holds only
    // part of it.
    ppf_apply(patch, 37632, 1, sector.data());
    delete patch;
}

KEL_FUZZ_SEEDS(ppf_patch)
{
    auto header = [](int version) {
        std::string h = "PPF" + std::to_string(version) + "0";
        h.push_back(char(version - 1));
        h.resize(56, ' ');
        return std::vector<std::uint8_t>(h.begin(), h.end());
    };
    std::vector<std::uint8_t> v1 = header(1);
    for (std::uint8_t b : {0x00, 0x93, 0, 0, 4, 1, 2, 3, 4, 0x10, 0, 0, 0, 0, 0xAA, 16})
        v1.push_back(b);
    std::vector<std::uint8_t> v2 = header(2);
    v2.insert(v2.end(), 4 + 1024, 0x20);
    // Offset 0x092E is 2350, so three bytes run from sector 0 into the first byte of sector 1.
    for (std::uint8_t b : {0x2E, 0x09, 0, 0, 3, 9, 8, 7, 0, 0, 0, 0, 0})
        v2.push_back(b);
    std::vector<std::uint8_t> v3 = header(3);
    for (std::uint8_t b : {0, 0, 1, 0, 0x2E, 0x09, 0, 0, 0, 0, 0, 0, 2, 5, 6, 0xEE, 0xEE})
        v3.push_back(b);
    return {v1, v2, v3};
}
