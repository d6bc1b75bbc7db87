// The PS2's Graphics Synthesizer: its general and privileged registers, the
// 4 MB local memory in the GS's page, block and column layout, image
// transfers, the CLUT buffer, its interrupt events, primitive assembly with
// the software rasteriser, and the display output.
#pragma once

#include "core/bus_device.h"

#include <cstdint>
#include <functional>
#include <memory>

class chunk_outfile;
class chunk_infile;
struct gs_texture_cache;

constexpr state_tag gs_tag = make_state_tag('G', 'S', 'Y', 1);
constexpr uint32_t gs_local_memory_size = 4 * 1024 * 1024;
constexpr uint32_t gs_local_memory_mask = gs_local_memory_size - 1;
constexpr uint32_t gs_span_rows = 4096;
// Local memory in pages of 8 KB, the unit its writes are stamped in.
constexpr uint32_t gs_page_count = gs_local_memory_size / 8192;
// Payload of the "GSY" chunk.
constexpr uint32_t gs_state_size = 4201160;

// `count` bits of a register value from bit `first` on.
inline uint32_t gs_bits(uint64_t v, int first, int count)
{
    return uint32_t((v >> first) & ((uint64_t(1) << count) - 1));
}

// Pixel storage modes.
namespace gs_psm {
enum : uint32_t {
    psmct32 = 0x00,
    psmct24 = 0x01,
    psmct16 = 0x02,
    psmct16s = 0x0A,
    psmt8 = 0x13,
    psmt4 = 0x14,
    psmt8h = 0x1B,
    psmt4hl = 0x24,
    psmt4hh = 0x2C,
    psmz32 = 0x30,
    psmz24 = 0x31,
    psmz16 = 0x32,
    psmz16s = 0x3A,
};
}

// General register numbers (the address byte of the GIF's A+D form).
namespace gs_reg {
enum : uint32_t {
    prim = 0x00, rgbaq = 0x01, st = 0x02, uv = 0x03, xyzf2 = 0x04, xyz2 = 0x05,
    tex0_1 = 0x06, tex0_2 = 0x07, clamp_1 = 0x08, clamp_2 = 0x09, fog = 0x0A,
    xyzf3 = 0x0C, xyz3 = 0x0D, tex1_1 = 0x14, tex1_2 = 0x15, tex2_1 = 0x16, tex2_2 = 0x17,
    xyoffset_1 = 0x18, xyoffset_2 = 0x19, prmodecont = 0x1A, prmode = 0x1B, texclut = 0x1C,
    scanmsk = 0x22, miptbp1_1 = 0x34, miptbp1_2 = 0x35, miptbp2_1 = 0x36, miptbp2_2 = 0x37,
    texa = 0x3B, fogcol = 0x3D, texflush = 0x3F, scissor_1 = 0x40, scissor_2 = 0x41,
    alpha_1 = 0x42, alpha_2 = 0x43, dimx = 0x44, dthe = 0x45, colclamp = 0x46,
    test_1 = 0x47, test_2 = 0x48, pabe = 0x49, fba_1 = 0x4A, fba_2 = 0x4B,
    frame_1 = 0x4C, frame_2 = 0x4D, zbuf_1 = 0x4E, zbuf_2 = 0x4F, bitbltbuf = 0x50,
    trxpos = 0x51, trxreg = 0x52, trxdir = 0x53, hwreg = 0x54, signal = 0x60,
    finish = 0x61, label = 0x62,
};
}

// Privileged registers by entry (offset from 0x12000000 divided by 16).
namespace gs_priv {
enum : uint32_t {
    pmode = 0x00, smode1 = 0x01, smode2 = 0x02, srfsh = 0x03, synch1 = 0x04, synch2 = 0x05,
    syncv = 0x06, dispfb1 = 0x07, display1 = 0x08, dispfb2 = 0x09, display2 = 0x0A,
    exbuf = 0x0B, exdata = 0x0C, exwrite = 0x0D, bgcolor = 0x0E,
    csr = 0x100, imr = 0x101, busdir = 0x104, siglblid = 0x108,
};
constexpr uint32_t count = 320;
}

// CSR event bits, also the armed mask's and IMR's (shifted by 8).
namespace gs_event {
enum : uint32_t { signal = 1, finish = 2, hsint = 4, vsint = 8, edwint = 16 };
}
constexpr uint64_t gs_csr_field = 1u << 13;

// EE interrupt-controller lines the GS raises.
namespace gs_ee_line {
enum : int { gs = 0, vbon = 2, vbof = 3 };
}

// One queued vertex; stored raw in the save state.
struct gs_vertex {
    uint32_t x;     // 12.4, offset removed, signed
    uint32_t y;
    uint32_t z;
    uint32_t fog;
    uint32_t s;     // ST's S float bits, or UV's u (10.4)
    uint32_t t;
    uint32_t q;     // RGBAQ's Q float bits
    uint32_t spare;
    uint32_t color; // bytes R, G, B, A
};
static_assert(sizeof(gs_vertex) == 36);

// One edge's crossing of a row.
struct gs_edge_point {
    float s, t, q;
    int32_t r, g, b, a; // 16.16
    int32_t fog;        // 16.16
    int32_t x;          // 12.4
    uint64_t depth;     // 16 fraction bits
    bool used;
};

// A row of pixels handed to the pixel pipeline.
struct gs_span {
    float s, t, q, ds, dt, dq;
    int32_t r, g, b, a, dr, dg, db, da;
    int32_t fog, dfog;
    int32_t x, y;
    uint64_t depth;
    int64_t ddepth;
    int32_t count;
};

// What a format's layout is made of.
struct gs_psm_record {
    uint8_t layout_class; // 0 for an unsupported PSM
    uint8_t page_height_log2;
    uint8_t page_width_log2;
    uint16_t page_height_mask;
    uint8_t width_shift;
    uint8_t block_height_log2;
    uint8_t block_width_log2;
};

// A format's layout with its two halves of the in-page byte offset: the
// offset of (x, y) is y_table[y % 128] ^ x_table[x % 128].
struct gs_swizzle {
    gs_psm_record psm;
    uint32_t x_table[128];
    uint32_t y_table[128];
    // The same offsets in three parts, by bits 0-2, 3-5 and 6 of the
    // coordinate (a part's entry j holds bits j of those, its others 0):
    // table[c % 128] = part[0][c % 8] ^ part[1][c / 8 % 8] ^ part[2][c / 64 % 8],
    // which eight lanes look up from three registers.
    uint32_t x_parts[3][8];
    uint32_t y_parts[3][8];
    // Eight pixels from an x divisible by 8 lie in four pairs of adjacent
    // words 16 bytes apart: pixel x + k at the offset of x plus
    // 4 * (k % 2) + 16 * (k / 2), in every row.
    bool word_pairs;
};

extern gs_swizzle gs_swizzle_tables[13];
extern int8_t gs_psm_index[64];
void gs_build_swizzle_tables();

// The layout of a PSM value, or null for an unsupported one.
inline const gs_swizzle* gs_swizzle_of(uint32_t psm)
{
    return psm < 64 && gs_psm_index[psm] >= 0 ? &gs_swizzle_tables[gs_psm_index[psm]] : nullptr;
}

// The byte address of a pixel in a format's layout, within the 4 MB.
inline uint32_t gs_layout_address(const gs_swizzle& s, uint32_t x, uint32_t y, uint32_t base, uint32_t width)
{
    const gs_psm_record& p = s.psm;
    uint32_t page = (width >> p.width_shift) * (y >> p.page_height_log2) + (x >> p.page_width_log2);
    return ((page * 32 + base) * 256 + (s.y_table[y & 127] ^ s.x_table[x & 127])) & (4 * 1024 * 1024 - 1);
}

// Colours are R, G, B, A in 0-255.
struct gs_color {
    int32_t r, g, b, a;
};

// The frame sink of the display output: the video layer, or a test's double.
struct gs_video {
    std::function<bool(uint32_t bits, uint32_t width, uint32_t height)> init;
    std::function<void*(uint32_t* pitch)> lock;
    std::function<void()> unlock;
    std::function<void()> present;
    std::function<int()> frame_format;
};
gs_video gs_video_layer();

// A renderer that draws the primitives and shows the display in place of the
// software paths while `use_d3d` is set. It keeps copies of local memory in
// its own surfaces, so the core tells it of the blocks (256 bytes, numbered
// by byte address >> 8) it writes and is about to read.
class gs_renderer {
public:
    virtual ~gs_renderer() = default;
    virtual void draw_triangle(const gs_vertex& a, const gs_vertex& b, const gs_vertex& c) = 0;
    virtual void draw_line(const gs_vertex& a, const gs_vertex& b) = 0;
    virtual void draw_sprite(const gs_vertex& first, const gs_vertex& second) = 0;
    virtual void update_display() = 0;
    virtual void block_written(uint32_t block) = 0;
    // Brings the block up to date in local memory before the core reads it.
    virtual void block_read(uint32_t block) = 0;
    virtual void clut_loaded() = 0;
    // Local memory was replaced wholesale (a state load).
    virtual void local_memory_loaded() = 0;
};

// Per-frame and per-kick diagnostics go to stdout only when set.
extern bool gs_log_verbose;

class ps2gs : public bus_device {
public:
    ps2gs();
    ~ps2gs() override;

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t) override { return 0; }
    uint64_t read64(uint32_t address) override;
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t) override {}
    void write64(uint32_t address, uint64_t value) override;
    void on_event(event_node& node) override;
    state_tag tag() const override { return gs_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    uint64_t general[256];
    uint64_t privileged[gs_priv::count];
    uint32_t armed_mask = 0;
    uint32_t tr_x = 0;
    uint32_t tr_y = 0;
    uint32_t tr_count = 0;
    uint32_t vertex_count = 0;
    uint32_t fifo_count = 0;
    uint32_t fifo_write = 0;
    uint32_t fifo_read = 0;
    uint32_t clut_cbp[2] = {0, 0};
    gs_vertex vertices[4];
    // Code that writes local memory other than through the GS's own paths
    // (transfers, drawing, a renderer's write-backs, state loads) calls
    // `gs_memory_written`.
    uint8_t* local_memory;
    uint8_t fifo[16];
    uint32_t clut[512];
    uint32_t use_d3d = 0;
    // Draws while `use_d3d` is set; owned by whoever made it.
    gs_renderer* renderer = nullptr;

    // Edge table of the software rasteriser: two points per row.
    gs_edge_point* span_buffer;
    uint32_t dirty_low = gs_span_rows;
    uint32_t dirty_end = 0;

    // Display output: the interlace buffer and the mode last shown.
    uint8_t* interlace = nullptr;
    uint32_t shown_width = 0, shown_height = 0, shown_bytes = 0;
    gs_video video;

    // Raises a line of the EE interrupt controller; the machine connects it.
    std::function<void(int line)> raise_ee_line;

    // Every write into local memory counts in `memory_writes` and stamps
    // its pages with the count reached: what was decoded from pages whose
    // stamps are no later than a count still holds.
    uint64_t memory_writes = 0;
    uint64_t page_written[gs_page_count] = {};
    // Textures decoded for the bilinear spans, kept across primitives.
    std::unique_ptr<gs_texture_cache> texture_cache;
};

// Stamps the pages of `bytes` bytes of local memory from `address` on
// (wrapping round the 4 MB) as written.
void gs_memory_written(ps2gs& gs, uint32_t address, uint32_t bytes);
// Stamps every page.
void gs_all_memory_written(ps2gs& gs);

// Registers and transfers.
void gs_write_register(uint32_t reg, ps2gs& gs, uint32_t low, uint32_t high);
void image_data(ps2gs& gs, uint32_t low, uint32_t high);
// TRXDIR: starts a host-to-local or local-to-host transfer, or makes a
// local-to-local copy at once.
void gs_start_transfer(ps2gs& gs);
// The next 64-bit word of a local-to-host transfer, low pixels first, while
// BUSDIR turns the bus toward the host; false when there is none.
bool gs_read_image(ps2gs& gs, uint64_t& word);
uint64_t gs_read_privileged(ps2gs& gs, uint32_t address);
void gs_write_privileged(ps2gs& gs, uint32_t address, uint64_t value);
void gs_raise_interrupt(ps2gs& gs, uint32_t events);
void load_clut_buffer(ps2gs& gs, uint32_t low, uint32_t high);
void gs_auto_miptbp(ps2gs& gs, uint32_t context);
// The drawing attributes (PRIM's or PRMODE's) and their context (0 or 1).
uint64_t gs_attributes(const ps2gs& gs);
uint32_t gs_context(const ps2gs& gs);

// Local memory. Addresses wrap within the 4 MB.
uint32_t gs_pixel_address(uint32_t psm, uint32_t x, uint32_t y, uint32_t base, uint32_t width);
uint32_t gs_read_pixel(const ps2gs& gs, uint32_t psm, uint32_t x, uint32_t y, uint32_t base, uint32_t width,
                       bool write_back = false);
void gs_write_pixel(ps2gs& gs, uint32_t psm, uint32_t x, uint32_t y, uint32_t base, uint32_t width, uint32_t value,
                    bool stamp = false);

// Primitive assembly and the software rasteriser.
void gs_add_vertex(ps2gs& gs, uint32_t low, uint32_t high, bool fog);
void gs_draw_primitive(ps2gs& gs);
void gs_draw_triangle(ps2gs& gs, const gs_vertex& a, const gs_vertex& b, const gs_vertex& c);
void gs_draw_line(ps2gs& gs, const gs_vertex& a, const gs_vertex& b);
void gs_draw_sprite(ps2gs& gs, const gs_vertex& first, const gs_vertex& second);
void gs_soft_draw_sprite(ps2gs& gs, const gs_vertex& first, const gs_vertex& second);
void gs_walk_edge(const gs_vertex& start, const gs_vertex& end, ps2gs& gs, uint32_t flat_color, bool line);
void gs_draw_spans(ps2gs& gs);
// Set, every span takes the general pixel pipeline instead of the loops
// specialised for common states (they give the same pixels).
extern bool gs_generic_spans;
// Set where the processor has AVX2: the bilinear spans of common states
// filter eight pixels at a time instead of four (the same pixels).
extern bool gs_wide_spans;
// Spans drawn by the specialised loops so far.
extern uint64_t gs_specialised_span_count;

// The texture registers of the drawing context, decoded once for the pixels
// of a primitive.
struct gs_texture_sampler {
    explicit gs_texture_sampler(const ps2gs& gs);

    struct level_buffer {
        const gs_swizzle* layout; // null for an unsupported format
        uint32_t base, width;
        int32_t texels_u, texels_v; // 2^(TW - level), 2^(TH - level)
    };
    const ps2gs& gs;
    level_buffer levels[7];
    uint32_t psm;
    uint32_t wms, wmt;
    int32_t minu, maxu, minv, maxv;
    bool lcm, mmag;
    uint32_t mmin;
    int mxl;
    int lod_scale; // 2^L
    float k;       // K / 16
    uint32_t csa;

    float lod(float q) const;
    void sample_at_lod(float lod, float u, float v, gs_color& out) const;
    void sample_level(int level, float u, float v, bool bilinear, gs_color& out) const;
    void wrapped_texel(int32_t u, int32_t v, int level, gs_color& out) const;
};

// Texels.
void gs_sample_texture(const ps2gs& gs, float u, float v, float q, gs_color& out);
void gs_sample_level(const ps2gs& gs, int level, float u, float v, bool bilinear, gs_color& out);
void gs_wrap_texcoord(const ps2gs& gs, int32_t u, int32_t v, int level, gs_color& out);
void gs_fetch_texel(const ps2gs& gs, uint32_t width, uint32_t x, uint32_t y, uint32_t base, uint32_t psm,
                    gs_color& out);
void gs_clut_lookup(const ps2gs& gs, gs_color& out, uint32_t index);
void gs_encode_pixel(ps2gs& gs, uint32_t psm, const gs_color& color, uint32_t x, uint32_t y, uint32_t base,
                     uint32_t width, uint32_t raw);

// Display output and vsync.
constexpr uint64_t gs_vbon_delay = 4502400;
constexpr uint64_t gs_vbof_delay = 412720;
void gs_schedule_vsync(ps2gs& gs);
void gs_vsync_event(ps2gs& gs, event_node& node);
void gs_update_display(ps2gs& gs);
// One read circuit: where its frame buffer shows, in 16.16 steps of its
// pixels per output pixel from the start of the output.
struct gs_circuit {
    bool enabled;
    int64_t xs, xe, ys, ye, step_x, step_y;
    uint32_t base, width, psm;
};
gs_circuit gs_decode_circuit(const ps2gs& gs, int n, bool enabled, uint32_t width, uint32_t height);
// The output picture's size and bytes per pixel; width 0 with both circuits off.
void gs_display_size(const ps2gs& gs, uint32_t& width, uint32_t& height, uint32_t& bytes);
