/*
 * Turns the GPU's display state into a picture once per frame. update_display works out the source
 * rectangle and frame size, brings the video layer's mode and frame size up to date, then decides
 * whether to copy, merely present again, or skip. The decision rests on the dirty row range, which
 * the drawing code widens, and on the settings kept in `remembered` from the call before.
 * copy_display converts VRAM pixels to the format the locked frame texture reports, and present
 * hands the result to the video layer.
 */
#include "gpu/soft/gpu_soft.h"

#include "core/profile.h"

#include <algorithm>
#include <cstring>

// Display output: once per frame the displayed area of VRAM goes into the next
// frame texture of the video layer, in the texture's own pixel layout, and is
// presented.

namespace {

struct frame_geometry {
    int width;    // frame width
    int divisor;  // GPU clock units per pixel of the horizontal display range
};

// Bit 16 overrides the two-bit field in bits 17-18. The divisor turns a display range in clock
// units into pixels: a range of 2560 gives 320 pixels at divisor 8 and 640 at divisor 4, but 365
// at divisor 7, fewer than the 384 of that frame.
frame_geometry horizontal_mode(uint32_t gpustat)
{
    if (gpustat & (1u << 16))
        return {384, 7};
    static const frame_geometry modes[4] = {{256, 10}, {320, 8}, {512, 5}, {640, 4}};
    return modes[(gpustat >> 17) & 3];
}

// These values are compared directly with what video_frame_format returns, so they must stay in
// step with it. With another value update_display copies nothing but can still present.
enum : int { format_32 = 1, format_555 = 2, format_565 = 3 };

}  // namespace

void gpu_soft::present()
{
    if (!video)
        return;
    video->video_present_frame(bilinear_interpolation != 0);
}

// Source pixels wrap at the right and bottom edges of VRAM, and the copy never
// writes past the frame: `pixels` and `rows` are already limited to it.
void gpu_soft::copy_display(uint8_t* frame, int pitch, int format, uint32_t source_x, uint32_t source_y,
                            int pixels, int rows, bool depth24, bool enabled)
{
    if (!enabled) {
        // Blanking covers the full pitch of a row, not just `pixels`, and reads no VRAM.
        for (int j = 0; j < rows; ++j)
            std::memset(frame + size_t(j) * pitch, 0, size_t(pitch));
        return;
    }
    for (int j = 0; j < rows; ++j) {
        // A VRAM row is 1024 halfwords, and the mask wraps the row number: source_y 500 with j 20
        // reads row 8.
        const uint16_t* row = vram + ((source_y + uint32_t(j)) & 0x1FF) * 1024;
        uint8_t* out = frame + size_t(j) * pitch;
        if (depth24) {
            // Three bytes per pixel, red, green, blue, from the display start on.
            auto byte_at = [&](uint32_t offset) {
                // source_x counts halfwords, so it is doubled to get a byte position; an odd
                // position takes the high byte. With source_x 10, pixel 1 starts at byte 23: red
                // is the high byte of halfword 11, green and blue are the low and high bytes of
                // halfword 12.
                const uint16_t pixel = row[((source_x * 2 + offset) >> 1) & 0x3FF];
                return uint8_t(((source_x * 2 + offset) & 1) ? pixel >> 8 : pixel);
            };
            for (int i = 0; i < pixels; ++i) {
                const uint32_t at = uint32_t(i) * 3;
                const uint8_t r = byte_at(at), g = byte_at(at + 1), b = byte_at(at + 2);
                if (format == format_32) {
                    // Blue comes first in memory; the fourth byte is left as it was.
                    out[i * 4] = b;
                    out[i * 4 + 1] = g;
                    out[i * 4 + 2] = r;
                } else {
                    const uint16_t value = format == format_555
                                               ? uint16_t((r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                                               : uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
                    std::memcpy(out + i * 2, &value, 2);
                }
            }
            continue;
        }
        for (int i = 0; i < pixels; ++i) {
            const uint16_t p = row[(source_x + uint32_t(i)) & 0x3FF];
            if (format == format_32) {
                // VRAM holds red in the low five bits, while the frame wants it in bits 16-23.
                // Each component lands in the top five bits of its byte, so pure red 0x001F
                // becomes 0xF80000.
                const uint32_t value = uint32_t(p & 0x1F) << 19 | uint32_t((p >> 5) & 0x1F) << 11 |
                                       uint32_t((p >> 10) & 0x1F) << 3;
                std::memcpy(out + i * 4, &value, 4);
            } else {
                uint16_t value;
                // The mask view exists only for this format: white where bit 15 is set, black
                // elsewhere. Otherwise red and blue trade places; 565 also moves green up one bit,
                // leaving its lowest bit zero.
                if (format == format_555 && show_mask)
                    value = (p & 0x8000) ? 0xFFFF : 0x0000;
                else if (format == format_555)
                    value = uint16_t(((p >> 10) & 0x1F) | (p & 0x3E0) | ((p & 0x1F) << 10));
                else
                    value = uint16_t(((p >> 10) & 0x1F) | (p & 0x3E0) << 1 | (p << 11));
                std::memcpy(out + i * 2, &value, 2);
            }
        }
    }
}

void gpu_soft::update_display()
{
    profile_scope output(profile.show);
    if (video && video->show_vram_pressed())
        show_vram = !show_vram;

    // What is shown, and from where.
    int frame_width, frame_height, pixels, rows;
    uint32_t source_x, source_y;
    bool depth24, enabled;
    if (show_vram) {
        frame_width = pixels = 1024;
        frame_height = rows = 512;
        source_x = source_y = 0;
        depth24 = false;
        enabled = true;
        // A full dirty range can't pass the unchanged test below, so this view is copied every
        // frame.
        dirty_top = 0;
        dirty_bottom = 512;
    } else {
        const frame_geometry mode = horizontal_mode(gpustat);
        const bool pal = gpustat & (1u << 20), tall = gpustat & (1u << 19);
        frame_width = mode.width;
        frame_height = tall ? (pal ? 512 : 480) : (pal ? 256 : 240);
        // A reversed display range would give a negative count, which becomes zero here, so the
        // copy loops do nothing.
        pixels = std::max(0, (int(display_x2) - int(display_x1)) / mode.divisor);
        rows = std::max(0, int(display_y2) - int(display_y1));
        if (tall)
            rows *= 2;
        source_x = display_x;
        source_y = display_y;
        // Only the start point moves to the drawing area; the size still comes from the display
        // range.
        if (show_draw_area) {
            source_x = uint32_t(draw_x1);
            source_y = uint32_t(draw_y1);
            dirty_top = 0;
            dirty_bottom = 512;
        }
        depth24 = gpustat & (1u << 21);
        enabled = gpustat & (1u << 23);
    }
    // The copy stays inside the frame.
    pixels = std::min(pixels, frame_width);
    rows = std::min(rows, frame_height);

    // The fullscreen display mode of the video timing.
    const bool pal = gpustat & (1u << 20);
    int mode_width = pal ? pal_width : ntsc_width, mode_height = pal ? pal_height : ntsc_height;
    int mode_refresh = pal ? pal_refresh : ntsc_refresh;
    // A width of -1 alone replaces all three settings, so a height or refresh given without a
    // width has no effect.
    if (mode_width == -1) {
        mode_width = 640;
        mode_height = 480;
        mode_refresh = pal ? 100 : 60;
    }
    const bool mode_changed = !remembered.mode_set || mode_width != remembered.mode_width ||
                              mode_height != remembered.mode_height || mode_refresh != remembered.mode_refresh;
    if (mode_changed) {
        remembered.mode_set = true;
        remembered.mode_width = mode_width;
        remembered.mode_height = mode_height;
        remembered.mode_refresh = mode_refresh;
        if (video) {
            // Frame textures are released before the mode change and created again after the
            // reset, so none is held across it. The device test is made once, beforehand, so that
            // release and re-creation stay paired.
            const bool device = video->video_device_exists();
            if (device)
                video->video_release_frame_textures();
            video->video_display_mode(mode_width, mode_height, mode_refresh);
            if (device) {
                video->video_reset();
                video->video_create_frame_textures();
            }
        }
    }

    // The frame's size and depth.
    const int bytes_per_pixel = depth24 ? 4 : 2;
    bool size_changed = false;
    if (!remembered.size_set || frame_width != remembered.width || frame_height != remembered.height ||
        bytes_per_pixel != remembered.bytes_per_pixel) {
        if (video) {
            // The font is freed before video_init and loaded again after it, so it doesn't span
            // the new setup.
            video->video_free_font();
            video->video_init(bytes_per_pixel * 8, frame_width, frame_height);
            video->video_load_font(101);
        }
        remembered.size_set = true;
        remembered.width = frame_width;
        remembered.height = frame_height;
        remembered.bytes_per_pixel = bytes_per_pixel;
        size_changed = true;
    }

    // Nothing drawn and the same display start: the last frame is shown again.
    // A new frame size (fresh, unwritten frame textures), a depth, enable or
    // display-range change, or another debug view also counts as a change.
    const uint32_t source = (source_y & 0x1FF) * 1024 + (source_x & 0x3FF);
    const bool views = show_vram || show_mask || show_draw_area;
    const bool settings_changed = size_changed || enabled != remembered.enabled ||
                                  depth24 != remembered.depth24 || views != remembered.views ||
                                  display_x1 != remembered.x1 || display_x2 != remembered.x2 ||
                                  display_y1 != remembered.y1 || display_y2 != remembered.y2;
    // The dirty range is empty when its bottom lies above its top, as in the reset state 512, 0.
    const bool unchanged = dirty_bottom < dirty_top && remembered.source_set && source == remembered.source &&
                           !settings_changed;
    remembered.source_set = true;
    remembered.source = source;
    remembered.enabled = enabled;
    remembered.depth24 = depth24;
    remembered.views = views;
    remembered.x1 = display_x1;
    remembered.x2 = display_x2;
    remembered.y1 = display_y1;
    remembered.y2 = display_y2;

    bool skipped = false, copy = false;
    if (!unchanged && skip_shown) {
        // The dirty range is left alone on a skipped frame, so rows drawn so far still force a
        // copy on a later frame that is shown.
        skipped = true;
        copy = show_vram;
    } else if (!unchanged) {
        // Back to the empty range, so that drawing from here on is gathered for the next frame.
        dirty_top = 512;
        dirty_bottom = 0;
        copy = true;
    } else {
        copy = show_vram;
    }

    if (copy && video) {
        const int format = video->video_frame_format();
        if (format == format_32 || format == format_555 || format == format_565) {
            int pitch = 0;
            // A null result from the lock bypasses both the copy and the unlock.
            if (uint8_t* frame = video->video_lock_frame(&pitch)) {
                copy_display(frame, pitch, format, source_x, source_y, pixels, rows, depth24, enabled);
                video->video_unlock_frame();
            }
        }
    }

    if (skipped) {
        if (video)
            video->osd_clear();
    } else {
        // Reached for unchanged frames too, which present without a new copy.
        present();
    }
}
