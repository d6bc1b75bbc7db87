// links: kel_ps1
// Save-state chunks of the interrupt controller, the DMA controller and the
// MDEC, offered to their loaders the way a state load does; whatever a loader
// accepts is then used (a macroblock decoded from the restored ring and read
// out through channel 1 and the data register, SIF0 sent from the restored
// room).

#include "fuzz/fuzz_target.h"
#include "ps1/test_memory.h"
#include "ps1/dmac.h"
#include "ps1/intc.h"
#include "ps1/mdec.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <cstdio>
#include <memory>

namespace {

test_memory& fuzz_memory()
{
    static test_memory* memory = new test_memory;
    return *memory;
}

std::vector<std::uint8_t> saved(bus_device& device)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        device.save_state(out);
    }
    return {file.start, file.start + file.tell()};
}

} // namespace

KEL_FUZZ_TARGET(ps1_state)
{
    test_memory& mem = fuzz_memory();
    intc controller{mem.processor};
    ps1dmac dmac{mem.processor};
    dmac.interrupts = &controller;
    kel_mdec mdec{mem.processor};
    mem_infile file(data, size);
    chunk_infile chunks(&file);
    bool mdec_loaded = false;
    for (int i = 0; i < 8; ++i) {
        std::uint32_t tag = chunks.open_chunk();
        if (tag == no_chunk)
            break;
        // Each chunk checked, then applied when the check accepts it.
        for (state_pass pass : {state_pass::check, state_pass::apply}) {
            std::uint64_t at = chunks.tell();
            chunk_result r = controller.load_state(tag, chunks, pass);
            if (r == chunk_result::not_mine)
                r = dmac.load_state(tag, chunks, pass);
            if (r == chunk_result::not_mine) {
                r = mdec.load_state(tag, chunks, pass);
                mdec_loaded = mdec_loaded || (r == chunk_result::accepted && pass == state_pass::apply);
            }
            if (r != chunk_result::accepted)
                break;
            chunks.seek_begin(at);
        }
        chunks.close_chunk();
    }
    // A fresh MDEC decodes the same nothing every time: only a restored one
    // is worth the macroblock.
    if (mdec_loaded) {
        std::uint8_t pixels[768];
        mdec.mdec_decode_block(pixels, false);
        mdec.mdec_dma_out((1 << 16) | 192, 0x1000);
        // The restored output position and unit, read through the registers.
        mdec.read32(0x1F801824);
        for (int i = 0; i < 200; ++i)
            mdec.read32(0x1F801820);
    }
    if (dmac.sif0_dst) {
        dmac.channels[9].chcr |= 0x01000000;
        dmac.sif0_iop_send();
    }
}

KEL_FUZZ_SEEDS(ps1_state)
{
    test_memory& mem = fuzz_memory();
    intc controller{mem.processor};
    controller.i_stat = 0x8;
    ps1dmac dmac{mem.processor};
    dmac.interrupts = &controller;
    std::uint32_t room[4] = {1, 2, 3, 4};
    dmac.sif0_dst = reinterpret_cast<std::uint8_t*>(room);
    dmac.sif0_room = 4;
    dmac.sif0_block_left = 2;
    dmac.channels[9].tadr = 0x100;
    kel_mdec mdec{mem.processor};
    mdec.write32(0x1F801820, 0x30000004);
    for (std::uint32_t w : {0x04000010u, 0xFE00FE00u, 0x0800FF00u, 0xFE001234u})
        mdec.write32(0x1F801820, w);
    return {saved(controller), saved(dmac), saved(mdec)};
}
