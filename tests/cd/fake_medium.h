#pragma once

#include "cd/cd_media.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

// A read the test finishes by hand: complete() plays the worker, writing the
// sectors and dropping the worker's reference.
class fake_request : public async_request {
public:
    fake_request(std::function<void(std::uint64_t bytes)> fill, std::uint64_t length, std::atomic<int>* unfinished)
        : fill(std::move(fill)), length(length), unfinished(unfinished)
    {
        ++*unfinished;
    }

    void complete(bool ok, std::uint64_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (done)
                return;
            fill(bytes);
            delivered = bytes;
            succeeded = ok;
            done = true;
            --*unfinished;
        }
        changed.notify_all();
        release();
    }
    // Delivers part of the block while the read goes on.
    void deliver(std::uint64_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        fill(bytes);
        delivered = bytes;
    }

    void cancel() override
    {
        cancelled = true;
        if (finish_on_cancel)
            complete(false, delivered);
    }
    void release() override
    {
        if (--references == 0)
            delete this;
    }
    bool poll() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done && succeeded;
    }
    bool wait() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return done; });
        return succeeded;
    }
    std::uint64_t transferred() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered;
    }
    bool finished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }

    std::function<void(std::uint64_t)> fill;
    std::uint64_t length;
    std::atomic<int>* unfinished;
    std::atomic<bool> cancelled{false};
    // A cancelled read of a real file runs to its end; set false to model
    // that (someone else completes it later).
    std::atomic<bool> finish_on_cancel{true};

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t delivered = 0;
    bool done = false;
    bool succeeded = false;
    std::atomic<int> references{2};
};

// The stored bytes of a sector: every byte tells its LBA and position.
inline std::uint8_t fake_byte(std::int32_t lba, std::size_t i)
{
    return std::uint8_t(lba * 7 + i * 13 + (i >> 8));
}

// A medium whose reads the test completes (or, with immediate set, that
// fills every block at once and answers no request).
class fake_medium : public cd_media {
public:
    explicit fake_medium(std::int32_t stored = 2352) { data_size = stored; }
    ~fake_medium() override { drop_request(); }

    struct issued {
        std::int32_t lba;
        std::int32_t count;
        void* destination;
        fake_request* request; // none for immediate reads
    };

    async_request* read_sectors(std::int32_t lba, std::int32_t count, void* destination) override
    {
        auto fill = [this, lba, count, destination](std::uint64_t bytes) {
            std::size_t s = std::size_t(stride());
            auto* dst = static_cast<std::uint8_t*>(destination);
            for (std::uint64_t i = 0; i < bytes && i < std::uint64_t(count) * s; ++i)
                dst[i] = fake_byte(std::int32_t(lba + i / s), std::size_t(i % s));
        };
        if (immediate) {
            fill(std::uint64_t(count) * stride());
            reads.push_back({lba, count, destination, nullptr});
            return nullptr;
        }
        auto* r = new fake_request(fill, std::uint64_t(count) * stride(), &unfinished);
        reads.push_back({lba, count, destination, r});
        if (fail_all)
            r->complete(false, 0);
        return r;
    }
    bool get_error(char*, std::int32_t) override { return true; }
    bool read_toc() override { return true; }
    std::int32_t first_track() override { return 1; }
    std::int32_t track_count() override { return 1; }
    bool track_start(std::int32_t, msf* out) override
    {
        *out = msf{0, 2, 0};
        return true;
    }
    std::int32_t track_type(std::int32_t) override { return 2; }
    std::int32_t track_range(std::uint32_t, std::uint32_t*, std::uint32_t*) override { return -1; }

    // Completes the read in flight with the whole block.
    void finish_last(bool ok = true)
    {
        fake_request* r = reads.back().request;
        r->complete(ok, ok ? r->length : 0);
    }

    bool immediate = false;
    // Every read finishes at once, failed.
    bool fail_all = false;
    // Reads issued and not finished yet.
    std::atomic<int> unfinished{0};
    // Every read issued; a request pointer is valid only while the ring
    // still holds it.
    std::vector<issued> reads;
};
