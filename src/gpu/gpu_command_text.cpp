/*
 * Writes one readable line group per GPU command, with its fields as decimal or hexadecimal
 * values. A GP0 describer gets the first word both as `word` and as the start of the packet,
 * appends to the sink and returns the position of the next packet, which callers use to step
 * through a run of words. Its step must therefore agree with the length function of the same
 * class. Nothing is drawn here; the one change to the GPU is the count of image words that
 * transfer_text leaves behind for its caller.
 */
#include "gpu/gpu_command_text.h"

#include "gpu/gpu_base.h"
#include "gpu/gpu_text.h"

namespace {

// The fields of packet words as the descriptions print them.
struct rgb {
    // Red is the low byte: 0x00FF8040 prints as 4080ff.
    explicit rgb(uint32_t word) : r(word & 0xFF), g((word >> 8) & 0xFF), b((word >> 16) & 0xFF) {}
    unsigned r, g, b;
};
struct xy {
    // The casts keep the sign, so a half of 0xFFF6 prints as -10. All 16 bits are shown, while the
    // software renderer takes the low 11 bits of a vertex coordinate.
    explicit xy(uint32_t word) : x(int16_t(word & 0xFFFF)), y(int16_t(word >> 16)) {}
    int x, y;
};
struct uv {
    // The high half of the same word holds the clut or texture page, which the callers read
    // separately.
    explicit uv(uint32_t word) : u(word & 0xFF), v((word >> 8) & 0xFF) {}
    unsigned u, v;
};
// Unsigned halves: positions and sizes of fills and transfers.
struct halves {
    explicit halves(uint32_t word) : low(word & 0xFFFF), high(word >> 16) {}
    unsigned low, high;
};

unsigned abe(uint32_t word) { return (word >> 25) & 1; }
unsigned tge(uint32_t word) { return (word >> 24) & 1; }

// Moves bit 10 up to the sign bit and shifts it back with its sign: 0x3FF stays 1023, 0x400
// becomes -1024 and 0x7FF becomes -1.
int32_t sign_extend_11(uint32_t value) { return int32_t(value << 21) >> 21; }

}  // namespace

// The steps of 3, 6 and 1 words are misc_length plus the first word. An unknown command advances
// by one word, so a run of words still makes progress.
const uint32_t* misc_text(gpu_base&, uint32_t word, const uint32_t* p, const uint32_t*, text_sink& out)
{
    switch (word >> 24) {
    case 0x01:
        out.add("flushcache");
        return p + 1;
    case 0x02: {
        const rgb c(p[0]);
        const halves at(p[1]), size(p[2]);
        out.add("fillrect{rgb=%02x%02x%02x\nx,y=%d,%d\nwh=%d,%d}", c.r, c.g, c.b, at.low, at.high, size.low,
                size.high);
        return p + 3;
    }
    case 0x05:
        out.add("unknown5");
        return p + 6;
    default:
        out.add("unknown %08x", word);
        return p + 1;
    }
}

const uint32_t* polygon_text(gpu_base&, uint32_t word, const uint32_t* p, const uint32_t*, text_sink& out)
{
    // The mask drops the blend and raw texture bits, which don't change the packet's layout.
    const uint32_t command = (word >> 24) & 0xFC;
    const bool gouraud = command & 0x10, quad = command & 0x08, textured = command & 0x04;
    const int vertices = quad ? 4 : 3;
    static const char* const names[8] = {"poly3", "polyt3", "poly4", "polyt4",
                                         "polyg3", "polygt3", "polyg4", "polygt4"};
    // Textured counts 1, quad 2 and gouraud 4 in the index: command 0x2C gives 3, "polyt4", and
    // 0x34 gives 5, "polygt3". The order of the names depends on this.
    out.add("%s{", names[(command >> 2) & 7]);
    if (!gouraud) {
        const rgb c(p[0]);
        out.add("rgb=%02x%02x%02x\n", c.r, c.g, c.b);
    }
    // Per vertex: its colour (gouraud; the first one is the command word),
    // its position, its texture word.
    const uint32_t* w = p;
    uint32_t clut = 0, tpage = 0;
    for (int i = 0; i < vertices; ++i) {
        if (gouraud) {
            const rgb c(i == 0 ? w[0] : *w);
            out.add("rgb%d=%02x%02x%02x\n", i, c.r, c.g, c.b);
        }
        // Steps over the colour just printed. A flat polygon has one such word, the command
        // itself, so it is skipped for the first vertex alone.
        if (i == 0 || gouraud)
            ++w;
        const xy v(*w++);
        out.add("xy%d=%d,%d\n", i, v.x, v.y);
        if (textured) {
            const uv t(*w);
            // The high halves of the first two texture words carry the clut and the texture page;
            // those of later vertices are ignored.
            if (i == 0)
                clut = *w >> 16;
            if (i == 1)
                tpage = *w >> 16;
            ++w;
            out.add("uv%d=%d,%d\n", i, t.u, t.v);
        }
    }
    if (textured)
        out.add("tpage=%04x\nclut=%04x\nabe=%d\ntge=%d}", tpage, clut, abe(word), tge(word));
    else
        out.add("abe=%d}", abe(word));
    // The walk has used exactly the packet: a flat triangle ends 4 words on, a textured gouraud
    // quad 12 words on.
    return w;
}

// Polylines run to their terminator, never past `end`: a flat one looks for
// it among the vertices, a gouraud one where a colour would stand.
const uint32_t* line_text(gpu_base&, uint32_t word, const uint32_t* p, const uint32_t* end, text_sink& out)
{
    const rgb first(word);
    // Bit 27 chooses a polyline and bit 28 gouraud shading. Within this class the default case is
    // left with 0x58, the gouraud polyline.
    switch ((word >> 24) & 0xF8) {
    case 0x40: {
        const xy a(p[1]), b(p[2]);
        out.add("line2{rgb=%02x%02x%02x\nxy0=%d,%d\nxy1=%d,%d\nabe=%d}", first.r, first.g, first.b, a.x, a.y, b.x,
                b.y, abe(word));
        return p + 3;
    }
    case 0x48: {
        out.add("linen{rgb=%02x%02x%02x\n", first.r, first.g, first.b);
        const uint32_t* w = p + 1;
        // The bound is tested before the word is read, since a capture may end before the
        // terminator.
        for (int i = 0; w < end && !is_polyline_terminator(*w); ++i, ++w) {
            const xy v(*w);
            out.add("xy%d=%d,%d\n", i, v.x, v.y);
        }
        out.add("abe=%d}", abe(word));
        // The terminator belongs to the packet and is stepped over; without one the packet ends
        // with the run.
        return w < end ? w + 1 : end;
    }
    case 0x50: {
        const rgb c1(p[2]);
        const xy a(p[1]), b(p[3]);
        out.add("lineg2{rgb0=%02x%02x%02x\nxy0=%d,%d\nrgb1=%02x%02x%02x\nxy1=%d,%d\nabe=%d}", first.r, first.g,
                first.b, a.x, a.y, c1.r, c1.g, c1.b, b.x, b.y, abe(word));
        return p + 4;
    }
    default: {
        out.add("linegn{rgb=%02x%02x%02x\n", first.r, first.g, first.b);
        const uint32_t* w = p;
        // Steps over colour and vertex pairs. The first word is the command, so it is exempt from
        // the terminator test, and vertex words are not tested because a terminator counts only in
        // a colour's place.
        for (int i = 0; w < end && (w == p || !is_polyline_terminator(*w)); ++i, w += 2) {
            const rgb c(*w);
            out.add("rgb%d=%02x%02x%02x\n", i, c.r, c.g, c.b);
            // A colour without its vertex is the last word of the run. Ending here keeps w[1] from
            // being read past `end`.
            if (w + 1 >= end) {
                w = end;
                break;
            }
            const xy v(w[1]);
            out.add("xy%d=%d,%d\n", i, v.x, v.y);
        }
        out.add("abe=%d}", abe(word));
        return w < end ? w + 1 : end;
    }
    }
}

const uint32_t* sprite_text(gpu_base&, uint32_t word, const uint32_t* p, const uint32_t*, text_sink& out)
{
    const rgb c(word);
    const xy at(p[1]);
    const uint32_t* w = p + 2;
    // The texture word comes before any size word, so it has to be taken off before rectangle_size
    // is given the position. The size is thus decoded by the same function that the renderer uses.
    if (word & (1u << 26)) {
        const uv t(*w);
        const uint32_t clut = *w >> 16;
        ++w;
        int32_t width, height;
        rectangle_size(word, w, width, height);
        out.add("sprite{rgb=%02x%02x%02x\nxy=%d,%d\nuv=%d,%d\nwh=%d,%d\nclut=%04x\nabe=%d}", c.r, c.g, c.b, at.x,
                at.y, t.u, t.v, width, height, clut, abe(word));
    } else {
        int32_t width, height;
        rectangle_size(word, w, width, height);
        out.add("rect{rgb=%02x%02x%02x\nxy=%d,%d\nwh=%d,%d\nabe=%d}", c.r, c.g, c.b, at.x, at.y, width, height,
                abe(word));
    }
    return w;
}

const uint32_t* transfer_text(gpu_base& gpu, uint32_t word, const uint32_t* p, const uint32_t*, text_sink& out)
{
    switch (word >> 24) {
    case 0x80: {
        const halves from(p[1]), to(p[2]), size(p[3]);
        out.add("moveimage{sxy=%d,%d\ndxy=%d,%d\nwh=%d,%d}", from.low, from.high, to.low, to.high, size.low,
                size.high);
        return p + 4;
    }
    case 0xA0:
    case 0xC0: {
        const halves at(p[1]), size(p[2]);
        const bool load = (word >> 24) == 0xA0;
        out.add("%s{xy=%d,%d\nwh=%d,%d}", load ? "loadimage" : "storeimage", at.low, at.high, size.low, size.high);
        if (load) {
            // Two 16-bit pixels share a word, and an odd total fills up its last word: 3 x 3 is 9
            // pixels and owes 5 words. The caller clears the field beforehand, as other packets
            // leave it untouched.
            const uint64_t pixels = uint64_t(size.low) * size.high;
            gpu.text_owed_words = uint32_t((pixels + 1) / 2);
        }
        return p + 3;
    }
    // Other commands of these classes add no text and take one word, as in transfer_length.
    default:
        return p + 1;
    }
}

// The whole setting fits in the command word, so a packet is one word long whether or not its
// command is described.
const uint32_t* environment_text(gpu_base&, uint32_t word, const uint32_t* p, const uint32_t*, text_sink& out)
{
    switch (word >> 24) {
    case 0xE1:
        out.add("drawmode %08x", word & 0x7FF);
        break;
    case 0xE2: {
        const texture_window t = decode_texture_window(word);
        out.add("texwindow{xy=%d,%d\nwh=%d,%d}", t.x, t.y, t.w, t.h);
        break;
    }
    case 0xE3:
        out.add("drawmin %d,%d", word & 0x3FF, (word >> 10) & 0x1FF);
        break;
    case 0xE4:
        out.add("drawmax %d,%d", word & 0x3FF, (word >> 10) & 0x1FF);
        break;
    case 0xE5:
        // The offset is two signed 11-bit fields, x in bits 0-10 and y in bits 11-21. Without the
        // sign extension an offset of -1 would print as 2047.
        out.add("drawoffset %d,%d", sign_extend_11(word & 0x7FF), sign_extend_11((word >> 11) & 0x7FF));
        break;
    case 0xE6:
        out.add("mask %d", word & 3);
        break;
    default:
        break;
    }
    return p + 1;
}

// GP1 commands are single words, so these functions return no position. The ones whose text is
// fixed still take the word to fit the function type in gp1_table.
void gp1_reset_text(uint32_t, text_sink& out) { out.add("reset"); }
void gp1_resetcmdbuf_text(uint32_t, text_sink& out) { out.add("resetcmdbuf"); }
void gp1_resetirq_text(uint32_t, text_sink& out) { out.add("resetirq"); }
void gp1_display_enable_text(uint32_t word, text_sink& out) { out.add("displayenable %d", word & 1); }
void gp1_dma_setup_text(uint32_t word, text_sink& out) { out.add("dmasetup %d", word & 3); }

void gp1_display_ptr_text(uint32_t word, text_sink& out)
{
    // The masks are those of gp1_display_ptr, so the text shows the values that the command
    // stores: 10 bits of column, then 9 bits of row.
    out.add("displayptr %d,%d", word & 0x3FF, (word >> 10) & 0x1FF);
}

void gp1_display_range_x_text(uint32_t word, text_sink& out)
{
    out.add("displayrangex %d-%d", word & 0xFFF, (word >> 12) & 0xFFF);
}

void gp1_display_range_y_text(uint32_t word, text_sink& out)
{
    out.add("displayrangey %d-%d", word & 0x3FF, (word >> 10) & 0x3FF);
}

void gp1_display_mode_text(uint32_t word, text_sink& out) { out.add("displaymode %02x", word & 0xFF); }

void gp1_gpu_info_text(uint32_t word, text_sink& out)
{
    // Three bits select the register, as in gp1_gpu_info, so higher bits of the word don't affect
    // the name.
    switch (word & 7) {
    case 3:
        out.add("gpuinfo clipmin");
        break;
    case 4:
        out.add("gpuinfo clipmax");
        break;
    case 5:
        out.add("gpuinfo drawoffset");
        break;
    case 7:
        out.add("gpuinfo version");
        break;
    default:
        out.add("gpuinfo [unknown]");
        break;
    }
}
