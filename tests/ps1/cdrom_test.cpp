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
    // Makes the next answer current, reads its bytes and acknowledges it.
    answer take()
    {
        cd.write8(0x1F801800, 1);
        answer a{cd.read8(0x1F801803), {}};
        while (cd.read8(0x1F801800) & 0x20)
            a.bytes.push_back(cd.read8(0x1F801801));
        cd.write8(0x1F801803, 7);
        return a;
    }
    std::vector<answer> take_all()
    {
        std::vector<answer> all;
        while (!cd.response_queue.empty())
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
    EXPECT_EQ(cd.read8(0x1F801800), 0x09);
    EXPECT_EQ(cd.drive_status, 0x02);
    EXPECT_EQ(cd.data_size, 2048u);
    EXPECT_STREQ(cd.disc_name, "none");
    EXPECT_EQ(device_list, &cd);
    EXPECT_EQ(cd.tag(), 0x43445204u);
}

// Every command with its answer, due 16,000 cycles after the command byte.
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
        answer expected;
    };
    const command_case cases[] = {
        {0x00, {}, {2, {0x02}}},                                  // sync
        {0x01, {}, {3, {0x02}}},                                  // nop
        {0x02, {0x00, 0x02, 0x16}, {3, {0x02}}},                  // setloc
        {0x07, {}, {2, {0x02}}},                                  // standby
        {0x08, {}, {2, {0x02}}},                                  // stop
        {0x09, {}, {2, {0x02}}},                                  // pause
        {0x0B, {}, {2, {0x02}}},                                  // mute
        {0x0C, {}, {2, {0x02}}},                                  // demute
        {0x0F, {}, {3, {0x02, 0x24, 0x01, 0x02, 0x00, 0x00}}},    // getparam
        {0x11, {}, {3, {1, 1, 0x00, 0x00, 0x16, 0x00, 0x02, 0x16}}}, // getlocp
        {0x13, {}, {2, {0x02, 0x01, 0x12}}},                      // gettn
        {0x14, {0x02}, {2, {0x02, 0x00, 0x28}}},                  // gettd: track 2 at LBA 2000
        {0x15, {}, {2, {0x02}}},                                  // seekl
        {0x16, {}, {2, {0x02}}},                                  // seekp
        {0x19, {0x20}, {3, {0x95, 0x07, 0x06, 0xFF}}},            // test
        {0x0D, {3, 4}, {2, {0x02}}},                              // setfilter
        {0x0E, {0x00}, {3, {0x02}}},                              // setmode
        {0x0A, {}, {2, {0x02}}},                                  // init
    };
    interrupt();
    for (const command_case& c : cases) {
        SCOPED_TRACE(cdrom_command_name(c.command));
        std::uint64_t at = time_base;
        command(c.command, c.params);
        run_until(at + 15999);
        EXPECT_FALSE(interrupt());
        EXPECT_TRUE(cd.response_queue.empty());
        run_until(at + 16000);
        EXPECT_TRUE(interrupt());
        EXPECT_EQ(take(), c.expected);
    }
    EXPECT_EQ(cd.filter_file, 3);
    EXPECT_EQ(cd.filter_channel, 4);
    EXPECT_EQ(cd.mode, 0) << "init clears the mode";
    EXPECT_TRUE(cd.read8(0x1F801800) & 0x10) << "init sets status bit 0x10";

    // Commands that send nothing, and bytes past the table, which are logged.
    testing::internal::CaptureStdout();
    for (std::uint8_t c : {0x04, 0x05, 0x12, 0x17, 0x18, 0x1A, 0x1C, 0x1D, 0x1F, 0x20, 0x7F, 0xFF})
        command(c);
    std::string log = testing::internal::GetCapturedStdout();
    run_until(time_base + 100000);
    EXPECT_TRUE(cd.response_queue.empty());
    EXPECT_FALSE(interrupt());
    EXPECT_EQ(log, "cdrom: unknown command 1f\ncdrom: unknown command 20\ncdrom: unknown command 7f\n"
                   "cdrom: unknown command ff\n");
}

TEST_F(cdrom_test, register_protocol)
{
    // readtoc answers without an interrupt and is gone after its last byte.
    command(0x1E);
    run_until(16000);
    EXPECT_FALSE(interrupt());
    ASSERT_EQ(cd.response_queue.size(), 1u);
    cd.write8(0x1F801800, 1);
    EXPECT_EQ(cd.read8(0x1F801803), 3) << "int_type keeps the low four bits";
    EXPECT_TRUE(cd.read8(0x1F801800) & 0x20);
    EXPECT_EQ(cd.read8(0x1F801801), 0);
    EXPECT_TRUE(cd.has_current);
    EXPECT_EQ(cd.read8(0x1F801801), 0);
    EXPECT_FALSE(cd.has_current) << "freed once its second byte was read";

    // A one-byte answer reads back the same byte every time; bit 0x20 goes
    // with the first read; the answer stays current until acknowledged.
    command(0x01);
    run_until(32000);
    EXPECT_TRUE(interrupt());
    EXPECT_EQ(cd.read8(0x1F801803), 3) << "int_type from the readtoc answer";
    cd.write8(0x1F801800, 1);
    EXPECT_EQ(cd.read8(0x1F801803), 3);
    EXPECT_TRUE(cd.read8(0x1F801800) & 0x20);
    EXPECT_EQ(cd.read8(0x1F801801), 0x11) << "no disc ready";
    EXPECT_FALSE(cd.read8(0x1F801800) & 0x20);
    EXPECT_EQ(cd.read8(0x1F801801), 0x11);
    EXPECT_EQ(cd.read8(0x1F801801), 0x11);
    EXPECT_TRUE(cd.has_current);

    // Another answer waits behind the current one until the acknowledge.
    command(0x19);
    run_until(48000);
    cd.write8(0x1F801800, 1);
    EXPECT_EQ(cd.read8(0x1F801801), 0x11);
    cd.write8(0x1F801803, 6);
    EXPECT_EQ(cd.read8(0x1F801803), 3) << "only 7 acknowledges";
    cd.write8(0x1F801803, 7);
    EXPECT_EQ(cd.read8(0x1F801803), 0);
    cd.write8(0x1F801800, 1);
    EXPECT_EQ(cd.read8(0x1F801801), 0x95);

    // Index 1 ignores command and parameter writes; wide accesses do nothing.
    cd.write8(0x1F801802, 0x55);
    cd.write8(0x1F801801, 0x19);
    cd.write16(0x1F801800, 0);
    cd.write32(0x1F801800, 0x19);
    EXPECT_EQ(cd.param_pos, 0u);
    EXPECT_EQ(cd.read16(0x1F801800), 0);
    EXPECT_EQ(cd.read32(0x1F801800), 0u);
    run_until(100000);
    EXPECT_TRUE(cd.response_queue.empty());
}

TEST_F(cdrom_test, parameters_past_the_fifo_are_dropped)
{
    cd.write8(0x1F801800, 0);
    for (int i = 0; i < 200; ++i)
        cd.write8(0x1F801802, std::uint8_t(i));
    EXPECT_EQ(cd.param_pos, 64u);
    EXPECT_EQ(cd.params[63], 63);
    EXPECT_EQ(cd.mode, 0);
    cd.write8(0x1F801800, 0);
    EXPECT_EQ(cd.param_pos, 0u);
}

TEST_F(cdrom_test, setloc_and_play_edge_cases)
{
    testing::internal::CaptureStdout();
    command(0x02, {0x00, 0x01, 0x74});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "setloc out of range: 00:01:74\n");
    EXPECT_EQ(cd.setloc_msf.second, 2);
    run_until(16000);
    EXPECT_EQ(take().type, 3);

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
    EXPECT_EQ(take().type, 2);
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
    std::vector<answer> expected(4, answer{5, {0x11}});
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

    // The FIFO: header and subheader first, uncounted, then 2048 data bytes.
    std::uint8_t expected[2352];
    test_disc::make_sector(expected, 18, {0, 0, 0x08, 0});
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 12 + 2048; ++i)
        got.push_back(cd.read8(0x1F801802));
    EXPECT_EQ(std::memcmp(got.data(), expected + 12, got.size()), 0);
    EXPECT_EQ(cd.data_count, 0);
    EXPECT_FALSE(cd.read8(0x1F801800) & 0x40);
    EXPECT_EQ(cd.read8(0x1F801802), 0);

    // Pause ends the read: no more sectors.
    command(0x09);
    run_until(time_base + 5 * period);
    EXPECT_EQ(take_all(), (std::vector<answer>{{2, {0x02}}}));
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
        EXPECT_EQ(cd.data_read, 12u);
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
    EXPECT_EQ(cd.read8(0x1F801802), 0);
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
    EXPECT_EQ(take(), (answer{2, {0x82}}));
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
    EXPECT_EQ(take(), (answer{3, {0x82, 0x01, 0x80, to_bcd(now.minute), std::uint8_t(to_bcd(now.second) | 0x80),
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
    EXPECT_TRUE(cd.response_queue.empty());
    EXPECT_STREQ(cd.disc_name, "unknown") << "no ISO 9660 file system";
    command(0x01);
    run_until(16000);
    EXPECT_EQ(take(), (answer{3, {0x02}}));
    EXPECT_EQ(disc.toc_reads, 1);

    // A second disc: a type-2 answer at once, ten nops with 0x11, then ready.
    test_disc second;
    ASSERT_TRUE(cd.cdrom_insert_disc(&second));
    EXPECT_TRUE(interrupt());
    EXPECT_EQ(take(), (answer{2, {0x02}}));
    for (int i = 0; i < 11; ++i) {
        command(0x01);
        run_until(time_base + 16000);
        EXPECT_EQ(take(), (answer{3, {std::uint8_t(i < 10 ? 0x11 : 0x02)}})) << i;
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
    EXPECT_TRUE(cd.response_queue.empty());

    // Ejecting: shell open, type 2, and the name "none".
    cd.cdrom_insert_disc(nullptr);
    EXPECT_TRUE(interrupt());
    EXPECT_EQ(take(), (answer{2, {0x10}}));
    EXPECT_EQ(cd.disc, nullptr);
    EXPECT_STREQ(cd.disc_name, "none");
    command(0x01);
    run_until(time_base + 16000);
    EXPECT_EQ(take(), (answer{3, {0x11}}));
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
