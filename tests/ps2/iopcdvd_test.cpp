/*
 * Runs the IOP's CDVD device against a fake disc or real images, through its registers, its DMA
 * callbacks and the IOP's event queue. An N command takes its parameters at 0x05 and starts at
 * 0x04; its sectors go out through DMA channel 3 or a direct call of iopcdvd_dma_read. An S
 * command takes them at 0x17, starts at 0x16 and answers at 0x18. Time moves only when a test
 * advances time_base and runs the due events. The queue, clock, search path and current folder are
 * global, so the fixture restores them after each test.
 */
#include "ps2/iopcdvd.h"

#include "cd/cd_media.h"
#include "cd/cuebin.h"
#include "cd/fake_medium.h"
#include "core/event.h"
#include "ps1/cdrom.h"
#include "ps1/dmac.h"
#include "ps1/intc.h"
#include "ps1/test_memory.h"
#include "ps2/device_chunk.h"
#include "win/filesystem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t clock_hz = 36864000;
// At single speed a CD delivers 75 sectors a second, so this is the time of one sector in clock
// cycles.
constexpr uint32_t period = clock_hz / 75; // 491,520
constexpr uint32_t reg(uint32_t offset) { return 0x07402000 + offset; } // as the IOP's bus hands it

#ifdef KEL_CD_FIXTURES
const std::string disc_iso = std::string(KEL_CD_FIXTURES) + "/disc.iso";
#else
const std::string disc_iso;
#endif

// The CDVD beside the IOP's interrupt controller and DMA channel 3, with its
// "cmos.bin" in a folder of its own on the search path.
class iopcdvd_test : public testing::Test {
protected:
    // The folder, the current directory and the search path have to be in place before
    // make_device, because the device settles where its "cmos.bin" is when it is constructed.
    void SetUp() override
    {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folder.
        dir = fs::temp_directory_path() / ("kel_cdvd_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // A "cmos.bin" not found is written in the current folder.
        saved_cwd = fs::current_path();
        fs::current_path(dir);
        saved_search_path = create_filesystem()->search_path;
        create_filesystem()->search_path = dir.string() + ";";
        dmac.ps2_mode = true;
        dmac.interrupts = &interrupts;
        dmac.write32(0x1F8010F0, 0x8000); // channel 3 enabled
        make_device();
        medium.immediate = true;
    }
    // The device goes first, while the queue and the controllers it refers to still exist. The
    // current directory is put back before the folder is removed, so the process is not left
    // inside a deleted one.
    void TearDown() override
    {
        device.reset();
        event_queue_clear(iop_event_queue);
        time_base = 0;
        create_filesystem()->search_path = saved_search_path;
        fs::current_path(saved_cwd);
        fs::remove_all(dir);
    }
    void make_device()
    {
        // Assigning alone would construct the new device while the old one still exists. The reset
        // ends the old one first.
        device.reset();
        device = std::make_unique<iopcdvd>(&interrupts, &dmac, clock_hz);
        iopcdvd* d = device.get();
        // The callbacks hold a raw pointer to the device, so they are set again for each one made
        // here.
        dmac.cdvd.dma_read = [d](uint8_t* to, uint32_t room) { return d->iopcdvd_dma_read(to, room); };
        dmac.cdvd.dma_end = [d] { d->iopcdvd_dma_end(); };
        d->frame_counter = [this] { return frames; };
    }
    void parameters(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            device->write8(reg(0x05), b);
    }
    // ReadCd or ReadDVD of `count` sectors from `lsn` at speed code 4 (12x).
    void read(uint8_t command, uint32_t lsn, uint32_t count, uint8_t layout = 0)
    {
        // Eleven bytes: the sector and the count, both little-endian, then a zero, the speed code
        // and the sector layout. The command byte must follow them, because writing it starts the
        // command with the parameters gathered so far.
        parameters({uint8_t(lsn), uint8_t(lsn >> 8), uint8_t(lsn >> 16), uint8_t(lsn >> 24), uint8_t(count),
                    uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24), 0, 4, layout});
        device->write8(reg(0x04), command);
    }
    // Channel 3 waiting for one sector of `size` bytes at RAM 0x1000.
    void busy_channel(uint32_t size)
    {
        dmac.write32(0x1F8010B0, 0x1000);
        // One block, its length in words: 2048 bytes are 512.
        dmac.write32(0x1F8010B4, (1u << 16) | (size / 4));
        // Bit 24 starts the channel and reads as 1 until it completes. Bit 9 makes it wait for the
        // device's requests.
        dmac.write32(0x1F8010B8, 0x41000200);
    }
    void advance_to(uint64_t t)
    {
        time_base = t;
        run_due_events();
    }
    // Runs events until none of the device's is left.
    void run_out()
    {
        // An event may be due already, and the maximum keeps time from running backwards. The
        // bound of 1000 rounds stops a device that schedules events forever.
        for (int i = 0; i < 1000 && iop_event_queue.head; i++)
            advance_to(std::max(time_base, iop_event_queue.head->due));
    }
    // Gives 0 when nothing is scheduled.
    uint64_t pending_due() const { return device->pending ? device->pending->due : 0; }
    std::vector<uint8_t> s_command(uint8_t command, std::initializer_list<uint8_t> params = {})
    {
        for (uint8_t b : params)
            device->write8(reg(0x17), b);
        device->write8(reg(0x16), command);
        std::vector<uint8_t> result;
        // Bit 0x40 of the status means that no result byte is left, so it is tested before each
        // read. A command without a result returns an empty vector.
        while (!(device->read8(reg(0x17)) & 0x40))
            result.push_back(device->read8(reg(0x18)));
        return result;
    }

    fs::path dir, saved_cwd;
    std::string saved_search_path;
    test_memory mem;
    // Both controllers are built from mem's processor, so mem has to be declared before them. The
    // device comes later still, as it points to them.
    intc interrupts{mem.processor};
    ps1dmac dmac{mem.processor};
    fake_medium medium;
    std::unique_ptr<iopcdvd> device;
    uint32_t frames = 0;
};

TEST_F(iopcdvd_test, read_cd_paces_one_sector_into_a_busy_channel_then_the_dma_end_raises_line_2)
{
    device->medium = &medium;
    busy_channel(2048);
    read(0x06, 16, 1);
    EXPECT_TRUE(device->read8(reg(0x05)) & 0x80);
    // The first event comes after three quarters of a sector's time at 12x: (491520 - 122880) / 12
    // = 30720 cycles. The sector follows at 40960.
    EXPECT_EQ(pending_due(), (period - period / 4) / 12);
    EXPECT_EQ(device->pending->kind, 1u);
    advance_to(pending_due());
    EXPECT_EQ(device->read8(reg(0x0A)), 0x0Au);
    EXPECT_EQ(pending_due(), period / 12);
    advance_to(period / 12);
    EXPECT_EQ(device->pending, nullptr) << "one sector: the read stopped";
    // The user data begins at byte 24 of a raw sector, after 12 bytes of sync, 4 of header and 8
    // of subheader. The step of 97 samples the sector.
    for (uint32_t i = 0; i < 2048; i += 97)
        ASSERT_EQ(mem.ram[0x1000 + i], fake_byte(16, 24 + i)) << i;
    EXPECT_EQ(interrupts.i_stat & 4, 0u);
    // The channel completes 50 cycles on, the CDVD's end event 500 after.
    uint64_t done = time_base + 50;
    advance_to(done);
    EXPECT_EQ(dmac.channels[3].chcr & 0x01000000, 0u);
    advance_to(done + 499);
    EXPECT_EQ(interrupts.i_stat & 4, 0u);
    advance_to(done + 500);
    EXPECT_EQ(interrupts.i_stat & 4, 4u);
    // The busy bit drops with the end event, not when the data arrives.
    EXPECT_FALSE(device->read8(reg(0x05)) & 0x80);
}

TEST_F(iopcdvd_test, the_four_sector_layouts)
{
    device->medium = &medium;
    struct {
        uint8_t command, layout;
        uint32_t lsn, size;
        uint32_t raw_from; // where the data begins in the raw sector
        uint32_t data_at;  // and in the delivered bytes
    } cases[] = {
        {0x06, 0, 5, 2048, 24, 0}, {0x06, 1, 5, 2328, 24, 0}, {0x06, 2, 5, 2340, 12, 0}, {0x08, 0, 0, 2064, 24, 12},
    };
    for (auto c : cases) {
        read(c.command, c.lsn, 1, c.layout);
        run_out(); // nobody takes the sector: it waits in the buffer
        std::vector<uint8_t> out(4096, 0xEE);
        // A refusal for lack of room must keep the sector, since the next call still expects it.
        EXPECT_EQ(device->iopcdvd_dma_read(out.data(), c.size - 1), 0u) << "room for less than a sector";
        ASSERT_EQ(device->iopcdvd_dma_read(out.data(), 4096), c.size);
        EXPECT_EQ(out[c.size], 0xEE) << "nothing past the sector";
        uint32_t data = c.command == 0x08 ? 2048 : c.size;
        for (uint32_t i = 0; i < data; i += 31)
            ASSERT_EQ(out[c.data_at + i], fake_byte(int32_t(c.lsn), c.raw_from + i)) << c.size << " " << i;
        if (c.command == 0x08) {
            // The header holds 0x20 and then the sector number plus 0x30000, high byte first. For
            // sector 0 that gives 03 00 00.
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12),
                      (std::vector<uint8_t>{0x20, 0x03, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 2060, out.begin() + 2064), std::vector<uint8_t>(4, 0));
        }
        EXPECT_EQ(device->iopcdvd_dma_read(out.data(), 4096), 0u) << "the sector was taken";
    }
}

TEST_F(iopcdvd_test, get_toc_builds_the_table_and_delivers_it_as_built)
{
    device->medium = &medium;
    device->write8(reg(0x04), 0x09);
    std::vector<uint8_t> out(2064);
    // No event has to run first: the table is ready as soon as the command is written.
    ASSERT_EQ(device->iopcdvd_dma_read(out.data(), 2064), 2064u);
    // Entries are 10 bytes long, with the point at byte 2 and its value from byte 7. Points A0 and
    // A1 give the first and last track, here both 1.
    EXPECT_EQ(out[2], 0xA0);
    EXPECT_EQ(out[7], 0x01);
    EXPECT_EQ(out[12], 0xA1);
    EXPECT_EQ(out[17], 0x01);
    EXPECT_EQ(out[22], 0xA2);
    EXPECT_EQ(out[30], 0x61);
    EXPECT_EQ(out[32], 0x01);
    // Track 1 starts at 00:02:00, the disc time of sector 0.
    EXPECT_EQ(out[37], 0x00);
    EXPECT_EQ(out[38], 0x02);
    EXPECT_EQ(out[39], 0x00);
    // A second track's entry would start at byte 40, which holds only the filler.
    EXPECT_EQ(out[40], 0xFF) << "one track";
    // A parameter other than 0 is not handled.
    testing::internal::CaptureStdout();
    parameters({1});
    device->write8(reg(0x04), 0x09);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unhandled ncommand 09: param[0]=01\n");
}

TEST_F(iopcdvd_test, without_a_disc_commands_complete_with_nothing_to_read)
{
    EXPECT_EQ(device->read8(reg(0x0F)), 0u);
    read(0x06, 0, 1);
    // Nothing is scheduled, so the interrupt checked next was raised during the command write
    // itself.
    EXPECT_EQ(device->pending, nullptr);
    EXPECT_EQ(interrupts.i_stat & 4, 4u);
    EXPECT_FALSE(device->read8(reg(0x05)) & 0x80);
    // Cleared so that the next check sees the interrupt of the table command and not this one.
    interrupts.i_stat = 0;
    device->write8(reg(0x04), 0x09);
    EXPECT_EQ(interrupts.i_stat & 4, 4u);
    std::vector<uint8_t> out(2064);
    EXPECT_EQ(device->iopcdvd_dma_read(out.data(), 2064), 0u);
    device->medium = &medium;
    // The disc type follows the medium at the moment of the read, without a command in between.
    EXPECT_EQ(device->read8(reg(0x0F)), 0x12u);
}

// A read that replaces a running one leaves one chain of events.
TEST_F(iopcdvd_test, a_new_read_replaces_the_running_one)
{
    device->medium = &medium;
    read(0x06, 10, 5);
    read(0x06, 20, 5);
    int events = 0;
    // Counts the queued events aimed at this device. A leftover from the first read would make two
    // and deliver sectors of both reads.
    for (event_node* n = iop_event_queue.head; n; n = n->next)
        events += n->target == device.get();
    EXPECT_EQ(events, 1);
    run_out();
    // Nobody takes the data, so the first sector of the second read stays in the buffer.
    EXPECT_EQ(device->regs.buffered_lsn, 20u);
}

TEST_F(iopcdvd_test, parameter_bytes_past_the_area_are_dropped)
{
    // The area holds 32 bytes, so the last 8 of these 40 must not spill into the fields checked
    // below.
    for (int i = 0; i < 40; i++)
        device->write8(reg(0x05), 0xAB);
    EXPECT_EQ(device->regs.parameter_count, 32u);
    EXPECT_EQ(device->regs.config_access[0], 0u);
    EXPECT_EQ(device->regs.result[0], 0u);
    testing::internal::CaptureStdout();
    device->write8(reg(0x04), 0x77);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "iopcdvd: unhandled ncommand 77\n");
    // Even an unhandled command uses up its parameters, so they cannot leak into the next one.
    EXPECT_EQ(device->regs.parameter_count, 0u);
}

TEST_F(iopcdvd_test, s_commands_the_clock_and_the_result_buffer)
{
    // At 60 frames a second this is 3661 seconds, or 1 hour, 1 minute and 1 second. The clock
    // command gives them as bytes 1 to 3, seconds first.
    frames = 3661 * 60;
    EXPECT_EQ(s_command(0x08), (std::vector<uint8_t>{0, 0x01, 0x01, 0x01, 0, 0, 0, 0}));
    EXPECT_EQ(device->read8(reg(0x18)), 0u) << "after the last byte";
    EXPECT_TRUE(device->read8(reg(0x17)) & 0x40);
    EXPECT_EQ(s_command(0x03), (std::vector<uint8_t>{0x00, 0xFF, 0x02, 0x03}));
    EXPECT_EQ(s_command(0x15), (std::vector<uint8_t>{0x05}));
    for (uint8_t c : {0x05, 0x1B, 0x43})
        EXPECT_EQ(s_command(c), (std::vector<uint8_t>{0x00}));
    // 0x03 with 0x45 answers nothing; an unknown command leaves the last
    // result readable.
    device->write8(reg(0x16), 0x15);
    device->write8(reg(0x17), 0x45);
    device->write8(reg(0x16), 0x03);
    testing::internal::CaptureStdout();
    device->write8(reg(0x16), 0x99);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "iopcdvd: unhandled scommand 99\n");
    // This 0x05 is the answer to command 0x15, which outlived both commands written after it.
    EXPECT_EQ(device->read8(reg(0x18)), 0x05u);
    // The command register reads back the last byte written, handled or not.
    EXPECT_EQ(device->read8(reg(0x16)), 0x99u);
}

TEST_F(iopcdvd_test, configuration_entries_stay_inside_the_memory)
{
    testing::internal::CaptureStdout();
    // No entries: 16 zero bytes, the counter unchanged.
    s_command(0x40, {0, 2, 0});
    EXPECT_EQ(s_command(0x41), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(device->regs.entry_counter, 0u);
    // Block 6 holds entries 24 (the last that fits) to 27.
    s_command(0x40, {1, 6, 2});
    std::initializer_list<uint8_t> sixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    s_command(0x42, sixteen);
    // Entry 24 fills 0x3F0 to 0x3FF, the end of the 1024 bytes. This second write is for entry 25,
    // at 0x400, and must leave the memory alone.
    s_command(0x42, sixteen);
    EXPECT_EQ(device->cmos[0x3F0], 1);
    EXPECT_EQ(device->cmos[0x3FF], 16);
    s_command(0x40, {0, 6, 2});
    EXPECT_EQ(s_command(0x41), std::vector<uint8_t>(sixteen));
    EXPECT_EQ(s_command(0x41), std::vector<uint8_t>(16, 0)) << "entry 25 lies past the memory";
    // At four entries a block, block 255 starts at entry 1020, far past the end.
    s_command(0x40, {0, 255, 1});
    EXPECT_EQ(s_command(0x41), std::vector<uint8_t>(16, 0));
    testing::internal::GetCapturedStdout();
}

TEST_F(iopcdvd_test, cmos_bin_is_written_whole_and_read_back)
{
    fs::path file = dir / "sub" / "cmos.bin";
    EXPECT_EQ(device->cmos_path, "cmos.bin") << "none found: the current folder";
    // Found along the search path, it is written back where it was found.
    fs::create_directory(dir / "sub");
    std::ofstream(file, std::ios::binary).write(std::string(1024, '\0').data(), 1024);
    create_filesystem()->search_path = (dir / "sub").string() + ";";
    // A new device is needed to search again, as the path is chosen at construction.
    make_device();
    EXPECT_EQ(device->cmos_path, file.string());
    testing::internal::CaptureStdout();
    EXPECT_EQ(s_command(0x18, {1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<uint8_t>{0}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "wrote cmos\n");
    ASSERT_EQ(fs::file_size(file), 1024u);
    // The new contents go to a ".tmp" file beside the old one, which takes the old one's place
    // once written. Neither a leftover nor a second copy in the current folder may remain.
    EXPECT_FALSE(fs::exists(dir / "sub" / "cmos.bin.tmp"));
    EXPECT_FALSE(fs::exists(dir / "cmos.bin"));
    // A fresh device has to get the bytes from the file, not from memory. The leading 0 in the
    // answer is a status byte.
    make_device();
    EXPECT_EQ(s_command(0x17), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // When the new file cannot be made the old one stays as it was.
    fs::create_directory(dir / "sub" / "cmos.bin.tmp");
    testing::internal::CaptureStdout();
    s_command(0x18, {9, 9, 9, 9, 9, 9, 9, 9});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    make_device();
    EXPECT_EQ(s_command(0x17), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(iopcdvd_test, state_chunk_in_the_middle_of_a_read)
{
    device->medium = &medium;
    read(0x06, 30, 3, 1);
    // Stops after the first event, so the chunk is saved with a sector on its way and an event
    // pending.
    advance_to(pending_due());
    std::vector<uint8_t> bytes = saved_chunk(*device);
    EXPECT_EQ(payload_size(bytes), 3516u);
    // The pending event, saved by its position, becomes the new device's.
    event_node* n = device->pending;
    auto other = std::make_unique<iopcdvd>(&interrupts, &dmac, clock_hz);
    // The event is given its new target before the assignment below destroys the old device, so it
    // does not point at a dead one.
    n->target = other.get();
    device = std::move(other);
    ASSERT_EQ(load_saved_chunk(*device, bytes), chunk_result::accepted);
    EXPECT_EQ(device->pending, n);
    EXPECT_EQ(saved_chunk(*device), bytes);
    // Counts that would index past their areas are refused.
    for (size_t field : {offsetof(iopcdvd_registers, parameter_count), offsetof(iopcdvd_registers, result_index),
                         offsetof(iopcdvd_registers, result_length)}) {
        std::vector<uint8_t> bad = bytes;
        // The registers open the payload, which starts at byte 16, so a field's offset in the
        // struct finds it in the chunk. The areas hold 32 bytes, and 33 is the first count too
        // many.
        bad[16 + field] = 33;
        EXPECT_EQ(load_saved_chunk(*device, bad), chunk_result::refused) << field;
    }
    std::vector<uint8_t> bad = bytes;
    // A speed the device does not know is refused as well, not only counts.
    bad[16 + offsetof(iopcdvd_registers, speed)] = 3;
    EXPECT_EQ(load_saved_chunk(*device, bad), chunk_result::refused);
}

// Real images: an ISO 9660 image from xorriso, and the same in a DVD-sized
// (sparse) file.
TEST_F(iopcdvd_test, real_images_cd_and_dvd)
{
    if (disc_iso.empty() || !fs::exists(disc_iso))
        GTEST_SKIP() << "needs the xorriso image of the CD tests";
    // The read waits for the image's I/O thread, as with "-A".
    struct sync_reads {
        // The flag is global. Clearing it in a destructor also covers an assertion that leaves the
        // test early.
        sync_reads() { cdrom_wait_for_sectors = true; }
        ~sync_reads() { cdrom_wait_for_sectors = false; }
    } sync;
    testing::internal::CaptureStdout();
    std::unique_ptr<cd_media> cd(open_cd_image(disc_iso.c_str()));
    device->medium = cd.get();
    EXPECT_EQ(device->read8(reg(0x0F)), 0x12u);
    read(0x06, 16, 1);
    run_out();
    std::vector<uint8_t> out(2064);
    ASSERT_EQ(device->iopcdvd_dma_read(out.data(), 2048), 2048u);
    // Sector 16 of an ISO 9660 image is its first volume descriptor: a type byte, then "CD001".
    EXPECT_EQ(std::string(out.begin() + 1, out.begin() + 6), "CD001");

    fs::path dvd = dir / "dvd.iso";
    fs::copy_file(disc_iso, dvd);
    // Growing the file changes the medium from CD (0x12) to DVD (0x14), while the start of the
    // image stays the same.
    fs::resize_file(dvd, 2295000ull * 2048); // 4.7 GB
    std::unique_ptr<cd_media> big(open_cd_image(dvd.c_str()));
    testing::internal::GetCapturedStdout();
    device->medium = big.get();
    EXPECT_EQ(device->read8(reg(0x0F)), 0x14u);
    read(0x08, 16, 1);
    run_out();
    ASSERT_EQ(device->iopcdvd_dma_read(out.data(), 2064), 2064u);
    EXPECT_EQ(out[0], 0x20);
    // 16 + 0x30000 is 0x030010, so bytes 2 and 3 are 00 and 10. The descriptor's text moves to
    // byte 13, behind the 12-byte header.
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0x10);
    EXPECT_EQ(std::string(out.begin() + 13, out.begin() + 18), "CD001");
    // The last sector of the DVD-sized file.
    uint32_t last = 2295000 - 1;
    read(0x08, last, 1);
    run_out();
    ASSERT_EQ(device->iopcdvd_dma_read(out.data(), 2064), 2064u);
    uint32_t id = last + 0x30000;
    // 2294999 + 0x30000 is 0x2604D7, which gives 0x26 here and 0xD7 in byte 3.
    EXPECT_EQ(out[1], uint8_t(id >> 16));
    EXPECT_EQ(out[3], uint8_t(id));
    // The images are locals and die at the end of this test, before TearDown destroys the device,
    // so the device lets go of them first.
    device->medium = nullptr;
}

} // namespace
