#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The log: every entry is a text or format record in the ".log" file, found
// through a 12-byte index entry {56-bit text offset, channel, time stamp}.
// The full index and the filtered one (the entries of the channels the mask
// selects) are kept in chunks of 2^20 entries, delta-coded and compressed one
// by one into the ".idx" and ".msk" files. Only the block and chunks being
// filled and two cached ones of each kind stay in memory. The three files are
// scratch files: unlinked as soon as they are open, so they go with the
// process.
class log_store {
public:
    static constexpr uint32_t text_block_size = 1u << 20;
    static constexpr uint32_t chunk_entries = 1u << 20;
    static constexpr uint32_t entry_size = 12;
    static constexpr uint32_t chunk_bytes = chunk_entries * entry_size;
    static constexpr uint32_t reassembly_size = 65536;
    static constexpr uint32_t no_selection = 0xFFFFFFFF;

    // The longest text a text record keeps.
    static constexpr uint32_t max_text = 4095;

    // A store in the current directory, named after base_name; null when its
    // buffers cannot be allocated or a file cannot be made.
    static std::unique_ptr<log_store> create(const char* base_name);
    ~log_store();
    log_store(const log_store&) = delete;
    log_store& operator=(const log_store&) = delete;

    // Appends a text record (up to its first NUL, CR or LF, at most
    // max_text characters) or a format record (a format id and its argument
    // bytes).
    void append_text(uint8_t channel, uint32_t time, const char* text, size_t length);
    void append_format(uint8_t channel, uint32_t time, uint32_t format_id, const uint8_t* args, uint32_t arg_bytes);
    // The same for a caller that took the id and the argument bytes from
    // the format table itself (the emulation's lines), unchecked. Inline:
    // the emulation makes an entry per register access, and most entries
    // only copy their bytes into the block and chunks being filled.
    void append_record(uint8_t channel, uint32_t time, uint32_t format_id, const uint8_t* args, uint32_t arg_bytes)
    {
        constexpr uint32_t last = chunk_entries - 1;
        bool kept = channel < 64 && (filter_mask >> channel & 1);
        // A chunk to finish, a block to write, or a full count take the
        // long way.
        if ((entry_count & last) == last || (kept && (filtered_count & last) == last) ||
            write_fill + 5 + arg_bytes >= text_block_size) {
            append_record_slowly(channel, time, format_id, args, arg_bytes);
            return;
        }
        uint64_t head = (text_end() & ((uint64_t(1) << 56) - 1)) | uint64_t(channel) << 56;
        uint8_t* p = write_block.get() + write_fill;
        p[0] = 0xFF;
        std::memcpy(p + 1, &format_id, 4);
        std::memcpy(p + 5, args, arg_bytes);
        write_fill += 5 + arg_bytes;
        uint8_t* e = full.filling.get() + (entry_count & last) * entry_size;
        std::memcpy(e, &head, 8);
        std::memcpy(e + 8, &time, 4);
        entry_count++;
        if (kept) {
            std::memcpy(masked.filling.get() + (filtered_count & last) * entry_size, e, entry_size);
            filtered_count++;
        }
    }

    // The record at a text offset; valid until the next lookup.
    const uint8_t* entry_text(uint64_t offset);
    // The display line of an entry of the filtered or the full index; false
    // (the buffer emptied) when the index is not below the count.
    bool format_line(char* buffer, size_t size, uint32_t index, bool filtered, uint8_t* channel = nullptr);
    // Applies a new channel mask; answers the filtered index to select: the
    // first kept entry at or after the text of the selected one, else the
    // selection given.
    uint32_t filter(uint64_t mask, uint32_t selected);
    // Writes every filtered line to a text file; nothing when it cannot be
    // created.
    void save_text(const char* path);

    uint32_t entry_count = 0;
    uint32_t filtered_count = 0;
    uint64_t filter_mask = 0;

    // The paths the files had while they were being made.
    std::string log_path, idx_path, msk_path;

    // Bytes of text written so far: the offset of the next record.
    uint64_t text_end() const { return write_block_number * text_block_size + write_fill; }
    // Chunks written to each index file so far.
    size_t idx_chunks() const { return idx_directory.size(); }
    size_t msk_chunks() const { return msk_directory.size(); }

private:
    log_store() = default;

    struct chunk_ref {
        uint64_t offset;
        uint32_t length;
    };
    // An index: the chunk being filled, two cached chunks, the file and its
    // directory.
    struct index {
        std::unique_ptr<uint8_t[]> filling;
        uint32_t filling_number = 0;
        std::unique_ptr<uint8_t[]> cache[2];
        int64_t cache_tag[2] = {-1, -1};
        int toggle = 0;
        int fd = -1;
        uint64_t end = 0;
        std::vector<chunk_ref> directory;
    };

    bool allocate();
    const uint8_t* entry(index& x, uint32_t n);
    void add_entry(index& x, uint32_t count, const uint8_t* e)
    {
        std::memcpy(x.filling.get() + (count & (chunk_entries - 1)) * entry_size, e, entry_size);
        if (((count + 1) & (chunk_entries - 1)) == 0)
            write_chunk(x);
    }
    void add_index_entry(uint64_t offset, uint8_t channel, uint32_t time);
    void write_chunk(index& x);
    const uint8_t* text_block(uint64_t block);
    void put_text(const uint8_t* bytes, size_t n);
    void append_record_slowly(uint8_t channel, uint32_t time, uint32_t format_id, const uint8_t* args,
                              uint32_t arg_bytes);

    std::unique_ptr<uint8_t[]> write_block;
    uint64_t write_block_number = 0;
    uint32_t write_fill = 0;
    std::unique_ptr<uint8_t[]> text_cache[2];
    int64_t text_tag[2] = {-1, -1};
    int text_toggle = 0;
    int log_fd = -1;

    index full, masked;
    std::vector<chunk_ref>& idx_directory = full.directory;
    std::vector<chunk_ref>& msk_directory = masked.directory;
    std::unique_ptr<uint8_t[]> compression;
    std::unique_ptr<uint8_t[]> reassembly;
};

// The process's store, made on first use; null when it cannot be made.
log_store* get_log_store();

// Delta coding of one chunk in place: each entry's first 8 bytes (as a u64)
// and last 4 (as a u32) minus the entry before, and back.
void log_delta_encode(uint8_t* chunk, uint32_t entries);
void log_delta_decode(uint8_t* chunk, uint32_t entries);
