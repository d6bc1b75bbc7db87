#pragma once

#include "gpu/d3d/gpu_gl_host.h"

// The OpenGL driver's host in the program: the video layer's presenter, whose
// context stays current on the main thread and is shared with the driver.
class gpu_gl_video : public gpu_gl_host {
public:
    // Makes the presenter first when there is none yet.
    bool gl_make_current() override;
    void gl_present(uint32_t texture, float u0, float v0, float u1, float v1) override;
    bool show_vram_held() override;

    // DirectInput code of the "ShowVram" hot key (F11 unless "kel.ini" says otherwise).
    int show_vram_key = 0x57;

private:
    bool started = false;
};
