#pragma once

#include "core/bus_device.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <cstddef>
#include <cstdint>

// Hands the first chunk of saved bytes to a device as loading a state does;
// answers whether the device claimed the chunk.
inline bool load_state_chunk(bus_device& into, const std::uint8_t* bytes, std::size_t n)
{
    mem_infile in_file(bytes, n);
    chunk_infile in(&in_file);
    state_tag tag = in.open_chunk();
    bool claimed = into.load_state(tag, in);
    in.close_chunk();
    return claimed;
}
