/*
 * Saves the one stored word as a chunk and loads it back, checking the length on every pass but
 * changing the word only when applying.
 */
#include "ps2/icfg.h"

#include "ps2/chunk_room.h"

void icfg::save_state(chunk_outfile& out)
{
    out.open_chunk(icfg_tag);
    out.write32(word);
    out.close_chunk();
}

chunk_result icfg::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != icfg_tag)
        return chunk_result::not_mine;
    uint32_t loaded;
    if (!chunk_holds(in, 4) || !in.read32(&loaded))
        return chunk_result::refused;
    if (pass == state_pass::apply)
        word = loaded;
    return chunk_result::accepted;
}
