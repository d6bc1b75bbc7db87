// links: kel_gpu_soft
// The GPU's save-state chunk, offered to its loader the way a state load
// does (checked, then applied); a state the loader accepts is then used:
// packets collected on top of the restored packet state, a transfer
// continued, primitives drawn with the restored drawing area, offsets and
// texture window, and the display copied. The input is the file without
// VRAM (bulk_file.h).
//
// One GPU serves every input: an accepted chunk replaces all it holds, and
// what it does not hold is scratch of a single primitive or of the display
// copy; a refused one leaves the GPU untouched and draws nothing.

#include "fuzz/bulk_file.h"
#include "fuzz/fuzz_target.h"
#include "gpu/soft/gpu_soft.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <cstring>
#include <vector>

namespace {

const uint32_t traffic[] = {
    0x00000000, 0x00000000, 0x00000000,                                      // finish a restored packet
    0x3C808080, 0x00100010, 0x78000000, 0x00808080, 0x00100030, 0x000000FF,  // gouraud textured quad
    0x00808080, 0x00300010, 0x0000FF00, 0x00808080, 0x00300030, 0x0000FFFF,
    0x4A00FF00, 0x00000000, 0x00200020, 0x00100030, 0x55555555,                // polyline
    0x7C808080, 0x00200020, 0x7FFF0000,                                        // 16 x 16 sprite
    0xA0000000, 0x00000000, 0x00010002, 0x12345678,                            // load
};

constexpr std::size_t vram_bytes = 1024 * 512 * 2;

std::vector<uint8_t> saved(gpu_soft& gpu)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        gpu.save_state(out);
    }
    return {file.start, file.start + file.tell()};
}

// A GPU whose VRAM holds the pattern that goes back into every input, at the
// offset where its chunk keeps VRAM (last in the chunk, so last in the file).
struct fixture {
    gpu_soft gpu;
    bulk_file file{0, {}};
    fixture()
    {
        const std::vector<uint8_t> pattern = bulk_pattern(vram_bytes);
        std::memcpy(gpu.vram, pattern.data(), vram_bytes);
        file = bulk_file(saved(gpu).size() - vram_bytes, pattern);
    }
};

fixture& the()
{
    static fixture* f = new fixture;
    return *f;
}

// Checks, then applies, every chunk of the file; true when one was the GPU's
// and none was refused.
bool load(gpu_soft& gpu, bulk_file::view input)
{
    bool loaded = false;
    for (state_pass pass : {state_pass::check, state_pass::apply}) {
        mem_infile file(input.data, input.size);
        chunk_infile chunks(&file);
        for (int i = 0; i < 4; ++i) {
            const uint32_t tag = chunks.open_chunk();
            if (tag == no_chunk)
                break;
            const chunk_result r = gpu.load_state(tag, chunks, pass);
            if (r == chunk_result::refused)
                return false;
            loaded = loaded || r == chunk_result::accepted;
            chunks.close_chunk();
        }
    }
    return loaded;
}

// What follows an accepted load.
void draw(gpu_soft& gpu)
{
    for (uint32_t word : traffic)
        gpu.gp0_write(word);
    gpu.gp1_write(0x10000004);
    gpu.read32(0x1F801810);
    gpu.update_display();
}

}  // namespace

KEL_FUZZ_TARGET(gpu_state)
{
    fixture& f = the();
    if (load(f.gpu, f.file.put_back(data, size)))
        draw(f.gpu);
}

KEL_FUZZ_SEEDS(gpu_state)
{
    const std::vector<uint8_t> pattern = bulk_pattern(vram_bytes);
    gpu_soft fresh, gpu;
    std::memcpy(fresh.vram, pattern.data(), vram_bytes);
    std::memcpy(gpu.vram, pattern.data(), vram_bytes);
    for (uint32_t word : {0xE1000285u, 0xE2000000u | 0x3DEu, 0xE3000401u, 0xE4000000u | 200u << 10 | 300u,
                          0xE5000000u | 0x7FFu, 0xE6000003u, 0x20000000u, 0x00000001u})
        gpu.gp0_write(word);
    gpu.gp1_write(0x08000037);
    return {the().file.take_out(saved(gpu)), the().file.take_out(saved(fresh))};
}
