#pragma once

// Targets save the devices again after a fuzzed load. A new memory stream
// grows in 128 KB steps, and under AddressSanitizer each step is a fresh
// mapping that costs more than the rest of an input, so these saves go into
// one buffer that each of them writes over.

#include "core/bus_device.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <concepts>
#include <cstddef>

// Writes a chunk file of what `save` writes; answers its length.
template <class Save>
    requires std::invocable<Save, chunk_outfile&>
std::size_t save_again(Save&& save)
{
    static mem_outfile* file = new mem_outfile;
    file->seek_begin(0);
    {
        chunk_outfile out(file);
        save(out);
    }
    return std::size_t(file->tell());
}

inline std::size_t save_again(bus_device& device)
{
    return save_again([&](chunk_outfile& out) { device.save_state(out); });
}
