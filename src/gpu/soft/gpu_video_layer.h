#pragma once

#include "gpu/soft/gpu_video.h"

// The software GPU's display output on the program's video layer.
class gpu_video_layer : public gpu_video {
public:
    bool video_device_exists() override;
    void video_display_mode(int width, int height, int refresh) override;
    void video_release_frame_textures() override;
    void video_create_frame_textures() override;
    void video_reset() override;
    void video_init(int bits_per_pixel, int width, int height) override;
    void video_free_font() override;
    void video_load_font(int resource) override;
    int video_frame_format() override;
    uint8_t* video_lock_frame(int* pitch) override;
    void video_unlock_frame() override;
    void video_present_frame(bool filter) override;
    void osd_clear() override;
    bool show_vram_pressed() override;

    // DirectInput code of the "ShowVram" hot key (F11 unless "kel.ini" says otherwise).
    int show_vram_key = 0x57;
};
