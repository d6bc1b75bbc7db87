// The frame events and the display output: the two read circuits merged
// into the video layer's frame once per frame.
#include "ps2/gs/gs.h"

#include "core/event.h"
#include "core/profile.h"
#include "win/video.h"

#include <cstdio>
#include <cstring>

namespace {

// Two timed events drive each frame. gs_schedule_vsync queues both against the GS, and
// gs_vsync_event raises the interrupts and has gs_update_display build the picture. That picture
// takes its size from gs_display_size and its sampling windows from gs_decode_circuit, then goes
// to the screen through the callbacks in gs.video. The size last shown and the interlace buffer
// live in ps2gs and carry over from frame to frame, so they must change together.
enum vsync_kind : uint32_t { vbon = 0, vbof = 1 };

uint32_t bytes_of(uint32_t psm)
{
    // The 16-bit formats are shown 16-bit; every other one as 32-bit.
    return psm == gs_psm::psmct16 || psm == gs_psm::psmct16s ? 2 : 4;
}

} // namespace

// Needs nonzero width and height, because both divide the steps; gs_update_display returns on
// width 0 before it calls this. Positions are 16.16. With DX 636, DW 2559, MAGH 3 and width 640,
// xs is 0, xe is 639.75 pixels and step_x is 65536, so all 640 columns fall inside, one buffer
// pixel each.
gs_circuit gs_decode_circuit(const ps2gs& gs, int n, bool enabled, uint32_t width, uint32_t height)
{
    uint64_t display = gs.privileged[n ? gs_priv::display2 : gs_priv::display1];
    uint64_t dispfb = gs.privileged[n ? gs_priv::dispfb2 : gs_priv::dispfb1];
    gs_circuit c{};
    c.enabled = enabled;
    int64_t dx = gs_bits(display, 0, 12), dy = gs_bits(display, 12, 11);
    int64_t magh = gs_bits(display, 23, 4), magv = gs_bits(display, 27, 2);
    int64_t dw = gs_bits(display, 32, 12), dh = gs_bits(display, 44, 11);
    c.xs = (dx - 636) * width * 65536 / 2560;
    c.xe = (dx + dw - 636) * width * 65536 / 2560;
    c.ys = (dy - 50) * height * 65536 / 480;
    c.ye = (dy + dh - 50) * height * 65536 / 480;
    c.step_x = (int64_t(2560) * 65536 / width) / (magh + 1);
    c.step_y = (int64_t(480) * 65536 / height) / (magv + 1);
    // The field counts 8 KB pages, while gs_layout_address takes a base in 256-byte blocks, 32 to
    // a page.
    c.base = gs_bits(dispfb, 0, 9) * 32;
    c.width = gs_bits(dispfb, 9, 6);
    c.psm = gs_bits(dispfb, 15, 5);
    return c;
}

void gs_display_size(const ps2gs& gs, uint32_t& width, uint32_t& height, uint32_t& bytes)
{
    uint64_t pmode = gs.privileged[gs_priv::pmode];
    width = 0, bytes = 0;
    for (int n = 0; n < 2; n++) {
        if (!gs_bits(pmode, n, 1))
            continue;
        uint64_t display = gs.privileged[n ? gs_priv::display2 : gs_priv::display1];
        // MAGH spans 0 to 15, so a circuit is 160 to 2560 pixels wide: 3 gives 640 and 4 gives
        // 512.
        uint32_t w = 2560 / (gs_bits(display, 23, 4) + 1);
        uint32_t b = bytes_of(gs_bits(gs.privileged[n ? gs_priv::dispfb2 : gs_priv::dispfb1], 15, 5));
        width = w > width ? w : width;
        // The larger size wins, so the output is 16-bit only when every enabled circuit reads a
        // 16-bit format.
        bytes = b > bytes ? b : bytes;
    }
    height = (gs.privileged[gs_priv::smode2] & 1) ? 480 : 240;
}

gs_video gs_video_layer()
{
    gs_video v;
    v.init = [](uint32_t bits, uint32_t width, uint32_t height) {
        video_free_font();
        bool ok = video_init(bits, width, height, main_window, 0, 0);
        video_load_font(101);
        return ok;
    };
    v.lock = [](uint32_t* pitch) { return video_lock_frame(pitch); };
    v.unlock = [] { video_unlock_frame(); };
    v.present = [] { video_present(); };
    v.frame_format = [] { return video_frame_format(); };
    return v;
}

// Vbof has the shorter delay and so falls due first. Handling an event here queues no successor,
// so each call covers one pair.
void gs_schedule_vsync(ps2gs& gs)
{
    uint64_t now = ee_current_cycle();
    for (auto [kind, delay] : {std::pair{vbon, gs_vbon_delay}, std::pair{vbof, gs_vbof_delay}}) {
        event_node* node = event_pool_alloc();
        node->next = nullptr;
        node->owner = nullptr;
        node->due = now + delay;
        node->kind = kind;
        node->target = &gs;
        add_ee_event(node);
    }
}

void gs_vsync_event(ps2gs& gs, event_node& node)
{
    switch (node.kind) {
    case vbon:
        gs_raise_interrupt(gs, gs_event::vsint);
        if (gs.raise_ee_line)
            gs.raise_ee_line(gs_ee_line::vbon);
        break;
    case vbof:
        // The picture must be built before the field bit flips, since gs_update_display reads that
        // bit to choose which interlace lines to fill.
        gs_update_display(gs);
        gs.privileged[gs_priv::csr] ^= gs_csr_field;
        if (gs.raise_ee_line)
            gs.raise_ee_line(gs_ee_line::vbof);
        break;
    default:
        break;
    }
}

void gs_update_display(ps2gs& gs)
{
    if (gs.use_d3d && gs.renderer)
        return gs.renderer->update_display();
    profile_scope timing(profile.show);
    uint64_t pmode = gs.privileged[gs_priv::pmode];
    uint64_t smode2 = gs.privileged[gs_priv::smode2];
    uint64_t bgcolor = gs.privileged[gs_priv::bgcolor];
    bool en[2] = {gs_bits(pmode, 0, 1) != 0, gs_bits(pmode, 1, 1) != 0};
    bool interlaced = smode2 & 1, ffmd = smode2 & 2;
    uint32_t width, height, bytes;
    gs_display_size(gs, width, height, bytes);
    if (width == 0)
        return;
    if (width != gs.shown_width || height != gs.shown_height || bytes != gs.shown_bytes) {
        gs.video.init(bytes * 8, width, height);
        gs.shown_width = width;
        gs.shown_height = height;
        gs.shown_bytes = bytes;
        std::printf("mode: %d,%d\n", int(width), int(height));
        // The buffer was sized for the old mode; it is allocated again at the new size when an
        // interlaced field next needs it.
        delete[] gs.interlace;
        gs.interlace = nullptr;
    }
    gs_circuit c[2] = {gs_decode_circuit(gs, 0, en[0], width, height), gs_decode_circuit(gs, 1, en[1], width, height)};
    if (gs_log_verbose) {
        std::printf("dbx1=%d dby1=%d dbx2=%d dby2=%d\n", int(gs_bits(gs.privileged[gs_priv::dispfb1], 32, 11)),
                    int(gs_bits(gs.privileged[gs_priv::dispfb1], 43, 11)),
                    int(gs_bits(gs.privileged[gs_priv::dispfb2], 32, 11)),
                    int(gs_bits(gs.privileged[gs_priv::dispfb2], 43, 11)));
        std::printf("int=%d ffmd=%d\n", int(interlaced), int(ffmd));
    }

    uint32_t pitch = 0;
    uint8_t* frame = static_cast<uint8_t*>(gs.video.lock(&pitch));
    // Without a frame nothing is drawn or presented, and there is no lock to release.
    if (!frame)
        return;
    bool format_32 = gs.video.frame_format() == video_format_32;
    uint32_t row_bytes = width * bytes;
    uint8_t* target = frame;
    uint32_t target_pitch = pitch;
    uint32_t rows = height;
    // Each field fills alternate lines of a buffer that outlives the call, so the other field's
    // lines remain from the frame before. At 640x480 in 32 bits the pitch becomes 5120 bytes and
    // 240 rows are drawn, starting at byte 0 or 2560.
    if (interlaced && ffmd) {
        if (!gs.interlace)
            gs.interlace = new uint8_t[size_t(row_bytes) * height]();
        bool odd = gs.privileged[gs_priv::csr] & gs_csr_field;
        target = gs.interlace + (odd ? row_bytes : 0);
        target_pitch = row_bytes * 2;
        rows = height / 2;
    }
    // Alpha 0x80 doubles to a full weight, so where circuit 1 shows nothing the background covers
    // circuit 2 unless MMOD selects the fixed weight.
    gs_color background{int32_t(gs_bits(bgcolor, 0, 8)), int32_t(gs_bits(bgcolor, 8, 8)), int32_t(gs_bits(bgcolor, 16, 8)),
                        0x80};
    bool mmod = gs_bits(pmode, 5, 1);
    int32_t alp = int32_t(gs_bits(pmode, 8, 8));
    int64_t row_acc[2] = {c[0].ys, c[1].ys};
    for (uint32_t y = 0; y < rows; y++) {
        uint8_t* out = target + size_t(y) * target_pitch;
        int64_t col_acc[2] = {c[0].xs, c[1].xs};
        for (uint32_t x = 0; x < width; x++) {
            gs_color shown[2];
            for (int n = 0; n < 2; n++) {
                shown[n] = background;
                if (c[n].enabled && col_acc[n] >= 0 && col_acc[n] < c[n].xe && row_acc[n] >= 0 &&
                    row_acc[n] < c[n].ye) {
                    shown[n] = gs_color{0, 0, 0, 0};
                    gs_fetch_texel(gs, c[n].width, uint32_t(col_acc[n] >> 16), uint32_t(row_acc[n] >> 16),
                                   c[n].base, c[n].psm, shown[n]);
                }
                // Advances outside the window too, so a circuit with a negative start still
                // reaches its first pixel at the right column.
                col_acc[n] += c[n].step_x;
            }
            // Alpha 0x40 gives weight 128, and 0x80 gives 256, held to 255. With weight 128,
            // values 200 and 100 merge to 38300 / 255 = 150.
            int32_t w = mmod ? alp : (shown[0].a * 2 > 255 ? 255 : shown[0].a * 2);
            // A weight of 255 shows circuit 1 unchanged and 0 circuit 2.
            auto merge = [w](int32_t one, int32_t two) {
                return uint32_t(((255 - w) * (two & 0xFF) + w * (one & 0xFF)) / 255);
            };
            uint32_t r = merge(shown[0].r, shown[1].r);
            uint32_t g = merge(shown[0].g, shown[1].g);
            uint32_t b = merge(shown[0].b, shown[1].b);
            // Packed as the video layer's frame format declares.
            if (bytes == 4) {
                uint8_t* p = out + 4 * x;
                if (format_32) {
                    p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
                } else {
                    p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
                }
                p[3] = 255;
            } else {
                // Five bits a channel under a set top bit: pure red becomes 0xFC00.
                uint16_t v = uint16_t(0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
                std::memcpy(out + 2 * x, &v, 2);
            }
        }
        row_acc[0] += c[0].step_y;
        row_acc[1] += c[1].step_y;
    }
    // Copies both fields' lines, row by row because the locked frame's pitch may exceed row_bytes.
    if (interlaced && ffmd) {
        for (uint32_t y = 0; y < height; y++)
            std::memcpy(frame + size_t(y) * pitch, gs.interlace + size_t(y) * row_bytes, row_bytes);
    }
    gs.video.unlock();
    gs.video.present();
}
