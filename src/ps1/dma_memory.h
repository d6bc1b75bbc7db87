#pragma once

#include <cstddef>
#include <cstdint>

class cpu;

// Guest memory as DMA transfers see it: the host bytes of the buffer region
// (RAM, BIOS, scratchpad) that holds an address. Transfers take their lengths
// and addresses from the guest, so every access is bounded by the region that
// holds its start: a transfer stops at the region's end, and a region that
// mirrors its buffer (main RAM: 2 MB seen four times in 8 MB) wraps inside the
// buffer as the mirrors do. Nothing here ever reaches past a buffer.

// One contiguous piece of a transfer in host memory.
struct guest_span {
    std::uint32_t address; // guest address of the first byte
    std::uint8_t* host;
    std::uint32_t length;
};

// Host pointer of the 4-byte word at a guest address (any byte address; access
// it with memcpy), or null when those four bytes do not lie inside one buffer
// region.
std::uint8_t* guest_word(cpu& memory, std::uint32_t address);

// Splits up to `length` bytes from `address` into host spans inside the buffer
// region holding `address` (stopping at the region's end) and calls
// visit(guest_span) for each in order. Answers the bytes covered: 0 when the
// address lies in no buffer region.
template <typename visitor>
std::uint64_t for_each_guest_span(cpu& memory, std::uint32_t address, std::uint64_t length,
                                  visitor&& visit);

// The contiguous host bytes available at `address` inside its buffer region, up to
// the next mirror wrap or the region's end; 0 when the address lies in no buffer
// region. `host` receives the pointer.
std::uint32_t guest_run(cpu& memory, std::uint32_t address, std::uint8_t*& host);

// Bytes from `address` to the end of its buffer region (counting mirrors), 0 when
// the address lies in no buffer region.
std::uint64_t guest_region_room(cpu& memory, std::uint32_t address);

template <typename visitor>
std::uint64_t for_each_guest_span(cpu& memory, std::uint32_t address, std::uint64_t length,
                                  visitor&& visit)
{
    std::uint64_t room = guest_region_room(memory, address);
    if (length > room)
        length = room;
    std::uint64_t done = 0;
    while (done < length) {
        std::uint8_t* host = nullptr;
        std::uint32_t at = address + static_cast<std::uint32_t>(done);
        std::uint64_t run = guest_run(memory, at, host);
        if (run == 0)
            break;
        if (run > length - done)
            run = length - done;
        visit(guest_span{at, host, static_cast<std::uint32_t>(run)});
        done += run;
    }
    return done;
}
