#include "gpu/soft/gpu_video_layer.h"

#include "win/keyboard.h"
#include "win/osd.h"
#include "win/video.h"

bool gpu_video_layer::video_device_exists()
{
    return ::video_device != nullptr;
}

// The fullscreen display mode: the layer keeps it and applies it at its next
// reset (on this platform fullscreen keeps the desktop's own mode).
void gpu_video_layer::video_display_mode(int width, int height, int refresh)
{
    ::video_set_display_mode(uint32_t(width), uint32_t(height), uint32_t(refresh));
}

void gpu_video_layer::video_release_frame_textures() { ::video_release_frame_textures(); }
void gpu_video_layer::video_create_frame_textures() { ::video_create_frame_textures(); }
void gpu_video_layer::video_reset() { ::video_reset(); }

void gpu_video_layer::video_init(int bits_per_pixel, int width, int height)
{
    ::video_init(uint32_t(bits_per_pixel), uint32_t(width), uint32_t(height), main_window, 0, 0);
}

void gpu_video_layer::video_free_font() { ::video_free_font(); }
void gpu_video_layer::video_load_font(int resource) { ::video_load_font(uint32_t(resource)); }
int gpu_video_layer::video_frame_format() { return ::video_frame_format(); }

uint8_t* gpu_video_layer::video_lock_frame(int* pitch)
{
    uint32_t p = 0;
    auto* pixels = static_cast<uint8_t*>(::video_lock_frame(&p));
    *pitch = int(p);
    return pixels;
}

void gpu_video_layer::video_unlock_frame() { ::video_unlock_frame(); }

// The layer's present draws the frame quad with linear magnification; point
// sampling has no present of its own there, so both settings present alike.
void gpu_video_layer::video_present_frame(bool filter)
{
    ::video_present(filter);
}

void gpu_video_layer::osd_clear() { ::osd_clear(); }

bool gpu_video_layer::show_vram_pressed()
{
    return key_went_down(show_vram_key);
}
