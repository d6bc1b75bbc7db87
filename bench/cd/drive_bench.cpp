// Sectors per second that each kind of CD drive delivers into the read-ahead
// ring, through the fake drive over the VCD fixture image (every sector read
// in order, again and again). The console reads 150 sectors per second at
// double speed; the target is 100 times that. On real hardware the transport
// is the limit; this measures what the drive code itself costs.
#include "cd/aspi_drive.h"
#include "cd/cd_media.h"
#include "cd/image_backed_drive.h"
#include "cd/iocontrol_drive.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <memory>
#include <string>

namespace {

#ifdef KEL_CD_FIXTURES
const std::string drive_path = "/dev/sr9";

void read_through(benchmark::State& state, cd_media* (*make)(const std::string&), void (*fault)(drive_faults&))
{
    std::string image = std::string(KEL_CD_FIXTURES) + "/vcd.bin";
    if (!std::filesystem::exists(image)) {
        state.SkipWithError("fixture vcd.bin missing");
        return;
    }
    image_backed_drive drive(image);
    fault(drive.faults);
    fake_device_opener opener(drive, drive_path);
    use_device_opener use(opener);
    std::unique_ptr<cd_media> medium(make(drive_path));
    if (!medium->get_error(nullptr, 0)) {
        state.SkipWithError("drive not usable");
        return;
    }
    // The ring reads ahead past the end of the disc, which the drive reports
    // on the console for every pass: keep that out of the figures.
    std::fflush(stdout);
    int console = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    raw_sector s;
    std::int64_t sectors = 0;
    for (auto _ : state) {
        cd_prefetch_seek(medium.get(), 0);
        for (std::int32_t lba = 0; lba < drive.sector_count; ++lba) {
            if (!cd_media_read_raw(&s, medium.get(), lba, true))
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(s.bytes[100]);
        }
        sectors += drive.sector_count;
    }
    medium.reset();
    std::fflush(stdout);
    dup2(console, 1);
    close(console);
    state.counters["sectors_per_second"] = benchmark::Counter(double(sectors), benchmark::Counter::kIsRate);
}

void scsi_read_cd(benchmark::State& state)
{
    read_through(state, create_aspi_drive, [](drive_faults&) {});
}

void scsi_read_10(benchmark::State& state)
{
    read_through(state, create_aspi_drive, [](drive_faults& f) { f.read_cd_short = true; });
}

void ioctl_raw_read(benchmark::State& state)
{
    read_through(state, create_iocontrol_drive, [](drive_faults&) {});
}

void ioctl_pass_through(benchmark::State& state)
{
    read_through(state, create_iocontrol_drive, [](drive_faults& f) { f.refuse_raw_read = true; });
}

BENCHMARK(scsi_read_cd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(scsi_read_10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ioctl_raw_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ioctl_pass_through)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace
