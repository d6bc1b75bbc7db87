// A GS's "GSY" chunk saved to bytes in memory, and loaded back from them.
#pragma once

#include "ps2/gs/gs.h"

#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> gs_state_bytes(ps2gs& gs)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        gs.save_state(out);
    }
    return std::vector<uint8_t>(file.start, file.start + file.tell());
}

// Checks, then applies, the chunk (as `tag`); true when the GS took it.
inline bool gs_load_state_bytes(ps2gs& gs, const std::vector<uint8_t>& bytes, state_tag tag = gs_tag)
{
    for (state_pass pass : {state_pass::check, state_pass::apply}) {
        mem_infile in_file(bytes.data(), bytes.size());
        chunk_infile in(&in_file);
        in.open_chunk();
        if (gs.load_state(tag, in, pass) != chunk_result::accepted)
            return false;
    }
    return true;
}
