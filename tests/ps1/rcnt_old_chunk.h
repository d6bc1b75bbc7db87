#pragma once

#include "core/bus_device.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <cstdint>
#include <vector>

// The root counters' chunk in its version 2: seven 32-byte records with a
// float count, then the event reference (none), no pending mask. Counter 1
// holds count 2.5 in mode 0x100, target 7, stamp 99.
inline std::vector<std::uint8_t> rcnt_version_2_chunk()
{
    struct old_counter {
        float count;
        std::uint32_t unused0[2];
        std::uint32_t mode, target, unused1;
        std::uint64_t stamp;
    } old[7] = {};
    old[1] = {2.5f, {}, 0x100, 7, 0, 99};
    mem_outfile file;
    {
        chunk_outfile out(&file);
        out.open_chunk(make_state_tag('R', 'C', 'T', 2));
        out.write(old, sizeof old);
        out.write32(0xFFFFFFFF);
        out.close_chunk();
    }
    return {file.start, file.start + file.tell()};
}
