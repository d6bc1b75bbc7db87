// links: kel_gpu_soft
// The GPU's save-state chunk, offered to its loader the way a state load
// does; whatever the loader accepts is then used: packets collected on top of
// the restored packet state, a transfer continued, primitives drawn with the
// restored drawing area, offsets and texture window, and the display copied.

#include "fuzz/fuzz_target.h"
#include "gpu/soft/gpu_soft.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

namespace {

const uint32_t traffic[] = {
    0x00000000, 0x00000000, 0x00000000,                                      // finish a restored packet
    0x3C808080, 0x00100010, 0x78000000, 0x00808080, 0x00100030, 0x000000FF,  // gouraud textured quad
    0x00808080, 0x00300010, 0x0000FF00, 0x00808080, 0x00300030, 0x0000FFFF,
    0x4A00FF00, 0x00000000, 0x00200020, 0x00100030, 0x55555555,                // polyline
    0x7C808080, 0x00200020, 0x7FFF0000,                                        // 16 x 16 sprite
    0xA0000000, 0x00000000, 0x00010002, 0x12345678,                            // load
};

}  // namespace

KEL_FUZZ_TARGET(gpu_state)
{
    gpu_soft gpu;
    mem_infile file(data, size);
    chunk_infile chunks(&file);
    for (int i = 0; i < 4; ++i) {
        const uint32_t tag = chunks.open_chunk();
        if (tag == no_chunk)
            break;
        gpu.load_state(tag, chunks, state_pass::apply);
        chunks.close_chunk();
    }
    for (uint32_t word : traffic)
        gpu.gp0_write(word);
    gpu.gp1_write(0x10000004);
    gpu.read32(0x1F801810);
    gpu.update_display();
}

KEL_FUZZ_SEEDS(gpu_state)
{
    gpu_soft gpu;
    for (uint32_t word : {0xE1000285u, 0xE2000000u | 0x3DEu, 0xE3000401u, 0xE4000000u | 200u << 10 | 300u,
                          0xE5000000u | 0x7FFu, 0xE6000003u, 0x20000000u, 0x00000001u})
        gpu.gp0_write(word);
    gpu.gp1_write(0x08000037);
    mem_outfile file;
    {
        chunk_outfile out(&file);
        gpu.save_state(out);
    }
    return {std::vector<uint8_t>(file.start, file.start + file.tell())};
}
