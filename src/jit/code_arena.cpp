/*
 * Hands out pieces of one executable mapping and takes them back. Two maps keyed by offset
 * describe it: free_ is ordered, so that neighbours can be merged, and used_ gives a block's
 * length when it is shrunk or released. Returned bytes are filled with int3 unless the caller of
 * shrink says they were not written.
 */
#include "jit/code_arena.h"

#include <sys/mman.h>

#include <cstring>

namespace {

constexpr uint32_t alignment = 16;
constexpr uint32_t reserved_head = 16; // offset 0 is never a block
constexpr uint8_t int3 = 0xCC;         // what unused arena bytes hold

code_arena* the_arena = nullptr;

// 1 to 16 give 16, and 17 gives 32.
uint32_t round_up(size_t n) { return uint32_t((n + alignment - 1) & ~size_t(alignment - 1)); }

} // namespace

code_arena::code_arena(size_t size)
{
    // The offsets are 32 bits wide.
    if (size > 0xFFFFF000u)
        size = 0xFFFFF000u;
    size &= ~size_t(0xFFF);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED || size <= reserved_head)
        return;
    base_ = static_cast<uint8_t*>(p);
    size_ = size;
    std::memset(base_, int3, reserved_head);
    free_[reserved_head] = uint32_t(size_ - reserved_head);
}

code_arena::~code_arena()
{
    if (base_)
        munmap(base_, size_);
    if (the_arena == this)
        the_arena = nullptr;
}

uint8_t* code_arena::allocate(size_t size)
{
    if (!base_ || size == 0 || size > size_)
        return nullptr;
    uint32_t length = round_up(size);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second < length)
            continue;
        // The block takes the front of the range: 100 bytes from 1024 free at offset 16 use 112
        // and leave 912 at 128.
        uint32_t offset = it->first, left = it->second - length;
        free_.erase(it);
        if (left)
            free_[offset + length] = left;
        used_[offset] = length;
        return base_ + offset;
    }
    return nullptr;
}

void code_arena::give_back(uint32_t offset, uint32_t length, bool fill)
{
    if (fill)
        std::memset(base_ + offset, int3, length);
    // Merges with the range behind, then with the one before, which keeps free ranges from
    // touching. With 32 free at 16 and at 96, returning 48 bytes at 48 leaves one range of 112 at
    // 16.
    auto next = free_.lower_bound(offset);
    if (next != free_.end() && next->first == offset + length) {
        length += next->second;
        next = free_.erase(next);
    }
    if (next != free_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == offset) {
            prev->second += length;
            return;
        }
    }
    free_[offset] = length;
}

void code_arena::shrink(uint8_t* block, size_t used, bool tail_untouched)
{
    auto it = used_.find(offset_of(block));
    if (it == used_.end())
        return;
    // Keeps at least 16 bytes, so the block still owns its offset and can be released.
    uint32_t keep = round_up(used ? used : 1);
    if (keep >= it->second)
        return;
    uint32_t tail = it->second - keep;
    it->second = keep;
    give_back(it->first + keep, tail, !tail_untouched);
}

void code_arena::release(uint8_t* block)
{
    auto it = used_.find(offset_of(block));
    if (it == used_.end())
        return;
    uint32_t offset = it->first, length = it->second;
    used_.erase(it);
    give_back(offset, length);
}

void code_arena::release_all()
{
    if (!base_)
        return;
    // Only the bytes blocks held are touched: the rest of the mapping may
    // never have been committed.
    for (const auto& [offset, length] : used_)
        std::memset(base_ + offset, int3, length);
    used_.clear();
    free_.clear();
    free_[reserved_head] = uint32_t(size_ - reserved_head);
}

size_t code_arena::bytes_free() const
{
    // A sum over all ranges, so an allocation below it can still fail.
    size_t n = 0;
    for (const auto& [offset, length] : free_)
        n += length;
    return n;
}

code_arena& shared_code_arena()
{
    static code_arena arena;
    the_arena = &arena;
    return arena;
}

code_arena* existing_code_arena() { return the_arena; }
