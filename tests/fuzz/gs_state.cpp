// links: kel_ps2_gs
// The GS's "GSY" chunk offered to its loader; whatever it accepts is drawn
// on: a transfer word, a textured triangle, a line and a sprite inside a small
// scissor, the display output into a frame double, and the chunk saved again.

#include "fuzz/fuzz_target.h"
#include "ps2/gs/gs.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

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

} // namespace

KEL_FUZZ_TARGET(gs_state)
{
    ps2gs gs;
    std::vector<std::uint8_t> frame;
    gs.video.init = [&](std::uint32_t bits, std::uint32_t width, std::uint32_t height) {
        frame.assign(std::size_t(width) * height * bits / 8, 0);
        return true;
    };
    gs.video.lock = [&](std::uint32_t* pitch) {
        *pitch = gs.shown_width * gs.shown_bytes;
        return static_cast<void*>(frame.data());
    };
    gs.video.unlock = [] {};
    gs.video.present = [] {};
    gs.video.frame_format = [] { return 1; };
    for (state_pass pass : {state_pass::check, state_pass::apply}) {
        mem_infile file(data, size);
        chunk_infile chunks(&file);
        std::uint32_t tag = chunks.open_chunk();
        if (tag == no_chunk || gs.load_state(tag, chunks, pass) != chunk_result::accepted)
            return;
        chunks.close_chunk();
    }
    reg(gs, gs_reg::hwreg, 0x0123456789ABCDEFull);
    for (std::uint32_t context : {0u, 1u})
        reg(gs, gs_reg::scissor_1 + context, 63 << 16 | std::uint64_t(63) << 48);
    std::uint64_t attributes = gs.general[gs_reg::prim] & ~std::uint64_t(7);
    for (std::uint64_t type : {3u, 1u, 6u}) {
        reg(gs, gs_reg::prim, attributes | type);
        reg(gs, gs_reg::xyz2, 0x00000000);
        reg(gs, gs_reg::xyz2, 0x03F003F0);
        reg(gs, gs_reg::xyz2, 0x03F00000);
    }
    gs_update_display(gs);
    saved(gs);
}

KEL_FUZZ_SEEDS(gs_state)
{
    ps2gs gs;
    reg(gs, gs_reg::prmodecont, 1);
    reg(gs, gs_reg::prim, 3 | 1 << 3 | 1 << 4 | 1 << 6);
    reg(gs, gs_reg::tex0_1, 0x100 | std::uint64_t(1) << 14 | std::uint64_t(gs_psm::psmt8) << 20 |
                                std::uint64_t(6) << 26 | std::uint64_t(6) << 30);
    reg(gs, gs_reg::tex1_1, 1 << 5 | 6 << 6 | 3 << 2);
    gs.privileged[gs_priv::pmode] = 3;
    gs.privileged[gs_priv::smode2] = 3;
    gs.privileged[gs_priv::display1] = 636 | std::uint64_t(50) << 12 | std::uint64_t(3) << 23 |
                                       std::uint64_t(2559) << 32 | std::uint64_t(479) << 44;
    return {saved(gs)};
}
