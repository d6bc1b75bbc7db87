#pragma once

// Save-state round trips of one device: its chunk as bytes, and back in
// through the check and apply passes of a state load.

#include "ps1/state_chunk.h"

#include <vector>

inline std::vector<uint8_t> saved_chunk(bus_device& device)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        device.save_state(out);
    }
    return {file.start, file.start + file.tell()};
}

inline chunk_result load_saved_chunk(bus_device& into, const std::vector<uint8_t>& bytes)
{
    return load_state_chunk(into, bytes.data(), bytes.size());
}

// Bytes of the chunk's payload (after the magic and the 12-byte header).
inline uint64_t payload_size(const std::vector<uint8_t>& bytes)
{
    return bytes.size() - 4 - 12;
}
