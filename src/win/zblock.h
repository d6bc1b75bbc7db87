#pragma once

#include "win/async_request.h"
#include "win/kept_thread.h"
#include "win/request_queue.h"
#include "win/stream.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The zlib block-compressed stream: the data cut into blocks of a fixed size
// (given to writer and reader alike, never stored), each compressed by itself.
//
//   "ZLIB", u64 total (uncompressed bytes), u32 count (blocks), the blocks,
//   then optionally the index.
//   A block: u32 compressed size c, u32 size u, c bytes of one zlib stream.
//   Every block but the last holds the block size; the last 1 up to it.
//   The index: count - 1 distances from one block's start to the next, W
//   bytes each, then the byte W (1 to 8). Nothing says whether a file has one.
//
// While a file is written the total and count hold "iiBB" three times; a file
// still holding them was never finished. The older headerless form (u32
// total, u32 count, the blocks, an index of count u32 file positions at the
// very end) is still read.

constexpr std::uint32_t zblock_magic = 0x42494C5A;       // "ZLIB"
constexpr std::uint32_t zblock_placeholder = 0x42426969; // "iiBB"
// The block size every user of the format passes.
constexpr std::uint32_t zblock_default_block_size = 65536;

// Writes the format over an outfile it does not own. The file is complete
// only after finish (or the destructor, which calls it).
class zblock_outfile : public outfile {
public:
    zblock_outfile(outfile* inner, std::uint32_t block_size, bool build_index);
    ~zblock_outfile() override;
    zblock_outfile(const zblock_outfile&) = delete;
    zblock_outfile& operator=(const zblock_outfile&) = delete;

    // False once anything could not be compressed or written to the inner
    // stream; the file is then broken.
    bool write(const void* src, std::uint64_t length) override;
    // Writes the last block, the index and the real header. Answers whether
    // the whole file was written; later calls answer the same.
    bool finish();

    // The stream only grows: seeks fail.
    bool seek_begin(std::uint64_t position) override;
    bool seek_end(std::uint64_t distance) override;
    bool seek_cur(std::int64_t offset) override;
    std::uint64_t tell() override;

private:
    void flush_block();
    void put(bool ok);

    outfile* inner;
    std::uint64_t header_position = 0;
    std::uint64_t total = 0;
    std::uint32_t count = 0;
    std::uint32_t block_size;
    std::vector<std::uint8_t> block;      // the block buffer; its size is the fill
    std::vector<std::uint8_t> compressed; // scratch for one compressed block
    bool build_index;
    std::vector<std::uint64_t> index; // inner position of each block's start
    bool failed = false;
    bool finished = false;
};

class zblock_infile;
struct z_stream_s;

// An asynchronous read of a zblock_infile, served by the reader's worker.
class zblock_request : public async_request {
public:
    // A queued request is dropped unread; the one being decoded stops at its
    // inner read in flight. Either way it finishes short.
    void cancel() override;
    void release() override;
    // True once every byte asked for was delivered.
    bool poll() override;
    // Blocks until the request has finished; answers poll.
    bool wait() override;
    std::uint64_t transferred() override;

private:
    friend class zblock_infile;
    friend class request_queue<zblock_request>;
    zblock_request(zblock_infile* reader, void* dst, std::uint64_t length, std::uint64_t start);
    void finish();

    zblock_infile* reader;
    void* buffer;
    std::uint64_t length;
    std::atomic<std::uint64_t> bytes{0};
    std::uint64_t start;
    std::atomic<int> references{2};
    std::atomic<bool> done{false};
    std::atomic<bool> cancelled{false};
    zblock_request* next = nullptr;
};

// Reads the format over an infile it does not own, standing at the start of
// the compressed stream. Asynchronous reads are served one at a time by a
// worker thread of the reader's own, which reads the inner stream
// asynchronously when it can; the worker starts with the first asynchronous
// read, so a stream that is only read synchronously never starts one (and
// runs on the idle thread a closed stream left, when there is one).
class zblock_infile : public infile {
public:
    // Reads and checks the header and, when asked, the index. A stream that
    // fails the checks fails every read.
    zblock_infile(infile* inner, std::uint32_t block_size, bool use_index);
    // Waits until the queued requests are served, then ends the worker.
    ~zblock_infile() override;
    zblock_infile(const zblock_infile&) = delete;
    zblock_infile& operator=(const zblock_infile&) = delete;

    bool is_open() const { return open; }

    // A request for the bytes at the position, which then moves on; none when
    // the stream did not open.
    async_request* read_async(void* dst, std::uint64_t length) override;
    // Waits until the worker is idle. The position advances by the length
    // asked for, also when fewer bytes were delivered.
    bool read(void* dst, std::uint64_t length) override;
    // Positions must lie below the total; the end itself is refused.
    bool seek_begin(std::uint64_t position) override;
    bool seek_end(std::uint64_t distance) override;
    bool seek_cur(std::int64_t offset) override;
    std::uint64_t tell() override;
    std::uint64_t size() override;

    // Blocks decompressed since the stream opened (blocks skipped over are
    // read but never decompressed).
    std::uint64_t blocks_decoded() const { return decoded_count; }

private:
    friend class zblock_request;
    bool read_header(bool use_index);
    bool read_index(bool current_form, std::uint64_t inner_size);
    std::uint32_t block_length(std::uint64_t block) const;
    bool position_decoder(std::uint64_t p);
    bool inflate_block(std::uint32_t c, std::uint32_t u);
    std::int64_t decode(void* dst, std::uint64_t length, std::uint64_t start, bool asynchronous);
    bool inner_read(void* dst, std::uint64_t length, bool asynchronous);
    void lose_place();
    void worker();
    void wait_idle();
    void cancel(zblock_request* request);

    infile* inner;
    bool open = false;
    std::uint64_t total = 0;
    std::uint64_t position = 0;
    std::uint64_t first_block = 0;
    std::uint64_t decoder_position = 0;
    std::uint64_t pending_skip = 0;
    std::uint32_t left = 0;
    std::uint32_t count = 0;
    std::int64_t decoded_block = -1; // the block in the decoded buffer
    std::uint32_t block_size;
    std::int64_t header_block = -2; // the block whose header is in the header area
    std::uint32_t next_block = 0;
    std::uint64_t max_compressed = 0;
    // Scratch for one compressed block and the next block's header, and the
    // block decoded last; neither is read before it is written.
    std::unique_ptr<std::uint8_t[]> compressed;
    std::unique_ptr<std::uint8_t[]> decoded;
    // The zlib state that inflates the blocks, made with the first block.
    std::unique_ptr<z_stream_s> inflater;
    std::uint32_t read_offset = 0; // the decoded buffer's read pointer
    std::vector<std::uint64_t> index;
    bool index_contiguous = false; // each entry is its block's own size: 8 + c
    std::uint8_t header[8] = {};
    std::uint64_t decoded_count = 0;

    std::mutex reader_lock;
    std::mutex queue_lock;
    std::condition_variable queue_wakeup;
    std::condition_variable idle_wakeup;
    request_queue<zblock_request> queue;
    zblock_request* serving = nullptr; // the request the worker decodes
    bool quitting = false;
    std::mutex inner_lock;
    async_request* inner_request = nullptr;
    std::unique_ptr<kept_thread> thread; // the worker, once started
};
