#pragma once

// Targets save the devices again after a fuzzed load. Nothing reads what such
// a save writes, and a device's memory of megabytes would cost a copy per
// input, so the saves go into a stream that keeps only the length written:
// where AddressSanitizer runs, every write has its source checked readable
// as a copy would.

#include "core/bus_device.h"
#include "win/chunk_stream.h"
#include "win/stream.h"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_FUZZ_ADDRESS_CHECKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KEL_FUZZ_ADDRESS_CHECKS 1
#endif
#ifdef KEL_FUZZ_ADDRESS_CHECKS
#include <sanitizer/asan_interface.h>
#endif

// An outfile of positions only.
class length_outfile : public outfile {
public:
    bool write(const void* src, std::uint64_t length) override
    {
#ifdef KEL_FUZZ_ADDRESS_CHECKS
        if (length && __asan_region_is_poisoned(const_cast<void*>(src), std::size_t(length))) {
            std::fprintf(stderr, "save_again: a save writes %llu bytes from %p, not all of them readable\n",
                         static_cast<unsigned long long>(length), src);
            std::abort();
        }
#else
        (void)src;
#endif
        at += length;
        written = std::max(written, at);
        return true;
    }
    bool seek_begin(std::uint64_t position) override
    {
        if (position > written)
            return false;
        at = position;
        return true;
    }
    bool seek_end(std::uint64_t distance) override
    {
        if (distance > written)
            return false;
        at = written - distance;
        return true;
    }
    bool seek_cur(std::int64_t offset) override
    {
        const std::uint64_t to = at + std::uint64_t(offset);
        if (offset < 0 ? std::uint64_t(-offset) > at : to > written)
            return false;
        at = to;
        return true;
    }
    std::uint64_t tell() override { return at; }

private:
    std::uint64_t at = 0, written = 0;
};

// Writes a chunk file of what `save` writes; answers its length.
template <class Save>
    requires std::invocable<Save, chunk_outfile&>
std::size_t save_again(Save&& save)
{
    length_outfile file;
    {
        chunk_outfile out(&file);
        save(out);
    }
    return std::size_t(file.tell());
}

inline std::size_t save_again(bus_device& device)
{
    return save_again([&](chunk_outfile& out) { device.save_state(out); });
}
