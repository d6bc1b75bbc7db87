// Save states of the PS2 machine: "CPU", "RAM", "CP2", "RM2", then the
// devices; the round trip, a loaded state running on as the saved machine,
// and a PS1 state restoring the IOP side only.
#include "core/machine/save_state.h"

#include "core/bus_device.h"
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/machine_teardown.h"
#include "core/machine/ps2_machine.h"
#include "core/machine/run_loop.h"
#include "cpu/r3000.h"
#include "ps2/r5900.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

#ifdef KEL_GUEST_PS2_SIF
constexpr const char* image = KEL_GUEST_PS2_SIF;
#else
constexpr const char* image = nullptr;
#endif

bytes machine_state()
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        EXPECT_TRUE(write_machine_state(out));
    }
    return {file.start, file.start + file.tell()};
}

std::vector<std::string> top_level_tags(const bytes& file)
{
    std::vector<std::string> tags;
    for (size_t at = 4; at + 12 <= file.size();) {
        uint32_t tag;
        uint64_t size;
        std::memcpy(&tag, &file[at], 4);
        std::memcpy(&size, &file[at + 4], 8);
        // Core tags are little-endian strings (the top byte 0), device tags
        // letters from the top.
        char text[4] = {};
        if (tag >> 24)
            text[0] = char(tag >> 24), text[1] = char(tag >> 16), text[2] = char(tag >> 8);
        else
            std::memcpy(text, &tag, 3);
        tags.emplace_back(text);
        at += 12 + size_t(size);
    }
    return tags;
}

void run_quietly(int frames)
{
    testing::internal::CaptureStdout();
    for (int i = 0; i < frames; i++)
        run_frame();
    testing::internal::GetCapturedStdout();
}

class ps2_save_state_test : public testing::Test {
protected:
    void SetUp() override
    {
        if (!image)
            GTEST_SKIP() << "needs the MIPS cross toolchain";
    }
    void TearDown() override { tear_down_machine(); }

    void build(int mode)
    {
        tear_down_machine();
        machine_mode = mode;
        machine_settings.bios_path[0] = machine_settings.bios_path[1] = image;
        machine_settings.r3000_exec_mode = 0;
        machine_settings.r5900_exec_mode = 0;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(build_ps1_machine());
        testing::internal::GetCapturedStdout();
    }
    bool load(const bytes& state, std::string* why = nullptr)
    {
        return load_machine_state(state.data(), state.size(), why);
    }
};

TEST_F(ps2_save_state_test, a_state_is_cpu_ram_cp2_rm2_then_the_devices_and_round_trips)
{
    build(1);
    run_quietly(2);
    bytes saved = machine_state();
    std::vector<std::string> tags = top_level_tags(saved);
    std::vector<std::string> want = {"CPU", "RAM", "CP2", "RM2"};
    for (bus_device* d = device_list; d; d = d->next_device) {
        state_tag t = d->tag();
        if (t >> 8 == 0x434F4E) // the EE console saves nothing
            continue;
        want.push_back(std::string{char(t >> 24), char(t >> 16), char(t >> 8)});
        // A VIF saves its vector unit after itself.
        if (t >> 16 == 0x5646)
            want.push_back(std::string{'V', 'U', char(t >> 8)});
    }
    EXPECT_EQ(tags, want);

    build(1);
    std::string why;
    ASSERT_TRUE(load(saved, &why)) << why;
    EXPECT_EQ(machine_state(), saved);
}

// A state taken between frames runs on exactly as the machine that saved it:
// both processors, both queues (the EE timer's event among them) and RAM.
TEST_F(ps2_save_state_test, a_loaded_state_runs_on_as_the_saved_machine)
{
    build(1);
    run_quietly(1);
    bytes first = machine_state();
    run_quietly(2);
    bytes after = machine_state();
    ASSERT_NE(after, first);

    build(1);
    ASSERT_TRUE(load(first));
    run_quietly(2);
    EXPECT_TRUE(machine_state() == after);
}

TEST_F(ps2_save_state_test, a_ps1_state_restores_the_iop_side_only)
{
    build(0);
    run_quietly(1);
    bytes ps1 = machine_state();
    EXPECT_EQ(top_level_tags(ps1)[2], "SIO") << "no EE chunks in PS1 mode";
    uint32_t iop_pc = the_r3000->regs.pc;

    build(1);
    run_quietly(1);
    std::vector<uint8_t> ee_before(ee_ram, ee_ram + ee_ram_size);
    uint32_t ee_pc = the_r5900->regs.pc;
    uint64_t ee_time = ee_time_base;
    std::string why;
    ASSERT_TRUE(load(ps1, &why)) << why;
    EXPECT_EQ(the_r3000->regs.pc, iop_pc);
    EXPECT_EQ(the_r5900->regs.pc, ee_pc);
    EXPECT_EQ(ee_time_base, ee_time);
    EXPECT_TRUE(std::equal(ee_before.begin(), ee_before.end(), ee_ram));
}

TEST_F(ps2_save_state_test, the_ee_side_comes_whole_or_the_file_is_refused)
{
    build(1);
    run_quietly(1);
    bytes saved = machine_state();
    // Cut the file after CP2: RM2 and the devices are gone.
    size_t at = 4;
    for (int n = 0; n < 3; n++) {
        uint64_t size;
        std::memcpy(&size, &saved[at + 4], 8);
        at += 12 + size_t(size);
    }
    bytes cut(saved.begin(), saved.begin() + long(at));
    run_quietly(1);
    bytes now = machine_state();
    std::string why;
    EXPECT_FALSE(load(cut, &why));
    EXPECT_EQ(why, "it has no RM2 chunk");
    EXPECT_TRUE(machine_state() == now);
}

} // namespace
