// The switches reach the machine's settings, the run states and the event
// queue before the machine is built.
#include "app/command_line.h"
#include "app/config.h"
#include "app/kel_host.h"
#include "app/main_loop.h"
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"
#include "gpu/gpu_base.h"
#include "ps1/cdrom.h"
#include "ps1/memory_card.h"
#include "ps1/pad.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The switches end up in globals shared by the whole test program, so TearDown puts each of these
// back to its resting value. One test also calls it between its cases.
class machine_options : public testing::Test {
protected:
    void TearDown() override
    {
        settings = kel_config{};
        machine_settings = machine_config{};
        machine_mode = 0;
        // 2 is the state of a processor that is free to run; a break switch sets 0 instead.
        for (volatile int& s : run_state)
            s = 2;
        break_requested = false;
        iop_event_queue.window_before = iop_event_queue.window_after = 0;
        iop_event_queue.windows_enabled = false;
        cdrom_wait_for_sectors = false;
        cdrom_status_icons = false;
        memory_card_status_icons = false;
        memory_card_notice = nullptr;
    }

    void apply(const char* switches)
    {
        // The options are new on each call, but the settings and the machine's settings are
        // globals. A second apply() therefore builds on what the first one left there. The
        // parser's output is captured to keep it out of the test log.
        startup_options options;
        testing::internal::CaptureStdout();
        parse_switch_group(switches, options, settings);
        testing::internal::GetCapturedStdout();
        apply_machine_options(options);
    }
};

TEST_F(machine_options, without_switches_the_machine_runs_as_configured)
{
    settings.bios_path[0] = "my/ps1.bin";
    apply("-w");
    EXPECT_EQ(machine_mode, 0);
    EXPECT_EQ(machine_settings.bios_path[0], "my/ps1.bin");
    EXPECT_EQ(machine_settings.r3000_exec_mode, 1);
    EXPECT_EQ(machine_settings.r5900_exec_mode, 1);
    EXPECT_FALSE(machine_settings.gpu_d3d);
    EXPECT_FALSE(machine_settings.never_50hz);
    // -1 means that no "-p" was given, which differs from the -2 that "-p-" sets.
    EXPECT_EQ(machine_settings.pad_mode, -1);
    EXPECT_EQ(run_state[0], 2);
    EXPECT_EQ(run_state[1], 2);
    EXPECT_FALSE(break_requested);
    EXPECT_FALSE(iop_event_queue.windows_enabled);
    EXPECT_FALSE(cdrom_wait_for_sectors);
}

TEST_F(machine_options, each_switch_reaches_its_subsystem)
{
    // The icons come from the settings and have no part in the switch string, yet they must arrive
    // through the same call.
    settings.status_icons = true;
    // One group holds many switches, so this also checks that the parser goes on correctly after
    // each letter.
    apply("-2ciCidPbBrA");
    EXPECT_EQ(machine_mode, 1);
    EXPECT_EQ(machine_settings.r3000_exec_mode, 0);
    EXPECT_EQ(machine_settings.r5900_exec_mode, 0);
    EXPECT_TRUE(machine_settings.gpu_d3d);
    EXPECT_TRUE(machine_settings.never_50hz);
    EXPECT_EQ(run_state[0], 0); // held before the first instruction
    EXPECT_EQ(run_state[1], 0);
    EXPECT_TRUE(break_requested);
    EXPECT_TRUE(iop_event_queue.windows_enabled);
    EXPECT_EQ(iop_event_queue.window_before, 4308u);
    EXPECT_EQ(iop_event_queue.window_after, 4308u);
    // The event windows belong to the IOP's queue only; the EE's stays off even in PS2 mode.
    EXPECT_FALSE(ee_event_queue.windows_enabled);
    EXPECT_TRUE(cdrom_wait_for_sectors); // "-A": the CD-ROM controller waits for its sectors
    EXPECT_TRUE(cdrom_status_icons);
}

TEST_F(machine_options, pad_mode_and_a_single_break)
{
    struct {
        const char* switches;
        int pad_mode;
        int r3000_state, r5900_state;
    } cases[] = {
        {"-p3", 3, 2, 2},
        {"-p-", -2, 2, 2},
        {"-bp1", 1, 0, 2},
        {"-Bp,0", 0, 2, 0},
    };
    for (auto& k : cases) {
        // Without this reset the hold from "-bp1" would still be in run_state[0] when "-Bp,0"
        // expects 2 there.
        TearDown();
        apply(k.switches);
        EXPECT_EQ(machine_settings.pad_mode, k.pad_mode) << k.switches;
        EXPECT_EQ(run_state[0], k.r3000_state) << k.switches;
        EXPECT_EQ(run_state[1], k.r5900_state) << k.switches;
        // A break must be requested exactly when at least one processor is held.
        EXPECT_EQ(break_requested, k.r3000_state == 0 || k.r5900_state == 0) << k.switches;
    }
}

// "kel.ini"'s controllers and cards and the "-p" and "-a" switches reach the
// machine, and what it holds goes back into the settings for the save.
TEST_F(machine_options, controllers_and_cards_reach_the_machine_and_come_back)
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kel_cards_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string bios = (folder / "bios.bin").string(), card1 = (folder / "one.mcr").string(),
                card2 = (folder / "two.mcr").string();
    // The machine is built but never run here, so a BIOS image of zeros is enough.
    std::vector<char> image(0x1000, 0);
    std::ofstream(bios, std::ios::binary).write(image.data(), std::streamsize(image.size()));
    settings.bios_path[0] = bios;
    settings.controller_type[1] = 2;
    settings.card_file[0] = card1;
    settings.pads[0].rumble = false;
    // The slots count from 0, so "-a1" fills the second one, while the first keeps the card from
    // the settings.
    apply(("-a1," + card2).c_str());
    apply("-p3");
    // Set after apply(), because apply_machine_options() writes this field too.
    machine_settings.r3000_exec_mode = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(build_ps1_machine());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(controller_of_port[0], nullptr);
    EXPECT_FALSE(controller_of_port[0]->rumble_enabled);
    EXPECT_EQ(controller_of_port[0]->bindings, settings.pads[0].bindings);
    ASSERT_NE(card_of_slot[1], nullptr);
    EXPECT_EQ(card_of_slot[1]->file_name, card2);

    // Copies the live controllers and cards back into the settings. Port 0 becomes 3 because of
    // "-p3", although the settings never named that type.
    keep_serial_devices();
    EXPECT_EQ(settings.controller_type[0], 3) << "the pad chosen with -p is kept";
    EXPECT_EQ(settings.controller_type[1], 2);
    EXPECT_EQ(settings.card_file[0], card1);
    EXPECT_EQ(settings.card_file[1], card2);
    // An empty slot must be saved as an empty name, or the removed card would return at the next
    // start.
    remove_memory_card(0);
    keep_serial_devices();
    EXPECT_EQ(settings.card_file[0], "");

    destroy_machine();
    // Events can remain queued after the machine is gone. Each node is unlinked before it goes
    // back to the pool, and the head is read again every time, so the list never points to a freed
    // node.
    while (event_node* n = iop_event_queue.head) {
        event_queue_remove(n, iop_event_queue);
        event_pool_free(n);
    }
    // Without a machine the settings stay as they are.
    keep_serial_devices();
    EXPECT_EQ(settings.controller_type[0], 3);
    std::filesystem::remove_all(folder);
}

// The hooks reach the machine that was built: its frame rate and the GPU's
// frame-skip handshake and display size.
TEST(machine_hooks, reach_the_built_machine)
{
    std::filesystem::path bios =
        std::filesystem::temp_directory_path() / ("kel_host_test_" + std::to_string(getpid()) + ".bin");
    std::vector<char> image(0x1000, 0);
    std::ofstream(bios, std::ios::binary).write(image.data(), std::streamsize(image.size()));
    machine_settings.bios_path[0] = bios.string();
    machine_settings.r3000_exec_mode = 0;
    ASSERT_TRUE(build_ps1_machine());
    connect_machine_hooks();

    EXPECT_EQ(machine.frame_rate(), 60u);
    uint32_t width = 0, height = 0, depth = 0;
    // The mask clears bits 16 to 21 of the PS1's GPU status. Bit 17 then selects 320 pixels and
    // bit 21 selects 24-bit colour, while the cleared bit 19 leaves the height at 240.
    the_gpu->gpustat = (the_gpu->gpustat & ~0x3F0000u) | (1u << 17) | (1u << 21); // 320 wide, 24 bits
    machine.gpu_display_size(&width, &height, &depth);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 240u);
    EXPECT_EQ(depth, 24u);

    the_gpu->display_moved = 1;
    // Taking the flag also clears it, so the first call answers true and the second false until
    // the GPU sets it again.
    EXPECT_TRUE(machine.gpu_take_display_moved());
    EXPECT_EQ(the_gpu->display_moved, 0);
    EXPECT_FALSE(machine.gpu_take_display_moved()); // once per displayed frame
    machine.gpu_set_skip_next(true);
    EXPECT_EQ(the_gpu->skip_next, 1);
    machine.gpu_set_skip_next(false);
    EXPECT_EQ(the_gpu->skip_next, 0);

    destroy_machine();
    while (event_node* n = iop_event_queue.head) {
        event_queue_remove(n, iop_event_queue);
        event_pool_free(n);
    }
    // The hooks reach into the machine that was just destroyed, so they go back to their defaults
    // before another test can call them.
    machine = machine_hooks();
    run_loop_hooks = run_loop_services{};
    machine_settings = machine_config{};
    std::filesystem::remove(bios);
}

} // namespace
