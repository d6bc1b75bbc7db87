// The whole machine reading the xorriso disc through a CD drive (the fake
// drive over the image) exactly as through the image itself.

#include "cd/image_backed_drive.h"
#include "core/machine/machine.h"
#include "core/machine/machine_teardown.h"
#include "core/machine/run_loop.h"
#include "ps1/cdrom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(KEL_CD_FIXTURES) && defined(KEL_GUEST_CDROM_READ)
namespace {

namespace fs = std::filesystem;

// Boots the guest that reads LBA 16 through the registers and DMA, with the
// disc at path inserted; answers the guest's results and its copy of the
// sector.
std::vector<std::uint8_t> boot_and_read(const std::string& disc, std::string& disc_name)
{
    std::ifstream in(KEL_GUEST_CDROM_READ, std::ios::binary);
    std::vector<char> program{std::istreambuf_iterator<char>(in), {}};
    program.resize(std::max<std::size_t>(program.size(), 0x1000));
    fs::path bios = fs::temp_directory_path() / ("kel_drive_machine_" + std::to_string(getpid()));
    std::ofstream(bios, std::ios::binary).write(program.data(), std::streamsize(program.size()));
    machine_settings.bios_path[0] = bios.string();
    machine_settings.r3000_exec_mode = 0;
    std::vector<std::uint8_t> result;
    if (build_ps1_machine()) {
        insert_cd(disc.c_str());
        disc_name = the_cdrom->disc_name;
        auto done = [] {
            std::uint32_t v;
            std::memcpy(&v, main_ram + 0x1000, 4);
            return v == 0x600D;
        };
        for (int frame = 0; frame < 600 && !done(); ++frame)
            run_frame();
        result.assign(main_ram + 0x1000, main_ram + 0x2000 + 2048);
    }
    tear_down_machine();
    fs::remove(bios);
    return result;
}

TEST(cdrom_drive_machine, a_drive_boots_as_its_image)
{
    std::string iso = std::string(KEL_CD_FIXTURES) + "/disc.iso";
    if (!fs::exists(iso))
        GTEST_SKIP() << "no xorriso image (xorriso missing)";
    std::string image_name, drive_name;
    std::vector<std::uint8_t> through_image = boot_and_read(iso, image_name);
    ASSERT_FALSE(through_image.empty());
    EXPECT_EQ(through_image[0], 0x0D) << "the guest read its sector";

    image_backed_drive drive(iso);
    fake_device_opener opener(drive, "/dev/sr9");
    use_device_opener use(opener);
    for (int driver : {-1, 1}) {
        machine_settings.cdrom_driver = driver;
        std::vector<std::uint8_t> through_drive = boot_and_read("/dev/sr9", drive_name);
        EXPECT_EQ(drive_name, "cdrom:\\MAIN.EXE;1");
        EXPECT_EQ(drive_name, image_name);
        EXPECT_TRUE(through_drive == through_image) << "driver " << driver;
    }
    machine_settings.cdrom_driver = -1;
}

} // namespace
#endif
