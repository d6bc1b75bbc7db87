// The log window's callback: the emulated position and the log window's focus.
#include "app/log_callback.h"
#include "app/main_window.h"
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"
#include "ps1/rcnt.h"

#include <gtest/gtest.h>

namespace {

class log_callback_test : public testing::Test {
protected:
    void TearDown() override
    {
        the_rcnt = nullptr;
        frame_counter = 0;
        frame_start_cycle = 0;
        time_base = 0;
        emulation_running = false;
        focus_mask = 1;
        paused = false;
    }
};

TEST_F(log_callback_test, position_is_the_frame_above_the_scan_line)
{
    EXPECT_EQ(log_callback(log_query_position), 0); // no machine: frame 0, line 0
    rcnt counters(false);
    the_rcnt = &counters;
    frame_counter = 0x1234;
    frame_start_cycle = 50000;
    time_base = 50000 + uint64_t(counters.cycles_per_line * 17.5f);
    EXPECT_EQ(log_callback(log_query_position), 0x12340011);
}

TEST_F(log_callback_test, focus_changes_of_the_log_window_count_only_while_running)
{
    focus_mask = 0; // the main window has lost the focus: paused
    paused = true;
    EXPECT_EQ(log_callback(log_focus_gained), 0);
    EXPECT_EQ(focus_mask, 0u);
    EXPECT_TRUE(paused);

    emulation_running = true;
    EXPECT_EQ(log_callback(log_focus_gained), 0);
    EXPECT_EQ(focus_mask, 2u);
    EXPECT_FALSE(paused);
    EXPECT_EQ(log_callback(log_focus_lost), 0);
    EXPECT_EQ(focus_mask, 0u);
    EXPECT_TRUE(paused);
    EXPECT_EQ(log_callback(7), 0); // no such kind: nothing changes
    EXPECT_EQ(focus_mask, 0u);
}

} // namespace
