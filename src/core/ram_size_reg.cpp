#include "core/ram_size_reg.h"

#include "win/chunk_stream.h"

void ram_size_reg::save_state(chunk_outfile& out)
{
    out.open_chunk(state);
    out.write32(value);
    out.close_chunk();
}

bool ram_size_reg::load_state(state_tag t, chunk_infile& in)
{
    if (t != state)
        return false;
    uint32_t v;
    if (in.read32(&v))
        value = v;
    return true;
}
