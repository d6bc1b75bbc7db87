/*
 * Joins pairs of 64-bit stores into quadwords for the VIFs, the GIF and the IPU. A lower store
 * just waits in its port's buffer; the upper store completes the quadword and delivers it at once,
 * so the lower half has to come first. Delivery does not clear the buffer.
 */
#include "ps2/fifo_ports.h"

#include "ps2/gif.h"
#include "ps2/vif.h"
#include "win/chunk_stream.h"

#include <cstring>

void fifo_ports::write64(uint32_t address, uint64_t value)
{
    // Address 0x10006008 gives port 2 and half 1. Below 0x4000 the subtraction wraps to a huge
    // unsigned number, which the range check rejects as well.
    uint32_t port = ((address >> 12) & 7) - 4;
    if (port > 3)
        return;
    uint32_t half = (address >> 3) & 1;
    buffers[port][half] = value;
    if (!half)
        return;
    const auto* quadword = reinterpret_cast<const uint8_t*>(buffers[port]);
    // What the receiver does not take is lost: the processor's store cannot wait.
    switch (port) {
    case 0:
    case 1:
        if (vifs[port])
            vif_receive(*vifs[port], quadword, 1);
        break;
    case 2:
        if (gif_unit)
            gif_transfer(*gif_unit, quadword, 1, 3);
        break;
    default:
        if (ipu_fifo_write)
            ipu_fifo_write(quadword);
        break;
    }
}

void fifo_ports::save_state(chunk_outfile& out)
{
    out.open_chunk(fifo_ports_tag);
    out.write(buffers, sizeof buffers);
    out.close_chunk();
}

chunk_result fifo_ports::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    // Older files tagged this chunk like the GIF's; its size tells it apart.
    bool mine = t == fifo_ports_tag || (t == gif_tag && in.chunk_end() - in.tell() == fifo_ports_state_size);
    if (!mine)
        return chunk_result::not_mine;
    uint64_t b[4][2];
    if (!in.read(b, sizeof b))
        return chunk_result::refused;
    if (pass == state_pass::apply)
        std::memcpy(buffers, b, sizeof buffers);
    return chunk_result::accepted;
}
