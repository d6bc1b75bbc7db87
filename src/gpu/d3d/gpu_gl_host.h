#pragma once

#include <cstdint>

// What the OpenGL drawing back end needs of the program around it: a GL 3.3
// core context to draw with, current on the emulation thread, and a way to
// show one of its textures in the window. The program gives it the video
// layer's presenter; tests give it an off-screen context.
class gpu_gl_host {
public:
    virtual ~gpu_gl_host() = default;

    // Makes the context current on this thread; false when there is none.
    virtual bool gl_make_current() = 0;
    // Draws the rectangle (u0, v0)-(u1, v1) of the 2D texture over the whole
    // back buffer by point sampling, the on-screen text over it, and presents.
    virtual void gl_present(uint32_t texture, float u0, float v0, float u1, float v1) = 0;
    // The "ShowVram" hot key is held.
    virtual bool show_vram_held() { return false; }
};
