// links: kel_ps2_gs
// The GS's "GSY" chunk offered to its loader, checked and then applied;
// whatever it accepts is drawn on: a transfer word, a textured triangle, a
// line and a sprite inside an 8 x 8 scissor, and the display output's mode
// and circuits decoded from the loaded registers. The input is the file
// without local memory (bulk_file.h).
//
// Left out for speed: the display's pixels (the smallest mode is some 60,000
// of them, a millisecond or more, where the rest of an input takes tens of
// microseconds; the frame double answers no frame) and the save of the 4 MB
// chunk (it reads nothing the load did not check).
//
// One GS serves every input: an accepted chunk replaces all it holds (and
// drops the interlace buffer), and what it does not hold is scratch of a
// primitive or the display mode last shown; a refused one draws nothing. Its
// local memory is kept (bulk_file.h): the draws write only the first page of
// the frame and Z buffers inside the scissor, and the GS names the blocks a
// transfer writes to its renderer, so a load copies back those alone.

#include "fuzz/bulk_file.h"
#include "fuzz/fuzz_target.h"
#include "ps2/gs/gs.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<std::uint8_t> saved(ps2gs& gs)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        gs.save_state(out);
    }
    return {file.start, file.start + file.tell()};
}

void reg(ps2gs& gs, std::uint32_t r, std::uint64_t v)
{
    gs_write_register(r, gs, std::uint32_t(v), std::uint32_t(v >> 32));
}

// Local memory follows the registers, the counters and the vertices; the
// FIFO and the CLUT come after it.
constexpr std::size_t memory_from_end = gs_local_memory_size + 16 + 512 * 4;

// The video layer's double: it takes every mode and hands out no frame.
void frame_double(ps2gs& gs)
{
    gs.video.init = [](std::uint32_t, std::uint32_t, std::uint32_t) { return true; };
    gs.video.lock = [](std::uint32_t*) -> void* { return nullptr; };
    gs.video.unlock = [] {};
    gs.video.present = [] {};
    gs.video.frame_format = [] { return 1; };
}

// The renderer the software paths leave alone but for the blocks a transfer
// writes, which it marks written in the kept memory.
class written_blocks : public gs_renderer {
public:
    written_blocks(bulk_file& file, const std::uint8_t* memory) : file(file), memory(memory) {}
    void draw_triangle(const gs_vertex&, const gs_vertex&, const gs_vertex&) override {}
    void draw_line(const gs_vertex&, const gs_vertex&) override {}
    void draw_sprite(const gs_vertex&, const gs_vertex&) override {}
    void update_display() override {}
    void block_written(std::uint32_t block) override { file.written(memory, block * 256, block * 256 + 256); }
    void block_read(std::uint32_t) override {}
    void clut_loaded() override {}
    void local_memory_loaded() override {}

private:
    bulk_file& file;
    const std::uint8_t* memory;
};

// A GS of pattern memory, kept, and a frame double; its saved file gives
// where the memory goes back.
struct fixture {
    ps2gs gs;
    bulk_file file{0, {}};
    written_blocks transfers{file, gs.local_memory};
    fixture()
    {
        const std::vector<std::uint8_t> pattern = bulk_pattern(gs_local_memory_size);
        std::memcpy(gs.local_memory, pattern.data(), gs_local_memory_size);
        file = bulk_file(saved(gs).size() - memory_from_end, pattern);
        file.keep(0, gs.local_memory);
        gs.renderer = &transfers;
        frame_double(gs);
    }
};

fixture& the()
{
    static fixture* f = new fixture;
    return *f;
}

// Checks, then applies, the file's first chunk; true when the GS took it.
bool load(ps2gs& gs, bulk_file::view input)
{
    for (state_pass pass : {state_pass::check, state_pass::apply}) {
        bulk_file::stream file(the().file, input);
        chunk_infile chunks(&file);
        std::uint32_t tag = chunks.open_chunk();
        if (tag == no_chunk || gs.load_state(tag, chunks, pass) != chunk_result::accepted)
            return false;
        chunks.close_chunk();
    }
    return true;
}

// What follows an accepted load.
void draw(ps2gs& gs)
{
    reg(gs, gs_reg::hwreg, 0x0123456789ABCDEFull);
    for (std::uint32_t context : {0u, 1u})
        reg(gs, gs_reg::scissor_1 + context, 7 << 16 | std::uint64_t(7) << 48);
    std::uint64_t attributes = gs.general[gs_reg::prim] & ~std::uint64_t(7);
    for (std::uint64_t type : {3u, 1u, 6u}) {
        reg(gs, gs_reg::prim, attributes | type);
        reg(gs, gs_reg::xyz2, 0x00000000);
        reg(gs, gs_reg::xyz2, 0x00700070);
        reg(gs, gs_reg::xyz2, 0x00700000);
    }
    gs_update_display(gs);
    // The 8 x 8 pixels inside the scissor lie in one block (256 bytes) of a
    // buffer whatever its format: no format's block is smaller.
    for (std::uint32_t context : {0u, 1u}) {
        const std::uint64_t frame = gs.general[gs_reg::frame_1 + context];
        const std::uint64_t zbuf = gs.general[gs_reg::zbuf_1 + context];
        for (std::uint32_t address :
             {gs_pixel_address(gs_bits(frame, 24, 6), 0, 0, gs_bits(frame, 0, 9) * 32, gs_bits(frame, 16, 6)),
              gs_pixel_address(gs_bits(zbuf, 24, 4) | 0x30, 0, 0, gs_bits(zbuf, 0, 9) * 32, gs_bits(frame, 16, 6))}) {
            const std::size_t block = address & ~std::size_t(255);
            the().file.written(gs.local_memory, block, block + 256);
        }
    }
}

} // namespace

KEL_FUZZ_TARGET(gs_state)
{
    fixture& f = the();
    const bool check = bulk_check_due();
    if (check)
        f.file.forget(f.gs.local_memory);
    if (!load(f.gs, f.file.put_back(data, size)))
        return;
    draw(f.gs);
    if (check && !f.file.intact(f.gs.local_memory)) {
        std::fprintf(stderr, "gs_state: the GS wrote local memory outside the scissor and the transfer\n");
        std::abort();
    }
}

KEL_FUZZ_SEEDS(gs_state)
{
    const std::vector<std::uint8_t> pattern = bulk_pattern(gs_local_memory_size);
    ps2gs fresh, gs;
    std::memcpy(fresh.local_memory, pattern.data(), gs_local_memory_size);
    std::memcpy(gs.local_memory, pattern.data(), gs_local_memory_size);
    reg(gs, gs_reg::prmodecont, 1);
    reg(gs, gs_reg::prim, 3 | 1 << 3 | 1 << 4 | 1 << 6);
    reg(gs, gs_reg::tex0_1, 0x100 | std::uint64_t(1) << 14 | std::uint64_t(gs_psm::psmt8) << 20 |
                                std::uint64_t(6) << 26 | std::uint64_t(6) << 30);
    reg(gs, gs_reg::tex1_1, 1 << 5 | 6 << 6 | 3 << 2);
    gs.privileged[gs_priv::pmode] = 3;
    gs.privileged[gs_priv::smode2] = 3;
    gs.privileged[gs_priv::display1] = 636 | std::uint64_t(50) << 12 | std::uint64_t(3) << 23 |
                                       std::uint64_t(2559) << 32 | std::uint64_t(479) << 44;
    return {the().file.take_out(saved(gs)), the().file.take_out(saved(fresh))};
}
