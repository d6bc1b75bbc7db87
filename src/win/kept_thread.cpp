#include "win/kept_thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

// The thread and what it is told. It owns itself: told to quit, it deletes
// its runner and ends, so nobody joins it.
struct kept_thread::runner {
    std::mutex lock;
    std::condition_variable wake;
    std::function<void()> job;
    bool busy = false;
    bool quit = false;

    void loop()
    {
        std::unique_lock hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return job || quit; });
            if (!job)
                break;
            std::function<void()> running = std::move(job);
            job = nullptr;
            hold.unlock();
            running();
            running = nullptr;
            hold.lock();
            busy = false;
            wake.notify_all();
        }
        hold.unlock();
        delete this;
    }
};

std::mutex kept_thread::idle_lock;
kept_thread::runner* kept_thread::idle = nullptr;

kept_thread::kept_thread(std::function<void()> job)
{
    {
        std::lock_guard hold(idle_lock);
        runner_ = std::exchange(idle, nullptr);
    }
    if (!runner_) {
        runner_ = new runner;
        std::thread(&runner::loop, runner_).detach();
    }
    {
        std::lock_guard hold(runner_->lock);
        runner_->job = std::move(job);
        runner_->busy = true;
    }
    runner_->wake.notify_all();
}

kept_thread::~kept_thread()
{
    {
        std::unique_lock hold(runner_->lock);
        runner_->wake.wait(hold, [this] { return !runner_->busy; });
    }
    {
        std::lock_guard hold(idle_lock);
        if (!idle) {
            idle = runner_;
            return;
        }
    }
    // Told under its lock: once the lock is free the runner may be gone.
    std::lock_guard hold(runner_->lock);
    runner_->quit = true;
    runner_->wake.notify_all();
}
