#include "win/zblock.h"

#include <cstring>
#include <utility>
#include <zlib.h>

namespace {

std::uint32_t le32(const std::uint8_t* b)
{
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

// The buffers of a reader that closed, kept for the next reader of the same
// block size: opening a CDZ file opens a reader for each of its chunks, and
// a disc change or a scan of image files opens the next file.
struct spare_buffers {
    std::mutex lock;
    std::uint32_t block_size = 0;
    std::uint8_t* compressed = nullptr;
    std::uint8_t* decoded = nullptr;
} spare;

} // namespace

zblock_request::zblock_request(zblock_infile* reader, void* dst, std::uint64_t length, std::uint64_t start)
    : reader(reader), buffer(dst), length(length), start(start)
{
}

void zblock_request::cancel()
{
    // A finished request needs nothing, and may outlive its reader.
    if (!done.load(std::memory_order_acquire))
        reader->cancel(this);
}

void zblock_request::release()
{
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool zblock_request::poll()
{
    return done.load(std::memory_order_acquire) && bytes.load(std::memory_order_acquire) == length;
}

bool zblock_request::wait()
{
    done.wait(false, std::memory_order_acquire);
    return poll();
}

std::uint64_t zblock_request::transferred()
{
    return bytes.load(std::memory_order_acquire);
}

// Called by the worker; its reference goes last.
void zblock_request::finish()
{
    done.store(true, std::memory_order_release);
    done.notify_all();
    release();
}

zblock_infile::zblock_infile(infile* inner, std::uint32_t block_size, bool use_index)
    : inner(inner), block_size(block_size)
{
    if (block_size == 0 || !read_header(use_index))
        return;
    open = true;
}

// Every field is checked against the block size and the inner stream's size
// before it sizes anything, so a damaged file fails here instead of causing
// huge allocations or reads outside the buffers later.
bool zblock_infile::read_header(bool use_index)
{
    std::uint32_t magic, count_field;
    if (!inner->read32(&magic))
        return false;
    if (magic == zblock_magic) {
        std::uint8_t b[8];
        if (!inner->read(b, 8))
            return false;
        total = std::uint64_t(le32(b)) | std::uint64_t(le32(b + 4)) << 32;
    } else {
        total = magic;
    }
    if (!inner->read32(&count_field))
        return false;
    if (magic == zblock_magic && total == (std::uint64_t(zblock_placeholder) << 32 | zblock_placeholder) &&
        count_field == zblock_placeholder)
        return false; // never finished
    count = count_field;
    first_block = inner->tell();
    std::uint64_t inner_size = inner->size();
    if (first_block > inner_size)
        return false;
    // Every block but the last is full, so the count follows from the total;
    // each block takes at least its 8-byte header in the file.
    std::uint64_t blocks = total / block_size + (total % block_size != 0);
    if (count != blocks || count > (inner_size - first_block) / 8)
        return false;
    max_compressed = compressBound(block_size);
    {
        std::lock_guard hold(spare.lock);
        if (spare.compressed && spare.block_size == block_size) {
            compressed.reset(std::exchange(spare.compressed, nullptr));
            decoded.reset(std::exchange(spare.decoded, nullptr));
        }
    }
    if (!compressed) {
        compressed.reset(new std::uint8_t[max_compressed + 8]);
        decoded.reset(new std::uint8_t[block_size]);
    }
    if (use_index) {
        if (!read_index(magic == zblock_magic, inner_size) || !inner->seek_begin(first_block))
            return false;
        index_contiguous = magic == zblock_magic;
    }
    return true;
}

bool zblock_infile::read_index(bool current_form, std::uint64_t inner_size)
{
    if (count == 0)
        return true;
    std::uint64_t index_start;
    index.resize(count);
    if (current_form) {
        std::uint8_t width = 0;
        if (!inner->seek_end(1) || !inner->read8(&width) || width < 1 || width > 8)
            return false;
        std::uint64_t length = std::uint64_t(count - 1) * width;
        if (length + 1 > inner_size - first_block)
            return false;
        index_start = inner_size - length - 1;
        std::vector<std::uint8_t> entries(length);
        if (!inner->seek_begin(index_start) || !inner->read(entries.data(), length))
            return false;
        index[0] = first_block;
        for (std::uint32_t i = 1; i < count; i++) {
            std::uint64_t distance = 0;
            for (int b = 0; b < width; b++)
                distance |= std::uint64_t(entries[(i - 1) * width + b]) << (8 * b);
            if (distance < 8 || distance > index_start - index[i - 1])
                return false;
            index[i] = index[i - 1] + distance;
        }
    } else {
        std::uint64_t length = std::uint64_t(count) * 4;
        if (length > inner_size - first_block)
            return false;
        index_start = inner_size - length;
        std::vector<std::uint8_t> entries(length);
        if (!inner->seek_begin(index_start) || !inner->read(entries.data(), length))
            return false;
        for (std::uint32_t i = 0; i < count; i++) {
            index[i] = le32(&entries[i * 4]);
            if (index[i] < (i ? index[i - 1] + 8 : first_block))
                return false;
        }
    }
    // Every block's header lies before the index.
    return index[count - 1] + 8 <= index_start;
}

std::uint32_t zblock_infile::block_length(std::uint64_t block) const
{
    std::uint64_t rest = total - block * block_size;
    return rest < block_size ? std::uint32_t(rest) : block_size;
}

// After a failed or cancelled inner read the header and block in the buffers
// are partial: forget them, so that the next read finds its place afresh
// (through the index, or from the first block).
void zblock_infile::lose_place()
{
    decoded_block = -1;
    header_block = -2;
    left = 0;
    pending_skip = 0;
    decoder_position = UINT64_MAX;
}

// False when the position lies at or past the end (nothing is delivered) or
// the inner stream cannot be moved there (the decoder has then lost its
// place).
bool zblock_infile::position_decoder(std::uint64_t p)
{
    if (p >= total)
        return false;
    if (p == decoder_position)
        return true;
    if (decoded_block >= 0 && p / block_size == std::uint64_t(decoded_block)) {
        std::uint32_t offset = std::uint32_t(p - std::uint64_t(decoded_block) * block_size);
        read_offset = offset;
        left = block_length(std::uint64_t(decoded_block)) - offset;
        pending_skip = 0;
        decoder_position = p;
        return true;
    }
    if (!index.empty()) {
        next_block = std::uint32_t(p / block_size);
        left = 0;
        decoded_block = -1;
        header_block = -2;
        decoder_position = std::uint64_t(next_block) * block_size;
        pending_skip = p - decoder_position;
        if (!inner->seek_begin(index[next_block])) {
            lose_place();
            return false;
        }
        return true;
    }
    if (p > decoder_position) {
        pending_skip = p - decoder_position;
        return true;
    }
    // Without an index the decoder can only start again from the top.
    if (!inner->seek_begin(first_block)) {
        lose_place();
        return false;
    }
    decoder_position = 0;
    left = 0;
    next_block = 0;
    decoded_block = -1;
    header_block = -2;
    pending_skip = p;
    return true;
}

// Reads from the inner stream; the worker reads asynchronously when the inner
// stream can, so that a cancel reaches the read in flight.
bool zblock_infile::inner_read(void* dst, std::uint64_t length, bool asynchronous)
{
    if (!asynchronous)
        return inner->read(dst, length);
    async_request* request;
    {
        std::lock_guard lock(inner_lock);
        if (serving && serving->cancelled.load())
            return false;
        request = inner->read_async(dst, length);
        inner_request = request;
    }
    if (!request)
        return inner->read(dst, length);
    bool ok = request->wait() && request->transferred() == length;
    std::lock_guard lock(inner_lock);
    request->release();
    inner_request = nullptr;
    return ok;
}

// Inflates the c bytes of the compressed buffer, one whole zlib stream, into
// the decoded buffer; true when they hold exactly u bytes. One inflater serves
// every block, reset between them.
bool zblock_infile::inflate_block(std::uint32_t c, std::uint32_t u)
{
    if (!inflater) {
        inflater = std::make_unique<z_stream>();
        if (inflateInit(inflater.get()) != Z_OK) {
            inflater.reset();
            return false;
        }
    } else if (inflateReset(inflater.get()) != Z_OK) {
        return false;
    }
    inflater->next_in = compressed.get();
    inflater->avail_in = c;
    inflater->next_out = decoded.get();
    inflater->avail_out = block_size;
    return inflate(inflater.get(), Z_FINISH) == Z_STREAM_END && inflater->total_out == u;
}

// Decodes up to length bytes from the stream position start into dst (none
// only skips). Answers the bytes delivered, or -1 when an inner read, a block
// header or a block's data failed.
std::int64_t zblock_infile::decode(void* dst, std::uint64_t length, std::uint64_t start, bool asynchronous)
{
    auto* out = static_cast<std::uint8_t*>(dst);
    if (!position_decoder(start))
        return decoder_position == UINT64_MAX && start < total ? -1 : 0;
    std::uint64_t delivered = 0;
    while (delivered < length) {
        if (pending_skip && left) {
            std::uint32_t n = pending_skip < left ? std::uint32_t(pending_skip) : left;
            read_offset += n;
            left -= n;
            pending_skip -= n;
            decoder_position += n;
        }
        if (left == 0) {
            if (next_block == count)
                break;
            std::uint32_t block = next_block;
            if (header_block != block) {
                if (!inner_read(header, 8, asynchronous)) {
                    lose_place();
                    return -1;
                }
                header_block = block;
            }
            std::uint32_t c = le32(header);
            std::uint32_t u = le32(header + 4);
            bool last = block + 1 == count;
            if (u != block_length(block) || c == 0 || c > max_compressed ||
                (index_contiguous && !last && index[block + 1] - index[block] != std::uint64_t(c) + 8)) {
                lose_place();
                return -1;
            }
            // The next block's header comes along with this block's data.
            std::uint32_t amount = c + (last ? 0 : 8);
            if (!inner_read(compressed.get(), amount, asynchronous)) {
                lose_place();
                return -1;
            }
            if (!last) {
                std::memcpy(header, compressed.get() + c, 8);
                header_block = block + 1;
            }
            next_block = block + 1;
            decoded_block = -1;
            std::uint32_t skip = pending_skip < u ? std::uint32_t(pending_skip) : u;
            read_offset = skip;
            left = u - skip;
            pending_skip -= skip;
            decoder_position += skip;
            // A block skipped whole is never decompressed.
            if (left) {
                if (!inflate_block(c, u)) {
                    lose_place();
                    return -1;
                }
                decoded_block = block;
                decoded_count++;
            }
            continue;
        }
        std::uint64_t n = length - delivered < left ? length - delivered : left;
        if (out) {
            std::memcpy(out, decoded.get() + read_offset, n);
            out += n;
        }
        read_offset += std::uint32_t(n);
        left -= std::uint32_t(n);
        decoder_position += n;
        delivered += n;
    }
    return std::int64_t(delivered);
}

void zblock_infile::wait_idle()
{
    std::unique_lock lock(queue_lock);
    idle_wakeup.wait(lock, [this] { return queue.empty() && !serving; });
}

void zblock_infile::worker()
{
    std::unique_lock lock(queue_lock);
    for (;;) {
        queue_wakeup.wait(lock, [this] { return !queue.empty() || quitting; });
        zblock_request* request = queue.pop();
        if (!request)
            break; // quitting with nothing queued
        {
            std::lock_guard inner_guard(inner_lock);
            serving = request;
        }
        lock.unlock();
        if (!request->cancelled.load()) {
            std::int64_t n = decode(request->buffer, request->length, request->start, true);
            if (n > 0)
                request->bytes.fetch_add(std::uint64_t(n), std::memory_order_release);
        }
        lock.lock();
        {
            std::lock_guard inner_guard(inner_lock);
            serving = nullptr;
        }
        request->finish();
        idle_wakeup.notify_all();
    }
}

void zblock_infile::cancel(zblock_request* request)
{
    std::lock_guard lock(inner_lock);
    request->cancelled.store(true);
    // Only the inner read of this very request is stopped.
    if (serving == request && inner_request)
        inner_request->cancel();
}

async_request* zblock_infile::read_async(void* dst, std::uint64_t length)
{
    if (!open)
        return nullptr;
    std::lock_guard reader(reader_lock);
    if (!thread)
        thread = std::make_unique<kept_thread>([this] { worker(); });
    auto* request = new zblock_request(this, dst, length, position);
    {
        std::lock_guard lock(queue_lock);
        queue.push(request);
    }
    queue_wakeup.notify_one();
    position += length;
    return request;
}

bool zblock_infile::read(void* dst, std::uint64_t length)
{
    if (!open)
        return false;
    std::lock_guard reader(reader_lock);
    wait_idle();
    std::int64_t n = decode(dst, length, position, false);
    position += length;
    return n >= 0 && std::uint64_t(n) == length;
}

bool zblock_infile::seek_begin(std::uint64_t p)
{
    if (p >= total)
        return false;
    position = p;
    return true;
}

bool zblock_infile::seek_end(std::uint64_t distance)
{
    return distance <= total && seek_begin(total - distance);
}

bool zblock_infile::seek_cur(std::int64_t offset)
{
    std::uint64_t to = position + std::uint64_t(offset);
    if (offset < 0 ? to > position : to < position)
        return false; // wrapped around
    return seek_begin(to);
}

std::uint64_t zblock_infile::tell()
{
    return position;
}

std::uint64_t zblock_infile::size()
{
    return total;
}

zblock_infile::~zblock_infile()
{
    if (thread) {
        wait_idle();
        {
            std::lock_guard lock(queue_lock);
            quitting = true;
        }
        queue_wakeup.notify_one();
        thread.reset();
    }
    if (inflater)
        inflateEnd(inflater.get());
    if (!compressed)
        return;
    // The buffers replace the ones kept before.
    std::uint8_t* old_compressed;
    std::uint8_t* old_decoded;
    {
        std::lock_guard hold(spare.lock);
        old_compressed = std::exchange(spare.compressed, compressed.release());
        old_decoded = std::exchange(spare.decoded, decoded.release());
        spare.block_size = block_size;
    }
    delete[] old_compressed;
    delete[] old_decoded;
}
