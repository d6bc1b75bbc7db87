/*
 * Runs guest programs and hand-made register writes through a small PS1 built from the CPU,
 * interrupt, DMA, MDEC and GPU code, then checks RAM, VRAM and registers. dma_machine connects the
 * parts: a store to a channel's CHCR starts it, the controller calls the entry installed for that
 * channel, and completion arrives later as an event. Those events wait in the global
 * iop_event_queue and are timed by the global time_base, so the machine resets the clock when
 * built and drains the queue when destroyed. Tests that need a guest program skip themselves when
 * it was not built.
 */
#include "breakpoint_log.h"
#include "mdec_stream.h"
#include "core/event.h"
#include "cpu/cpu.h"
#include "cpu/r3000.h"
#include "cpu/test_machine.h"
#include "debug/dma_breakpoints.h"
#include "gpu/soft/gpu_soft.h"
#include "jit/r3000_recompiler.h"
#include "ps1/dmac.h"
#include "ps1/intc.h"
#include "ps1/mdec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The PS1's memory map with the interrupt controller, the DMA controller, the
// MDEC on channels 0 and 1 and the software GPU on channel 2.
struct dma_machine {
    // exec_mode 1: the R3000 runs recompiled.
    explicit dma_machine(int exec_mode = 0) : ram(0x200000), scratchpad(0x400), bios(512 * 1024)
    {
        processor = std::make_unique<r3000>(ps1_test_window(ram, bios));
        r3000& p = *processor;
        if (exec_mode)
            attach_r3000_recompiler(p);
        p.set_exec_mode(exec_mode);
        interrupts = std::make_unique<intc>(p);
        dmac = std::make_unique<ps1dmac>(p);
        dmac->interrupts = interrupts.get();
        // Hands the GPU a direct pointer into guest memory, or null when cpu_host_pointer finds
        // none for the address.
        gpu.link.host_pointer = [&p](uint32_t address, uint32_t* left) -> uint8_t* {
            uint8_t* host = nullptr;
            return cpu_host_pointer(p, address, &host, left) ? host : nullptr;
        };
        gpu.link.invalidate_code_range = [&p](uint32_t s, uint32_t e) { invalidate_code_range(p, s, e); };
        gpu.link.check_dma_breakpoints = [](uint32_t first, uint32_t last, int kind) {
            check_dma_breakpoints(first, last, uint32_t(kind));
        };
        // The entries capture this, so a machine must stay at one address once it is built.
        dmac->entries[2] = [this](uint32_t madr, uint32_t bcr, uint32_t chcr) { return gpu.gpu_dma(madr, bcr, chcr); };
        mdec = std::make_unique<kel_mdec>(p);
        dmac->entries[0] = [this](uint32_t madr, uint32_t bcr, uint32_t) {
            // The MDEC functions take BCR before MADR, the reverse of the entry's own parameters.
            mdec->mdec_dma_in(bcr, madr);
            return 0u;
        };
        dmac->entries[1] = [this](uint32_t madr, uint32_t bcr, uint32_t) {
            mdec->mdec_dma_out(bcr, madr);
            return 0u;
        };
        cpu_map_region(p, 0x1F801820, 0x1F801827, 0xFFFFFFFF, 15, nullptr, mdec.get(), mdec.get());
        cpu_map_region(p, 0x1F800000, 0x1F8003FF, 0x3FF, 3, scratchpad.data(), nullptr, nullptr);
        cpu_map_region(p, 0x1F801070, 0x1F80107F, 0xFFFFFFFF, 15, nullptr, interrupts.get(), interrupts.get());
        cpu_map_region(p, 0x1F801810, 0x1F801817, 0xFFFFFFFF, 15, nullptr, &gpu, &gpu);
        cpu_map_region(p, 0x1F801080, 0x1F8010FF, 0xFFFFFFFF, 15, nullptr, dmac.get(), dmac.get());
        cpu_map_region(p, 0xBFC00000, 0xBFC7FFFF, 0x7FFFF, 1, bios.data(), nullptr, nullptr);
        // RAM appears four times in the first 8 MB: the mask 0x1FFFFF folds 0x7FFF00 to offset
        // 0x1FFF00.
        cpu_map_region(p, 0, 0x7FFFFF, 0x1FFFFF, 0x13, ram.data(), nullptr, nullptr);
        r3000_reset(p);
        time_base = 0;
    }
    ~dma_machine()
    {
        // The queue is global and outlives the machine, so pending completions are fired while the
        // controller they point at still exists.
        event_queue_fire_due(iop_event_queue, UINT64_MAX);
        time_base = 0;
    }

    bool load(const char* path) { return load_guest_image(path, bios); }

    // Runs slices that end at the next event, firing events between them, as
    // the run loop does, until the program stops.
    bool run_to_stop(int max_slices = 200000)
    {
        uint32_t ticks = 0;
        for (int i = 0; i < max_slices; ++i) {
            // A slice ends at the next event, but lasts 16 to 2000 cycles: an event that is
            // already due gives 0, which the clamp lifts to 16 so that the program still advances.
            uint64_t next = iop_event_queue.head ? iop_event_queue.head->due : time_base + 2000;
            uint32_t cycles = uint32_t(std::clamp<uint64_t>(next > time_base ? next - time_base : 0, 16, 2000));
            processor->regs.slice.ticks_used = 0;
            bool running = r3000_run(*processor, cycles);
            ticks += processor->regs.slice.ticks_used;
            // Sixteen ticks make one unit of time_base, and the remainder is carried into the next
            // slice: 100 ticks add 6 and leave 4. Dropping it would let the clock fall behind the
            // CPU.
            time_base += ticks >> 4;
            ticks &= 15;
            event_queue_fire_due(iop_event_queue, time_base);
            if (!running)
                return true;
        }
        return false;
    }

    // Reads RAM directly, without going through the CPU's map; the mask folds mirrored addresses
    // onto the 2 MB.
    uint32_t word(uint32_t address) const
    {
        uint32_t v;
        std::memcpy(&v, &ram[address & 0x1FFFFF], 4);
        return v;
    }
    uint16_t pixel(int x, int y) const { return gpu.vram[y * 1024 + x]; }

    std::vector<uint8_t> ram, scratchpad, bios;
    std::unique_ptr<r3000> processor;
    std::unique_ptr<intc> interrupts;
    std::unique_ptr<ps1dmac> dmac;
    std::unique_ptr<kel_mdec> mdec;
    gpu_soft gpu;
};

// Interpreted and recompiled.
struct dma_guest_modes : testing::TestWithParam<int> {};

// The program leaves its results in words from 0x1000 on, 0x600D at 0x1000 meaning success, and
// the host then checks the pixels it drew.
TEST_P(dma_guest_modes, ordering_table_sent_to_the_gpu_as_a_linked_list)
{
#ifndef KEL_GUEST_DMA_OT_GPU
    GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
    dma_machine m(GetParam());
    ASSERT_TRUE(m.load(KEL_GUEST_DMA_OT_GPU));
    // The log is global and both modes run this test, so entries of an earlier run would spoil the
    // check of the first call.
    dma_breakpoint_calls.clear();
    ASSERT_TRUE(m.run_to_stop());
    EXPECT_EQ(m.word(0x1000), 0x600Du) << "the program did not see both DMA interrupts";
    EXPECT_EQ(m.word(0x1004), 2u) << "DMA interrupts counted";
    EXPECT_EQ(m.word(0x100C), 0x00FFFFFFu) << "the table's last entry";
    EXPECT_EQ(m.word(0x1008) & 0xFF000000, 0u);

    // The fill rectangle, the red triangle and the blue quad are in VRAM.
    for (int y = 32; y < 48; ++y)
        for (int x = 64; x < 96; ++x)
            ASSERT_EQ(m.pixel(x, y), 0x03E0) << x << "," << y;
    // The pixels just left and right of the rectangle show that it covers exactly x 64 to 95.
    EXPECT_EQ(m.pixel(63, 32), 0);
    EXPECT_EQ(m.pixel(96, 32), 0);
    // Row y of the triangle is red from x = 0 to 9 - y: row 3 ends at pixel 6, and pixel 7 is
    // still black.
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(m.pixel(0, y), 0x001F) << y;
        EXPECT_EQ(m.pixel(9 - y, y), 0x001F) << y;
        EXPECT_EQ(m.pixel(10 - y, y), 0) << y;
    }
    EXPECT_EQ(m.pixel(110, 110), 0x7C00);
    EXPECT_EQ(m.pixel(100, 100), 0x7C00);
    EXPECT_EQ(m.pixel(125, 125), 0);

    // The ordering table reported its range with the transfer kind 7, the
    // linked list each node with kind 2.
    ASSERT_FALSE(dma_breakpoint_calls.empty());
    EXPECT_EQ(dma_breakpoint_calls[0].kind, 7u);
    // The last address is inclusive, so 8 entries of 4 bytes span 31.
    EXPECT_EQ(dma_breakpoint_calls[0].last - dma_breakpoint_calls[0].first, 8u * 4 - 1);
    EXPECT_EQ(dma_breakpoint_calls.back().kind, 2u);
#endif
}

// A program decodes a 320 x 240 frame by DMA in 24 and 15 bits, then through
// the MDEC's registers, polling status bit 31 before each read: the register
// picture is the 15-bit DMA picture, and the 24-bit one within the 15-bit
// rounding.
TEST_P(dma_guest_modes, mdec_frame_read_through_the_register_matches_dma)
{
#ifndef KEL_GUEST_MDEC_FRAME
    GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
    using namespace mdec_stream;
    dma_machine m(GetParam());
    ASSERT_TRUE(m.load(KEL_GUEST_MDEC_FRAME));
    const std::vector<macroblock_spec> samples = sample_macroblocks();
    constexpr uint32_t macroblocks = 300;
    std::vector<uint16_t> stream;
    // Steps through the samples seven at a time, wrapping around, so that neighbouring macroblocks
    // vary; 300 blocks of 16 x 16 pixels fill 320 x 240.
    for (uint32_t i = 0; i < macroblocks; ++i)
        encode(samples[(i * 7) % samples.size()], stream);
    // Rounds the stream up to a multiple of 64 halfwords, which is 32 words: 130 halfwords become
    // 192.
    stream.resize((stream.size() + 63) / 64 * 64, 0xFE00);
    const uint32_t words = uint32_t(stream.size() / 2);
    // The stream lies at 0x40000 and the 15-bit DMA picture at 0x80000, so a longer one would run
    // into it. The limit also keeps words - 1 within the 16 bits compared in the status below.
    ASSERT_LE(words * 4, 0x40000u);
    // The program finds its input at fixed addresses: the word count, the macroblock count, the
    // two 128-byte tables and the stream.
    std::memcpy(&m.ram[0x1100], &words, 4);
    std::memcpy(&m.ram[0x1104], &macroblocks, 4);
    const std::vector<uint8_t> q = quant_bytes();
    const std::vector<int16_t> t = idct_matrix();
    std::memcpy(&m.ram[0x1200], q.data(), 128);
    std::memcpy(&m.ram[0x1300], t.data(), 128);
    std::memcpy(&m.ram[0x40000], stream.data(), stream.size() * 2);

    ASSERT_TRUE(m.run_to_stop(2000000));
    ASSERT_EQ(m.word(0x1000), 0x600Du) << "the program polled status bit 31 in vain";
    EXPECT_EQ(m.word(0x1004), 0x8004FFFFu) << "status after the tables";
    EXPECT_EQ(m.word(0x1008), 0xB6040000u | (words - 1)) << "status after the decode command";
    // A 15-bit macroblock is 256 pixels of 2 bytes, or 128 words.
    EXPECT_EQ(m.word(0x100C), macroblocks * 128) << "words read as they became ready";
    EXPECT_EQ(m.word(0x1014), 0x8604FFFFu) << "status once all is read";

    const uint8_t* by_register = &m.ram[0xC0000];
    const uint8_t* dma15 = &m.ram[0x80000];
    const uint8_t* dma24 = &m.ram[0x100000];
    ASSERT_TRUE(std::equal(by_register, by_register + macroblocks * 512, dma15));
    for (uint32_t p = 0; p < macroblocks * 256; ++p) {
        uint16_t w;
        std::memcpy(&w, by_register + p * 2, 2);
        for (int c = 0; c < 3; ++c) {
            // Brings the 8-bit value down to 5 bits with rounding: 100 gives 104 / 8 = 13, while
            // 255 gives 32 and is held at 31. A difference of one step is accepted.
            const int five = (w >> (5 * c)) & 31, eight = dma24[p * 3 + c];
            ASSERT_LE(std::abs(five - std::min(31, (eight + 4) / 8)), 1) << "pixel " << p << " channel " << c;
        }
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(dma_guest, dma_guest_modes, testing::Values(0, 1));

// A list whose last node points back to its first ends in bounded time, and
// the channel still completes.
TEST(dma_guest, a_looping_linked_list_ends)
{
    dma_machine m;
    // One node is enough for a loop: its header announces one word and names 0x2000, its own
    // address, as the next node.
    uint32_t node[2] = {0x01000000 | 0x2000, 0xE1000000};
    std::memcpy(&m.ram[0x2000], node, sizeof node);
    m.gpu.write32(0x1F801814, 0x04000002);
    // Enables channel 2 in DPCR. CHCR has to be written last, since its bit 24 starts the transfer
    // with the MADR and BCR already stored.
    m.dmac->write32(0x1F8010F0, 0x00000800);
    m.dmac->write32(0x1F8010A0, 0x2000);
    m.dmac->write32(0x1F8010A4, 0);
    m.dmac->write32(0x1F8010A8, 0x01000401);
    // The list is walked during the CHCR write, so getting here already shows that the walk ended;
    // the channel stays busy until its event fires.
    EXPECT_TRUE(m.dmac->channels[2].chcr & 0x01000000);
    time_base = 1000;
    event_queue_fire_due(iop_event_queue, time_base);
    EXPECT_FALSE(m.dmac->channels[2].chcr & 0x01000000);
}

// Block transfers with the largest BCR, to the GPU and back into RAM, stop at
// the end of the RAM region.
TEST(dma_guest, gpu_block_transfers_are_bounded)
{
    dma_machine m;
    std::fill(m.ram.begin() + 0x1FFF00, m.ram.end(), 0);
    m.gpu.write32(0x1F801814, 0x04000002);
    m.dmac->write32(0x1F8010F0, 0x00000800);
    // Only 0x100 bytes, 64 words, lie between this address and the end of the region at 0x800000,
    // far fewer than the BCR asks for.
    m.dmac->write32(0x1F8010A0, 0x7FFF00);
    m.dmac->write32(0x1F8010A4, 0xFFFFFFFF);
    m.dmac->write32(0x1F8010A8, 0x01000201);
    // An image store of the whole of VRAM, read back by DMA with the largest BCR.
    m.gpu.write32(0x1F801810, 0xC0000000);
    m.gpu.write32(0x1F801810, 0);
    // Height 512 and width 1024: 262144 words wait in the GPU, so the end of RAM and not the end
    // of the image has to stop the transfer.
    m.gpu.write32(0x1F801810, 512u << 16 | 1024);
    m.gpu.write32(0x1F801814, 0x04000003);
    m.dmac->write32(0x1F8010A0, 0x7FFF00);
    m.dmac->write32(0x1F8010A4, 0xFFFFFFFF);
    m.dmac->write32(0x1F8010A8, 0x01000200);
    time_base = 100000;
    event_queue_fire_due(iop_event_queue, time_base);
    EXPECT_FALSE(m.dmac->channels[2].chcr & 0x01000000);
}

} // namespace
