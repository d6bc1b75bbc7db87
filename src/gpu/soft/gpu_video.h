#pragma once

#include <cstdint>

// The video layer as the software GPU's display output uses it: frame
// textures to write the picture into, on-screen text, the font and the
// fullscreen display mode. The machine connects it to the program's video
// layer; tests give it a recording double.
class gpu_video {
public:
    virtual ~gpu_video() = default;

    // Whether the video device exists yet.
    virtual bool video_device_exists() = 0;
    // The fullscreen display mode applied at the next reset of the device.
    virtual void video_display_mode(int width, int height, int refresh) = 0;
    virtual void video_release_frame_textures() = 0;
    virtual void video_create_frame_textures() = 0;
    virtual void video_reset() = 0;
    // The emulated frame's size and depth (16 or 32 bits per pixel).
    virtual void video_init(int bits_per_pixel, int width, int height) = 0;
    virtual void video_free_font() = 0;
    virtual void video_load_font(int resource) = 0;
    // 1 32-bit (bytes blue, green, red, unused), 2 15-bit 555, 3 16-bit 565,
    // 0 none of these.
    virtual int video_frame_format() = 0;
    // The next frame texture's first pixel and its pitch in bytes; null when
    // the lock fails.
    virtual uint8_t* video_lock_frame(int* pitch) = 0;
    virtual void video_unlock_frame() = 0;
    // Presents the current frame texture with the on-screen text over it:
    // the frame quad (linear magnification when `filter` is set), the text,
    // then the swap.
    virtual void video_present_frame(bool filter) = 0;
    // Empties the on-screen text of a frame that is not presented.
    virtual void osd_clear() = 0;
    // The "ShowVram" hot key went down since the last frame.
    virtual bool show_vram_pressed() { return false; }
};
