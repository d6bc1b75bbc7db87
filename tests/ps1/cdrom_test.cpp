#include "ps1/cdrom.h"

#include "cdrom_support.h"
#include "core/event.h"
#include "ps1/intc.h"
#include "test_memory.h"
#include "win/osd.h"
#include "win/video.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t clock_hz = 33868000;
constexpr std::uint64_t read_start = 564466 + 112393;
constexpr std::uint64_t first_tick = 564466 + 451573;
constexpr std::uint64_t period = 451573;
constexpr std::uint64_t deliver_delay = 10000;
constexpr std::uint64_t getid_delay = 19000;
constexpr std::uint64_t idle_pause_delay = 7700;
constexpr std::uint64_t init_delay = 60000;
constexpr std::uint64_t seek_delay = 30000;

struct answer {
    std::uint8_t type;
    std::vector<std::uint8_t> bytes;
    bool operator==(const answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const answer& a)
{
    os << "type " << int(a.type) << ":";
    for (std::uint8_t b : a.bytes)
        os << ' ' << std::hex << int(b) << std::dec;
    return os;
}

msf msf_of(std::int32_t lba)
{
    return lba_to_msf(lba);
}

class cdrom_test : public testing::Test {
protected:
    void SetUp() override
    {
        time_base = 0;
        cd.spu_port = &spu;
        // Every answer raises line 2.
        cd.write8(0x1F801800, 1);
        cd.write8(0x1F801802, 0x1F);
        cd.write8(0x1F801800, 0);
    }
    void TearDown() override
    {
        while (event_node* n = iop_event_queue.head) {
            event_queue_remove(n, iop_event_queue);
            event_pool_free(n);
        }
        time_base = 0;
        cdrom_wait_for_sectors = false;
    }

    void run_until(std::uint64_t t) { run_events_until(t); }
    void command(std::uint8_t c, std::vector<std::uint8_t> params = {}) { send_cdrom_command(cd, c, params); }
    bool interrupt()
    {
        bool raised = controller.i_stat & 4;
        controller.i_stat &= ~4u;
        return raised;
    }
    // Reads the current answer's type and bytes and acknowledges it; a
    // waiting answer becomes current a little later, which the time of the
    // events is run on to.
    answer take()
    {
        cd.write8(0x1F801800, 1);
        answer a{std::uint8_t(cd.read8(0x1F801803) & 7), {}};
        while (cd.read8(0x1F801800) & 0x20)
            a.bytes.push_back(cd.read8(0x1F801801));
        cd.write8(0x1F801803, 0x1F);
        cd.write8(0x1F801800, 0);
        if (!cd.has_current && !cd.response_queue.empty())
            run_until(current_cycle() + deliver_delay);
        return a;
    }
    std::vector<answer> take_all()
    {
        std::vector<answer> all;
        while (cd.has_current || !cd.response_queue.empty())
            all.push_back(take());
        return all;
    }
    // A disc in the drive with its table of contents read.
    void insert_ready()
    {
        ASSERT_TRUE(cd.cdrom_insert_disc(&disc));
        command(0x01);
        run_until(time_base + 16000);
        take_all();
        interrupt();
        ASSERT_TRUE(cd.disc_ready);
    }
    void start_read(std::uint8_t command_byte, std::int32_t lba)
    {
        msf at = msf_of(lba);
        command(0x02, {to_bcd(at.minute), to_bcd(at.second), to_bcd(at.frame)});
        run_until(time_base + 16000);
        take_all();
        interrupt();
        command(command_byte);
    }

    test_memory mem;
    intc controller{mem.processor};
    cdrom_controller cd{mem.processor, &controller, clock_hz};
    spu_double spu;
    test_disc disc;
};

TEST_F(cdrom_test, construction)
{
    EXPECT_EQ(cd.retry_period, 564466u);
    EXPECT_EQ(cd.sector_period, 451573u);
    EXPECT_EQ(cd.start_delay, 112393u);
    EXPECT_EQ(cd.read8(0x1F801800), 0x18);
    EXPECT_EQ(cd.drive_status, 0x02);
    EXPECT_EQ(cd.data_size, 2048u);
    EXPECT_STREQ(cd.disc_name, "none");
    EXPECT_EQ(device_list, &cd);
    EXPECT_EQ(cd.tag(), 0x43445205u);
}

// Every command with its first answer, due 16,000 cycles after the command
// byte, and the second answer of those that finish later.
TEST_F(cdrom_test, command_table_answers)
{
    insert_ready();
    command(0x0D, {1, 2});
    command(0x0E, {0x24});
    run_until(time_base + 16000);
    take_all();
    struct command_case {
        std::uint8_t command;
        std::vector<std::uint8_t> params;
        answer first;
        std::uint64_t second_after; // 0: no second answer
        answer second;
    };
    const answer stat{3, {0x02}};
    const answer done{2, {0x02}};
    const answer unknown{5, {0x11, 0x40}};
    const command_case cases[] = {
        {0x00, {}, unknown, 0, {}},                                        // sync
        {0x01, {}, stat, 0, {}},                                           // nop
        {0x02, {0x00, 0x02, 0x16}, stat, 0, {}},                           // setloc
        {0x0F, {}, {3, {0x02, 0x24, 0x00, 0x01, 0x02}}, 0, {}},            // getparam
        {0x10, {}, {5, {0x03, 0x80}}, 0, {}},                             // getlocl: no header read yet
        {0x11, {}, {3, {1, 1, 0x00, 0x00, 0x16, 0x00, 0x02, 0x16}}, 0, {}}, // getlocp
        {0x13, {}, {3, {0x02, 0x01, 0x12}}, 0, {}},                        // gettn: tracks 1 to 12
        {0x14, {0x02}, {3, {0x02, 0x00, 0x28}}, 0, {}},                    // gettd: track 2 at LBA 2000
        {0x15, {}, stat, seek_delay, done},                                // seekl
        {0x16, {}, stat, seek_delay, done},                                // seekp
        {0x19, {0x20}, {3, {0x95, 0x07, 0x24, 0xC1}}, 0, {}},              // test: version
        {0x19, {0x04}, {5, {0x11, 0x10}}, 0, {}},                          // test: unknown sub-function
        {0x0B, {}, stat, 0, {}},                                           // mute
        {0x0C, {}, stat, 0, {}},                                           // demute
        {0x04, {}, stat, 0, {}},                                           // forward
        {0x05, {}, stat, 0, {}},                                           // backward
        {0x1C, {}, stat, 0, {}},                                           // reset
        {0x0D, {3, 4}, stat, 0, {}},                                       // setfilter
        {0x0E, {0x00}, stat, 0, {}},                                       // setmode
        {0x07, {}, {5, {0x03, 0x20}}, 0, {}},                              // standby, motor on
        {0x09, {}, stat, idle_pause_delay, done},                          // pause, nothing read
        {0x08, {}, stat, seek_delay, {2, {0x00}}},                         // stop: the motor stops
        {0x07, {}, {3, {0x00}}, seek_delay, {2, {0x02}}},                  // standby, motor off
        {0x1A, {}, stat, getid_delay, {2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}}, // getid
        {0x1E, {}, stat, clock_hz, done},                                  // readtoc
        {0x0A, {}, stat, init_delay, done},                                // init
        {0x12, {}, unknown, 0, {}},
        {0x17, {}, unknown, 0, {}},
        {0x18, {}, unknown, 0, {}},
        {0x1D, {}, unknown, 0, {}},
        {0x1F, {}, unknown, 0, {}},
        {0x20, {}, unknown, 0, {}},
        {0xFF, {}, unknown, 0, {}},
    };
    interrupt();
    for (const command_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << std::hex << int(c.command));
        std::uint64_t at = time_base;
        command(c.command, c.params);
        run_until(at + 15999);
        EXPECT_FALSE(interrupt());
        EXPECT_FALSE(cd.has_current);
        run_until(at + 16000);
        EXPECT_TRUE(interrupt());
        EXPECT_EQ(take(), c.first);
        if (c.second_after) {
            run_until(at + 16000 + c.second_after - 1);
            EXPECT_FALSE(interrupt());
            run_until(at + 16000 + c.second_after);
            EXPECT_TRUE(interrupt());
            EXPECT_EQ(take(), c.second);
        }
        EXPECT_FALSE(cd.has_current);
    }
    EXPECT_EQ(cd.filter_file, 3);
    EXPECT_EQ(cd.filter_channel, 4);
    EXPECT_EQ(cd.mode, 0) << "init clears the mode";
}

// The GetID answers by disc: licensed (the letter from sector 4), audio, none
// and an open lid.
TEST_F(cdrom_test, getid_by_disc)
{
    auto getid = [&] {
        command(0x1A);
        run_until(time_base + 16000 + getid_delay);
        return take_all();
    };
    const std::uint8_t none[8] = {0x08, 0x40, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(getid(), (std::vector<answer>{{3, {0x00}}, {5, {none, none + 8}}}));

    struct region_case {
        const char* text;
        std::uint8_t letter;
    };
    for (region_case r : {region_case{"          Licensed  by          Sony Computer Entertainment Inc.", 'I'},
                          region_case{"          Licensed  by          Sony Computer Entertainment Amer  ica ", 'A'},
                          region_case{"          Licensed  by          Sony Computer Entertainment Euro pe   ", 'E'}}) {
        SCOPED_TRACE(r.text);
        test_disc licensed;
        licensed.raw_sectors = [&](std::int32_t lba, std::uint8_t* out) {
            test_disc::make_sector(out, lba, {0, 0, 0x08, 0});
            if (lba == 4)
                std::memcpy(out + 24, r.text, std::strlen(r.text));
        };
        ASSERT_TRUE(cd.cdrom_insert_disc(&licensed));
        cd.change_countdown = 0;
        EXPECT_EQ(getid(), (std::vector<answer>{{3, {0x02}}, {2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', r.letter}}}));
    }
    EXPECT_EQ(cdrom_controller::licence_letter(reinterpret_cast<const std::uint8_t*>("Sony Computer"), 13), 0);

    struct audio_disc : test_disc {
        std::int32_t track_type(std::int32_t) override { return 3; }
    } audio;
    ASSERT_TRUE(cd.cdrom_insert_disc(&audio));
    cd.change_countdown = 0;
    EXPECT_EQ(getid().back(), (answer{5, {0x0A, 0x90, 0, 0, 0, 0, 0, 0}}));

    ASSERT_TRUE(cd.cdrom_insert_disc(nullptr));
    take_all();
    EXPECT_EQ(getid(), (std::vector<answer>{{5, {0x11, 0x80}}})) << "lid open: one answer";
}

// The BIOS's region letter from its version text.
TEST_F(cdrom_test, bios_region_letter)
{
    auto letter = [](std::string text) {
        std::vector<std::uint8_t> image(0x1000, 0);
        std::memcpy(image.data() + 0x800, text.data(), text.size());
        return cdrom_controller::bios_region_letter(image.data(), std::uint32_t(image.size()));
    };
    EXPECT_EQ(letter("System ROM Version 4.1 12/16/97 A"), 'A');
    EXPECT_EQ(letter("System ROM Version 4.1 12/16/97 E"), 'E');
    EXPECT_EQ(letter("System ROM Version 3.0 09/09/96 J"), 'I');
    EXPECT_EQ(letter(""), 'I');
}

TEST_F(cdrom_test, register_protocol)
{
    // The index is two bits; the status register shows it with the empty
    // parameter FIFO (0x08) and its room (0x10).
    cd.write8(0x1F801800, 0x78);
    EXPECT_EQ(cd.read8(0x1F801800), 0x18);
    cd.write8(0x1F801800, 3);
    EXPECT_EQ(cd.read8(0x1F801800), 0x1B);
    EXPECT_EQ(cd.read32(0x1F801800), 0x1B1B1B1Bu) << "the byte in every lane";
    // Index 2 and 3 reach the CD-audio volumes; nothing runs as a command.
    cd.write8(0x1F801801, 0x80);
    cd.write8(0x1F801802, 0x40);
    cd.write8(0x1F801803, 0x01);
    cd.write8(0x1F801800, 2);
    cd.write8(0x1F801801, 0x00);
    cd.write8(0x1F801802, 0x20);
    cd.write8(0x1F801803, 0x10);
    EXPECT_EQ(cd.cd_volume[3], 0x80);
    EXPECT_EQ(cd.cd_volume[1], 0x40);
    EXPECT_EQ(cd.adpctl, 0x01);
    EXPECT_EQ(cd.cd_volume[0], 0x20);
    EXPECT_EQ(cd.cd_volume[2], 0x10);
    run_until(100000);
    EXPECT_FALSE(cd.has_current) << "no command ran";

    // Parameters clear bit 0x08; sixteen of them clear 0x10; the command
    // takes them.
    cd.write8(0x1F801800, 0);
    cd.write8(0x1F801802, 0x00);
    EXPECT_EQ(cd.read8(0x1F801800), 0x10);
    for (int i = 0; i < 15; ++i)
        cd.write8(0x1F801802, 0x00);
    EXPECT_EQ(cd.read8(0x1F801800), 0x00);

    // Line 2 follows type AND mask: masked, the answer raises nothing until
    // the mask enables its type.
    cd.write8(0x1F801800, 1);
    cd.write8(0x1F801802, 0x04);
    cd.write8(0x1F801800, 0);
    cd.write8(0x1F801801, 0x01);
    EXPECT_EQ(cd.read8(0x1F801800), 0x18) << "the command took the parameters";
    run_until(time_base + 16000);
    EXPECT_FALSE(interrupt());
    EXPECT_EQ(cd.read8(0x1F801803), 0xE4) << "index 0: the mask";
    cd.write8(0x1F801800, 1);
    EXPECT_EQ(cd.read8(0x1F801803), 0xE3) << "index 1: the type";
    cd.write8(0x1F801802, 0x01);
    EXPECT_TRUE(interrupt());
    cd.write8(0x1F801802, 0x1F);
    EXPECT_FALSE(interrupt()) << "raised once while enabled";

    // A one-byte answer reads back the same byte; bit 0x20 goes with the
    // first read; 0x40 alone acknowledges nothing, 0x07 does.
    EXPECT_TRUE(cd.read8(0x1F801800) & 0x20);
    EXPECT_EQ(cd.read8(0x1F801801), 0x00);
    EXPECT_FALSE(cd.read8(0x1F801800) & 0x20);
    EXPECT_EQ(cd.read8(0x1F801801), 0x00);
    cd.write8(0x1F801803, 0x40);
    EXPECT_EQ(cd.read8(0x1F801803), 0xE3);
    cd.write8(0x1F801803, 0x01);
    EXPECT_EQ(cd.read8(0x1F801803), 0xE2) << "bits clear one by one";
    cd.write8(0x1F801803, 0x07);
    EXPECT_EQ(cd.read8(0x1F801803), 0xE0);
    EXPECT_FALSE(cd.has_current);

    // A second answer waits for the acknowledge of the first, then follows.
    command(0x19, {0x20});
    command(0x01);
    run_until(time_base + 16000);
    EXPECT_TRUE(interrupt());
    cd.write8(0x1F801800, 1);
    EXPECT_EQ(cd.read8(0x1F801801), 0x95);
    EXPECT_EQ(cd.response_queue.size(), 1u);
    cd.write8(0x1F801803, 0x1F);
    EXPECT_FALSE(cd.has_current);
    run_until(current_cycle() + deliver_delay);
    EXPECT_TRUE(interrupt());
    EXPECT_EQ(cd.read8(0x1F801801), 0x00);
    cd.write8(0x1F801803, 0x5F);
}

TEST_F(cdrom_test, parameters_past_the_fifo_are_dropped)
{
    cd.write8(0x1F801800, 0);
    for (int i = 0; i < 200; ++i)
        cd.write8(0x1F801802, std::uint8_t(i));
    EXPECT_EQ(cd.param_pos, 64u);
    EXPECT_EQ(cd.params[63], 63);
    EXPECT_EQ(cd.mode, 0);
    // Bit 6 of the acknowledge empties the FIFO.
    cd.write8(0x1F801800, 1);
    cd.write8(0x1F801803, 0x40);
    EXPECT_EQ(cd.param_pos, 0u);
}

TEST_F(cdrom_test, setloc_and_play_edge_cases)
{
    // Any valid BCD position, even below 00:02:00; invalid BCD is an error.
    command(0x02, {0x00, 0x01, 0x74});
    EXPECT_EQ(cd.setloc_msf.second, 1);
    EXPECT_EQ(cd.setloc_msf.frame, 74);
    run_until(16000);
    EXPECT_EQ(take(), (answer{3, {0x00}}));
    for (std::vector<std::uint8_t> bad : {std::vector<std::uint8_t>{0x00, 0x60, 0x00}, {0x00, 0x02, 0x75}, {0x0A, 0, 0}}) {
        command(0x02, bad);
        run_until(time_base + 16000);
        EXPECT_EQ(take(), (answer{5, {0x01, 0x10}}));
    }
    EXPECT_EQ(cd.setloc_msf.frame, 74);

    // play at 00:00:00 leaves a read running.
    insert_ready();
    start_read(0x06, 16);
    cd.setloc_msf = msf{0, 0, 0};
    testing::internal::CaptureStdout();
    command(0x03);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "play 0?\n");
    EXPECT_EQ(cd.position_msf.second, 0);
    EXPECT_TRUE(cd.drive_status & 0x20);
    EXPECT_NE(cd.pending_event, nullptr);
    run_until(time_base + 16000);
    EXPECT_EQ(take().type, 3);
}

TEST_F(cdrom_test, commands_without_a_disc)
{
    testing::internal::CaptureStdout();
    command(0x06);
    command(0x1B);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "read without driver\nread without driver\n");
    command(0x13);
    command(0x14, {1});
    run_until(16000);
    std::vector<answer> expected(4, answer{5, {0x00}});
    EXPECT_EQ(take_all(), expected);
}

// readn at 00:02:16: the acknowledge at the read start, then one sector per
// period into the FIFO.
TEST_F(cdrom_test, readn_timing_and_the_data_fifo)
{
    insert_ready();
    start_read(0x06, 16);
    std::uint64_t t0 = time_base;
    EXPECT_EQ(cd.drive_status, 0x22);
    EXPECT_TRUE(cd.response_queue.empty());
    run_until(t0 + read_start - 1);
    EXPECT_FALSE(interrupt());
    run_until(t0 + read_start);
    EXPECT_TRUE(interrupt());
    EXPECT_EQ(take(), (answer{3, {0x22}}));
    for (int n = 0; n < 3; ++n) {
        std::uint64_t due = t0 + first_tick + n * period;
        run_until(due - 1);
        EXPECT_FALSE(interrupt()) << n;
        run_until(due);
        EXPECT_TRUE(interrupt()) << n;
        EXPECT_EQ(take(), (answer{1, {0x22}})) << n;
    }
    EXPECT_EQ(cd.read8(0x1F801800) & 0x40, 0x40);

    // getlocl answers the header and subheader of the sector just delivered.
    command(0x10);
    run_until(time_base + 16000);
    EXPECT_EQ(take(), (answer{3, {0x00, 0x02, 0x18, 0x02, 0, 0, 0x08, 0}}));

    // The FIFO: the 2048 data bytes from byte 24 and nothing before them,
    // 16 bits at a time the first in the low half; past the end the byte at
    // 0x7F8 again.
    std::uint8_t expected[2352];
    test_disc::make_sector(expected, 18, {0, 0, 0x08, 0});
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 2048; i += 2) {
        std::uint16_t two = cd.read16(0x1F801802);
        got.push_back(std::uint8_t(two));
        got.push_back(std::uint8_t(two >> 8));
    }
    EXPECT_EQ(std::memcmp(got.data(), expected + 24, got.size()), 0);
    EXPECT_EQ(cd.data_count, 0);
    EXPECT_FALSE(cd.read8(0x1F801800) & 0x40);
    EXPECT_EQ(cd.read8(0x1F801802), expected[24 + 0x7F8]);
    EXPECT_EQ(cd.read8(0x1F801802), expected[24 + 0x7F8]);

    // Pause: its first answer still shows the read, the second, five sectors
    // later, does not; no more sectors come.
    command(0x09);
    run_until(time_base + 16000 + 5 * period);
    EXPECT_EQ(take_all(), (std::vector<answer>{{3, {0x22}}, {2, {0x02}}}));
    run_until(time_base + 5 * period);
    EXPECT_FALSE(cd.has_current);
}

TEST_F(cdrom_test, double_speed_halves_the_sector_period)
{
    insert_ready();
    command(0x0E, {0x80});
    run_until(time_base + 16000);
    take_all();
    start_read(0x06, 16);
    std::uint64_t t0 = time_base;
    run_until(t0 + 564466 + 225786 - 1);
    take_all();
    EXPECT_EQ(cd.position_msf.frame, 16);
    run_until(t0 + 564466 + 225786);
    EXPECT_EQ(take_all(), (std::vector<answer>{{1, {0x22}}}));
    run_until(t0 + 564466 + 2 * 225786);
    EXPECT_EQ(take_all(), (std::vector<answer>{{1, {0x22}}}));
}

// An answer due after the next sector tick holds the tick back.
TEST_F(cdrom_test, answer_after_the_tick_delays_it)
{
    insert_ready();
    start_read(0x06, 16);
    std::uint64_t t0 = time_base;
    run_until(t0 + first_tick - 1000);
    command(0x01);
    EXPECT_EQ(cd.pending_event->due, t0 + first_tick - 1000 + 16000 + 2000);
}

TEST_F(cdrom_test, sector_sizes_and_dma)
{
    insert_ready();
    struct size_case {
        std::uint8_t mode;
        std::int32_t count;
        std::uint32_t offset;
    };
    for (const size_case& c : {size_case{0x00, 2048, 24}, size_case{0x10, 2328, 24}, size_case{0x20, 2340, 12}}) {
        SCOPED_TRACE(int(c.mode));
        command(0x0E, {c.mode});
        start_read(0x06, 100);
        run_until(time_base + first_tick);
        take_all();
        EXPECT_EQ(cd.data_count, c.count);
        EXPECT_EQ(cd.data_start, c.offset);
        EXPECT_EQ(cd.data_read, c.offset);
    }

    // 512 words through DMA with 2048 bytes in the FIFO.
    command(0x0E, {0x00});
    start_read(0x06, 100);
    run_until(time_base + first_tick);
    take_all();
    std::uint8_t sector[2352];
    test_disc::make_sector(sector, 100, {0, 0, 0x08, 0});
    cd.cdrom_dma_read(0x00010200, 0x80004000, 0x01000000);
    EXPECT_EQ(std::memcmp(&mem.ram[0x4000], sector + 24, 2048), 0);
    EXPECT_EQ(cd.data_count, 0);
    EXPECT_FALSE(cd.read8(0x1F801800) & 0x40);
    EXPECT_EQ(cd.read8(0x1F801802), sector[24 + 0x7F8]);
    ASSERT_FALSE(mem.processor.written.empty());
    EXPECT_EQ(mem.processor.written.back(), std::make_pair(0x80004000u, 0x80004800u));

    // From RAM: nothing happens.
    std::uint32_t start = cd.data_start;
    cd.cdrom_dma_read(0x00010200, 0x80004000, 0x01000001);
    EXPECT_EQ(cd.data_start, start);
}

TEST_F(cdrom_test, dma_is_bounded_by_the_buffer_and_ram)
{
    test_memory edge{false};
    cdrom_controller c{edge.processor, &controller, clock_hz};
    std::memset(c.sector_buffer, 0xAB, sizeof c.sector_buffer);
    c.data_start = cdrom_controller::buffer_bytes - 8;
    c.data_count = 2048;
    std::memset(&edge.ram[0x1FF000], 0x55, 0x1000);
    // 0xFFFF blocks of 0xFFFF words from 4 KB below the end of RAM.
    c.cdrom_dma_read(0xFFFFFFFF, 0x801FF000, 0);
    EXPECT_EQ(edge.ram[0x1FF007], 0xAB);
    EXPECT_EQ(edge.ram[0x1FF008], 0x00) << "past the buffer: zeros";
    EXPECT_EQ(edge.ram[0x1FFFFF], 0x00);
    EXPECT_EQ(c.data_start, cdrom_controller::buffer_bytes);
    EXPECT_EQ(c.data_count, 0);
    // Byte reads past the end answer 0 and still count down.
    c.data_read = cdrom_controller::buffer_bytes;
    c.data_count = 2;
    EXPECT_EQ(c.read8(0x1F801802), 0);
    EXPECT_EQ(c.read8(0x1F801802), 0);
    EXPECT_EQ(c.data_count, 0);
}

// Without "-A" a sector that has not arrived is tried again at the next tick;
// with it the tick waits for the sector.
TEST_F(cdrom_test, sectors_not_there_yet)
{
    insert_ready();
    for (bool wait : {false, true}) {
        SCOPED_TRACE(wait);
        cdrom_wait_for_sectors = wait;
        disc.held_from = 0x7FFFFFFF;
        cd.cdrom_stop();
        disc.first_lba = -1000; // the next read restarts the ring
        disc.block_count = 0;
        disc.held_from = 32 + 16;
        start_read(0x06, 16);
        std::uint64_t t0 = time_base;
        run_until(t0 + first_tick + 40 * period);
        std::vector<answer> all = take_all();
        std::uint32_t ready = 0;
        for (const answer& a : all)
            ready += a.type == 1;
        EXPECT_EQ(ready, wait ? 41u : 32u);
        EXPECT_EQ(msf_to_lba(cd.position_msf), 16 + std::int32_t(ready));
    }

    // The read start retries every clock / 60 cycles until the first sector
    // is there, and the first tick keeps its distance from the start.
    cd.cdrom_stop();
    disc.first_lba = -1000;
    disc.block_count = 0;
    disc.held_from = 0;
    start_read(0x06, 500);
    std::uint64_t t0 = time_base;
    run_until(t0 + read_start);
    EXPECT_TRUE(cd.response_queue.empty());
    ASSERT_NE(cd.pending_event, nullptr);
    EXPECT_EQ(cd.pending_event->due, t0 + read_start + 564466);
    EXPECT_EQ(cd.next_sector_time, t0 + read_start + 564466 + period - 112393);
    disc.last_held->finish();
    run_until(t0 + read_start + 564466);
    EXPECT_EQ(take_all(), (std::vector<answer>{{3, {0x22}}}));
    run_until(cd.next_sector_time);
    EXPECT_EQ(take_all(), (std::vector<answer>{{1, {0x22}}}));
}

// XA sectors: file 1 audio on channels 0 and 1, with data sectors between.
test_disc::subheader xa_layout(std::int32_t lba)
{
    if (lba < 100 || lba % 4 == 3)
        return {1, 0, 0x08, 0}; // data
    std::uint8_t channel = lba % 4 == 1 ? 1 : 0;
    std::uint8_t submode = 0x64 | (lba == 118 ? 0x80 : 0); // audio, form 2; end of file
    return {1, channel, submode, 0x01};
}

TEST_F(cdrom_test, xa_filter_autopause_and_the_spu)
{
    disc.subheaders = xa_layout;
    insert_ready();
    command(0x0D, {1, 0});
    command(0x0E, {0x40 | 0x08 | 0x02 | 0x20});
    run_until(time_base + 16000);
    take_all();
    start_read(0x06, 100);
    std::uint64_t t0 = time_base;
    run_until(t0 + first_tick);
    // The first audio sector hands on the matching sectors ahead of it until
    // the 16 blocks of the queue are full.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t lba = 100; expected.size() < 16; ++lba)
        if (lba % 4 == 0 || lba % 4 == 2)
            expected.push_back(lba);
    EXPECT_EQ(spu.xa_lbas, expected);
    EXPECT_EQ(cd.xa_next, 132);
    EXPECT_EQ(spu.xa.calls.back(), "reset");
    EXPECT_EQ(cd.drive_status, 0xA2) << "playing while the sector was XA";

    testing::internal::CaptureStdout();
    run_until(t0 + first_tick + 30 * period);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "autopause xa\n");
    std::vector<answer> all = take_all();
    ASSERT_EQ(all.size(), 20u) << "LBAs 100 to 118, then nothing more";
    EXPECT_EQ(all.back(), (answer{4, {0xA2}}));
    EXPECT_EQ(all[1], (answer{1, {0xA2}}));
    EXPECT_EQ(all[2], (answer{1, {0x22}})) << "channel 1 is filtered out";
    EXPECT_EQ(cd.drive_status & 0xA0, 0);
    EXPECT_EQ(cd.pending_event, nullptr);
    // The stop trims the XA queue back to the position (not started: reset).
    EXPECT_EQ(spu.xa.calls.back(), "reset");
    EXPECT_EQ(spu.xa.position, 0u);
}

TEST_F(cdrom_test, xa_waits_for_room_in_the_queue)
{
    disc.subheaders = xa_layout;
    insert_ready();
    command(0x0E, {0x40});
    run_until(time_base + 16000);
    take_all();
    spu.xa.capacity = 3 * 8064;
    spu.xa.started = true;
    start_read(0x06, 100);
    std::uint64_t t0 = time_base;
    run_until(t0 + first_tick);
    EXPECT_EQ(spu.xa_lbas, (std::vector<std::uint32_t>{100, 101, 102}));
    EXPECT_EQ(spu.xa.calls.back(), "discard 0") << "the mixer is playing: every block goes";
    spu.consume(cd_audio_stream::xa);
    run_until(t0 + first_tick + period);
    EXPECT_EQ(spu.xa_lbas.back(), 104u) << "103 is data and passed over";
    // Stopping while the mixer plays drops the blocks from the position on.
    cd.cdrom_stop();
    EXPECT_EQ(spu.xa.calls.back(), "discard 102");
    EXPECT_EQ(spu.xa.lbas, (std::vector<std::uint32_t>{101}));
}

// The look-ahead takes no sector of the block still being read.
TEST_F(cdrom_test, xa_look_ahead_waits_for_the_block_in_flight)
{
    disc.subheaders = xa_layout;
    insert_ready();
    command(0x0E, {0x40});
    run_until(time_base + 16000);
    take_all();
    spu.xa.capacity = 64 * 8064;
    disc.held_from = 132;
    start_read(0x06, 100);
    std::uint64_t t0 = time_base;
    run_until(t0 + first_tick);
    EXPECT_EQ(spu.xa_lbas.back(), 130u) << "131 is data";
    EXPECT_EQ(cd.xa_next, 132);
    disc.last_held->finish();
    run_until(t0 + first_tick + period);
    EXPECT_EQ(spu.xa_lbas.back(), 133u);
}

TEST_F(cdrom_test, reads_streams_2048_bytes_and_drops_audio_answers)
{
    disc.subheaders = xa_layout;
    insert_ready();
    command(0x0E, {0x40 | 0x20});
    run_until(time_base + 16000);
    take_all();
    start_read(0x1B, 96);
    EXPECT_TRUE(cd.streaming);
    std::uint64_t t0 = time_base;
    run_until(t0 + first_tick + 7 * period);
    std::vector<answer> all = take_all();
    // The acknowledge, LBAs 96-99 (data), 103 (data); audio 100-102 silent.
    EXPECT_EQ(all.size(), 6u);
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_EQ(all[i].type, 1);
    EXPECT_EQ(cd.data_count, 2048) << "a data sector delivers 2048 bytes";
    EXPECT_EQ(cd.data_start % 2352, 24u);
}

// CD audio: one sector per single-speed period into the CD-audio queue,
// position reports, and autopause at the end of the track.
TEST_F(cdrom_test, cdda_play)
{
    disc.raw_sectors = [](std::int32_t lba, std::uint8_t* out) {
        for (int i = 0; i < 2352; ++i)
            out[i] = std::uint8_t(lba + i);
        if (lba == 205)
            test_disc::make_sector(out, lba, {0, 0, 0, 0}); // a data sector: skipped
    };
    disc.track_first = 200;
    disc.track_last = 240;
    insert_ready();
    command(0x0E, {0x80 | 0x04 | 0x02});
    run_until(time_base + 16000);
    take_all();
    msf at = msf_of(200);
    command(0x02, {to_bcd(at.minute), to_bcd(at.second), to_bcd(at.frame)});
    run_until(time_base + 16000);
    take_all();
    testing::internal::CaptureStdout();
    command(0x03);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pos=200 auto=240\n");
    EXPECT_EQ(cd.drive_status & 0x80, 0x80);
    std::uint64_t t0 = time_base;
    run_until(t0 + 16000);
    EXPECT_EQ(take(), (answer{3, {0x82}}));
    run_until(t0 + period - 1);
    EXPECT_TRUE(spu.cdda.lbas.empty());
    run_until(t0 + period);
    // 16 blocks fit; 205 is skipped.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t lba = 200; expected.size() < 16; ++lba)
        if (lba != 205)
            expected.push_back(lba);
    EXPECT_EQ(spu.cdda.lbas, expected);
    EXPECT_EQ(spu.cdda.blocks[0][0], 200 & 0xFF);
    EXPECT_EQ(spu.cdda.blocks[0][2351], std::uint8_t(200 + 2351));
    msf now = msf_of(201);
    EXPECT_EQ(take(), (answer{1, {0x82, 0x01, 0x80, to_bcd(now.minute), std::uint8_t(to_bcd(now.second) | 0x80),
                                  to_bcd(now.frame), 0, 0}}));

    testing::internal::CaptureStdout();
    run_until(t0 + 39 * period);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    run_until(t0 + 40 * period);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "autopause cdda\n");
    std::vector<answer> all = take_all();
    EXPECT_EQ(all.back(), (answer{4, {0x02}}));
    EXPECT_EQ(msf_to_lba(cd.position_msf), 240);
    EXPECT_EQ(cd.drive_status & 0x80, 0);
    EXPECT_EQ(cd.pending_event, nullptr);
}

TEST_F(cdrom_test, disc_changes)
{
    // The first disc raises nothing.
    ASSERT_TRUE(cd.cdrom_insert_disc(&disc));
    EXPECT_FALSE(cd.has_current);
    EXPECT_STREQ(cd.disc_name, "unknown") << "no ISO 9660 file system";
    command(0x01);
    run_until(16000);
    EXPECT_EQ(take(), (answer{3, {0x02}}));
    EXPECT_EQ(disc.toc_reads, 1);

    // Opening the lid: INT5 with the shell bit and error 0x08 at once; Getstat
    // shows 0x10 while it is open, without the error bit.
    start_read(0x06, 16);
    ASSERT_TRUE(cd.cdrom_insert_disc(nullptr));
    EXPECT_TRUE(interrupt());
    EXPECT_EQ(take(), (answer{5, {0x11, 0x08}}));
    EXPECT_EQ(cd.pending_event, nullptr) << "the read stopped";
    EXPECT_EQ(cd.disc, nullptr);
    EXPECT_STREQ(cd.disc_name, "none");
    for (int i = 0; i < 2; ++i) {
        command(0x01);
        run_until(time_base + 16000);
        EXPECT_EQ(take(), (answer{3, {0x10}}));
    }

    // Closing it with a second disc raises nothing; the first Getstat still
    // shows 0x10, then the disc spins up (0x00) over ten Getstats and is ready.
    test_disc second;
    interrupt();
    ASSERT_TRUE(cd.cdrom_insert_disc(&second));
    run_until(time_base + 100000);
    EXPECT_FALSE(interrupt());
    EXPECT_FALSE(cd.has_current);
    for (int i = 0; i < 11; ++i) {
        command(0x01);
        run_until(time_base + 16000);
        EXPECT_EQ(take(), (answer{3, {std::uint8_t(i == 0 ? 0x10 : i < 10 ? 0x00 : 0x02)}})) << i;
    }
    EXPECT_EQ(second.toc_reads, 1);

    // An unusable disc is refused; the controller stays on the one it had.
    test_disc broken;
    broken.usable = false;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(cd.cdrom_insert_disc(&broken));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: CD not usable: no such image\n");
    EXPECT_EQ(cd.disc, &second);
    EXPECT_TRUE(cd.disc_ready);
    EXPECT_FALSE(cd.has_current);
}

// With the status icons on, the ticks draw their indicators at the bottom.
TEST_F(cdrom_test, status_indicators)
{
    insert_ready();
    osd_clear();
    cdrom_status_icons = true;
    disc.first_lba = -1000; // the read restarts the ring
    disc.block_count = 0;
    disc.held_from = 16;
    start_read(0x06, 16);
    std::uint64_t t0 = time_base;
    run_until(t0 + read_start);
    disc.last_held->finish();
    // The retry one clock / 60 later, then 64 ticks.
    run_until(t0 + read_start + 564466 + period - 112393 + 63 * period);
    cdrom_status_icons = false;
    std::uint32_t width = 0, height = 0;
    video_backbuffer_size(&width, &height);
    int cd_texts = 0, pr_texts = 0;
    for (int i = 0; i < osd_queued(); ++i) {
        int x, y;
        const char* text;
        ASSERT_TRUE(osd_entry(i, &x, &y, &text));
        EXPECT_EQ(y, int(height) - 10);
        cd_texts += std::string(text) == "CD" && x == 0;
        pr_texts += std::string(text) == "PR" && x == 80;
    }
    osd_clear();
    EXPECT_EQ(pr_texts, 1) << "the read start found no sector";
    EXPECT_EQ(cd_texts, 32) << "shown while bit 5 of the tick count is set";
}

TEST_F(cdrom_test, destruction_takes_its_events_out_of_the_queue)
{
    {
        cdrom_controller other{mem.processor, &controller, clock_hz};
        other.write8(0x1F801801, 0x19);
        other.write8(0x1F801801, 0x09);
    }
    command(0x01);
    ASSERT_NE(iop_event_queue.head, nullptr);
    EXPECT_EQ(iop_event_queue.head->target, &cd);
    EXPECT_EQ(iop_event_queue.head->next, nullptr);
}

// A read that runs while the disc is taken out stops delivering sectors.
TEST_F(cdrom_test, eject_during_a_read)
{
    insert_ready();
    start_read(0x06, 16);
    std::uint64_t t0 = time_base;
    run_until(t0 + first_tick);
    take_all();
    cd.cdrom_insert_disc(nullptr);
    take_all();
    run_until(t0 + first_tick + 3 * period);
    EXPECT_TRUE(cd.response_queue.empty());
}

} // namespace
