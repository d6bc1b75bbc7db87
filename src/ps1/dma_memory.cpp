/*
 * Turns guest addresses into host pointers and byte counts through one shared lookup, which masks
 * the address, finds its region and folds mirrors onto the buffer.
 */
#include "ps1/dma_memory.h"

#include "cpu/cpu.h"

namespace {

// The buffer region holding a guest address and the address's offset in its
// buffer; null when no buffer lies there.
const memory_region* buffer_region(const cpu& memory, std::uint32_t address, std::uint32_t& masked,
                                   std::uint32_t& offset)
{
    masked = address & memory.window.addr_mask;
    const memory_region* r = cpu_find_region(memory, masked);
    if (!r || !r->buffer)
        return nullptr;
    // With start 0 and mask 0x1FFFFF, masked address 0x200010 gives offset 0x10, the same byte as
    // address 0x10.
    offset = (masked - r->start) & r->mask;
    if (offset >= r->buffer_size)
        return nullptr;
    return r;
}

} // namespace

std::uint8_t* guest_word(cpu& memory, std::uint32_t address)
{
    std::uint32_t masked, offset;
    const memory_region* r = buffer_region(memory, address, masked, offset);
    // The subtraction cannot underflow, as the lookup ensures offset < buffer_size; the 64-bit sum
    // cannot wrap near 0xFFFFFFFF.
    if (!r || r->buffer_size - offset < 4 || std::uint64_t(masked) + 3 > r->end)
        return nullptr;
    return r->buffer + offset;
}

std::uint32_t guest_run(cpu& memory, std::uint32_t address, std::uint8_t*& host)
{
    std::uint32_t masked, offset;
    const memory_region* r = buffer_region(memory, address, masked, offset);
    // host stays unwritten here, so callers must test for 0 first.
    if (!r)
        return 0;
    std::uint64_t run = r->buffer_size - offset;
    // end is inclusive, hence the + 1.
    std::uint64_t to_end = std::uint64_t(r->end) - masked + 1;
    if (run > to_end)
        run = to_end;
    host = r->buffer + offset;
    return static_cast<std::uint32_t>(run);
}

std::uint64_t guest_region_room(cpu& memory, std::uint32_t address)
{
    std::uint32_t masked, offset;
    const memory_region* r = buffer_region(memory, address, masked, offset);
    // Ignores buffer_size, so the result may span several wraps that guest_run then splits.
    return r ? std::uint64_t(r->end) - masked + 1 : 0;
}
