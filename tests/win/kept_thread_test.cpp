#include "win/kept_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(kept_thread, runs_the_job_elsewhere_and_waits_for_it)
{
    std::atomic<bool> done{false};
    std::thread::id ran_on;
    {
        kept_thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ran_on = std::this_thread::get_id();
            done = true;
        });
    }
    EXPECT_TRUE(done);
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

// One after another, jobs run on the thread kept; side by side, each has a
// thread of its own.
TEST(kept_thread, a_thread_let_go_runs_the_next_job)
{
    std::thread::id first, second, beside;
    { kept_thread t([&] { first = std::this_thread::get_id(); }); }
    {
        kept_thread t([&] { second = std::this_thread::get_id(); });
        kept_thread u([&] { beside = std::this_thread::get_id(); });
    }
    EXPECT_EQ(second, first);
    EXPECT_NE(beside, second);
}
