#pragma once

#include "win/async_request.h"
#include "win/request_queue.h"
#include "win/stream.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class win_infile;

// One asynchronous read of a win_infile, served by the file's I/O thread.
class io_request : public async_request {
public:
    io_request(void* dst, std::uint64_t length, std::uint64_t offset);

    // A request that has not started is never read; one being read runs to
    // its end. Either way it finishes as failed.
    void cancel() override;
    void release() override;
    bool poll() override;
    bool wait() override;
    // The bytes really read: a read that crosses the end of the file succeeds,
    // reports the bytes up to the end and zero-fills the rest of the buffer.
    std::uint64_t transferred() override;

private:
    friend class win_infile;
    friend class request_queue<io_request>;
    void finish(bool ok, std::uint64_t bytes);

    std::atomic<bool> done{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> succeeded{false};
    std::atomic<int> references{2};
    std::atomic<std::uint64_t> bytes_read{0};
    void* buffer;
    std::uint64_t length;
    std::uint64_t offset;
    io_request* next = nullptr;
};

// An input file. Opened for asynchronous reads it owns an I/O thread that
// serves its requests one at a time, in the order they were issued; the
// others wait in the queue, so no limit on requests in flight can overflow.
class win_infile : public infile {
public:
    // Takes over the open descriptor; starts the I/O thread when asked.
    win_infile(int fd, bool asynchronous);
    // Requests still queued finish as failed without being read; the read in
    // progress runs to its end first, so no read lands in memory after this.
    ~win_infile() override;
    win_infile(const win_infile&) = delete;
    win_infile& operator=(const win_infile&) = delete;

    // Reads at the current position; consecutive requests read consecutive
    // ranges. None when the file was not opened for asynchronous reads.
    async_request* read_async(void* dst, std::uint64_t length) override;
    // The position advances by the length asked for, also after a short or
    // failed read.
    bool read(void* dst, std::uint64_t length) override;
    bool seek_begin(std::uint64_t position) override;
    bool seek_end(std::uint64_t distance) override;
    bool seek_cur(std::int64_t offset) override;
    std::uint64_t tell() override;
    std::uint64_t size() override;

private:
    void io_thread();
    void serve(io_request* request);

    int fd;
    std::mutex position_lock;
    std::uint64_t position = 0;

    // Only with asynchronous reads.
    std::thread thread;
    std::mutex queue_lock;
    std::condition_variable queue_wakeup;
    bool quitting = false;
    request_queue<io_request> queue;
};

// An output file.
class win_outfile : public outfile {
public:
    explicit win_outfile(int fd);
    ~win_outfile() override;
    win_outfile(const win_outfile&) = delete;
    win_outfile& operator=(const win_outfile&) = delete;

    bool write(const void* src, std::uint64_t length) override;
    // A position past the end is allowed; a later write extends the file.
    bool seek_begin(std::uint64_t position) override;
    bool seek_end(std::uint64_t distance) override;
    bool seek_cur(std::int64_t offset) override;
    std::uint64_t tell() override;
    bool sync() override;

private:
    int fd;
};
