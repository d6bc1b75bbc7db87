// A real CD drive, on a machine that has one: KEL_REAL_DRIVE=/dev/sr0 with a
// data disc in. Both drivers must give the tracks cd-info lists and sector 16
// as the block device reads it. Skipped without the variable.

#include "cd/cd_drive_choice.h"
#include "cd/cd_media.h"
#include "image_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

std::string command_output(const std::string& command)
{
    // Stays empty when the command cannot be started. The exit status is ignored, so a failing
    // command shows only through missing output.
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), p))
        out.append(buffer.data(), n);
    pclose(p);
    return out;
}

TEST(real_drive, both_drivers_read_as_cd_info_and_the_block_device)
{
    const char* path = std::getenv("KEL_REAL_DRIVE");
    if (!path)
        GTEST_SKIP() << "set KEL_REAL_DRIVE=/dev/sr0 (a data disc in the drive) to check a real drive";
    std::vector<std::string> starts =
        cd_info_starts(command_output("cd-info --no-cddb --no-device-info --no-header --no-analyze '" +
                                      std::string(path) + "' 2>/dev/null"));
    ASSERT_FALSE(starts.empty()) << "cd-info lists no tracks (libcdio-utils installed?)";
    std::ifstream device(path, std::ios::binary);
    std::vector<char> user(2048);
    // The block device shows 2048 user bytes per sector, so sector 16 starts at byte 32768.
    device.seekg(16 * 2048);
    ASSERT_TRUE(device.read(user.data(), 2048)) << "the block device reads no sector 16";

    for (int driver : {0, 1}) {
        // Destroyed at the end of each pass, so the first driver's medium is gone before the
        // second opens the drive.
        std::unique_ptr<cd_media> m(open_cd_drive(path, driver));
        ASSERT_NE(m, nullptr);
        char error[256] = "";
        ASSERT_TRUE(m->get_error(error, sizeof error)) << "driver " << driver << ": " << error;
        ASSERT_TRUE(m->read_toc()) << driver;
        ASSERT_EQ(m->track_count(), std::int32_t(starts.size())) << driver;
        for (std::int32_t t = 1; t <= m->track_count(); ++t) {
            msf start;
            // Track numbers count from first_track(), the listing from index 0: t = 1 compares
            // first_track() with starts[0].
            ASSERT_TRUE(m->track_start(m->first_track() + t - 1, &start));
            EXPECT_EQ(msf_text(start), starts[std::size_t(t - 1)]) << "driver " << driver << " track " << t;
        }
        raw_sector s;
        ASSERT_TRUE(cd_media_read_raw(&s, m.get(), 16, true)) << driver;
        // The header address counts from two seconds before LBA 0. LBA 16 is frame 166, which is 2
        // x 75 + 16, so 00:02:16, with each part in BCD: 0x16, not 16.
        EXPECT_EQ(s.bytes[12], 0x00);
        EXPECT_EQ(s.bytes[13], 0x02);
        EXPECT_EQ(s.bytes[14], 0x16);
        // User data follows 12 sync and 4 header bytes in mode 1. Mode 2 puts an 8-byte subheader
        // in between, which moves it to 24.
        int data = s.bytes[15] == 1 ? 16 : 24;
        EXPECT_EQ(std::memcmp(s.bytes + data, user.data(), 2048), 0) << "driver " << driver;
    }
}

} // namespace
