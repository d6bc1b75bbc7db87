// Sequential raw-sector reads through the read-ahead ring, from a plain
// image and from the same image compressed as CDZ. The console reads 150
// sectors per second at double speed.
#include "cd/cd_media.h"
#include "cd/cdz.h"
#include "cd/cuebin.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t image_sectors = 20000; // about 45 MB

// A temporary image of raw sectors, and its CDZ file: each sector half noise
// and half repeated text, so that it compresses about as well as game data.
struct bench_images {
    bench_images()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kel_bench_cd_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        dir = pattern;
        plain = dir + "/disc.bin";
        packed = dir + "/disc.cdz";
        std::vector<char> sector(2352);
        std::uint32_t x = 12345;
        std::ofstream out(plain, std::ios::binary);
        for (std::int32_t s = 0; s < image_sectors; ++s) {
            for (std::size_t i = 0; i < sector.size(); ++i) {
                x = x * 1103515245u + 12345u;
                sector[i] = i < 1176 ? char(x >> 16) : "kEL disc image "[i % 15];
            }
            out.write(sector.data(), std::streamsize(sector.size()));
        }
        out.close();
        std::ofstream(dir + "/disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        plain = dir + "/disc.cue";
        if (!cdz_compress(plain.c_str(), packed.c_str(), nullptr, nullptr, nullptr, nullptr))
            std::abort();
    }
    ~bench_images() { std::filesystem::remove_all(dir); }

    std::string dir, plain, packed;
};

bench_images& images()
{
    static bench_images i;
    return i;
}

void read_sequentially(benchmark::State& state, const std::string& path)
{
    cd_media* m = open_cd_image(path.c_str());
    raw_sector s;
    std::int64_t sectors = 0;
    for (auto _ : state) {
        cd_prefetch_seek(m, 0);
        for (std::int32_t lba = 0; lba < image_sectors; ++lba) {
            if (!cd_media_read_raw(&s, m, lba, true))
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(s.bytes[100]);
        }
        sectors += image_sectors;
    }
    state.counters["sectors_per_second"] = benchmark::Counter(double(sectors), benchmark::Counter::kIsRate);
    delete m;
}

void plain_image(benchmark::State& state)
{
    read_sequentially(state, images().plain);
}

void cdz_image(benchmark::State& state)
{
    read_sequentially(state, images().packed);
}

BENCHMARK(plain_image)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cdz_image)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

