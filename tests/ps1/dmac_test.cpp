/*
 * Drives the DMA controller through its registers and its SIF functions, with recording lambdas in
 * place of the devices, and checks memory, interrupt flags, completion times, log output and saved
 * state. Starting a channel calls its entry at once, while the busy bit falls and the interrupt
 * rises only when a queued event fires. Tests therefore move the global time_base forward with
 * run_until to see a transfer end. The event queue and the breakpoint log are global too, so the
 * main fixture clears the log before each test and drains the queue after it.
 */
#include "ps1/dmac.h"

#include "breakpoint_log.h"
#include "core/event.h"
#include "ps1/intc.h"
#include "state_chunk.h"
#include "test_memory.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// DPCR holds four bits for each channel with the enable in the highest one, so channel 3 is
// enabled by 0x8000.
constexpr uint32_t dpcr_reg = 0x1F8010F0;
constexpr uint32_t dicr_reg = 0x1F8010F4;

// Register address in one of two banks, channels 0 to 6 and 7 upwards, 0x10 bytes per channel.
// Offsets 0, 4, 8 and 0xC are MADR, BCR, CHCR and TADR: channel 9's CHCR is 0x1F801500 + 0x20 + 8
// = 0x1F801528.
uint32_t channel_reg(int channel, uint32_t offset)
{
    return (channel < 7 ? 0x1F801080 + 0x10 * channel : 0x1F801500 + 0x10 * (channel - 7)) + offset;
}

// One recorded call of a channel entry; the defaulted comparison lets a test check all arguments
// at once.
struct entry_call {
    int channel;
    uint32_t madr, bcr, chcr;
    bool operator==(const entry_call&) const = default;
};

class dmac_test : public testing::Test {
protected:
    void SetUp() override
    {
        dmac.interrupts = &controller;
        // The seven digits cover channels 0 to 6. Channels 11 and 12 are started below with dpcr2
        // left as constructed.
        dmac.dpcr = 0x08888888; // every channel enabled
        time_base = 1000;
        dma_breakpoint_calls.clear();
        // Each entry records its arguments and returns block size times block count as the words
        // moved: 0x000A00F0 gives 240 * 10 = 2400. A BCR without a block count gives 0.
        for (int n = 0; n < ps1dmac::channel_count; ++n)
            dmac.entries[n] = [this, n](uint32_t madr, uint32_t bcr, uint32_t chcr) {
                calls.push_back({n, madr, bcr, chcr});
                return (bcr & 0xFFFF) * (bcr >> 16);
            };
    }
    void TearDown() override
    {
        // Fires whatever is still queued while the controller exists; an event left in the global
        // queue would point at a destroyed object in the next test.
        event_queue_fire_due(iop_event_queue, UINT64_MAX);
        time_base = 0;
    }

    // Due time of the earliest pending event, 0 when none is queued.
    uint64_t next_due() const { return iop_event_queue.head ? iop_event_queue.head->due : 0; }
    // The clock is set before the events fire, so handlers see the new time. Callers pass
    // time_base plus a distance, and successive calls therefore add up.
    void run_until(uint64_t now)
    {
        time_base = now;
        event_queue_fire_due(iop_event_queue, now);
    }
    // CHCR goes last because its bit 24 starts the transfer, which uses the MADR and BCR stored by
    // then.
    void start(int channel, uint32_t madr, uint32_t bcr, uint32_t chcr)
    {
        dmac.write32(channel_reg(channel, 0), madr);
        dmac.write32(channel_reg(channel, 4), bcr);
        dmac.write32(channel_reg(channel, 8), chcr);
    }
    // Bit 24 of CHCR is both the start bit and the busy bit.
    bool busy(int channel) { return dmac.read32(channel_reg(channel, 8)) & 0x01000000; }

    // Has to stay the first member: the interrupt and DMA controllers are constructed from its
    // processor.
    test_memory mem;
    intc controller{mem.processor};
    ps1dmac dmac{mem.processor};
    std::vector<entry_call> calls;
};

// The same with main RAM mapped once, so that transfers can run off its end.
class dmac_edge_test : public testing::Test {
protected:
    // No DPCR enables or entries are set up here, since these tests set the channel fields
    // themselves and call the SIF functions directly.
    void SetUp() override { dmac.interrupts = &controller; }

    test_memory mem{false};
    intc controller{mem.processor};
    ps1dmac dmac{mem.processor};
};

TEST_F(dmac_test, channel_and_control_registers)
{
    // Each register of each channel gets its own value, and all are written before any is read, so
    // two registers sharing storage would show up.
    for (int n = 0; n < ps1dmac::channel_count; ++n) {
        dmac.write32(channel_reg(n, 0), 0x100 + n);
        dmac.write32(channel_reg(n, 4), 0x200 + n);
        dmac.write32(channel_reg(n, 8), 0x300 + n); // bit 24 clear: nothing starts
        dmac.write32(channel_reg(n, 0xC), 0x400 + n);
    }
    for (int n = 0; n < ps1dmac::channel_count; ++n) {
        EXPECT_EQ(dmac.read32(channel_reg(n, 0)), 0x100u + n);
        EXPECT_EQ(dmac.read32(channel_reg(n, 4)), 0x200u + n);
        EXPECT_EQ(dmac.read32(channel_reg(n, 8)), n == 6 ? 2u : 0x300u + n) << "channel 6 keeps bits 24, 28, 30";
        EXPECT_EQ(dmac.read32(channel_reg(n, 0xC)), 0x400u + n);
        EXPECT_EQ(dmac.channels[n].madr, 0x100u + n);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(next_due(), 0u);

    dmac.write32(dpcr_reg, 0x07654321);
    dmac.write32(0x1F801570, 0x12345678);
    EXPECT_EQ(dmac.read32(dpcr_reg), 0x07654321u);
    EXPECT_EQ(dmac.read32(0x1F801570), 0x12345678u);
    // Narrow loads pick their part in little-endian order: the byte at offset 1 of 0x07654321 is
    // 0x43.
    EXPECT_EQ(dmac.read16(dpcr_reg), 0x4321u);
    EXPECT_EQ(dmac.read16(dpcr_reg + 2), 0x0765u);
    EXPECT_EQ(dmac.read8(0x1F8010F1), 0x43u);
    EXPECT_EQ(dmac.read8(0x1F8010F3), 0x07u);
    // A 16-bit store replaces the whole register: the upper half, 0x0765 before, becomes 0.
    dmac.write16(dpcr_reg, 0xBEEF);
    EXPECT_EQ(dmac.dpcr, 0x0000BEEFu);
    // Narrow stores write the whole source register, moved to their lane.
    dmac.write_lane(0x1F8010F2, 0x55, 1);
    // The address ends in 2, so 0x55 moves up 16 bits and the remaining bits are written as 0.
    EXPECT_EQ(dmac.dpcr, 0x00550000u);
    // In lane 0 the value is not moved, and all 32 bits of the source arrive although the store is
    // one byte wide.
    dmac.write_lane(channel_reg(0, 0), 0x12345678, 1);
    EXPECT_EQ(dmac.read32(channel_reg(0, 0)), 0x00345678u) << "MADR keeps 24 bits";
    dmac.write_lane(channel_reg(0, 4), 0x12345678, 2);
    EXPECT_EQ(dmac.read32(channel_reg(0, 4)), 0x12345678u);

    // Channel 6's CHCR.
    dmac.write32(channel_reg(6, 8), 0x70770703);
    // Of 0x70770703 only bits 28 and 30 are both set and writable, and bit 1 always reads as 1.
    // Bit 24 is clear, so nothing starts.
    EXPECT_EQ(dmac.read32(channel_reg(6, 8)), 0x50000002u);
    dmac.write32(channel_reg(6, 8), 0);
    EXPECT_EQ(dmac.read32(channel_reg(6, 8)), 2u);

    // Addresses that miss a register inside the known ranges read 0 and drop writes silently; the
    // unused ones after DICR do the same but are logged.
    testing::internal::CaptureStdout();
    EXPECT_EQ(dmac.read32(0x1F801086), 0u);
    dmac.write32(0x1F801086, 5);
    EXPECT_EQ(dmac.read32(0x1F801578), 0u);
    dmac.write32(0x1F801578, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(dmac.read32(0x1F8010F8), 0u);
    dmac.write32(0x1F8010FC, 0xABCD);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ps1dmac: read unknown register 1f8010f8\nps1dmac: write unknown register 1f8010fc=0000abcd\n");
}

TEST_F(dmac_test, dicr_enables_and_flags)
{
    // Assigning the field bypasses the register's write rules, which is how flags can be set here
    // at all: writing a 1 to a flag clears it.
    dmac.dicr = 0x7F000000;
    dmac.write8(0x1F8010F6, 0x7F);
    EXPECT_EQ(dmac.dicr, 0x7F7F0000u) << "enables set, bits 0-15 and the flags kept";
    dmac.write8(0x1F8010F7, 0x00);
    EXPECT_EQ(dmac.dicr, 0x007F0000u) << "a byte write to the top byte clears every flag";
    dmac.dicr = 0x3F7F0000;
    // The flags go from 0x3F to 0x3B as bit 26 is acknowledged, and bit 31 on top of them makes
    // the 0xBB of the result.
    dmac.write32(dicr_reg, 0x04FF8001); // flag 26 written as 1: acknowledged
    EXPECT_EQ(dmac.dicr, 0xBBFF8001u) << "bit 31: the force bit";
    // Bits 6-14 are not stored.
    dmac.write32(dicr_reg, 0x7F000000);
    // The write before has acknowledged all flags. Of the low half, 0x5678 & 0x803F leaves 0x0038,
    // and bit 31 stays 0 because neither the force bit nor the master enable is set.
    dmac.write32(dicr_reg, 0x12345678);
    EXPECT_EQ(dmac.read32(dicr_reg), 0x00340038u);
    // Bit 31 is the master enable with a flag; line 3 is raised on its rise.
    controller.i_stat = 0;
    dmac.write32(dicr_reg, 0x00080000);
    // Channel 3 now has its enable and its flag, but the master enable, bit 23, is still missing.
    dmac.dicr |= 0x08000000;
    EXPECT_EQ(controller.i_stat, 0u);
    // Adding the master enable turns bit 31 on and raises the interrupt. The flag in bit 27
    // survives because it is written as 0.
    dmac.write32(dicr_reg, 0x00880000);
    EXPECT_EQ(dmac.dicr, 0x88880000u);
    EXPECT_EQ(controller.i_stat, 0x08u);
    controller.i_stat = 0;
    // Bit 31 was already 1, so the same write raises nothing the second time.
    dmac.write32(dicr_reg, 0x00880000);
    EXPECT_EQ(controller.i_stat, 0u) << "no rise, no interrupt";
    dmac.write32(dicr_reg, 0);
    dmac.write32(0x1F801574, 0x003F0000);
    EXPECT_EQ(dmac.dicr2, 0x003F0000u);
}

TEST_F(dmac_test, transfers_go_to_the_channel_entries_with_their_busy_times)
{
    // A channel, the BCR it is started with and the time from the start to its completion event.
    struct busy_case {
        int channel;
        uint32_t bcr;
        uint64_t busy;
    };
    const busy_case cases[] = {
        {0, 0x00010020, 50},  {1, 0x00040020, 190}, {2, 0x00010258, 160}, {2, 0x000A00F0, 200},
        {3, 0x00010200, 250}, {4, 0x00100010, 256 * 20}, {11, 0x10, 50}, {12, 0x10, 50},
    };
    for (const busy_case& c : cases) {
        calls.clear();
        // Moves to a fresh start time for each case, so that the due time is checked relative to
        // the start.
        time_base += 10000;
        start(c.channel, 0x80001000, c.bcr, 0x01000201);
        ASSERT_EQ(calls.size(), 1u) << c.channel;
        // The PS1 channels keep 24 address bits.
        uint32_t madr = c.channel < 7 ? 0x00001000 : 0x80001000;
        EXPECT_EQ(calls[0], (entry_call{c.channel, madr, c.bcr, 0x01000201}));
        EXPECT_TRUE(busy(c.channel));
        EXPECT_EQ(next_due(), time_base + c.busy) << c.channel;
        // Stops one unit short of the due time and then takes the last step, which pins completion
        // to the exact moment.
        run_until(time_base + c.busy - 1);
        EXPECT_TRUE(busy(c.channel));
        run_until(time_base + 1);
        EXPECT_FALSE(busy(c.channel)) << c.channel;
    }
    // Channel 5 moves nothing and still completes.
    calls.clear();
    start(5, 0, 1, 0x01000000);
    EXPECT_TRUE(calls.empty());
    // SetUp installed an entry for channel 5 as well, so the empty call list shows that the
    // controller leaves it out; the completion event is queued all the same.
    EXPECT_EQ(next_due(), time_base + 50);
}

TEST_F(dmac_test, completion_flags_and_raises_only_enabled_channels)
{
    // Unmasks the DMA line, so that a raised interrupt also reaches the processor's cause
    // register, checked further down.
    controller.i_mask = 0x08;
    // Without the master enable the channel's enable flags nothing.
    dmac.dicr = 0x00080000;
    start(3, 0x1000, 0x00010200, 0x11000000);
    run_until(time_base + 250);
    EXPECT_EQ(dmac.dicr, 0x00080000u);
    EXPECT_EQ(controller.i_stat, 0u);
    dmac.dicr = 0x00880000; // channel 3's interrupt enabled
    start(3, 0x1000, 0x00010200, 0x11000000);
    run_until(time_base + 249);
    EXPECT_EQ(controller.i_stat, 0u);
    run_until(time_base + 1);
    // Bits 19 and 23 are the enables set above, bit 27 is channel 3's flag and bit 31 the summary
    // that raised the line.
    EXPECT_EQ(dmac.dicr, 0x88880000u);
    EXPECT_EQ(controller.i_stat, 0x08u);
    EXPECT_EQ(mem.processor.regs.cop0[cop0_reg::cause] & cause_bit::interrupt, cause_bit::interrupt);

    // A new start clears the channel's flag; without its enable nothing is raised.
    controller.i_stat = 0;
    dmac.write32(dicr_reg, 0x00000000);
    // Plants a flag left over from an earlier transfer, with the channel's enable clear.
    dmac.dicr = 0x08000000;
    start(3, 0x1000, 0x00010200, 0x11000000);
    EXPECT_EQ(dmac.dicr, 0u);
    run_until(time_base + 250);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(dmac.dicr, 0u);
    EXPECT_EQ(controller.i_stat, 0u);

    // IOP channels flag in DICR2.
    dmac.dicr2 = 1u << (16 + 4); // channel 11
    start(11, 0x1000, 1, 0x01000000);
    run_until(time_base + 50);
    // Channel 11 is the fifth of its bank, hence enable bit 16 + 4 and flag bit 24 + 4. DICR is 0
    // at this point, so its master enable is not needed for this interrupt.
    EXPECT_EQ(dmac.dicr2, (1u << 20) | (1u << 28));
    EXPECT_EQ(controller.i_stat, 0x08u);

    // A byte store writes the whole CHCR: bit 24 in its lane starts it.
    calls.clear();
    // In the lowest lane the 1 lands in bit 0 and starts nothing; at offset 3 it becomes
    // 0x01000000, the start bit.
    dmac.write8(channel_reg(0, 8), 0x01);
    EXPECT_EQ(calls.size(), 0u);
    dmac.write8(channel_reg(0, 0xB), 0x01);
    EXPECT_EQ(calls.size(), 1u);

    // A channel whose DPCR enable is clear waits until it is set.
    run_until(time_base + 1000);
    calls.clear();
    // Clears only channel 3's enable. The start is then remembered in the busy bit, and the DPCR
    // write that restores the enable runs the transfer.
    dmac.write32(dpcr_reg, 0x08888888 & ~0x8000u);
    start(3, 0x1000, 0x00010200, 0x11000000);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(busy(3));
    dmac.write32(dpcr_reg, 0x08888888);
    EXPECT_EQ(calls.size(), 1u);
    dmac.write32(dpcr_reg, 0x08888888);
    EXPECT_EQ(calls.size(), 1u) << "a running channel is not started again";
}

TEST_F(dmac_test, a_restored_event_with_a_bad_channel_is_ignored)
{
    // Builds a completion event by hand as a loaded state might contain it. The payload starts
    // with the channel number, and 40 is beyond the controller's channels; the test passes if
    // handling it does no harm.
    event_node* node = event_pool_alloc();
    node->owner = nullptr;
    node->target = &dmac;
    node->kind = 0;
    uint32_t channel = 40;
    std::memcpy(node->payload, &channel, 4);
    node->due = time_base;
    add_event(node);
    run_until(time_base);
    SUCCEED();
}

TEST_F(dmac_test, ordering_table)
{
    // The table is written downwards from MADR, each entry holding the 24-bit address of the one
    // below and the last one the end mark 0x00FFFFFF. Four entries from 0x100010 end at 0x100004,
    // and the words on either side stay 0.
    start(6, 0x80100010, 4, 0x11000002);
    EXPECT_EQ(mem.word(0x100010), 0x0010000Cu);
    EXPECT_EQ(mem.word(0x10000C), 0x00100008u);
    EXPECT_EQ(mem.word(0x100008), 0x00100004u);
    EXPECT_EQ(mem.word(0x100004), 0x00FFFFFFu);
    EXPECT_EQ(mem.word(0x100000), 0u);
    EXPECT_EQ(mem.word(0x100014), 0u);
    // The breakpoint range includes its last byte, 0x100013, while the range recorded as written
    // ends one past it, at 0x100014.
    EXPECT_EQ(dma_breakpoint_calls, (std::vector<dma_breakpoint_call>{{0x100004, 0x100013, 7}}));
    ASSERT_EQ(mem.processor.written.size(), 1u);
    EXPECT_EQ(mem.processor.written[0], std::make_pair(0x100004u, 0x100014u));
    EXPECT_EQ(next_due(), time_base + 50);

    // Bits 0 and 1 do not matter; bits 24 and 28 read 0 once it is written.
    run_until(time_base + 50);
    // Address 0x200010 lies just past the 2 MB of RAM and wraps to 0x10, but the links keep the
    // unwrapped address, 0x0020000C.
    start(6, 0x80200010, 4, 0x11000000);
    EXPECT_EQ(mem.word(0x000010), 0x0020000Cu);
    EXPECT_EQ(next_due(), time_base + 50);
    run_until(time_base + 50);
    EXPECT_FALSE(busy(6));
    EXPECT_EQ(dmac.read32(channel_reg(6, 8)), 2u);
    // Without the trigger bit nothing is written.
    start(6, 0x80200020, 4, 0x01000000);
    EXPECT_EQ(mem.word(0x000020), 0u);
    run_until(time_base + 50);
    // BCR 0 is 0x10000 entries.
    start(6, 0x8017FFFC, 0, 0x11000000);
    // 0x10000 entries take 0x40000 bytes, so the table that begins at 0x17FFFC ends at 0x17FFFC -
    // 0x3FFFC = 0x140000.
    EXPECT_EQ(mem.word(0x140000), 0x00FFFFFFu);
    EXPECT_EQ(mem.word(0x140004), 0x00140000u);
    EXPECT_EQ(mem.word(0x13FFFC), 0u);
}

TEST_F(dmac_test, ordering_table_lengths_and_addresses_are_bounded)
{
    // 0xFFFFFFFF entries from near the bottom of RAM stop at address 0.
    start(6, 0x80000010, 0xFFFFFFFF, 0x11000002);
    EXPECT_EQ(mem.word(0x10), 0x0000000Cu);
    EXPECT_EQ(mem.word(0x0), 0x00FFFFFFu);
    // Five entries fit from 0x10 down to 0; the end mark goes to address 0 instead of the count
    // running on below it.
    EXPECT_EQ(mem.processor.written.back(), std::make_pair(0x0u, 0x14u));
    // The whole of RAM from its top, but nothing outside it.
    start(6, 0x801FFFFC, 0xFFFFFFFF, 0x11000002);
    EXPECT_EQ(mem.word(0x1FFFFC), 0x001FFFF8u);
    EXPECT_EQ(mem.word(0x0), 0x00FFFFFFu);
    // The channel reaches main RAM only: scratchpad addresses land there.
    start(6, 0x1F800010, 2, 0x11000002);
    // MADR keeps 24 bits, so 0x1F800010 becomes 0x800010: the link shows that address and the
    // store lands at RAM offset 0x10.
    EXPECT_EQ(mem.word(0x10), 0x0080000Cu);
    EXPECT_EQ(mem.scratchpad[0x10], 0u);
}

TEST_F(dmac_test, ps2_mode_channels)
{
    dmac.ps2_mode = true;
    std::vector<int> spu2_cores, resumed;
    // In this mode some starts go to callbacks instead of entries: channels 4 and 7 report SPU2
    // cores 0 and 1, channels 9 and 10 resume EE channels 5 and 6.
    dmac.spu2_dma_done = [&](int core) { spu2_cores.push_back(core); };
    dmac.resume_ee_channel = [&](int ee) { resumed.push_back(ee); };
    start(4, 0x1000, 0x10, 0x01000201);
    start(7, 0x1000, 0x10, 0x01000201);
    EXPECT_EQ(spu2_cores, (std::vector<int>{0, 1}));
    EXPECT_TRUE(calls.empty()) << "no SPU transfer in PS2 mode";
    uint64_t before = next_due();
    start(9, 0, 0, 0x01000000);
    start(10, 0, 0, 0x01000000);
    EXPECT_EQ(resumed, (std::vector<int>{5, 6}));
    EXPECT_EQ(next_due(), before) << "the SIF channels queue no completion";
    EXPECT_TRUE(busy(9));
    EXPECT_TRUE(busy(10));

    // Channel 3 goes to the CDVD: one 2048-byte sector per call, in blocks of
    // 512 bytes; the channel waits for the next sector while blocks are left.
    std::vector<uint32_t> rooms;
    int ends = 0;
    dmac.cdvd.dma_read = [&](uint8_t* dst, uint32_t room) -> uint32_t {
        rooms.push_back(room);
        std::memset(dst, 0x5A, 2048);
        return 2048;
    };
    dmac.cdvd.dma_end = [&] { ++ends; };
    testing::internal::CaptureStdout();
    // Eight blocks of 128 words make 4096 bytes. The first sector covers four of them, so MADR
    // advances by 0x800, the block count falls to 4 and the channel stays busy.
    start(3, 0x10000, (8 << 16) | 128, 0x41000200);
    EXPECT_EQ(dmac.channels[3].madr, 0x10800u);
    EXPECT_EQ(dmac.channels[3].bcr, (4u << 16) | 128);
    EXPECT_EQ(mem.ram[0x107FF], 0x5A);
    EXPECT_EQ(mem.ram[0x10800], 0);
    // Kept to show that the wait for a sector queued no completion: the event 50 units ahead
    // appears only once the last block has been read.
    uint64_t queued = next_due();
    dmac.ps1dmac_resume_channel(3);
    EXPECT_EQ(dmac.channels[3].bcr, 128u);
    EXPECT_EQ(next_due(), time_base + 50);
    EXPECT_NE(queued, next_due());
    EXPECT_EQ(rooms, (std::vector<uint32_t>{4096, 2048}));
    run_until(time_base + 50);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(busy(3));
    dmac.ps1dmac_resume_channel(3); // not busy: nothing
    EXPECT_EQ(rooms.size(), 2u);
    // Started without the mode bits of the transfer above, the channel logs its registers and
    // still completes after 50.
    start(3, 0x10000, 0x10, 0x01000000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "blks left = 4 (2048 bytes)\nblks left = 0 (0 bytes)\n"
              "cdvd dma: madr=00010000 bcr=00000010 chcr=01000000\n");
    EXPECT_EQ(next_due(), time_base + 50);
}

// SIF0 tags in IOP memory: {IOP address with bit 30 = interrupt and bit 31 =
// end, words, two words for the EE}.
void put_sif0_tag(test_memory& mem, uint32_t at, uint32_t address, uint32_t words, uint32_t ee0, uint32_t ee1)
{
    // A tag is 16 bytes long, so the next one in a chain goes at at + 16.
    mem.set_word(at, address);
    mem.set_word(at + 4, words);
    mem.set_word(at + 8, ee0);
    mem.set_word(at + 12, ee1);
}

TEST_F(dmac_test, sif0_sends_blocks_padded_to_quadwords)
{
    for (uint32_t i = 0; i < 16; ++i)
        mem.set_word(0x2000 + 4 * i, 0xA0 + i);
    // Five words follow the tag, and bit 31 ends the chain after them.
    put_sif0_tag(mem, 0x1000, 0x80000000 | 0x2000, 5, 0xEE0, 0xEE1);
    dmac.channels[9].tadr = 0x1000;
    dmac.channels[9].chcr = 0x01000000;
    uint32_t ee[16];
    // A filler value, so that padding written as 0 can be told from words never written.
    std::fill(std::begin(ee), std::end(ee), 0xCCCCCCCCu);
    dmac.sif0_dst = reinterpret_cast<uint8_t*>(ee);
    // The room is counted in words of 4 bytes.
    dmac.sif0_room = 16;
    dmac.sif0_iop_send();
    // The tag's two EE words are padded to a quadword, then come the five data words and three
    // zeros. The source holds 0xA5 to 0xA7 at that point, so the padding is made up and not
    // copied.
    const uint32_t want[12] = {0xEE0, 0xEE1, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0};
    EXPECT_TRUE(std::equal(want, want + 12, ee));
    EXPECT_EQ(ee[12], 0xCCCCCCCCu);
    EXPECT_EQ(dmac.sif0_room, 4u) << "3 quadwords taken: the 5th word is counted";
    EXPECT_FALSE(busy(9));
    EXPECT_EQ(dmac.channels[9].tadr, 0x1010u);
}

TEST_F(dmac_test, sif0_continues_a_block_across_calls_and_raises_on_tag_interrupts)
{
    for (uint32_t i = 0; i < 8; ++i)
        mem.set_word(0x2000 + 4 * i, 0xB0 + i);
    put_sif0_tag(mem, 0x1000, 0x40000000 | 0x2000, 8, 1, 2);
    put_sif0_tag(mem, 0x1010, 0x80000000 | 0x2000, 0, 3, 4);
    dmac.channels[9].tadr = 0x1000;
    dmac.channels[9].chcr = 0x01000000;
    dmac.dicr2 = 1u << 18;
    controller.i_mask = 0x08;
    uint32_t ee[16] = {};
    dmac.sif0_dst = reinterpret_cast<uint8_t*>(ee);
    // Room for the tag's quadword and half of the 8-word block: the other 4 words stay in
    // sif0_block_left, and the interrupt has to wait for them.
    dmac.sif0_room = 8;
    dmac.sif0_iop_send();
    EXPECT_EQ(dmac.sif0_room, 0u);
    EXPECT_EQ(dmac.sif0_block_left, 4u);
    EXPECT_EQ(ee[7], 0xB3u);
    EXPECT_EQ(controller.i_stat, 0u);
    // Only the room is renewed. sif0_dst has moved on with the first call, so the block continues
    // at ee[8], and the end tag's quadword uses up the rest.
    dmac.sif0_room = 8;
    dmac.sif0_iop_send();
    EXPECT_EQ(ee[8], 0xB4u);
    EXPECT_EQ(ee[11], 0xB7u);
    EXPECT_EQ(ee[12], 3u) << "the end tag's EE words";
    EXPECT_EQ(dmac.dicr2, (1u << 18) | (1u << 26));
    EXPECT_EQ(controller.i_stat, 0x08u);
    EXPECT_FALSE(busy(9));
    EXPECT_EQ(dmac.sif0_room, 0u);
}

TEST_F(dmac_edge_test, sif0_with_a_tag_outside_memory_ends_the_chain)
{
    // Only two of the tag's four words lie below 0x200000. There is room for it on the EE side, so
    // the unreadable tag alone ends the chain.
    dmac.channels[9].tadr = 0x1FFFF8; // the tag's last word lies past RAM's end
    dmac.channels[9].chcr = 0x01000000;
    uint32_t ee[4] = {};
    dmac.sif0_dst = reinterpret_cast<uint8_t*>(ee);
    dmac.sif0_room = 4;
    testing::internal::CaptureStdout();
    dmac.sif0_iop_send();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ps1dmac: sif0 tag unreadable at 001ffff8, chain ended\n");
    EXPECT_EQ(dmac.channels[9].chcr, 0u);
    EXPECT_EQ(dmac.sif0_room, 4u);
}

TEST_F(dmac_test, sif1_stores_blocks_after_their_tags)
{
    // Two blocks: 3 words to 0x3000 (padded to a quadword), then 4 words to
    // 0x3100 with the interrupt and end bits.
    const uint32_t data[] = {
        0x3000, 3, 0xFFFF, 0xFFFF, 0x11, 0x12, 0x13, 0xDEAD,
        0xC0003100, 4, 0, 0, 0x21, 0x22, 0x23, 0x24,
    };
    // Sizes passed and returned are in quadwords, while sif1_block_left counts words.
    EXPECT_EQ(dmac.sif1_iop_receive(4, reinterpret_cast<const uint8_t*>(data)), 0u) << "channel 10 idle";
    dmac.channels[10].chcr = 0x01000000;
    dmac.dicr2 = 1u << 19;
    // The tag arrives alone, and its address and length are kept for the next call, which begins
    // with the block's data.
    EXPECT_EQ(dmac.sif1_iop_receive(1, reinterpret_cast<const uint8_t*>(data)), 1u);
    EXPECT_EQ(dmac.sif1_block_left, 3u);
    EXPECT_EQ(dmac.sif1_iop_receive(3, reinterpret_cast<const uint8_t*>(data + 4)), 3u);
    EXPECT_EQ(mem.word(0x3000), 0x11u);
    EXPECT_EQ(mem.word(0x3008), 0x13u);
    // 0xDEAD only fills up the quadword: it is consumed but not stored.
    EXPECT_EQ(mem.word(0x300C), 0u);
    EXPECT_EQ(mem.word(0x3100), 0x21u);
    EXPECT_EQ(mem.word(0x310C), 0x24u);
    EXPECT_FALSE(busy(10));
    EXPECT_EQ(dmac.dicr2, (1u << 19) | (1u << 27));
    EXPECT_EQ(controller.i_stat, 0x08u);
    EXPECT_EQ(mem.processor.written.back(), std::make_pair(0x3100u, 0x3110u));
}

TEST_F(dmac_edge_test, sif1_block_outside_memory_is_dropped)
{
    // The first block wants 4 words at 0x1FFFF8, where two remain before the end of RAM. Those two
    // are stored, the others are dropped, and the chain goes on to the second tag.
    const uint32_t data[] = {0x1FFFF8, 4, 0, 0, 1, 2, 3, 4, 0x80003000, 1, 0, 0, 9, 0, 0, 0};
    dmac.channels[10].chcr = 0x01000000;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dmac.sif1_iop_receive(4, reinterpret_cast<const uint8_t*>(data)), 3u) << "up to the end tag's block";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(mem.word(0x1FFFF8), 1u);
    EXPECT_EQ(mem.word(0x1FFFFC), 2u);
    EXPECT_EQ(mem.word(0), 0u) << "nothing wraps past RAM's end";
    EXPECT_EQ(mem.word(0x3000), 9u);
}

TEST_F(dmac_test, state_chunk)
{
    dmac.dpcr = 1;
    dmac.dicr = 2;
    dmac.dpcr2 = 3;
    dmac.dicr2 = 4;
    // The fields are MADR, BCR, CHCR and TADR. Set directly, MADR keeps all 32 bits, and saving
    // and loading must not trim them.
    dmac.channels[6] = {0x80100010, 4, 0x11000002, 7};
    dmac.sif0_source = 0x2000;
    dmac.sif0_src_start = 0x2000;
    dmac.sif0_src = 0x2008;
    dmac.sif0_block_left = 3;
    uint32_t ee[2] = {0x77, 0x88};
    // Two words still wait on the EE side. A pointer means nothing in a saved state, so the words
    // themselves travel in the chunk: 8 bytes, as the message says.
    dmac.sif0_dst = reinterpret_cast<uint8_t*>(ee);
    dmac.sif0_room = 2;
    mem_outfile file;
    {
        chunk_outfile out(&file);
        dmac.save_state(out);
    }
    ps1dmac copy{mem.processor};
    copy.interrupts = &controller;
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_state_chunk(copy, file.start, file.tell()), chunk_result::accepted);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "leaking 8 bytes of saved sif0 data\n");
    EXPECT_EQ(copy.dicr2, 4u);
    EXPECT_EQ(copy.channels[6].madr, 0x80100010u);
    EXPECT_EQ(copy.channels[6].tadr, 7u);
    EXPECT_EQ(copy.sif0_src, 0x2008u);
    EXPECT_EQ(copy.sif0_block_left, 3u);
    ASSERT_NE(copy.sif0_dst, nullptr);
    EXPECT_EQ(load32(copy.sif0_dst + 4), 0x88u);

    // A room larger than the EE side can offer is refused.
    std::vector<uint8_t> bad(file.start, file.start + file.tell());
    uint32_t huge = 0x10000000;
    // Overwrites the saved room in place, at byte 288. The 256 in the sum is 16 channels of 16
    // bytes; a change to the layout before this field moves the offset.
    std::memcpy(&bad[4 + 12 + 16 + 256], &huge, 4);
    ps1dmac fresh{mem.processor};
    fresh.interrupts = &controller;
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_state_chunk(fresh, bad.data(), bad.size()), chunk_result::refused);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ps1dmac: state chunk refused\n");
    // The saved DPCR was 1, so the 0 shows that a refused chunk leaves the controller as it was.
    EXPECT_EQ(fresh.dpcr, 0u);

    // Version 0: DPCR, DICR and the channels only.
    mem_outfile v0;
    {
        // Written by hand in the old layout, to keep such chunks loadable when the current format
        // changes.
        chunk_outfile out(&v0);
        out.open_chunk(make_state_tag('D', 'M', 'A', 0));
        out.write32(9);
        out.write32(10);
        dma_channel channels[16] = {};
        channels[2] = {1, 2, 3, 4};
        out.write(channels, sizeof channels);
        out.close_chunk();
    }
    EXPECT_EQ(load_state_chunk(fresh, v0.start, v0.tell()), chunk_result::accepted);
    EXPECT_EQ(fresh.dpcr, 9u);
    EXPECT_EQ(fresh.dicr, 10u);
    EXPECT_EQ(fresh.channels[2].chcr, 3u);
    mem_outfile v2;
    {
        chunk_outfile out(&v2);
        out.open_chunk(make_state_tag('D', 'M', 'A', 2));
        out.close_chunk();
    }
    // A version the loader does not know is passed over as not its own, which is a different
    // answer from the refusal of damaged data above.
    EXPECT_EQ(load_state_chunk(fresh, v2.start, v2.tell()), chunk_result::not_mine);
}

} // namespace
