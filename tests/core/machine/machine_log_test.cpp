// "-l": the machine's register accesses and events reach the log store, each
// on its device's channel.
#include "core/machine/machine.h"
#include "core/machine/machine_teardown.h"
#include "core/machine/run_loop.h"
#include "log/log.h"
#include "log/log_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

#ifdef KEL_GUEST_IO_POLL
// Runs a guest program for three frames with logging on, then reads the new entries back as text
// and collects the channels they used.
TEST(machine_log, a_polling_guest_fills_every_ps1_channel)
{
    machine_settings = machine_config{};
    machine_settings.bios_path[0] = KEL_GUEST_IO_POLL;
    machine_settings.r3000_exec_mode = 0;
    ASSERT_TRUE(build_ps1_machine());
    // Puts the frame number in the upper 16 bits of the time, so entries of the first frame are
    // stamped 00000000.
    log_time_source = [](int) { return int(frame_counter << 16); };
    ASSERT_TRUE(set_log_enabled(true));
    log_store* store = get_log_store();
    ASSERT_TRUE(store);
    // The store may already hold entries, so reading starts at those added from here on.
    uint32_t first = store->entry_count;
    for (int i = 0; i < 3; i++) {
        run_frame();
        frame_counter++;
    }
    // Logging stops before the machine is torn down; the store is still read afterwards.
    set_log_enabled(false);
    log_time_source = nullptr;
    tear_down_machine();

    std::set<int> channels;
    std::string intc_read, cpu_line;
    char line[4096];
    uint8_t channel = 0;
    for (uint32_t i = first; i < store->entry_count; i++) {
        ASSERT_TRUE(store->format_line(line, sizeof line, i, false, &channel));
        channels.insert(channel);
        // Keeps the first matching line alone. The address appears without its top bits:
        // 0x1F801070 is printed as 07801070.
        if (channel == log_intc_reg && intc_read.empty() && std::strstr(line, "read32 07801070="))
            intc_read = line;
        if (channel == log_cpu && cpu_line.empty())
            cpu_line = line;
    }
    for (int c : {log_cpu, log_intc, log_intc_reg, log_dmac_reg, log_cdrom_reg, log_spu_reg, log_sio_reg, log_rcnt,
                  log_rcnt_reg, log_gpu_reg, log_mdec_reg})
        EXPECT_TRUE(channels.count(c)) << log_channel_names[c];
    EXPECT_EQ(intc_read.substr(0, 11), "[00000000] ");
    // The time stamp "[00000000] " takes 11 characters, so the message starts at 11. Exception 0
    // is the R3000's interrupt.
    EXPECT_EQ(cpu_line.substr(11, 20), "r3000: exception 0 a");
}
#endif

} // namespace
