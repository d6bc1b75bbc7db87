#pragma once

#include <functional>
#include <mutex>

// A thread of its own for one job, such as a stream's worker loop. When the
// job has returned, the idle thread is kept (one at most) and runs the next
// kept_thread's job, so that a stream opened after another starts no new
// thread.
class kept_thread {
public:
    // Runs the job on the kept idle thread, or on a new one.
    explicit kept_thread(std::function<void()> job);
    // Waits until the job has returned.
    ~kept_thread();
    kept_thread(const kept_thread&) = delete;
    kept_thread& operator=(const kept_thread&) = delete;

private:
    struct runner;
    runner* runner_;

    // The idle thread kept for the next job. Never destroyed (the mutex has
    // nothing to destroy), so that a thread let go during the program's exit
    // still finds it.
    static std::mutex idle_lock;
    static runner* idle;
};
