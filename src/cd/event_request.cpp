#include "cd/event_request.h"

event_request::event_request(std::int32_t lba, std::int32_t count, void* destination)
    : lba_(lba), total_(count), destination_(static_cast<std::uint8_t*>(destination))
{
}

void event_request::cancel()
{
    // A command that has reached the drive cannot be called back: the run
    // stops after it, and only then does the request finish.
    cancelled_.store(true, std::memory_order_relaxed);
}

void event_request::release()
{
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool event_request::poll()
{
    std::lock_guard<std::mutex> hold(lock_);
    return finished_ && succeeded_;
}

bool event_request::wait()
{
    std::unique_lock<std::mutex> hold(lock_);
    finished_signal_.wait(hold, [this] { return finished_; });
    return succeeded_;
}

std::uint64_t event_request::transferred()
{
    // Acquire: the bytes of every sector counted here are visible to the reader.
    return std::uint64_t(sectors_done_.load(std::memory_order_acquire)) * sector_bytes;
}

void event_request::issue()
{
    bool succeeded = true;
    for (std::int32_t done = 0; done < total_; ++done) {
        if (cancelled_.load(std::memory_order_relaxed) ||
            !read_sector(lba_ + done, destination_ + std::uint64_t(done) * sector_bytes)) {
            succeeded = false;
            break;
        }
        sectors_done_.store(done + 1, std::memory_order_release);
    }
    finish(succeeded);
}

void event_request::finish(bool succeeded)
{
    std::lock_guard<std::mutex> hold(lock_);
    finished_ = true;
    succeeded_ = succeeded;
    finished_signal_.notify_all();
}
