// The CD-ROM controller in the built machine, with discs made by xorriso.

#include "cd/cd_media.h"
#include "cd/cuebin.h"
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/machine_teardown.h"
#include "core/machine/run_loop.h"
#include "cpu/r3000.h"
#include "ps1/cdrom.h"
#include "ps1/intc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

#ifdef KEL_CD_FIXTURES
const std::string disc_iso = std::string(KEL_CD_FIXTURES) + "/disc.iso";
#endif

bool have_disc(const std::string& path)
{
    return fs::exists(path);
}

class cdrom_machine_test : public testing::Test {
protected:
    void TearDown() override
    {
        tear_down_machine();
        for (const std::string& f : files)
            fs::remove(f);
    }

    // Builds the machine around an image: the given program at the reset
    // vector (an idle loop when none), padded to 4 KB.
    bool build(std::vector<char> program = {char(0xFF), char(0xFF), 0, 0x10, 0, 0, 0, 0}, int exec_mode = 0)
    {
        program.resize(std::max<size_t>(program.size(), 0x1000));
        fs::path path = fs::temp_directory_path() / ("kel_cdrom_test_" + std::to_string(getpid()));
        std::ofstream(path, std::ios::binary).write(program.data(), std::streamsize(program.size()));
        files.push_back(path.string());
        machine_settings.bios_path[0] = path.string();
        machine_settings.r3000_exec_mode = exec_mode;
        return build_ps1_machine();
    }

    void command(std::uint8_t c, std::vector<std::uint8_t> params = {})
    {
        r3000_write8(*the_r3000, 0x1F801800, 0);
        for (std::uint8_t p : params)
            r3000_write8(*the_r3000, 0x1F801802, p);
        r3000_write8(*the_r3000, 0x1F801801, c);
    }

    std::vector<std::string> files;
};

TEST_F(cdrom_machine_test, the_controller_is_mapped_and_stopped_by_reset)
{
    ASSERT_TRUE(build());
    ASSERT_NE(the_cdrom, nullptr);
    EXPECT_EQ(r3000_read8(*the_r3000, 0x1F801800), 0x18);
    EXPECT_EQ(r3000_read8(*the_r3000, 0x1F801803), 0xE0);
    EXPECT_EQ(r3000_read32(*the_r3000, 0x1F801800), 0x18181818u);
    the_cdrom->disc_ready = true;
    the_cdrom->drive_status = 0xA2;
    reset_machine();
    EXPECT_FALSE(the_cdrom->disc_ready);
    EXPECT_EQ(the_cdrom->drive_status, 0x02);
}

#ifdef KEL_CD_FIXTURES
TEST_F(cdrom_machine_test, boot_name_of_an_xorriso_disc)
{
    if (!have_disc(disc_iso))
        GTEST_SKIP() << "no xorriso image (xorriso missing)";
    std::unique_ptr<cd_media> disc(open_cd_image(disc_iso.c_str()));
    char name[256];
    ASSERT_TRUE(read_boot_name(disc.get(), name, sizeof name));
    EXPECT_STREQ(name, "cdrom:\\MAIN.EXE;1");
    // A short buffer keeps what fits.
    ASSERT_TRUE(read_boot_name(disc.get(), name, 7));
    EXPECT_STREQ(name, "cdrom:");
}

// A refused disc leaves the controller reading the disc it had; ejecting
// reports the open shell.
TEST_F(cdrom_machine_test, failed_disc_change_keeps_the_old_disc)
{
    if (!have_disc(disc_iso))
        GTEST_SKIP() << "no xorriso image (xorriso missing)";
    ASSERT_TRUE(build());
    insert_cd(disc_iso.c_str());
    ASSERT_NE(inserted_medium, nullptr);
    cd_media* first = inserted_medium;
    EXPECT_EQ(the_cdrom->disc, first);
    EXPECT_STREQ(the_cdrom->disc_name, "cdrom:\\MAIN.EXE;1");
    EXPECT_TRUE(the_cdrom->response_queue.empty()) << "the first disc raises nothing";

    command(0x01);
    command(0x02, {0x00, 0x02, 0x16});
    command(0x06);
    testing::internal::CaptureStdout();
    insert_cd("/nonexistent/kel/disc.iso");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Error: CD not usable: "), std::string::npos) << log;
    EXPECT_EQ(inserted_medium, first);
    EXPECT_EQ(the_cdrom->disc, first);
    EXPECT_STREQ(the_cdrom->disc_name, "cdrom:\\MAIN.EXE;1");

    // The ring reads on its own thread: under load the sector can take more
    // than the few frames it needs on a quiet machine.
    for (int i = 0; i < 600; ++i) {
        run_frame();
        if (i >= 3 && std::memcmp(the_cdrom->sector_buffer[0].bytes + 24, "\x01" "CD001", 6) == 0)
            break;
    }
    // Sector 16 of the old disc is in the buffer: the primary volume descriptor.
    EXPECT_EQ(std::memcmp(the_cdrom->sector_buffer[0].bytes + 24, "\x01" "CD001", 6), 0);

    eject_cd();
    EXPECT_EQ(inserted_medium, nullptr);
    EXPECT_EQ(the_cdrom->disc, nullptr);
    EXPECT_STREQ(the_cdrom->disc_name, "none");
    // The lid opens: INT5 with the shell and error bits and error byte 0x08.
    const cdrom_response& last =
        the_cdrom->response_queue.empty() ? the_cdrom->current_response : the_cdrom->response_queue.back();
    EXPECT_EQ(last.type, 5);
    EXPECT_EQ(last.bytes[0], 0x11);
    EXPECT_EQ(last.bytes[1], 0x08);
    for (int i = 0; i < 2; ++i)
        run_frame();
}

#ifdef KEL_GUEST_CDROM_READ
// A guest program reads LBA 16 through the registers, its interrupt handler
// and DMA channel 3, interpreted and recompiled.
struct cdrom_guest_test : cdrom_machine_test, testing::WithParamInterface<int> {};

TEST_P(cdrom_guest_test, guest_reads_a_sector)
{
    if (!have_disc(disc_iso))
        GTEST_SKIP() << "no xorriso image (xorriso missing)";
    std::ifstream in(KEL_GUEST_CDROM_READ, std::ios::binary);
    std::vector<char> image{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(build(image, GetParam()));
    insert_cd(disc_iso.c_str());
    auto result = [](int i) {
        std::uint32_t v;
        std::memcpy(&v, main_ram + 0x1000 + 4 * i, 4);
        return v;
    };
    for (int frame = 0; frame < 30 && result(0) == 0; ++frame)
        run_frame();
    ASSERT_EQ(result(0), 0x600Du);
    ASSERT_EQ(result(1), 6u);
    // Pause answers twice: INT3 still reading, INT2 once stopped.
    const std::uint32_t answers[6] = {0x302, 0x302, 0x322, 0x122, 0x322, 0x202};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(result(2 + i), answers[i]) << i;

    std::ifstream iso(disc_iso, std::ios::binary);
    std::vector<char> sector(2048);
    iso.seekg(16 * 2048);
    iso.read(sector.data(), 2048);
    // The FIFO holds the data alone, from its first byte.
    EXPECT_EQ(std::memcmp(main_ram + 0x1100, sector.data(), 4), 0);
    EXPECT_EQ(std::memcmp(main_ram + 0x2000, sector.data() + 4, 2044), 0) << "the RAM copy is the image's sector 16";
    EXPECT_EQ(result(40), std::uint8_t(sector[0x7F8])) << "the FIFO repeats its byte at 0x7F8 once empty";
}
#endif

#ifdef KEL_GUEST_CDROM_BOOT
// The start-up command sequence as a guest program polls it, on discs made by
// xorriso and sox, without a disc and with the lid open.
class cdrom_boot_test : public cdrom_machine_test {
protected:
    struct answer {
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
        bool operator==(const answer&) const = default;
    };

    // Runs the program on the disc (none: ""; eject: the lid opened after
    // inserting it) and answers what it recorded.
    std::vector<answer> run(const std::string& disc, std::uint32_t sequence, bool eject = false)
    {
        std::ifstream in(KEL_GUEST_CDROM_BOOT, std::ios::binary);
        std::vector<char> image{std::istreambuf_iterator<char>(in), {}};
        EXPECT_FALSE(image.empty());
        EXPECT_TRUE(build(image));
        if (!disc.empty())
            insert_cd(disc.c_str());
        if (eject)
            eject_cd();
        std::memcpy(main_ram + 0x1300, &sequence, 4);
        for (int frame = 0; frame < 200 && result(0) == 0; ++frame)
            run_frame();
        EXPECT_EQ(result(0), 0x600Du);
        std::vector<answer> all;
        for (std::uint32_t n = 0; n < result(1) && n < 64; ++n) {
            std::uint32_t head = result(4 + 4 * n);
            answer a{head & 0xFF, {}};
            for (std::uint32_t i = 0; i < std::min<std::uint32_t>(head >> 8, 8); ++i)
                a.bytes.push_back(std::uint8_t(result(5 + 4 * n + i / 4) >> (8 * (i % 4))));
            all.push_back(a);
        }
        return all;
    }
    static std::uint32_t result(int i)
    {
        std::uint32_t v;
        std::memcpy(&v, main_ram + 0x1000 + 4 * i, 4);
        return v;
    }
    static std::vector<answer> identification(std::uint8_t stat, std::vector<answer> getid)
    {
        std::vector<answer> all = {{3, {stat}}, {3, {stat}}, {2, {stat}}, {3, {0x95, 0x07, 0x24, 0xC1}}};
        all.insert(all.end(), getid.begin(), getid.end());
        return all;
    }
};

TEST_F(cdrom_boot_test, a_licensed_disc_boots)
{
    const std::string licensed = std::string(KEL_CD_FIXTURES) + "/licensed.iso";
    if (!have_disc(licensed))
        GTEST_SKIP() << "no xorriso image (xorriso missing)";
    std::vector<answer> all = run(licensed, 0);
    std::vector<answer> expected =
        identification(0x02, {{3, {0x02}}, {2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}});
    const std::vector<answer> rest = {
        {3, {0x02}},                   // Setmode
        {3, {0x02}},       {2, {0x02}}, // ReadTOC
        {3, {0x02, 0x01, 0x01}},       // GetTN: tracks 1 to 1
        {3, {0x02, 0x00, 0x02}},       // GetTD 1: 00:02
        {3, {0x02}},                   // Setloc
        {3, {0x02}},       {2, {0x02}}, // SeekL
        {3, {0x02}},                   // Setloc
        {3, {0x22}},       {1, {0x22}}, // ReadN
        {3, {0x22}},       {2, {0x02}}, // Pause
        {3, {0x02}},       {2, {0x00}}, // Stop: the motor stops
        {5, {0x11, 0x40}},             // 0x17
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, expected);
    // The status register while the data-ready answer was current: data in
    // the FIFO, index 1, the parameter FIFO empty.
    EXPECT_EQ(result(4 + 4 * 16 + 3), 0x79u);

    std::ifstream iso(licensed, std::ios::binary);
    std::vector<char> sector(2048);
    iso.seekg(16 * 2048);
    iso.read(sector.data(), 2048);
    EXPECT_EQ(std::memcmp(main_ram + 0x2000, sector.data(), 2048), 0) << "16-bit reads, the low byte first";
    EXPECT_EQ(result(2), std::uint8_t(sector[0x7F8]));
}

TEST_F(cdrom_boot_test, identification_by_disc)
{
    const std::string audio = std::string(KEL_CD_FIXTURES) + "/audio.cue";
    if (!have_disc(disc_iso) || !have_disc(audio))
        GTEST_SKIP() << "no xorriso or sox image";
    const std::vector<std::uint8_t> zeros(6, 0);
    {
        SCOPED_TRACE("a CD-R answers as licensed for the BIOS's region");
        EXPECT_EQ(run(disc_iso, 1),
                  identification(0x02, {{3, {0x02}}, {2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'I'}}}));
    }
    tear_down_machine();
    {
        SCOPED_TRACE("audio disc");
        EXPECT_EQ(run(audio, 1), identification(0x02, {{3, {0x02}}, {5, {0x0A, 0x90, 0, 0, 0, 0, 0, 0}}}));
    }
    tear_down_machine();
    {
        SCOPED_TRACE("no disc");
        EXPECT_EQ(run("", 1), identification(0x00, {{3, {0x00}}, {5, {0x08, 0x40, 0, 0, 0, 0, 0, 0}}}));
    }
    tear_down_machine();
    {
        SCOPED_TRACE("lid open");
        EXPECT_EQ(run(disc_iso, 1, true), identification(0x10, {{5, {0x11, 0x80}}}));
    }
}

INSTANTIATE_TEST_SUITE_P(modes, cdrom_guest_test, testing::Values(0, 1));
#endif
#endif

} // namespace
