#pragma once

// A GL 3.3 core context on an off-screen surface as the OpenGL driver's host,
// for the tests and benchmarks (a QGuiApplication must exist). Presents are
// counted with the texture and rectangle they showed.
#include "gpu/d3d/gpu_gl_host.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <cstdlib>

// The benchmarks' application: made once when there is an X display.
inline bool offscreen_app_ready()
{
    static bool ready = [] {
        if (!std::getenv("DISPLAY"))
            return false;
        static int argc = 1;
        static char name[] = "bench";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
        return true;
    }();
    return ready;
}

class offscreen_host : public gpu_gl_host {
public:
    offscreen_host()
    {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        made = context.create();
    }
    bool gl_make_current() override { return made && context.makeCurrent(&surface); }
    void gl_present(uint32_t texture, float a, float b, float c, float d) override
    {
        ++presents;
        presented_texture = texture;
        uv[0] = a, uv[1] = b, uv[2] = c, uv[3] = d;
    }

    QOffscreenSurface surface;
    QOpenGLContext context;
    bool made = false;
    int presents = 0;
    uint32_t presented_texture = 0;
    float uv[4] = {};
};
