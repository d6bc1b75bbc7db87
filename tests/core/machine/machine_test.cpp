#include "core/machine/machine.h"

#include "core/bus_device.h"
#include "core/machine/machine_teardown.h"
#include "core/event.h"
#include "core/machine/run_loop.h"
#include "cpu/r3000.h"
#include "gpu/gpu_base.h"
#include "core/ram_size_reg.h"
#include "ps1/cdrom.h"
#include "ps1/dmac.h"
#include "ps1/sio.h"
#include "ps1/intc.h"
#include "ps1/mdec.h"
#include "ps1/rcnt.h"
#include "spu/spu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Writes a BIOS image of `size` bytes whose words count up from 0 (a word is
// its own offset / 4), or the given program at the start.
std::string write_bios(const std::string& name, size_t size, const std::vector<char>& program = {})
{
    fs::path path = fs::temp_directory_path() / ("kel_machine_test_" + std::to_string(getpid()) + "_" + name);
    std::vector<uint32_t> words(size / 4);
    for (size_t i = 0; i < words.size(); i++)
        words[i] = uint32_t(i);
    std::vector<char> bytes(size);
    if (!words.empty())
        std::memcpy(bytes.data(), words.data(), words.size() * 4);
    std::copy(program.begin(), program.end(), bytes.begin());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path.string();
}

std::vector<char> read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class machine_test : public testing::Test {
protected:
    void TearDown() override
    {
        tear_down_machine();
        for (const std::string& f : files)
            fs::remove(f);
    }

    bool build(const std::string& bios)
    {
        machine_settings.bios_path[0] = bios;
        machine_settings.r3000_exec_mode = 0;
        return build_ps1_machine();
    }
    bool build_with(size_t size, const std::vector<char>& program = {})
    {
        files.push_back(write_bios(std::to_string(files.size()), size, program));
        return build(files.back());
    }

    uint32_t read32(uint32_t address) { return r3000_read32(*the_r3000, address); }

    std::vector<std::string> files;
};

TEST_F(machine_test, bios_that_cannot_be_used_is_refused_with_the_message)
{
    const char* message =
        "This emulator requires a bios image which must be installed in the bios directory.";
    struct bios_case {
        const char* what;
        long size; // -1: no file
    };
    const bios_case cases[] = {{"missing", -1}, {"empty", 0}, {"larger than the map holds", 0x400004}};
    for (const bios_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = "/nonexistent/kel/bios.bin";
        if (c.size >= 0) {
            files.push_back(write_bios(std::to_string(files.size()), size_t(c.size)));
            path = files.back();
        }
        testing::internal::CaptureStdout();
        EXPECT_FALSE(build(path));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("BIOS not found"), std::string::npos) << out;
        EXPECT_NE(out.find(message), std::string::npos) << out;
        EXPECT_EQ(the_r3000, nullptr);
    }
}

TEST_F(machine_test, address_map)
{
    ASSERT_TRUE(build_with(0x80000));
    EXPECT_EQ(the_r3000->get_pc(), 0xBFC00000u);
    // Exactly the image's 512 KB from 0xBFC00000, then the catch-all.
    EXPECT_EQ(read32(0xBFC00000 + 0x7FFFC), 0x7FFFCu / 4);
    EXPECT_EQ(read32(0xBFC80000), 0u);
    EXPECT_EQ(read32(0x1F000000), 0u);
    // The 2 MB of RAM appear four times in the first 8 MB.
    r3000_write32(*the_r3000, 0x600010, 0x12345678);
    EXPECT_EQ(read32(0x10), 0x12345678u);
    EXPECT_EQ(read32(0x80200010), 0x12345678u);
    // Scratchpad, the interrupt controller and the RAM-size register answer.
    r3000_write32(*the_r3000, 0x1F800004, 0xCAFE);
    EXPECT_EQ(read32(0x1F800004), 0xCAFEu);
    r3000_write32(*the_r3000, 0x1F801074, 0x41);
    EXPECT_EQ(read32(0x1F801074), 0x41u);
    EXPECT_EQ(read32(0x1F801060), 0xB88u);
    // Device regions have no host memory.
    uint8_t* p = nullptr;
    EXPECT_FALSE(cpu_host_pointer(*the_r3000, 0x1F801070, &p));
    EXPECT_TRUE(cpu_host_pointer(*the_r3000, 0xBFC00004, &p));
}

TEST_F(machine_test, device_list_in_saving_order)
{
    ASSERT_TRUE(build_with(0x1000));
    std::vector<bus_device*> expected = {the_sio, the_cdrom, the_mdec, the_ram_size_reg, the_intc, the_dmac, the_spu, the_gpu, the_rcnt};
    std::vector<bus_device*> listed;
    for (bus_device* d = device_list; d; d = d->next_device)
        listed.push_back(d);
    ASSERT_GE(listed.size(), expected.size());
    listed.resize(expected.size());
    EXPECT_EQ(listed, expected);
}

// The DMA controller answers on the bus, builds ordering tables, feeds the
// GPU through channel 2 and the MDEC through channels 0 and 1.
TEST_F(machine_test, dma_channels_reach_their_devices)
{
    ASSERT_TRUE(build_with(0x1000));
    auto write = [](uint32_t address, uint32_t value) { r3000_write32(*the_r3000, address, value); };
    write(0x1F8010F0, 0x07654321);
    EXPECT_EQ(read32(0x1F8010F0), 0x07654321u);
    // Every channel's enable bit: a channel runs only while it is set.
    write(0x1F8010F0, 0x0FEDCBA9);

    write(0x1F8010E0, 0x80100010);
    write(0x1F8010E4, 4);
    write(0x1F8010E8, 0x11000002);
    EXPECT_EQ(read32(0x80100010), 0x0010000Cu);
    EXPECT_EQ(read32(0x80100004), 0x00FFFFFFu);

    // A fill rectangle sent as a block: 0x001F at (0, 0) in VRAM.
    const uint32_t fill[3] = {0x020000FF, 0, 0x00010010};
    std::memcpy(main_ram + 0x2000, fill, sizeof fill);
    write(0x1F801814, 0x04000002);
    write(0x1F8010A0, 0x2000);
    write(0x1F8010A4, 0x00010003);
    write(0x1F8010A8, 0x01000201);
    EXPECT_EQ(the_gpu->vram[0], 0x001F);

    // A decode of a lone padding word: the output reads past it into an empty
    // ring, and the transfer leaves the ring empty.
    r3000_write32(*the_r3000, 0x1F801820, 0x30000001);
    write(0x3000, 0xFE00FE00);
    write(0x1F801080, 0x3000);
    write(0x1F801084, 0x00010001);
    write(0x1F801088, 0x01000201);
    EXPECT_EQ(the_mdec->ring_fill, 4u);
    testing::internal::CaptureStdout();
    write(0x1F801090, 0x4000);
    write(0x1F801094, 0x00010001);
    write(0x1F801098, 0x01000200);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(the_mdec->ring_fill, 0u) << "the trailing end codes are consumed";

    // Channel 4 fills sound RAM at the SPU's transfer address; the CD-ROM
    // controller streams its audio through the SPU.
    write(0x5000, 0x44332211);
    r3000_write16(*the_r3000, 0x1F801DA6, 0x0200);
    write(0x1F8010C0, 0x5000);
    write(0x1F8010C4, 0x00010001);
    write(0x1F8010C8, 0x01000201);
    EXPECT_EQ(the_spu->sound_ram[0x1000], 0x11);
    EXPECT_EQ(the_spu->sound_ram[0x1003], 0x44);
    EXPECT_EQ(r3000_read16(*the_r3000, 0x1F801DA6), 0x0200);
    EXPECT_EQ(the_cdrom->spu_port, the_spu->cd_port());
}

TEST_F(machine_test, reset_restarts_the_r3000_only)
{
    ASSERT_TRUE(build_with(0x1000));
    the_r3000->set_pc(0x80001000);
    r3000_write32(*the_r3000, 0x1F801074, 0x41);
    reset_machine();
    EXPECT_EQ(the_r3000->get_pc(), 0xBFC00000u);
    EXPECT_EQ(read32(0x1F801074), 0x41u);
}

// A BIOS that loops at the reset vector: "b ." and its delay slot.
const std::vector<char> idle_loop = {char(0xFF), char(0xFF), 0, 0x10, 0, 0, 0, 0};

// Records the time at which its events fire.
class recording_target : public event_target {
public:
    void on_event(event_node&) override { fired_at.push_back(time_base); }
    state_tag tag() const override { return make_state_tag('T', 'S', 'T', 0); }
    std::vector<uint64_t> fired_at;
};

TEST_F(machine_test, one_frame_in_event_bounded_slices)
{
    ASSERT_TRUE(build_with(0x1000, idle_loop));
    run_frame();
    EXPECT_EQ(frame_end_cycle - frame_start_cycle, 564466u);
    // The budget ran to below 16 cycles and the rest carries over.
    EXPECT_LT(r3000_leftover, 16);
    EXPECT_EQ(int64_t(time_base) + r3000_leftover, 564466);

    // An event due 5 cycles on still gets a slice of 16; it fires at the
    // start of the next one.
    recording_target target;
    event_node* n = event_pool_alloc();
    n->target = &target;
    n->kind = 0;
    uint64_t start = time_base;
    n->due = start + 5;
    add_event(n);
    run_r3000(100);
    ASSERT_EQ(target.fired_at.size(), 1u);
    EXPECT_EQ(target.fired_at[0], start + 16);
}

TEST_F(machine_test, vblank_and_the_frame_rate)
{
    ASSERT_TRUE(build_with(0x1000, idle_loop));
    uint32_t& cause = the_r3000->regs.cop0[cop0_reg::cause];
    run_frame();
    EXPECT_TRUE(the_intc->i_stat & 1);
    EXPECT_FALSE(cause & cause_bit::interrupt) << "vblank is masked";
    r3000_write32(*the_r3000, 0x1F801074, 1);
    EXPECT_TRUE(cause & cause_bit::interrupt);

    // A PAL display mode runs at 50 Hz, unless "-P" keeps 60.
    r3000_write32(*the_r3000, 0x1F801814, 0x08000008);
    ASSERT_TRUE(the_gpu->gpustat & (1u << 20));
    run_frame();
    EXPECT_EQ(the_rcnt->frame_rate, 50u);
    EXPECT_EQ(the_rcnt->lines_per_frame, 312u);
    EXPECT_EQ(frame_end_cycle - frame_start_cycle, 677360u);
    machine_settings.never_50hz = true;
    run_frame();
    EXPECT_EQ(the_rcnt->frame_rate, 60u);
}

TEST_F(machine_test, scan_line_follows_the_frame)
{
    ASSERT_TRUE(build_with(0x1000, idle_loop));
    frame_cycles();
    run_r3000(int64_t(the_rcnt->cycles_per_line * 10) + 20);
    EXPECT_EQ(current_scanline(), 10);
    // A state load that moved the time back before the frame's anchor.
    frame_start_cycle = time_base + 1000;
    EXPECT_EQ(current_scanline(), 0);
}

int pumps;

TEST_F(machine_test, a_held_processor_waits_and_quitting_ends_the_hold)
{
    ASSERT_TRUE(build_with(0x1000, idle_loop));
    // Released by the third pump of host events.
    pumps = 0;
    run_loop_hooks.pump_events = [] {
        if (++pumps == 3)
            run_state[0] = 2;
    };
    run_state[0] = 0;
    break_requested = true;
    run_frame();
    EXPECT_EQ(pumps, 3);
    EXPECT_FALSE(break_requested);
    EXPECT_GT(time_base, 500000u);

    // Quitting while held ends the wait and stops the emulation.
    emulation_running = true;
    run_loop_hooks.pump_events = [] { quit_flag = true; };
    run_state[0] = 0;
    run_frame();
    EXPECT_FALSE(emulation_running);
}

TEST_F(machine_test, a_break_is_requested_only_while_emulation_runs)
{
    emulation_running = false;
    request_break(0);
    EXPECT_EQ(run_state[0], 2);
    EXPECT_FALSE(break_requested);
    emulation_running = true;
    request_break(1);
    EXPECT_EQ(run_state[1], 0);
    EXPECT_EQ(run_state[0], 2);
    EXPECT_TRUE(break_requested);
    request_break(7); // no such processor
    emulation_running = false;
    run_state[1] = 2;
    break_requested = false;
}

#ifdef KEL_GUEST_VBLANK_COUNT
TEST_F(machine_test, guest_counts_vblank_and_counter_interrupts)
{
    std::vector<char> image = read_file(KEL_GUEST_VBLANK_COUNT);
    ASSERT_FALSE(image.empty());
    files.push_back(write_bios("guest", 0, {}));
    std::ofstream(files.back(), std::ios::binary).write(image.data(), std::streamsize(image.size()));
    ASSERT_TRUE(build(files.back()));
    for (int i = 0; i < 60; i++)
        run_frame();
    uint32_t vblanks, counter_interrupts;
    std::memcpy(&vblanks, main_ram + 0x1004, 4);
    std::memcpy(&counter_interrupts, main_ram + 0x1008, 4);
    // The last vblank of the 60 is raised after the frame and taken in the
    // next one.
    EXPECT_EQ(vblanks, 59u);
    EXPECT_EQ(vblanks + (the_intc->i_stat & 1), 60u) << "the 60th vblank is raised and waits";
    // Counter 2 interrupts every 8 x 1001 cycles (it counts 0 to 1000) from
    // the moment the program set it up, within its first few hundred cycles;
    // one raised at the very end of the last frame is still pending.
    uint32_t pending = (the_intc->i_stat >> intc_rcnt2) & 1;
    EXPECT_LE(counter_interrupts + pending, time_base / 8008);
    EXPECT_GE(counter_interrupts + pending, (time_base - 2000) / 8008);
}
#endif

} // namespace
