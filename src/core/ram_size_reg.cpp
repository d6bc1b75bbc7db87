/*
 * Saves the register's word as a chunk of its own and reads it back, changing the live value only
 * in the apply pass.
 */
#include "core/ram_size_reg.h"

#include "win/chunk_stream.h"

void ram_size_reg::save_state(chunk_outfile& out)
{
    out.open_chunk(state);
    out.write32(value);
    out.close_chunk();
}

chunk_result ram_size_reg::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != state)
        return chunk_result::not_mine;
    uint32_t v;
    if (!in.read32(&v))
        return chunk_result::refused;
    if (pass == state_pass::apply)
        value = v;
    return chunk_result::accepted;
}
