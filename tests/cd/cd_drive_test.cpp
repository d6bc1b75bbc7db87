// The physical drives (generic SCSI and CD-ROM controls) over a fake drive
// that answers from a real image, with faults the tests script.

#include "cd/aspi_drive.h"
#include "cd/cd_device_catalog.h"
#include "cd/cd_drive_choice.h"
#include "cd/iocontrol_drive.h"
#include "cd/image_backed_drive.h"
#include "image_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string drive_path = "/dev/sr9";

// A sysfs tree: sr9 at 2:0:1:0 and sr1 at 1:0:0:0 are CD-ROM drives, sda a
// disk.
class sysfs_tree {
public:
    // The process id in the name keeps test programs running side by side out of each other's
    // tree. Pointing cd_sysfs_root here makes the drive list come from this tree instead of the
    // real one.
    sysfs_tree() : root(fs::temp_directory_path() / ("kel_sysfs_" + std::to_string(::getpid())))
    {
        // The type numbers are SCSI device types: 5 is a CD or DVD drive, 0 a disk. Vendor and
        // model are padded to 8 and 16 characters, the widths SCSI gives them.
        add("sr9", "2:0:1:0", 5, "KEL     ", "IMAGE DRIVE     ");
        add("sr1", "1:0:0:0", 5, "HL-DT-ST", "DVDRAM GH24NSD1 ");
        add("sda", "0:0:0:0", 0, "ATA     ", "SAMSUNG SSD     ");
        saved_root = cd_sysfs_root;
        cd_sysfs_root = root.string();
    }
    ~sysfs_tree()
    {
        cd_sysfs_root = saved_root;
        // drive_list_from_sysfs sets this path to an ini file inside the tree, which is about to
        // go.
        cd_settings_path.clear();
        fs::remove_all(root);
    }

    fs::path root;

private:
    void add(const std::string& name, const std::string& address, int type, const char* vendor, const char* model)
    {
        // An address reads host:channel:target:lun. Taking its first character as the host works
        // for one-digit hosts, as used here: 2:0:1:0 goes to devices/host2/2:0:1:0.
        fs::path device = root / "devices" / ("host" + address.substr(0, 1)) / address;
        fs::create_directories(device);
        std::ofstream(device / "type") << type << "\n";
        std::ofstream(device / "vendor") << vendor << "\n";
        std::ofstream(device / "model") << model << "\n";
        fs::create_directories(root / "class" / "block" / name);
        // A relative link target resolves from the folder that holds the link, so the path is
        // worked out from there: ../../../devices/host2/2:0:1:0 for sr9.
        fs::create_directory_symlink(fs::relative(device, root / "class" / "block" / name),
                                     root / "class" / "block" / name / "device");
    }
    std::string saved_root;
};

class cd_drive_test : public testing::Test {
protected:
    // The fake drive over a fixture image, opened under drive_path.
    bool load(const std::string& name)
    {
        std::string path = fixture(name);
        if (path.empty())
            return false;
        drive = std::make_unique<image_backed_drive>(path);
        opener = std::make_unique<fake_device_opener>(*drive, drive_path);
        use = std::make_unique<use_device_opener>(*opener);
        return drive->loaded();
    }

    // hung_and_failing_commands_fail shortens this global, and a later test must not inherit it.
    void TearDown() override { scsi_timeout_ms = 30000; }

    // The LBAs of the read commands sent since command `from`.
    std::vector<std::int32_t> read_lbas(std::size_t from = 0)
    {
        std::vector<std::int32_t> lbas;
        auto commands = drive->commands();
        // READ CD (0xBE) and READ(10) (0x28) both carry the LBA big-endian in bytes 2 to 5, so one
        // decoding serves both: 00 00 01 0F gives 271. Other commands, such as INQUIRY, are passed
        // over.
        for (std::size_t i = from; i < commands.size(); ++i)
            if (commands[i][0] == 0xBE || commands[i][0] == 0x28)
                lbas.push_back(std::int32_t(std::uint32_t(commands[i][2]) << 24 | commands[i][3] << 16 |
                                            commands[i][4] << 8 | commands[i][5]));
        return lbas;
    }

    // Members are destroyed in reverse order, so use goes before the opener, the opener before the
    // drive and the drive before the sysfs tree. Keep the declarations in this order.
    sysfs_tree sysfs;
    std::unique_ptr<image_backed_drive> drive;
    std::unique_ptr<fake_device_opener> opener;
    std::unique_ptr<use_device_opener> use;
};

// GTEST_SKIP returns from the function it stands in, so this has to be used in the test body
// itself, not in a helper.
#define LOAD(name)                                                                                 \
    if (!load(name))                                                                               \
    GTEST_SKIP() << "fixture " << (name) << " missing (run scripts/setup.sh for its tool)"

std::string error_of(cd_media& m)
{
    char text[128] = "";
    m.get_error(text, sizeof text);
    return text;
}

// Reads every sector through the ring and compares it with the image.
void expect_reads_as_image(cd_media& medium, image_backed_drive& drive)
{
    raw_sector raw;
    for (std::int32_t lba = 0; lba < drive.sector_count; ++lba) {
        // ASSERT leaves this function at the first bad sector, which avoids a failure for each of
        // the rest; the calling test still goes on.
        ASSERT_TRUE(cd_media_read_raw(&raw, &medium, lba, true)) << lba;
        ASSERT_EQ(std::memcmp(raw.bytes, drive.sector(lba), 2352), 0) << lba;
    }
}

TEST_F(cd_drive_test, scsi_drive_probes_read_cd_and_reads_the_whole_disc)
{
    LOAD("vcd.bin");
    aspi_drive medium(drive_path);
    ASSERT_EQ(error_of(medium), "");
    EXPECT_TRUE(medium.reads_with_read_cd());
    auto commands = drive->commands();
    ASSERT_EQ(commands.size(), 2u);
    // 0x12 is INQUIRY, asking for 0x24 = 36 bytes. Next comes a trial READ CD of one sector at LBA
    // 0; its 0xF8 asks for sync, headers, user data and error correction, which together make up
    // the 2352 raw bytes.
    EXPECT_EQ(commands[0], (std::vector<std::uint8_t>{0x12, 0, 0, 0, 0x24, 0}));
    EXPECT_EQ(commands[1], (std::vector<std::uint8_t>{0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0, 0}));
    EXPECT_TRUE(drive->mode_select_data.empty());
    expect_reads_as_image(medium, *drive);
}

// READ CD giving only the user data leaves the AA fill: the drive is switched
// to 2352-byte blocks and read with READ(10).
TEST_F(cd_drive_test, short_read_cd_switches_to_mode_select_and_read_10)
{
    LOAD("vcd.bin");
    drive->faults.read_cd_short = true;
    aspi_drive medium(drive_path);
    ASSERT_EQ(error_of(medium), "");
    EXPECT_FALSE(medium.reads_with_read_cd());
    // Eight header bytes, the last giving the length 8 of the block descriptor that follows. The
    // descriptor ends in the block length 00 09 30, and 0x930 is 2352.
    EXPECT_EQ(drive->mode_select_data,
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 8, 0x04, 0, 0, 0, 0, 0x00, 0x09, 0x30}));
    auto commands = drive->commands();
    ASSERT_EQ(commands.size(), 3u);
    // 0x55 is MODE SELECT(10), and the 0x10 in byte 8 is the length of the 16 parameter bytes
    // above.
    EXPECT_EQ(commands[2], (std::vector<std::uint8_t>{0x55, 0x10, 0, 0, 0, 0, 0, 0, 0x10, 0}));
    std::size_t probe = commands.size();
    expect_reads_as_image(medium, *drive);
    commands = drive->commands();
    // READ(10) of one block at LBA 0. It stands at index 3, as the constructor's probing took
    // three commands.
    EXPECT_EQ(commands[probe], (std::vector<std::uint8_t>{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
}

// Opening for writing refused: read-only, said so; READ CD still works, MODE
// SELECT cannot.
TEST_F(cd_drive_test, write_access_refused_opens_read_only)
{
    LOAD("vcd.bin");
    drive->faults.write_refused = true;
    testing::internal::CaptureStdout();
    {
        aspi_drive medium(drive_path);
        EXPECT_EQ(error_of(medium), "");
    }
    drive->faults.read_cd_short = true;
    aspi_drive medium(drive_path);
    EXPECT_EQ(error_of(medium), "Failed to set required sector mode");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ASPI: /dev/sr9: Permission denied; opened read-only\n"
              "ASPI: /dev/sr9: Permission denied; opened read-only\n");
    // Both drives try to open for writing and then again for reading, which makes two pairs.
    EXPECT_EQ(opener->opened_for_writing, (std::vector<bool>{true, false, true, false}));
}

TEST_F(cd_drive_test, opening_errors)
{
    LOAD("disc.iso");
    struct {
        // Applied to both kinds of drive. The ENOTTY case refuses the raw read as well, because
        // the ioctl drive could otherwise work without SCSI commands.
        void (*fault)(drive_faults&);
        const char* scsi;
        const char* ioctl;
    } cases[] = {
        {[](drive_faults& f) { f.open_error = EACCES; }, "Failed to open CD drive: Permission denied",
         "Failed to open drive: Permission denied"},
        {[](drive_faults& f) { f.open_error = ENOMEDIUM; }, "Failed to open CD drive: No medium found",
         "Failed to open drive: No medium found"},
        {[](drive_faults& f) { f.scsi_error = ENOTTY; f.refuse_raw_read = true; }, "Failed to initialize ASPI driver",
         "Drive does not support IoControl"},
        {[](drive_faults& f) { f.not_cdrom = true; }, "", "Failed to open drive"},
    };
    for (auto& c : cases) {
        drive->faults = drive_faults{};
        c.fault(drive->faults);
        aspi_drive scsi(drive_path);
        iocontrol_drive ioctl(drive_path);
        EXPECT_EQ(error_of(scsi), c.scsi);
        EXPECT_EQ(error_of(ioctl), c.ioctl);
        if (*c.scsi) {
            EXPECT_EQ(scsi.read_sectors(0, 32, nullptr), nullptr) << "an unusable drive reads nothing";
        }
    }
    // The fake opener was set up for drive_path, so this other name fails as a missing file would.
    aspi_drive elsewhere("/dev/sr5");
    EXPECT_EQ(error_of(elsewhere), "Failed to open CD drive: No such file or directory");
    EXPECT_FALSE(elsewhere.read_toc());
}

// One command per sector, LBAs big-endian with the carry across bytes.
TEST_F(cd_drive_test, a_block_is_one_command_per_sector)
{
    LOAD("vcd.bin");
    aspi_drive medium(drive_path);
    std::size_t from = drive->commands().size();
    std::vector<std::uint8_t> block(32 * 2352);
    // LBAs 0xF0 to 0x10F cross a byte boundary: index 15 is 0x00FF and index 16 is 0x0100. A carry
    // lost in the low byte would show between those two commands.
    async_request* r = medium.read_sectors(0xF0, 32, block.data());
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->transferred(), 32u * 2352);
    r->release();
    std::vector<std::int32_t> expected;
    for (int i = 0; i < 32; ++i)
        expected.push_back(0xF0 + i);
    EXPECT_EQ(read_lbas(from), expected);
    auto commands = drive->commands();
    EXPECT_EQ(commands[from + 15][4], 0x00);
    EXPECT_EQ(commands[from + 15][5], 0xFF);
    EXPECT_EQ(commands[from + 16][4], 0x01);
    EXPECT_EQ(commands[from + 16][5], 0x00);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(std::memcmp(block.data() + i * 2352, drive->sector(0xF0 + i), 2352), 0) << i;
}

// A medium error at the 11th sector ends the request there: ten sectors
// delivered, the failure printed, nothing more read.
TEST_F(cd_drive_test, check_condition_ends_the_request)
{
    LOAD("vcd.bin");
    aspi_drive medium(drive_path);
    std::size_t from = drive->commands().size();
    // The read starts at 100, so ten sectors, 100 to 109, come through first.
    drive->faults.check_condition_lba = 110;
    std::vector<std::uint8_t> block(32 * 2352, 0x11);
    testing::internal::CaptureStdout();
    async_request* r = medium.read_sectors(100, 32, block.data());
    EXPECT_FALSE(r->wait());
    // targstat 2 is the SCSI status CHECK CONDITION. In the sense bytes, 03 is the key for a
    // medium error and 11 the code for an unrecovered read error.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "failed: 4 hastat: 0 targstat:2\nsense: 70 00 03 00 00 00 00 0a 00 00 00 00 11 00 \n");
    EXPECT_EQ(r->transferred(), 10u * 2352);
    EXPECT_FALSE(r->poll());
    r->release();
    // Ten good reads and the failed one; the other 21 sectors are not asked for.
    EXPECT_EQ(read_lbas(from).size(), 11u);
    EXPECT_EQ(block[10 * 2352], 0x11) << "the failed sector is not delivered";
}

// A drive that never answers is given up per command; a kernel error too.
TEST_F(cd_drive_test, hung_and_failing_commands_fail)
{
    LOAD("vcd.bin");
    aspi_drive medium(drive_path);
    // With the usual 30000 the hanging case would wait half a minute for a command.
    scsi_timeout_ms = 50;
    struct {
        void (*fault)(drive_faults&);
        const char* failed;
    } cases[] = {
        {[](drive_faults& f) { f.hang = true; }, "failed: 4 hastat: 3 targstat:0\n"},
        {[](drive_faults& f) { f.scsi_error = EIO; }, "failed: 5 hastat: 0 targstat:0\n"},
    };
    for (auto& c : cases) {
        drive->faults = drive_faults{};
        c.fault(drive->faults);
        std::vector<std::uint8_t> block(32 * 2352);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(medium.read_toc());
        async_request* r = medium.read_sectors(0, 32, block.data());
        EXPECT_FALSE(r->wait());
        EXPECT_EQ(r->transferred(), 0u);
        r->release();
        std::string out = testing::internal::GetCapturedStdout();
        // The sense bytes are left out of the comparison. If "sense: " is missing, find gives npos
        // and the whole output is compared.
        EXPECT_EQ(out.substr(0, out.find("sense: ")), std::string("ASPI: failed to read TOC\n") + c.failed);
    }
}

TEST_F(cd_drive_test, tables_of_contents)
{
    LOAD("vcd.bin");
    aspi_drive scsi(drive_path);
    iocontrol_drive ioctl(drive_path);
    ASSERT_EQ(drive->track_lbas.size(), 2u);
    for (cd_drive* m : {static_cast<cd_drive*>(&scsi), static_cast<cd_drive*>(&ioctl)}) {
        msf start;
        EXPECT_FALSE(m->track_start(1, &start)) << "nothing before the first read";
        ASSERT_TRUE(m->read_toc());
        EXPECT_EQ(m->first_track(), 1);
        EXPECT_EQ(m->track_count(), 2);
        ASSERT_TRUE(m->track_start(1, &start));
        // 200 stands for 00:02:00. Sector 0 of a disc lies two seconds, or 150 frames, into its
        // time count.
        EXPECT_EQ(start.minute * 10000 + start.second * 100 + start.frame, 200);
        msf second = lba_to_msf(drive->track_lbas[1]);
        ASSERT_TRUE(m->track_start(2, &start));
        EXPECT_EQ(std::memcmp(&start, &second, 3), 0);
        EXPECT_FALSE(m->track_start(3, &start));
        std::uint32_t first = 99, last = 99;
        m->track_range(std::uint32_t(drive->track_lbas[1]), &first, &last);
        EXPECT_EQ(first, std::uint32_t(drive->track_lbas[1]));
        EXPECT_EQ(last, std::uint32_t(drive->sector_count - 1)) << "the last track ends at the lead-out";
        // first and last still hold the last track's range from the call above, and that is what
        // must remain.
        m->track_range(std::uint32_t(drive->sector_count), &first, &last);
        EXPECT_EQ(first, std::uint32_t(drive->track_lbas[1])) << "past the lead-out nothing changes";
        EXPECT_EQ(m->track_type(1), 0);
    }
}

TEST_F(cd_drive_test, ioctl_drive_reads_raw)
{
    LOAD("vcd.bin");
    testing::internal::CaptureStdout();
    iocontrol_drive medium(drive_path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "IoControl: Using raw read\n");
    EXPECT_EQ(medium.read_method, iocontrol_drive::method_raw_read);
    std::vector<std::uint8_t> block(32 * 2352);
    async_request* r = medium.read_sectors(100, 32, block.data());
    ASSERT_TRUE(r->wait());
    r->release();
    // The leading 0 is the trial read the constructor makes to choose its method.
    std::vector<std::int32_t> expected = {0};
    for (int i = 0; i < 32; ++i)
        expected.push_back(100 + i);
    EXPECT_EQ(drive->raw_reads(), expected);
    EXPECT_TRUE(drive->commands().empty()) << "no pass-through while the raw read works";
    EXPECT_EQ(std::memcmp(block.data() + 31 * 2352, drive->sector(131), 2352), 0);

    // A sector the control fails ends the request there.
    drive->faults.raw_read_error_lba = 105;
    testing::internal::CaptureStdout();
    r = medium.read_sectors(100, 32, block.data());
    EXPECT_FALSE(r->wait());
    EXPECT_EQ(r->transferred(), 5u * 2352);
    r->release();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "IoControl: raw read of sector 105 failed: Input/output error\n");
    // -1 matches no sector, which switches the fault off.
    drive->faults.raw_read_error_lba = -1;
    expect_reads_as_image(medium, *drive);
}

TEST_F(cd_drive_test, ioctl_drive_falls_back_to_pass_through)
{
    LOAD("vcd.bin");
    drive->faults.refuse_raw_read = true;
    testing::internal::CaptureStdout();
    iocontrol_drive medium(drive_path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "IoControl: Using SPTI\n");
    EXPECT_EQ(medium.read_method, iocontrol_drive::method_pass_through);
    // The trial through SCSI reads sector 4 here, while aspi_drive tries sector 0.
    EXPECT_EQ(read_lbas(), std::vector<std::int32_t>{4});
    expect_reads_as_image(medium, *drive);

    drive->faults.check_condition_lba = 40;
    std::vector<std::uint8_t> block(32 * 2352);
    testing::internal::CaptureStdout();
    async_request* r = medium.read_sectors(32, 32, block.data());
    EXPECT_FALSE(r->wait()) << "CHECK CONDITION is no good sector";
    // The read covers 32 to 63, so 32 to 39 are the eight good sectors before the fault at 40.
    EXPECT_EQ(r->transferred(), 8u * 2352);
    r->release();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SPTI Error: SCSI status 02, host status 00, sense key 3 (03/11/00)\n");

    // A short READ CD is no raw sector either: no read method.
    drive->faults.read_cd_short = true;
    // refuse_raw_read is still set from the start of the test, so this drive finds both ways
    // closed.
    iocontrol_drive neither(drive_path);
    EXPECT_EQ(error_of(neither), "Drive does not support IoControl");
}

TEST_F(cd_drive_test, the_configured_driver_chooses_the_drive)
{
    LOAD("disc.iso");
    EXPECT_TRUE(is_cd_drive_path(drive_path));
    EXPECT_FALSE(is_cd_drive_path(fixture("disc.iso")));
    struct {
        // -1 tries the ioctl drive, then the SCSI drive, and gives null if both fail. 0 and 1
        // settle on one kind and hand it back even when it cannot read the drive, without printing
        // anything. 2 gives null.
        int driver;
        void (*fault)(drive_faults&);
        const char* kind;  // "ioctl", "scsi" or none
        const char* out;
    } cases[] = {
        {-1, [](drive_faults&) {}, "ioctl", "IoControl: Using raw read\nCDROM: Using IoControl\n"},
        {-1, [](drive_faults& f) { f.refuse_raw_read = true; f.read_cd_short = true; }, "scsi",
         "CDROM: Using ASPI\n"},
        {-1, [](drive_faults& f) { f.refuse_raw_read = true; f.scsi_error = ENOTTY; }, nullptr,
         "CDROM: Using ASPI\nCDROM: Failed to initialize ASPI driver\nError: CD not usable: unable to read CD with any driver\n"},
        {0, [](drive_faults& f) { f.refuse_raw_read = true; f.scsi_error = ENOTTY; }, "ioctl", ""},
        {1, [](drive_faults&) {}, "scsi", ""},
        {1, [](drive_faults& f) { f.scsi_error = ENOTTY; }, "scsi", ""},
        {2, [](drive_faults&) {}, nullptr, ""},
    };
    for (auto& c : cases) {
        drive->faults = drive_faults{};
        c.fault(drive->faults);
        testing::internal::CaptureStdout();
        std::unique_ptr<cd_media> m(open_cd_drive(drive_path, c.driver));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.driver;
        if (!c.kind) {
            EXPECT_EQ(m, nullptr) << c.driver;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.driver;
        if (std::string(c.kind) == "ioctl")
            EXPECT_NE(dynamic_cast<iocontrol_drive*>(m.get()), nullptr) << c.driver;
        else
            EXPECT_NE(dynamic_cast<aspi_drive*>(m.get()), nullptr) << c.driver;
    }
}

TEST_F(cd_drive_test, drive_list_from_sysfs)
{
    testing::internal::CaptureStdout();
    // An empty path matches no drive but has the list printed.
    EXPECT_EQ(find_scsi_address(""), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "/dev/sr1 1:0 HL-DT-ST DVDRAM GH24NSD1 \n/dev/sr9 2:1 KEL      IMAGE DRIVE     \n");
    // The host goes into the bits from 16 up, the target into the bits from 8 up: host 2, target 1
    // gives 0x20100.
    EXPECT_EQ(find_scsi_address("/dev/sr9"), 2 << 16 | 1 << 8);
    EXPECT_EQ(find_scsi_address("/dev/sda"), -1);

    // A key names the device of a host and target.
    fs::path ini = sysfs.root / "kel.ini";
    // The first key replaces /dev/sr1 as the name for host 1, target 0. The second has an empty
    // value, so its line in the listing below starts with the blank that follows the name.
    std::ofstream(ini) << "[CDROM]\nSCSI1:0=/dev/mycd\nSCSI2:1=\n";
    cd_settings_path = ini.string();
    EXPECT_EQ(find_scsi_address("/dev/mycd"), 1 << 16);
    testing::internal::CaptureStdout();
    find_scsi_address("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "/dev/mycd 1:0 HL-DT-ST DVDRAM GH24NSD1 \n 2:1 KEL      IMAGE DRIVE     \n");
}

// A cancel lets the sector in flight finish; the request finishes only then,
// and nothing reaches the destination afterwards.
TEST_F(cd_drive_test, cancel_waits_for_the_sector_in_flight)
{
    LOAD("vcd.bin");
    for (bool raw : {false, true}) {
        // The second round needs a drive without the hold and the command history of the first.
        drive = std::make_unique<image_backed_drive>(fixture("vcd.bin"));
        opener = std::make_unique<fake_device_opener>(*drive, drive_path);
        // Assignment alone would construct the new object before destroying the old one, whose
        // destructor would then run last.
        use.reset();
        use = std::make_unique<use_device_opener>(*opener);
        std::unique_ptr<cd_media> medium(raw ? static_cast<cd_media*>(new iocontrol_drive(drive_path))
                                             : static_cast<cd_media*>(new aspi_drive(drive_path)));
        drive->faults.hold_lba = 5;
        auto block = std::make_unique<std::vector<std::uint8_t>>(32 * 2352);
        async_request* r = medium->read_sectors(0, 32, block->data());
        drive->wait_until_held();
        r->cancel();
        EXPECT_FALSE(r->poll());
        // wait blocks until the hold is released, so another thread has to release it. The 30 ms
        // give a wait that returns too early the chance to be caught below.
        std::thread releaser([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            drive->release_hold();
        });
        EXPECT_FALSE(r->wait());
        EXPECT_TRUE(drive->released()) << "finished before the held sector returned";
        // Sectors 0 to 4 and the held sector 5, which counts because it was let finish.
        EXPECT_EQ(r->transferred(), 6u * 2352);
        r->release();
        releaser.join();
        std::size_t commands = drive->commands().size() + drive->raw_reads().size();
        block.reset();  // a late write would land in freed memory
        // Gives a worker that had not stopped the time to send a further command, which the count
        // would reveal.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(drive->commands().size() + drive->raw_reads().size(), commands) << raw;
    }
}

// Destroying a drive while the ring's block is in flight waits for the
// sector the drive holds.
TEST_F(cd_drive_test, destruction_waits_for_the_sector_in_flight)
{
    LOAD("vcd.bin");
    auto* medium = new aspi_drive(drive_path);
    drive->faults.hold_lba = 3;
    cd_prefetch(medium, 0); // issues block 0, which stops at sector 3
    drive->wait_until_held();
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        drive->release_hold();
    });
    // Blocks until releaser lets sector 3 go; a destructor that did not wait would most likely
    // find the hold still on at the next check.
    delete medium;
    EXPECT_TRUE(drive->released());
    releaser.join();
}

} // namespace
