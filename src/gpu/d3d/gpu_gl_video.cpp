#include "gpu/d3d/gpu_gl_video.h"

#include "win/keyboard.h"
#include "win/video.h"

// The presenter is made at most once: once it is shut down, the driver's GL
// objects went with its context, and nothing is drawn any more.
bool gpu_gl_video::gl_make_current()
{
    if (!::video_device) {
        if (started || !::video_init(32, 640, 480, main_window, 0, 0))
            return false;
    }
    started = true;
    return ::video_make_current();
}

void gpu_gl_video::gl_present(uint32_t texture, float u0, float v0, float u1, float v1)
{
    ::video_present_texture(texture, u0, v0, u1, v1);
}

bool gpu_gl_video::show_vram_held()
{
    return key_down(show_vram_key);
}
