// The GS device: register files, interrupts, CLUT loads, mipmap base
// pointers and the "GSY" chunk.
#include "ps2/gs/gs.h"
#include "ps2/gs/gs_texture_cache.h"

#include "win/chunk_stream.h"

#include <cstdio>
#include <cstring>

bool gs_log_verbose = false;

namespace {

constexpr uint64_t csr_reset = 1u << 9;

// Clears both register files and sets IMR to all ones, which masks the interrupts. Local memory,
// the CLUT, the vertex queue and armed_mask are not touched.
void reset_registers(ps2gs& gs)
{
    std::memset(gs.general, 0, sizeof gs.general);
    std::memset(gs.privileged, 0, sizeof gs.privileged);
    gs.privileged[gs_priv::imr] = ~uint64_t(0);
}

// The register entry of a privileged address, or -1 where there is none.
int privileged_entry(uint32_t address)
{
    // Offsets 0x1400 to 0x17FF and 0x1800 to 0x1BFF are folded onto 0x1000 to 0x13FF. For example,
    // 0x1840 becomes 0x40 + 0x1000 = 0x1040, which is entry 0x104. Registers lie 16 bytes apart,
    // so the low four bits drop out.
    uint32_t offset = address & 0xFFFF;
    if (offset >= 0x1400 && offset < 0x1800)
        offset = (offset & 0x3FF) + 0x1000;
    else if (offset >= 0x1800 && offset < 0x1C00)
        offset = (offset & 0x7FF) + 0x1000;
    uint32_t entry = offset >> 4;
    return entry < gs_priv::count ? int(entry) : -1;
}

} // namespace

ps2gs::ps2gs()
    : local_memory(new uint8_t[gs_local_memory_size]()), span_buffer(new gs_edge_point[gs_span_rows * 2]()),
      video(gs_video_layer())
{
    reset_registers(*this);
    std::memset(vertices, 0, sizeof vertices);
    std::memset(fifo, 0, sizeof fifo);
    std::memset(clut, 0, sizeof clut);
    // Pixel addressing depends on these tables, so they are built before the device can be used.
    gs_build_swizzle_tables();
}

ps2gs::~ps2gs()
{
    delete[] local_memory;
    delete[] span_buffer;
    delete[] interlace;
}

uint64_t ps2gs::read64(uint32_t address)
{
    return gs_read_privileged(*this, address);
}

void ps2gs::write64(uint32_t address, uint64_t value)
{
    gs_write_privileged(*this, address, value);
}

void ps2gs::on_event(event_node& node)
{
    gs_vsync_event(*this, node);
}

uint64_t gs_read_privileged(ps2gs& gs, uint32_t address)
{
    int entry = privileged_entry(address);
    return entry < 0 ? 0 : gs.privileged[entry];
}

void gs_write_privileged(ps2gs& gs, uint32_t address, uint64_t value)
{
    int entry = privileged_entry(address);
    if (entry < 0)
        return;
    // CSR is the one register whose written value is not stored as it stands: its bits act as
    // commands, handled below.
    if (uint32_t(entry) != gs_priv::csr) {
        gs.privileged[entry] = value;
        return;
    }
    // The reset comes first, so the same write can still arm events after it.
    if (value & csr_reset)
        reset_registers(gs);
    // Writing 1 to an event bit acknowledges it and arms it; writing 0 disarms it.
    gs.armed_mask = uint32_t(value & 0x1F);
    // With CSR at 0x0A, writing 0x08 leaves 0x02 pending and arms bit 3 alone. The written bits
    // above the low five are not stored.
    gs.privileged[gs_priv::csr] &= ~(value & 0x1F);
}

void gs_raise_interrupt(ps2gs& gs, uint32_t events)
{
    // An event that is not armed is dropped here, not kept for later.
    uint32_t fired = events & gs.armed_mask;
    if (!fired)
        return;
    gs.privileged[gs_priv::csr] |= fired;
    // The IMR mask starts at bit 8 while the events start at bit 0, hence the shift: event bit 1
    // is held back by IMR bit 9. A masked event still shows in CSR; only the line to the EE stays
    // down.
    if (fired & ~uint32_t(gs.privileged[gs_priv::imr] >> 8) && gs.raise_ee_line)
        gs.raise_ee_line(gs_ee_line::gs);
}

// PRMODECONT bit 0 picks the register the drawing attributes come from: PRIM when set, PRMODE when
// clear.
uint64_t gs_attributes(const ps2gs& gs)
{
    return (gs.general[gs_reg::prmodecont] & 1) ? gs.general[gs_reg::prim] : gs.general[gs_reg::prmode];
}

uint32_t gs_context(const ps2gs& gs)
{
    return gs_bits(gs_attributes(gs), 9, 1);
}

// CLUT loads and mipmap base pointers.

namespace {

// Widens a 5:5:5:1 colour to 8 bits a channel with the low three bits zero, so 31 becomes 248. The
// top bit becomes alpha 0x80: 0x801F gives 0x800000F8.
uint32_t expand16(uint32_t v)
{
    uint32_t r = (v & 0x1F) * 8;
    uint32_t g = ((v >> 5) & 0x1F) * 8;
    uint32_t b = ((v >> 10) & 0x1F) * 8;
    uint32_t a = (v & 0x8000) ? 0x80 : 0;
    return r | g << 8 | b << 16 | a << 24;
}

} // namespace

// Loads the palette that a TEX0 value names into the CLUT as 32-bit entries. TEX0 comes in two
// halves; for CSM2 the position and buffer width come from TEXCLUT, which must be set beforehand.
void load_clut_buffer(ps2gs& gs, uint32_t low, uint32_t high)
{
    uint64_t tex0 = uint64_t(high) << 32 | low;
    uint32_t psm = gs_bits(tex0, 20, 6);
    uint32_t cbp = gs_bits(tex0, 37, 14);
    uint32_t cpsm = gs_bits(tex0, 51, 4);
    uint32_t csm = gs_bits(tex0, 55, 1);
    uint32_t csa = gs_bits(tex0, 56, 5);
    uint32_t cld = gs_bits(tex0, 61, 3);
    uint32_t slot = cld & 1;
    // CLD values from 4 up load only when CBP differs from the one remembered in the slot chosen
    // by the low bit: 4 compares with slot 0, 5 with slot 1.
    if (cld >= 4 && cbp == gs.clut_cbp[slot])
        return;
    uint32_t num = psm == gs_psm::psmt8 ? 256 : 16;
    if (csm) {
        uint64_t texclut = gs.general[gs_reg::texclut];
        uint32_t cbw = gs_bits(texclut, 0, 5);
        uint32_t cou = gs_bits(texclut, 6, 5);
        uint32_t cov = gs_bits(texclut, 12, 10);
        for (uint32_t i = 0; i < num; i++) {
            uint32_t v = gs_read_pixel(gs, gs_psm::psmct16, cou * 16 + i, cov, cbp, cbw, true);
            // The offset counts in steps of 16 entries and wraps at 512: CSA 31 with 16 entries
            // fills 496 to 511, and longer loads go on from 0.
            gs.clut[(csa * 16 + i) & 511] = expand16(v);
        }
    } else if (cpsm == gs_psm::psmct32 || cpsm == gs_psm::psmct16) {
        // A 256-colour palette is read as 16 by 16 pixels, a 16-colour one as 8 by 2, so entry 9
        // of the latter lies at (1, 1).
        uint32_t per_row = psm == gs_psm::psmt8 ? 16 : 8;
        for (uint32_t i = 0; i < num; i++) {
            uint32_t v = gs_read_pixel(gs, cpsm, i % per_row, i / per_row, cbp, 1, true);
            gs.clut[(csa * 16 + i) & 511] = cpsm == gs_psm::psmct32 ? v : expand16(v);
        }
    } else {
        std::printf("gs: invalid load_clut_buffer format cpsm=%d cld=%d cbp=%d psm=%d csa=%d num=%d\n", int(cpsm),
                    int(cld), int(cbp), int(psm), int(csa), int(num));
    }
    // True from CLD 2 up; CLD 1 loads without disturbing either remembered base.
    if (cld & 6)
        gs.clut_cbp[slot] = cbp;
    // The renderer is told after the buffer is filled, so it finds the new colours if it looks at
    // once.
    if (gs.renderer)
        gs.renderer->clut_loaded();
}

// Works out the bases of mipmap levels 1 to 3 as if they followed level 0 without gaps, and stores
// them in MIPTBP1. It reads TEX0 from the register file, so the new value must be there first.
void gs_auto_miptbp(ps2gs& gs, uint32_t context)
{
    uint64_t tex0 = gs.general[gs_reg::tex0_1 + context];
    uint32_t tbp0 = gs_bits(tex0, 0, 14);
    uint32_t tbw = gs_bits(tex0, 14, 6);
    uint32_t psm = gs_bits(tex0, 20, 6);
    uint32_t th = gs_bits(tex0, 30, 4);
    // A row is counted in 32-bit words, which is why the denser formats divide it: 16-bit pixels
    // go two to a word, PSMT8 four and PSMT4 eight.
    uint64_t row = uint64_t(tbw) * 64;
    if (psm == gs_psm::psmct16 || psm == gs_psm::psmct16s)
        row /= 2;
    else if (psm == gs_psm::psmt8)
        row /= 4;
    else if (psm == gs_psm::psmt4)
        row /= 8;
    uint64_t height = uint64_t(1) << th;
    uint64_t sum = 0;
    uint64_t miptbp = 0;
    for (uint32_t k = 1; k <= 3; k++) {
        // Adds the size of the level before. For PSMCT32 with TBW 4 and TH 8 the sums are 65536,
        // 81920 and 86016 words, so at 64 words a block the bases lie 1024, 1280 and 1344 blocks
        // past TBP0, with widths 4, 2 and 1.
        sum += row * height;
        uint64_t tbp = (tbp0 + sum / 64) & 0x3FFF;
        uint64_t w = tbw >> (k - 1);
        if (w == 0)
            w = 1;
        // Each level takes 20 bits, a 14-bit base below a 6-bit width, so levels 1 to 3 start at
        // bits 0, 20 and 40.
        miptbp |= (tbp | w << 14) << (20 * (k - 1));
        row /= 2;
        height /= 2;
    }
    gs.general[gs_reg::miptbp1_1 + context] = miptbp;
}

namespace {

// The register is stored first because gs_auto_miptbp reads it back. A CLD of zero skips the
// palette load, and TEX1 bit 9 asks for computed mipmap bases.
void write_tex0(ps2gs& gs, uint32_t context, uint64_t value)
{
    gs.general[gs_reg::tex0_1 + context] = value;
    if (gs_bits(value, 61, 3))
        load_clut_buffer(gs, uint32_t(value), uint32_t(value >> 32));
    if (gs_bits(gs.general[gs_reg::tex1_1 + context], 9, 1))
        gs_auto_miptbp(gs, context);
}

} // namespace

// Stores a general register and runs the side effect some of them have. The mask keeps the number
// within the 256 entries. Vertex and HWREG writes are handed on without being stored here.
void gs_write_register(uint32_t reg, ps2gs& gs, uint32_t low, uint32_t high)
{
    reg &= 0xFF;
    uint64_t value = uint64_t(high) << 32 | low;
    switch (reg) {
    case gs_reg::prim:
        // A new primitive type starts with an empty vertex queue, so vertices left from the last
        // one cannot join it.
        gs.general[reg] = value;
        gs.vertex_count = 0;
        break;
    case gs_reg::xyzf2:
        gs_add_vertex(gs, low, high, true);
        gs_draw_primitive(gs);
        break;
    case gs_reg::xyz2:
        gs_add_vertex(gs, low, high, false);
        gs_draw_primitive(gs);
        break;
    case gs_reg::xyzf3:
        gs_add_vertex(gs, low, high, true);
        break;
    case gs_reg::xyz3:
        gs_add_vertex(gs, low, high, false);
        break;
    case gs_reg::tex0_1:
    case gs_reg::tex0_2:
        write_tex0(gs, reg - gs_reg::tex0_1, value);
        break;
    case gs_reg::tex2_1:
    case gs_reg::tex2_2: {
        uint32_t context = reg - gs_reg::tex2_1;
        // TEX2 carries only the format and the CLUT fields of TEX0.
        constexpr uint64_t kept = 0xFFFFFull | 0x7FFull << 26;
        // Bits 0 to 19 (TBP0 and TBW) and 26 to 36 (TW, TH, TCC and TFX) stay from the old TEX0;
        // PSM and the CLUT fields come from the write. Going through write_tex0 lets TEX2 trigger
        // a palette load as well.
        uint64_t tex0 = (gs.general[gs_reg::tex0_1 + context] & kept) | (value & ~kept);
        write_tex0(gs, context, tex0);
        break;
    }
    case gs_reg::trxdir:
        gs.general[reg] = value;
        gs_start_transfer(gs);
        break;
    case gs_reg::hwreg:
        image_data(gs, low, high);
        break;
    case gs_reg::signal:
        // The value is in place before the interrupt is raised, so that it can be read as soon as
        // the EE line goes up.
        gs.general[reg] = value;
        gs_raise_interrupt(gs, gs_event::signal);
        break;
    case gs_reg::finish:
        gs.general[reg] = value;
        gs_raise_interrupt(gs, gs_event::finish);
        break;
    default:
        gs.general[reg] = value;
        break;
    }
}

// The "GSY" chunk: everything but the display's remembered mode and the
// host-side tables.

void ps2gs::save_state(chunk_outfile& out)
{
    // Blocks only the renderer's surfaces hold newer go into local memory first.
    if (renderer) {
        for (uint32_t block = 0; block < gs_local_memory_size / 256; block++)
            renderer->block_read(block);
        gs_all_memory_written(*this);
    }
    out.open_chunk(gs_tag);
    out.write(general, sizeof general);
    out.write(privileged, sizeof privileged);
    // load_state takes these ten words back by position, so the order here and there must change
    // together.
    for (uint32_t v : {armed_mask, tr_x, tr_y, tr_count, vertex_count, fifo_count, fifo_write, fifo_read,
                       clut_cbp[0], clut_cbp[1]})
        out.write32(v);
    out.write(vertices, sizeof vertices);
    out.write(local_memory, gs_local_memory_size);
    out.write(fifo, sizeof fifo);
    out.write(clut, sizeof clut);
    out.close_chunk();
}

chunk_result ps2gs::load_state(state_tag tag, chunk_infile& in, state_pass pass)
{
    if (tag != gs_tag)
        return chunk_result::not_mine;
    // Everything but local memory is read aside and checked first, so that a
    // short or damaged chunk leaves the GS as it was; local memory is read
    // last, straight into place, so that a load copies the 4 MB once.
    struct saved {
        uint64_t general[256];
        uint64_t privileged[gs_priv::count];
        uint32_t words[10];
        gs_vertex vertices[4];
        uint8_t fifo[16];
        uint32_t clut[512];
    };
    saved s; // some 4 KB, on the stack: a load makes no allocation
    bool ok = in.read(s.general, sizeof s.general) && in.read(s.privileged, sizeof s.privileged);
    for (uint32_t& w : s.words)
        ok = ok && in.read32(&w);
    ok = ok && in.read(s.vertices, sizeof s.vertices);
    const uint64_t memory_at = in.tell();
    // The end is compared first because the subtraction is unsigned and would wrap to a huge size
    // if it lay before memory_at. The 4 MB are then skipped to reach the FIFO and CLUT behind
    // them.
    ok = ok && in.chunk_end() >= memory_at &&
         in.chunk_end() - memory_at >= gs_local_memory_size + sizeof s.fifo + sizeof s.clut &&
         in.seek_begin(memory_at + gs_local_memory_size) && in.read(s.fifo, sizeof s.fifo) &&
         in.read(s.clut, sizeof s.clut);
    // The staging FIFO's count and positions index its 16 bytes.
    ok = ok && s.words[5] <= 16 && s.words[6] < 16 && s.words[7] < 16;
    if (!ok)
        return chunk_result::refused;
    // The check pass stops here, with the chunk validated and the GS unchanged.
    if (pass == state_pass::check)
        return chunk_result::accepted;
    // The chunk holds the memory, so the read comes up short only when the
    // medium fails under it.
    const uint64_t end = in.tell();
    gs_all_memory_written(*this);
    // The final seek returns to the end of the CLUT data, where reading had stopped before going
    // back for the memory. A refusal here leaves the registers alone, though local memory may be
    // partly replaced.
    if (!in.seek_begin(memory_at) || !in.read(local_memory, gs_local_memory_size) || !in.seek_begin(end))
        return chunk_result::refused;
    std::memcpy(general, s.general, sizeof general);
    std::memcpy(privileged, s.privileged, sizeof privileged);
    armed_mask = s.words[0];
    tr_x = s.words[1];
    tr_y = s.words[2];
    tr_count = s.words[3];
    vertex_count = s.words[4];
    fifo_count = s.words[5];
    fifo_write = s.words[6];
    fifo_read = s.words[7];
    clut_cbp[0] = s.words[8];
    clut_cbp[1] = s.words[9];
    std::memcpy(vertices, s.vertices, sizeof vertices);
    std::memcpy(fifo, s.fifo, sizeof fifo);
    std::memcpy(clut, s.clut, sizeof clut);
    delete[] interlace;
    // Cleared so that the destructor does not free the old buffer a second time.
    interlace = nullptr;
    // Told last, when memory, registers and CLUT all hold the loaded state.
    if (renderer)
        renderer->local_memory_loaded();
    return chunk_result::accepted;
}
