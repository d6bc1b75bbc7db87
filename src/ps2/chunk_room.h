#pragma once

#include "win/chunk_stream.h"

#include <cstdint>

// Whether the open chunk still holds `bytes` from the read position: a
// device reads its fixed-size fields only from a chunk that has them all.
inline bool chunk_holds(chunk_infile& in, uint64_t bytes)
{
    uint64_t end = in.chunk_end(), at = in.tell();
    return end >= at && end - at >= bytes;
}
