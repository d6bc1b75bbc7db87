#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

// Executable memory for generated code: one mapping reserved at once, carved
// into blocks by a first-fit allocator that coalesces freed neighbours.
// Code never moves; a block can give back its unused tail ("shrink in
// place"). Offset 0 holds no block, so an offset of 0 can mean "none".
class code_arena {
public:
    explicit code_arena(size_t size = size_t(256) << 20);
    ~code_arena();
    code_arena(const code_arena&) = delete;
    code_arena& operator=(const code_arena&) = delete;

    // False when the host refused the mapping; nothing can be allocated then.
    bool usable() const { return base_ != nullptr; }

    // A block of at least `size` bytes, 16-byte aligned; null when no free
    // range is large enough.
    uint8_t* allocate(size_t size);
    // Gives back everything of a block past its first `used` bytes.
    // `tail_untouched`: nothing was written past `used` since the block was
    // allocated, so the tail needs no refilling.
    void shrink(uint8_t* block, size_t used, bool tail_untouched = false);
    void release(uint8_t* block);
    // Every block back at once.
    void release_all();

    bool contains(const void* p) const
    {
        auto* b = static_cast<const uint8_t*>(p);
        return base_ && b >= base_ && b < base_ + size_;
    }
    uint32_t offset_of(const void* p) const { return uint32_t(static_cast<const uint8_t*>(p) - base_); }
    uint8_t* base() const { return base_; }
    size_t size() const { return size_; }
    size_t bytes_free() const;

private:
    void give_back(uint32_t offset, uint32_t length, bool fill = true);

    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    std::map<uint32_t, uint32_t> free_; // offset -> length, no two adjacent
    std::unordered_map<uint32_t, uint32_t> used_; // offset -> length
};

// The process's arena, made on first use; the listing prints host addresses
// inside it as offsets.
code_arena& shared_code_arena();
// The shared arena if it has been made, else null.
code_arena* existing_code_arena();
