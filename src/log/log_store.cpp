/*
 * Appends log records to a stream of text blocks and turns them back into display lines. An append
 * notes text_end(), puts the record into the block being filled, then adds its index entry, to the
 * filtered index too when filter_mask has the channel. A read goes the other way: format_line()
 * gets the entry from entry(), follows its offset through entry_text() and formats the record
 * found there. filter() rebuilds the filtered index from the full one. Lookups answer pointers
 * into buffers that later calls reuse, and nothing here locks, so calls on a store must not
 * overlap.
 */
#include "log/log_store.h"

#include "log/log_format.h"

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

constexpr uint32_t entry_mask = log_store::chunk_entries - 1;

uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Joins the low 32 bits with three more bytes and leaves out e[7], which holds the channel.
uint64_t entry_offset(const uint8_t* e)
{
    return uint64_t(load32(e)) | uint64_t(e[4]) << 32 | uint64_t(e[5]) << 40 | uint64_t(e[6]) << 48;
}

std::unique_ptr<uint8_t[]> buffer_of(size_t n)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]);
}

// Makes a file that no other process has: a name taken already, by another
// instance started in the same second, moves on to the next suffix.
int create_exclusive(const std::string& path)
{
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

// Moves n bytes at a file offset with pread or pwrite, through short
// transfers and interruptions; false when the file ends or fails first.
template <typename byte, typename transfer> bool transfer_all(transfer io, int fd, byte* p, size_t n, uint64_t at)
{
    while (n) {
        ssize_t done = io(fd, p, n, off_t(at));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        n -= size_t(done);
        at += uint64_t(done);
    }
    return true;
}

bool write_all(int fd, const uint8_t* p, size_t n, uint64_t at)
{
    return transfer_all(::pwrite, fd, p, n, at);
}

bool read_all(int fd, uint8_t* p, size_t n, uint64_t at)
{
    return transfer_all(::pread, fd, p, n, at);
}

} // namespace

// Runs from the last entry down, so that each one subtracts a neighbour still in its raw form;
// entry 0 stays as it is. Offsets 100, 130, 175 become 100, 30, 45. With no entries, k starts at
// UINT32_MAX and the k < entries test ends the loop at once.
void log_delta_encode(uint8_t* chunk, uint32_t entries)
{
    for (uint32_t k = entries - 1; k >= 1 && k < entries; k--) {
        uint64_t a, b;
        uint32_t c, d;
        std::memcpy(&a, chunk + k * 12, 8);
        std::memcpy(&b, chunk + (k - 1) * 12, 8);
        std::memcpy(&c, chunk + k * 12 + 8, 4);
        std::memcpy(&d, chunk + (k - 1) * 12 + 8, 4);
        a -= b;
        // A value below the one before wraps round and loses nothing: times 5 and 3 give
        // 4294967294, and adding 5 in 32 bits makes 3 again.
        c -= d;
        std::memcpy(chunk + k * 12, &a, 8);
        std::memcpy(chunk + k * 12 + 8, &c, 4);
    }
}

// Runs forwards, since each sum needs the entry before it already restored: 100, 30, 45 gives 130,
// then 175.
void log_delta_decode(uint8_t* chunk, uint32_t entries)
{
    for (uint32_t k = 1; k < entries; k++) {
        uint64_t a, b;
        uint32_t c, d;
        std::memcpy(&a, chunk + k * 12, 8);
        std::memcpy(&b, chunk + (k - 1) * 12, 8);
        std::memcpy(&c, chunk + k * 12 + 8, 4);
        std::memcpy(&d, chunk + (k - 1) * 12 + 8, 4);
        a += b;
        c += d;
        std::memcpy(chunk + k * 12, &a, 8);
        std::memcpy(chunk + k * 12 + 8, &c, 4);
    }
}

bool log_store::allocate()
{
    write_block = buffer_of(text_block_size);
    text_cache[0] = buffer_of(text_block_size);
    text_cache[1] = buffer_of(text_block_size);
    reassembly = buffer_of(reassembly_size);
    compression = buffer_of(chunk_bytes);
    bool ok = write_block && text_cache[0] && text_cache[1] && reassembly && compression;
    for (index* x : {&full, &masked}) {
        x->filling = buffer_of(chunk_bytes);
        x->cache[0] = buffer_of(chunk_bytes);
        x->cache[1] = buffer_of(chunk_bytes);
        ok = ok && x->filling && x->cache[0] && x->cache[1];
    }
    return ok;
}

std::unique_ptr<log_store> log_store::create(const char* base_name)
{
    std::unique_ptr<log_store> s(new (std::nothrow) log_store);
    if (!s || !s->allocate())
        return nullptr;
    long t = long(std::time(nullptr));
    for (int attempt = 0; attempt < 100; attempt++) {
        char stem[PATH_MAX];
        if (attempt == 0)
            std::snprintf(stem, sizeof stem, "%s_%ld", base_name, t);
        else
            std::snprintf(stem, sizeof stem, "%s_%ld-%d", base_name, t, attempt);
        std::string base = stem;
        int fds[3];
        const std::string paths[3] = {base + ".log", base + ".idx", base + ".msk"};
        int made = 0;
        while (made < 3 && (fds[made] = create_exclusive(paths[made])) >= 0)
            made++;
        if (made < 3) {
            // Kept before close() and unlink(), which may change errno. Only a taken name leads to
            // another attempt.
            int error = errno;
            for (int i = 0; i < made; i++) {
                ::close(fds[i]);
                ::unlink(paths[i].c_str());
            }
            if (error == EEXIST)
                continue;
            return nullptr;
        }
        // Unlinked while open: the files are the process's alone and go
        // with it, however it ends.
        for (int i = 0; i < 3; i++)
            ::unlink(paths[i].c_str());
        s->log_fd = fds[0];
        s->full.fd = fds[1];
        s->masked.fd = fds[2];
        s->log_path = paths[0];
        s->idx_path = paths[1];
        s->msk_path = paths[2];
        return s;
    }
    return nullptr;
}

log_store::~log_store()
{
    for (int fd : {log_fd, full.fd, masked.fd})
        if (fd >= 0)
            ::close(fd);
}

// Writes each block out as it fills, so write_fill is below text_block_size on return. With
// write_fill at 1048570 and n at 10, six bytes complete the block and four start the next. An
// exact fit has to reach the loop to be written, hence the strict comparison in the first test.
void log_store::put_text(const uint8_t* bytes, size_t n)
{
    // Most records fit in what is left of the block.
    if (write_fill + n < text_block_size) {
        std::memcpy(write_block.get() + write_fill, bytes, n);
        write_fill += uint32_t(n);
        return;
    }
    while (n) {
        size_t k = text_block_size - write_fill;
        if (k > n)
            k = n;
        std::memcpy(write_block.get() + write_fill, bytes, k);
        write_fill += uint32_t(k);
        bytes += k;
        n -= k;
        if (write_fill == text_block_size) {
            if (!write_all(log_fd, write_block.get(), text_block_size, write_block_number * text_block_size))
                std::printf("log: failed to write text block\n");
            write_block_number++;
            write_fill = 0;
        }
    }
}

// Delta-codes the filled chunk in place, so its raw entries are gone afterwards; raising
// filling_number is what sends later lookups of them to the file.
void log_store::write_chunk(index& x)
{
    log_delta_encode(x.filling.get(), chunk_entries);
    // The fastest level: at the default one the compression took half of
    // what an append costs, and only this process reads the chunks back.
    uLongf length = chunk_bytes;
    if (compress2(compression.get(), &length, x.filling.get(), chunk_bytes, Z_BEST_SPEED) != Z_OK)
        length = 0;
    // The chunk number is the place in the directory, so a chunk that failed to compress still
    // takes its slot, with length 0.
    x.directory.push_back({x.end, uint32_t(length)});
    if (!write_all(x.fd, compression.get(), length, x.end))
        std::printf("log: failed to write index chunk\n");
    x.end += length;
    x.filling_number++;
}

// n must be below the count of the index. Its high bits name the chunk and its low 20 the place
// inside, so 1048581 is place 5 of chunk 1. The chunk being filled is read directly, since the
// file does not have it yet.
const uint8_t* log_store::entry(index& x, uint32_t n)
{
    uint32_t c = n >> 20, i = n & entry_mask;
    if (c == x.filling_number)
        return x.filling.get() + i * entry_size;
    for (int slot = 0; slot < 2; slot++)
        if (x.cache_tag[slot] == c)
            return x.cache[slot].get() + i * entry_size;
    // The slots are replaced in turn, so the chunk loaded last survives the next miss.
    int slot = x.toggle;
    uint8_t* out = x.cache[slot].get();
    uLongf length = chunk_bytes;
    const chunk_ref& ref = x.directory[c];
    if (!read_all(x.fd, compression.get(), ref.length, ref.offset) ||
        uncompress(out, &length, compression.get(), ref.length) != Z_OK || length != chunk_bytes) {
        std::printf("log: failed to read index chunk\n");
        // A chunk that cannot be read becomes zeros and is tagged like any other, so the file is
        // not tried again while it stays cached.
        std::memset(out, 0, chunk_bytes);
    } else {
        log_delta_decode(out, chunk_entries);
    }
    x.cache_tag[slot] = c;
    x.toggle ^= 1;
    return out + i * entry_size;
}

// The block being filled exists only in memory, so it is checked before the cache. A pointer into
// the cache holds until a later miss takes its slot.
const uint8_t* log_store::text_block(uint64_t block)
{
    if (block == write_block_number)
        return write_block.get();
    for (int slot = 0; slot < 2; slot++)
        if (text_tag[slot] == int64_t(block))
            return text_cache[slot].get();
    int slot = text_toggle;
    uint8_t* out = text_cache[slot].get();
    if (::lseek(log_fd, off_t(block * text_block_size), SEEK_SET) < 0)
        std::printf("log: failed to seek to cache block\n");
    else if (!read_all(log_fd, out, text_block_size, block * text_block_size))
        std::printf("log: failed to read cache block\n");
    text_tag[slot] = int64_t(block);
    text_toggle ^= 1;
    return out;
}

void log_store::add_index_entry(uint64_t offset, uint8_t channel, uint32_t time)
{
    uint8_t e[entry_size];
    uint32_t low = uint32_t(offset);
    std::memcpy(e, &low, 4);
    e[4] = uint8_t(offset >> 32);
    e[5] = uint8_t(offset >> 40);
    e[6] = uint8_t(offset >> 48);
    e[7] = channel;
    std::memcpy(e + 8, &time, 4);
    // add_entry() takes the count before it is raised, as that is the new entry's place; the last
    // place of a chunk makes it write the chunk out.
    add_entry(full, entry_count, e);
    entry_count++;
    // The range test comes first because shifting a 64-bit mask by 64 or more is undefined; such
    // channels stay in the full index only.
    if (channel < 64 && (filter_mask >> channel & 1)) {
        add_entry(masked, filtered_count, e);
        filtered_count++;
    }
}

void log_store::append_text(uint8_t channel, uint32_t time, const char* text, size_t length)
{
    // Appending stops here, as a count wrapped to 0 would give new entries the numbers of old
    // ones.
    if (entry_count == UINT32_MAX)
        return;
    size_t n = 0;
    while (n < length && n < max_text && text[n] && text[n] != '\n' && text[n] != '\r')
        n++;
    uint64_t offset = text_end();
    put_text(reinterpret_cast<const uint8_t*>(text), n);
    static const uint8_t line_feed = '\n';
    put_text(&line_feed, 1);
    add_index_entry(offset, channel, time);
}

void log_store::append_format(uint8_t channel, uint32_t time, uint32_t format_id, const uint8_t* args,
                              uint32_t arg_bytes)
{
    // Unknown ids and wrong argument sizes leave no record, because entry_text() takes a record's
    // length from its format alone.
    const log_format* f = log_format_by_id(format_id);
    if (f && f->arg_bytes == arg_bytes)
        append_record(channel, time, format_id, args, arg_bytes);
}

// Takes the appends that fill a block or a chunk, or meet the full count. A record is the byte
// 0xFF, four id bytes and the arguments, so 8 argument bytes make 13 in all. arg_bytes must not
// exceed log_max_args * 8, the room in the local buffer.
void log_store::append_record_slowly(uint8_t channel, uint32_t time, uint32_t format_id, const uint8_t* args,
                                     uint32_t arg_bytes)
{
    if (entry_count == UINT32_MAX)
        return;
    uint64_t offset = text_end();
    if (write_fill + 5 + arg_bytes < text_block_size) {
        uint8_t* p = write_block.get() + write_fill;
        p[0] = 0xFF;
        std::memcpy(p + 1, &format_id, 4);
        std::memcpy(p + 5, args, arg_bytes);
        write_fill += 5 + arg_bytes;
    } else {
        uint8_t record[5 + log_max_args * 8];
        record[0] = 0xFF;
        std::memcpy(record + 1, &format_id, 4);
        std::memcpy(record + 5, args, arg_bytes);
        put_text(record, 5 + arg_bytes);
    }
    add_index_entry(offset, channel, time);
}

const uint8_t* log_store::entry_text(uint64_t offset)
{
    uint64_t block = offset / text_block_size;
    uint32_t p = uint32_t(offset % text_block_size);
    const uint8_t* b = text_block(block);
    uint32_t tail = text_block_size - p;
    uint8_t* re = reassembly.get();
    if (b[p] == 0xFF) {
        const log_format* f = nullptr;
        if (tail >= 5) {
            f = log_format_by_id(load32(b + p + 1));
            if (tail >= 5 + (f ? f->arg_bytes : 0))
                return b + p;
        }
        // The record runs into the next block. Its start is copied before
        // that block is looked up, which may replace this one in the cache.
        std::memcpy(re, b + p, tail);
        const uint8_t* next = text_block(block + 1);
        // With fewer than 5 bytes left the id itself is split. At tail 3 the block ends after two
        // id bytes, and two more must come from the next block before the format, and with it the
        // total length, can be known.
        if (tail < 5) {
            std::memcpy(re + tail, next, 5 - tail);
            f = log_format_by_id(load32(re + 1));
        }
        uint32_t total = 5 + (f ? f->arg_bytes : 0);
        if (total > tail)
            std::memcpy(re + tail, next, total - tail);
        return re;
    }
    for (uint32_t i = p; i < text_block_size; i++)
        if (b[i] == 0 || b[i] == '\n')
            return b + p;
    // Two bytes stay free for the line feed and the NUL that end the joined text.
    uint32_t n = tail < reassembly_size - 2 ? tail : reassembly_size - 2;
    std::memcpy(re, b + p, n);
    const uint8_t* next = text_block(block + 1);
    for (uint32_t i = 0; i < text_block_size && n < reassembly_size - 2 && next[i] && next[i] != '\n'; i++)
        re[n++] = next[i];
    re[n++] = '\n';
    re[n] = 0;
    return re;
}

bool log_store::format_line(char* buffer, size_t size, uint32_t n, bool filtered, uint8_t* channel)
{
    if (size == 0)
        return false;
    buffer[0] = '\0';
    if (n >= (filtered ? filtered_count : entry_count))
        return false;
    const uint8_t* e = entry(filtered ? masked : full, n);
    uint64_t offset = entry_offset(e);
    uint8_t entry_channel = e[7];
    uint32_t time = load32(e + 8);
    const uint8_t* record = entry_text(offset);
    int head = std::snprintf(buffer, size, "[%08x] ", time);
    // snprintf() answers the length it wanted, not what it wrote. The prefix has 11 characters, so
    // a size of 8 gives used 7 and room 1, just enough for the NUL.
    size_t used = head < 0 ? 0 : size_t(head) < size ? size_t(head) : size - 1;
    char* rest = buffer + used;
    size_t room = size - used;
    if (record[0] == 0xFF) {
        if (const log_format* f = log_format_by_id(load32(record + 1)))
            log_apply_format(*f, record + 5, rest, room);
        else
            std::snprintf(rest, room, "?");
        size_t len = std::strlen(rest);
        while (len && rest[len - 1] == '\n')
            rest[--len] = '\0';
    } else {
        size_t len = 0;
        while (len + 1 < room && record[len] && record[len] != '\r' && record[len] != '\n') {
            rest[len] = char(record[len]);
            len++;
        }
        rest[len] = '\0';
    }
    if (channel)
        *channel = entry_channel;
    return true;
}

// Goes through the full index in order. Offsets rise with the entry number, so the first kept
// entry at or past the anchor is the nearest: an anchor of 500 with kept offsets 200, 480 and 530
// answers 2. Without a selection the anchor is 0 and the first kept entry is answered.
uint32_t log_store::filter(uint64_t mask, uint32_t selected)
{
    // Read before the index is emptied: an entry's text offset outlives a change of mask, its
    // filtered number does not.
    uint64_t anchor = 0;
    if (selected != no_selection && selected < filtered_count)
        anchor = entry_offset(entry(masked, selected));
    // The filtered index starts again from nothing.
    if (::ftruncate(masked.fd, 0) != 0)
        std::printf("log: failed to truncate the filtered index\n");
    masked.end = 0;
    masked.filling_number = 0;
    // Chunk numbers start from 0 again, so the old tags would pass off chunks of the previous mask
    // as new ones.
    masked.cache_tag[0] = masked.cache_tag[1] = -1;
    masked.directory.clear();
    filter_mask = mask;
    filtered_count = 0;
    uint32_t result = selected;
    bool found = false;
    uint8_t e[entry_size];
    for (uint32_t i = 0; i < entry_count; i++) {
        std::memcpy(e, entry(full, i), entry_size);
        if (e[7] >= 64 || !(mask >> e[7] & 1))
            continue;
        if (!found && entry_offset(e) >= anchor) {
            result = filtered_count;
            found = true;
        }
        add_entry(masked, filtered_count, e);
        filtered_count++;
    }
    return result;
}

void log_store::save_text(const char* path)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return;
    char line[4096];
    for (uint32_t i = 0; i < filtered_count; i++) {
        format_line(line, sizeof line, i, true);
        // Formatted text can hold line feeds inside; cutting at the first keeps one line per
        // entry.
        if (char* lf = std::strchr(line, '\n'))
            *lf = '\0';
        std::fputs(line, f);
        std::fputc('\n', f);
    }
    std::fclose(f);
}

namespace {

std::string program_base_name()
{
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string name = n > 0 ? std::string(path, size_t(n)) : std::string("kel");
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // Cuts at the first dot, so tool.v2.bin gives tool. A name that starts with a dot ends up
    // empty and falls back to kel.
    size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name.empty() ? "kel" : name;
}

} // namespace

log_store* get_log_store()
{
    static std::unique_ptr<log_store> store;
    // Remembers the attempt, not its result, so a failed creation is not repeated and later calls
    // answer null.
    static bool tried = false;
    if (!tried) {
        tried = true;
        store = log_store::create(program_base_name().c_str());
    }
    return store.get();
}
