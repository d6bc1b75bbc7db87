#pragma once

#include "core/bus_device.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <cstddef>
#include <cstdint>

// Hands the first chunk of saved bytes to a device as loading a state does:
// checked first, then, when the check accepts it, applied. Answers the check's
// result; an apply that disagrees with its check answers refused.
inline chunk_result load_state_chunk(bus_device& into, const std::uint8_t* bytes, std::size_t n)
{
    chunk_result checked = chunk_result::not_mine;
    for (state_pass pass : {state_pass::check, state_pass::apply}) {
        mem_infile in_file(bytes, n);
        chunk_infile in(&in_file);
        state_tag tag = in.open_chunk();
        chunk_result r = into.load_state(tag, in, pass);
        in.close_chunk();
        if (pass == state_pass::check)
            checked = r;
        else if (r != checked)
            return chunk_result::refused;
        if (checked != chunk_result::accepted)
            break;
    }
    return checked;
}
