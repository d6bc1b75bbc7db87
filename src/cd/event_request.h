#pragma once

#include "win/async_request.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// A read of a run of sectors from a CD drive, served by the drive's worker
// thread one command per sector. It starts with the issuer's reference; the
// worker holds another while it serves the request. A request finishes only
// when the command of its last sector has returned, also after a cancel, so
// once wait returns nothing writes into the destination any more.
class event_request : public async_request {
public:
    static constexpr std::uint32_t sector_bytes = 2352;

    event_request(std::int32_t lba, std::int32_t count, void* destination);

    // Stops the run after the sector in flight; the request then finishes as
    // failed.
    void cancel() override;
    void release() override;
    bool poll() override;
    bool wait() override;
    std::uint64_t transferred() override;

    // Reads the sectors in order on the worker thread and returns when the
    // request has finished: at the end, at the first failed sector, or after
    // the sector in flight when it was cancelled.
    void issue();
    // Finishes a request that is never served.
    void finish(bool succeeded);
    void add_reference() { references_.fetch_add(1, std::memory_order_relaxed); }

    // Link in the worker's queue.
    event_request* next = nullptr;

protected:
    // Reads one whole sector; false (after saying why) when it failed.
    virtual bool read_sector(std::int32_t lba, std::uint8_t* destination) = 0;

private:
    std::atomic<int> references_{1};
    std::atomic<bool> cancelled_{false};
    std::atomic<std::int32_t> sectors_done_{0};
    const std::int32_t lba_;
    const std::int32_t total_;
    std::uint8_t* const destination_;

    std::mutex lock_;
    std::condition_variable finished_signal_;
    bool finished_ = false;
    bool succeeded_ = false;
};

// A read whose sectors a drive reads with one of its own member functions.
template <class drive, bool (drive::*read)(std::int32_t, std::uint8_t*)>
class drive_sector_request : public event_request {
public:
    drive_sector_request(drive* d, std::int32_t lba, std::int32_t count, void* destination)
        : event_request(lba, count, destination), drive_(d)
    {
    }

private:
    bool read_sector(std::int32_t lba, std::uint8_t* destination) override { return (drive_->*read)(lba, destination); }

    drive* drive_;
};
