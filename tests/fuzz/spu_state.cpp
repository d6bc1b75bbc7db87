// links: kel_spu
// The SPU's save-state chunk offered to its loader; whatever it accepts is
// played on: voices rendered through a frame's output with CD audio, the
// overlay's view built, and the chunk saved again.

#include "fuzz/fuzz_target.h"
#include "spu/spu_support.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <vector>

namespace {

std::vector<std::uint8_t> saved(spu& device)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        device.save_state(out);
    }
    return {file.start, file.start + file.tell()};
}

} // namespace

KEL_FUZZ_TARGET(spu_state)
{
    spu_rig b(true);
    mem_infile file(data, size);
    chunk_infile chunks(&file);
    for (int i = 0; i < 2; ++i) {
        std::uint32_t tag = chunks.open_chunk();
        if (tag == no_chunk)
            break;
        b.device->load_state(tag, chunks, state_pass::apply);
        chunks.close_chunk();
    }
    b.w(0x1AA, 0xC041);
    b.advance(400);
    b.device->spu_catch_up();
    b.device->spu_frame_output();
    b.advance(735);
    b.device->spu_frame_output();
    saved(*b.device);
}

KEL_FUZZ_SEEDS(spu_state)
{
    fuzz_seeds seeds;
    spu_rig b;
    seeds.push_back(saved(*b.device));
    std::vector<adpcm_block> blocks;
    for (int i = 0; i < 16; ++i)
        blocks.push_back(flat_block(8, std::uint8_t(i % 5), i == 15 ? adpcm_loop_end | adpcm_repeat
                                                      : i == 3 ? adpcm_loop_start | adpcm_repeat
                                                               : 0,
                                    std::uint8_t(i)));
    b.upload(0x3000, blocks[0].bytes, 16 * 16);
    b.w(0x1AA, 0xC000);
    for (int v = 0; v < 4; ++v) {
        b.voice(v, 0x4, std::uint16_t(0x0C00 + 0x100 * v));
        b.voice(v, 0x6, 0x3000 / 8);
        b.voice(v, 0x8, 0x000F);
        b.voice(v, 0x0, 0x3FFF);
        b.voice(v, 0x2, 0x3FFF);
    }
    b.w(0x188, 0x000F);
    b.advance(2000);
    b.device->spu_catch_up();
    seeds.push_back(saved(*b.device));
    return seeds;
}
