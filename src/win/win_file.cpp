/*
 * Reads and writes files through POSIX descriptors. Input goes through pread at a position the
 * object keeps itself, so direct reads and the I/O thread share one descriptor without moving each
 * other's place; output uses the descriptor's own offset. An asynchronous read reserves its range,
 * queues a request and wakes the thread, which reads without holding the queue lock and then
 * publishes the result. Caller and thread each hold a reference to the request, and the last to
 * let go deletes it.
 */
#include "win/win_file.h"

#include "win/delete_on_close.h"
#include "win/system_error_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads until the length is delivered, the file ends or the system fails.
// Answers the bytes read, or -1 with errno set when nothing could be read.
std::int64_t read_at(int fd, void* dst, std::uint64_t length, std::uint64_t offset)
{
    std::uint64_t done = 0;
    while (done < length) {
        std::uint64_t chunk = length - done;
        if (chunk > 0x40000000)
            chunk = 0x40000000;
        // A larger offset would turn negative in the cast to off_t.
        if (offset + done > std::uint64_t(INT64_MAX)) {
            errno = EINVAL;
            return done ? std::int64_t(done) : -1;
        }
        ssize_t n = pread(fd, static_cast<char*>(dst) + done, chunk, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes already delivered win over the error: the caller sees a short read, and -1
            // only when there were none.
            return done ? std::int64_t(done) : -1;
        }
        if (n == 0)
            break;
        done += std::uint64_t(n);
    }
    return std::int64_t(done);
}

std::uint64_t file_size(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

} // namespace

io_request::io_request(void* dst, std::uint64_t length, std::uint64_t offset)
    : buffer(dst), length(length), offset(offset)
{
}

void io_request::cancel()
{
    cancelled.store(true);
}

void io_request::release()
{
    // fetch_sub answers the count before the subtraction, so 1 means this was the last of the two
    // references.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool io_request::poll()
{
    return succeeded.load(std::memory_order_acquire);
}

bool io_request::wait()
{
    // Sleeps while done is still false; the acquire pairs with the release in finish, so the
    // buffer's contents are visible afterwards.
    done.wait(false, std::memory_order_acquire);
    return succeeded.load(std::memory_order_acquire);
}

std::uint64_t io_request::transferred()
{
    return bytes_read.load(std::memory_order_acquire);
}

// Called by the I/O thread; the thread's reference goes last, so this may be
// the end of the request.
void io_request::finish(bool ok, std::uint64_t bytes)
{
    bool good = ok && !cancelled.load();
    // The results are stored before done, so a woken waiter never sees stale ones.
    bytes_read.store(good ? bytes : 0, std::memory_order_release);
    succeeded.store(good, std::memory_order_release);
    done.store(true, std::memory_order_release);
    done.notify_all();
    release();
}

win_infile::win_infile(int fd, bool asynchronous) : fd(fd)
{
    // Started in the body because the queue and its lock are declared after the thread and must
    // exist before io_thread uses them.
    if (asynchronous)
        thread = std::thread(&win_infile::io_thread, this);
}

win_infile::~win_infile()
{
    if (thread.joinable()) {
        {
            // Set under the lock, or the thread could miss the wakeup between testing its
            // condition and going to sleep.
            std::lock_guard lock(queue_lock);
            quitting = true;
        }
        queue_wakeup.notify_one();
        thread.join();
    }
    note_file_closing(fd);
    close(fd);
}

async_request* win_infile::read_async(void* dst, std::uint64_t length)
{
    if (!thread.joinable())
        return nullptr;
    std::uint64_t offset;
    {
        // Taking the offset and advancing are one step, so concurrent reads get separate ranges:
        // from 100, a read of 50 takes 100 to 149 and the next starts at 150.
        std::lock_guard lock(position_lock);
        offset = position;
        position += length;
    }
    auto* request = new io_request(dst, length, offset);
    {
        std::lock_guard lock(queue_lock);
        queue.push(request);
    }
    queue_wakeup.notify_one();
    return request;
}

void win_infile::io_thread()
{
    std::unique_lock lock(queue_lock);
    for (;;) {
        queue_wakeup.wait(lock, [this] { return !queue.empty() || quitting; });
        // Tested before the queue, so that quitting leaves waiting requests to the loop below.
        if (quitting)
            break;
        io_request* request = queue.pop();
        // Unlocked during the read, so that read_async can queue more meanwhile.
        lock.unlock();
        serve(request);
        lock.lock();
    }
    // The file is going: what is still queued finishes as failed, unread.
    while (io_request* request = queue.pop())
        request->finish(false, 0);
}

void win_infile::serve(io_request* request)
{
    if (request->cancelled.load()) {
        request->finish(false, 0);
        return;
    }
    std::int64_t n = read_at(fd, request->buffer, request->length, request->offset);
    // A request cancelled while it was read fails quietly, whatever the read did.
    if (request->cancelled.load()) {
        request->finish(false, 0);
        return;
    }
    if (n < 0) {
        // Copied at once, since later library calls may change errno.
        int error = errno;
        std::printf("readfile: buf=%p len=%" PRIu64 " err=%d [%s]\n", request->buffer, request->length,
                    error, system_error_text(error).c_str());
        request->finish(false, 0);
        return;
    }
    std::uint64_t bytes = std::uint64_t(n);
    if (bytes == 0 && request->length > 0) {
        // Starting at or past the end of the file.
        std::printf("dispatch: err=%d [%s]\n", ENODATA, system_error_text(ENODATA).c_str());
        request->finish(false, 0);
        return;
    }
    // With 100 bytes in the file, a request for 50 at 80 reads 20, clears the other 30 and reports
    // 20.
    if (bytes < request->length)
        std::memset(static_cast<char*>(request->buffer) + bytes, 0, request->length - bytes);
    request->finish(true, bytes);
}

bool win_infile::read(void* dst, std::uint64_t length)
{
    std::uint64_t offset;
    {
        std::lock_guard lock(position_lock);
        offset = position;
        position += length;
    }
    if (length == 0)
        return true;
    // A short read is a failure here, and the rest of the buffer is left as it was.
    return read_at(fd, dst, length, offset) == std::int64_t(length);
}

bool win_infile::seek_begin(std::uint64_t to)
{
    if (to > size())
        return false;
    position = to;
    return true;
}

bool win_infile::seek_end(std::uint64_t distance)
{
    std::uint64_t length = size();
    if (distance > length)
        return false;
    position = length - distance;
    return true;
}

bool win_infile::seek_cur(std::int64_t offset)
{
    std::uint64_t length = size();
    if (offset < 0) {
        // Negated as unsigned, because the magnitude of INT64_MIN does not fit a signed value.
        std::uint64_t back = std::uint64_t(0) - std::uint64_t(offset);
        if (back > position)
            return false;
        position -= back;
        return true;
    }
    // Reads can carry the position past the end, where length - position would wrap; hence the
    // first test.
    if (position > length || std::uint64_t(offset) > length - position)
        return false;
    position += std::uint64_t(offset);
    return true;
}

std::uint64_t win_infile::tell()
{
    return position;
}

std::uint64_t win_infile::size()
{
    return file_size(fd);
}

win_outfile::win_outfile(int fd) : fd(fd)
{
}

win_outfile::~win_outfile()
{
    note_file_closing(fd);
    close(fd);
}

bool win_outfile::write(const void* src, std::uint64_t length)
{
    std::uint64_t done = 0;
    while (done < length) {
        std::uint64_t chunk = length - done;
        if (chunk > 0x40000000)
            chunk = 0x40000000;
        ssize_t n = ::write(fd, static_cast<const char*>(src) + done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::printf("win_outfile::write: write failed\n");
            return false;
        }
        // A write may take only part of the chunk; the loop goes on from there.
        done += std::uint64_t(n);
    }
    return true;
}

bool win_outfile::sync()
{
    return fsync(fd) == 0;
}

bool win_outfile::seek_begin(std::uint64_t position)
{
    return position <= std::uint64_t(INT64_MAX) && lseek(fd, off_t(position), SEEK_SET) >= 0;
}

bool win_outfile::seek_end(std::uint64_t distance)
{
    // The range check keeps the cast and the negation within off_t.
    return distance <= std::uint64_t(INT64_MAX) && lseek(fd, -off_t(distance), SEEK_END) >= 0;
}

bool win_outfile::seek_cur(std::int64_t offset)
{
    return lseek(fd, off_t(offset), SEEK_CUR) >= 0;
}

std::uint64_t win_outfile::tell()
{
    off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? 0 : std::uint64_t(at);
}
