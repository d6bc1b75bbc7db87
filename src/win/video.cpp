// The video layer on OpenGL 3.3: a QWindow with its own context, placed in the
// main window, that presents with an explicit swapBuffers so that a present
// (and the vertical-sync wait) happens exactly when the caller asks for it.
// The frame textures are GL textures filled from CPU-side pixel buffers; the
// gamma ramp is a lookup in the fragment shaders, so it covers the frame and
// the on-screen text as a display ramp would.
#include "win/video.h"

#include "win/gl_program.h"
#include "win/mouse.h"
#include "win/osd.h"
#include "win/video_font.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

void* main_window = nullptr;
// Points to the QOpenGLContext from the end of a successful create_device until destroy_device,
// and is null outside that span.
void* video_device = nullptr;
uint8_t video_windowed = 0;
// -1 fails the range test in adapter_screen, so fullscreen_screen falls back to the screen the
// host window is on.
int32_t video_fullscreen_adapter = -1;
// The fullscreen back buffer takes this size when fill_backbuffer_size runs, so a new value has no
// effect until video_reset.
uint32_t video_fullscreen_width = 640;
uint32_t video_fullscreen_height = 480;
uint32_t video_fullscreen_refresh = 60;
// A change is noticed in video_reset, which compares it with vs.applied_vsync and rebuilds the
// device when they differ.
uint8_t video_vsync = 1;
// Swap interval for fullscreen with vertical sync on; windowed mode uses 1 in its place.
uint32_t video_fullscreen_interval = 1;
// Heap array owned by this layer: build_mode_list replaces it and video_shutdown frees it, so a
// pointer kept across either call dangles.
video_mode* video_modes = nullptr;
uint32_t video_mode_count = 0;
// Called from the surface's expose event; null means that nobody repaints.
void (*video_expose_handler)() = nullptr;
// Called from recreate_device with the old context still current, which is the last chance to
// delete GL objects made in it.
void (*video_context_lost_handler)() = nullptr;

namespace {

// Needs no vertex buffer: gl_VertexID 0 to 3 yields the corners (0,0), (1,0), (0,1), (1,1) of a
// triangle strip. Corner y is flipped on the way to clip space, so u_uv.xy lands at the top left
// and u_uv.zw at the bottom right.
const char* const frame_vertex_source = R"(#version 330 core
uniform vec4 u_uv;
out vec2 v_uv;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(mix(-1.0, 1.0, corner.x), mix(1.0, -1.0, corner.y), 0.0, 1.0);
    v_uv = mix(u_uv.xy, u_uv.zw, corner);
}
)";

// The half added before truncation recovers the 8-bit channel value as the ramp index: 1.0 gives
// 255.5 and so entry 255. texelFetch reads that entry without filtering between neighbours.
const char* const frame_fragment_source = R"(#version 330 core
uniform sampler2D u_frame;
uniform sampler2D u_ramp;
in vec2 v_uv;
out vec4 colour;
float ramp(float c) { return texelFetch(u_ramp, ivec2(int(c * 255.0 + 0.5), 0), 0).r; }
void main()
{
    vec3 c = texture(u_frame, v_uv).rgb;
    colour = vec4(ramp(c.r), ramp(c.g), ramp(c.b), 1.0);
}
)";

// The same without the ramp, for the identity ramp of the neutral settings.
const char* const frame_plain_fragment_source = R"(#version 330 core
uniform sampler2D u_frame;
in vec2 v_uv;
out vec4 colour;
void main()
{
    colour = vec4(texture(u_frame, v_uv).rgb, 1.0);
}
)";

// Positions arrive in back buffer pixels with y pointing down. With a width of 640, x = 320 maps
// to clip 0, and y = 0 maps to clip +1, the top edge.
const char* const text_vertex_source = R"(#version 330 core
uniform vec2 u_backbuffer;
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main()
{
    gl_Position = vec4(a_position.x / u_backbuffer.x * 2.0 - 1.0, 1.0 - a_position.y / u_backbuffer.y * 2.0, 0.0, 1.0);
    v_uv = a_uv;
}
)";

// Blending is off while the text is drawn, so transparency has to come from the discard: texels
// with zero alpha leave the picture alone and the rest are written opaque.
const char* const text_fragment_source = R"(#version 330 core
uniform sampler2D u_font;
uniform sampler2D u_ramp;
in vec2 v_uv;
out vec4 colour;
float ramp(float c) { return texelFetch(u_ramp, ivec2(int(c * 255.0 + 0.5), 0), 0).r; }
void main()
{
    vec4 t = texture(u_font, v_uv);
    if (t.a <= 0.0)
        discard;
    colour = vec4(ramp(t.r), ramp(t.g), ramp(t.b), 1.0);
}
)";

// The presenter's window: expose events (the window uncovered or shown while
// nothing else draws) go to the shell's repaint handler.
class video_surface : public QWindow {
public:
    // makeCurrent needs a surface of OpenGL type, and the type must be set before the native
    // window is created.
    video_surface() { setSurfaceType(QWindow::OpenGLSurface); }

protected:
    void exposeEvent(QExposeEvent*) override
    {
        // Qt also sends this event when the window becomes hidden; isExposed() filters that case
        // out.
        if (isExposed() && video_expose_handler)
            video_expose_handler();
    }
};

// The order and size of the fields are wired into the attribute pointers in osd_draw: position at
// offset 0, texture coordinates at offset 8, stride 16.
struct text_vertex {
    float x, y, u, v;
};

// One of the rotating frame buffers. The pixels are the master copy and outlive the GL context; a
// name of 0 means that no GL texture stands behind them at present.
struct frame_texture {
    std::vector<uint8_t> pixels; // texture width x texture height
    GLuint name = 0;
};

// Everything the presenter keeps between calls. The GL names are meaningful while gl_ready is set,
// whereas the frame pixels, sizes and saved window placement carry over when the device is
// rebuilt.
struct video_state {
    QWidget* host = nullptr;
    QWidget* container = nullptr;
    video_surface* surface = nullptr;
    QOpenGLContext* context = nullptr;
    QOpenGLFunctions_3_3_Core* gl = nullptr;
    // Set once the programs and the ramp texture exist. The public functions test it before
    // touching GL, so they may be called with no device.
    bool gl_ready = false;

    uint32_t frame_width = 0, frame_height = 0;
    // Margin in texels on each side of the picture inside the texture; locking, uploading and
    // drawing all skip past it.
    uint32_t border_x = 0, border_y = 0;
    uint32_t bytes_per_pixel = 2;
    uint32_t texture_width = 0, texture_height = 0;
    int format = video_format_none;
    frame_texture frames[4];
    bool frames_exist = false;
    // The frame locked last, which is also the one that gets drawn and saved; it moves on in
    // video_lock_frame.
    uint32_t frame_index = 0;
    bool locked = false;

    // The logical picture size used for text positions and captures. In fullscreen the window
    // itself may be larger.
    uint32_t backbuffer_width = 320, backbuffer_height = 240;
    // The vsync setting the current device was built with; 0xFF stands for no device built yet.
    uint8_t applied_vsync = 0xFF;

    GLuint vertex_array = 0;
    GLuint frame_program = 0, frame_plain_program = 0, text_program = 0;
    GLint frame_uv = -1, frame_plain_uv = -1, text_backbuffer = -1;
    // True when the ramp changes nothing, which lets draw_texture_quad use the program without the
    // lookups.
    bool ramp_identity = true;
    GLuint ramp_texture = 0;

    GLuint font_texture = 0, text_vertices = 0, text_indices = 0;
    uint32_t font_width = 0, font_height = 0;
    // The font asked for last, remembered so that recreate_device can load it into the new
    // context.
    uint32_t font_id = 0;

    // True while saved_geometry holds a windowed placement that fit_window still has to restore.
    bool placement_saved = false;
    QRect saved_geometry;
    // Caller's buffer for the next present, null when no capture is pending. It must hold
    // backbuffer_width x backbuffer_height 32-bit pixels.
    uint32_t* capture = nullptr;
    // The texture and rectangle of the last video_present_texture, until a
    // frame texture is presented again; screenshots are taken from there.
    GLuint shown_texture = 0;
    float shown_uv[4] = {};
};

video_state vs;

// The message goes to stderr in any case; the box needs a QApplication, since widgets cannot exist
// under a plain QCoreApplication or QGuiApplication.
void warning_box(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        QMessageBox::warning(nullptr, "Error", text);
}

// Tests the context and surface rather than gl_ready, because create_device needs it before the
// device counts as ready.
bool make_current()
{
    return vs.context && vs.surface && vs.context->makeCurrent(vs.surface);
}

GLuint compile_program(const char* vertex, const char* fragment)
{
    return gl_compile_program(vs.gl, vertex, fragment, "video");
}

// Recomputes the gamma table and stores it as a 256 x 1 texture. The caller must have made the
// context current.
void upload_ramp()
{
    if (!vs.gl_ready)
        return;
    uint16_t ramp[256];
    video_gamma_ramp(ramp);
    vs.ramp_identity = true;
    // Multiplying by 257 spreads 8 bits over 16 exactly: 255 * 257 = 65535. One entry that differs
    // is enough to switch the ramp program on.
    for (int i = 0; i < 256; i++)
        vs.ramp_identity = vs.ramp_identity && ramp[i] == i * 257;
    vs.gl->glBindTexture(GL_TEXTURE_2D, vs.ramp_texture);
    vs.gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    vs.gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_R16, 256, 1, 0, GL_RED, GL_UNSIGNED_SHORT, ramp);
    vs.gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Returns null for an index outside the screen list, such as the -1 default; callers supply their
// own fallback.
QScreen* adapter_screen(int adapter)
{
    QList<QScreen*> screens = QGuiApplication::screens();
    if (adapter >= 0 && adapter < screens.size())
        return screens[adapter];
    return nullptr;
}

// The screen the fullscreen window goes to: the configured one, else the
// window's own.
QScreen* fullscreen_screen()
{
    QScreen* screen = adapter_screen(video_fullscreen_adapter);
    if (!screen && vs.host)
        screen = vs.host->window()->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

void build_mode_list()
{
    delete[] video_modes;
    video_modes = nullptr;
    video_mode_count = 0;
    // Qt shows a window fullscreen only at a screen's current mode, so that is
    // the one mode offered.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    video_modes = new video_mode[1];
    // Depth is reported as 32 for anything above 16, so a 24-bit screen counts as 32. Adding a
    // half rounds the refresh rate: 59.94 becomes 60.
    video_modes[0] = {static_cast<uint32_t>(screen->size().width()), static_cast<uint32_t>(screen->size().height()),
                      static_cast<uint32_t>(screen->depth() > 16 ? 32 : 16),
                      static_cast<uint32_t>(screen->refreshRate() + 0.5)};
    video_mode_count = 1;
}

// Windowed mode has a fixed 640 x 480 back buffer; fullscreen takes the configured size. This
// updates the numbers alone, and apply_mode brings the window into line afterwards.
void fill_backbuffer_size()
{
    if (video_windowed) {
        vs.backbuffer_width = 640;
        vs.backbuffer_height = 480;
    } else {
        vs.backbuffer_width = video_fullscreen_width;
        vs.backbuffer_height = video_fullscreen_height;
    }
}

// Rounds up by doubling from 1: 256 stays 256, 257 gives 512, and 0 gives 1. n must not exceed
// 2^31, the largest power of two that p can hold.
uint32_t power_of_two_at_least(uint32_t n)
{
    uint32_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Maps a frame format to the arguments of glTexImage2D. The packed types describe whole machine
// words: 0xAARRGGBB for 32-bit, red in the top five bits for 5-6-5, and an alpha bit above red for
// 5-5-5, which is also the default.
void texture_layout(int format, GLenum* internal, GLenum* layout, GLenum* type)
{
    switch (format) {
    case video_format_32:
        *internal = GL_RGBA8, *layout = GL_BGRA, *type = GL_UNSIGNED_INT_8_8_8_8_REV;
        break;
    case video_format_565:
        *internal = GL_RGB8, *layout = GL_RGB, *type = GL_UNSIGNED_SHORT_5_6_5;
        break;
    default:
        *internal = GL_RGB5_A1, *layout = GL_BGRA, *type = GL_UNSIGNED_SHORT_1_5_5_5_REV;
        break;
    }
}

// The window's client area follows the back buffer in windowed mode.
void fit_window()
{
    if (!vs.container)
        return;
    QWidget* top = vs.host ? vs.host->window() : nullptr;
    // A saved placement means the window is coming back from fullscreen. It leaves that state
    // first, so the geometry applies to the normal window, and the flag is cleared so later resets
    // don't move the window again.
    if (vs.placement_saved && top) {
        top->showNormal();
        top->setGeometry(vs.saved_geometry);
        vs.placement_saved = false;
    }
    // The fixed size is what makes adjustSize below shrink or grow the top-level window around the
    // picture.
    vs.container->setFixedSize(static_cast<int>(vs.backbuffer_width), static_cast<int>(vs.backbuffer_height));
    if (top)
        top->adjustSize();
}

void apply_mode()
{
    QWidget* top = vs.host ? vs.host->window() : nullptr;
    if (video_windowed) {
        fit_window();
    } else if (vs.container) {
        // Lifts the fixed size that fit_window may have set; otherwise the container could not
        // grow to fill the screen.
        vs.container->setMinimumSize(0, 0);
        vs.container->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (top) {
            if (QScreen* screen = fullscreen_screen()) {
                // The native window may not exist yet. When it does, it is moved to the target
                // screen before going fullscreen, since fullscreen applies to the screen the
                // window is on.
                if (top->windowHandle())
                    top->windowHandle()->setScreen(screen);
                top->setGeometry(screen->geometry());
            }
            top->showFullScreen();
        }
    }
}

// Declared ahead because create_device uses it to undo a partly built device.
void destroy_device();

// Builds the surface, its container, the context, the programs and the ramp in that order, as each
// step relies on the one before. On failure it shows a warning, tears down what exists and returns
// false. Frame textures and the font are left to the caller.
bool create_device()
{
    vs.surface = new video_surface();
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    // The swap interval is part of the surface format, so it is fixed here for the life of the
    // device; 0 presents without waiting.
    format.setSwapInterval(video_vsync ? static_cast<int>(video_windowed ? 1 : video_fullscreen_interval) : 0);
    vs.surface->setFormat(format);
    vs.applied_vsync = video_vsync;
    fill_backbuffer_size();
    // The container takes ownership of the surface, so from here on the surface is deleted through
    // it.
    vs.container = QWidget::createWindowContainer(vs.surface, vs.host);
    vs.container->setObjectName("video");
    vs.container->setFocusPolicy(Qt::NoFocus);
    // In a QMainWindow the container becomes the central widget and fills the client area; under
    // another kind of host it is just a child widget.
    if (auto* window = qobject_cast<QMainWindow*>(vs.host))
        window->setCentralWidget(vs.container);
    // The native window gets its size before the context first draws to it,
    // so that the back buffer is not made at a default size.
    vs.surface->resize(static_cast<int>(vs.backbuffer_width), static_cast<int>(vs.backbuffer_height));
    // The native window must exist before makeCurrent can bind the context to it.
    vs.surface->create();

    vs.context = new QOpenGLContext();
    vs.context->setFormat(format);
    if (!vs.context->create() || !make_current()) {
        warning_box("Failed to initialise OpenGL device");
        destroy_device();
        return false;
    }
    QSurfaceFormat got = vs.context->format();
    // The requested version is a wish and the driver may grant less, so the result is checked.
    // Version 3.3 gives 3 * 10 + 3 = 33.
    if (got.majorVersion() * 10 + got.minorVersion() < 33) {
        warning_box("Failed to find a valid mode (OpenGL 3.3 is required)");
        destroy_device();
        return false;
    }
    vs.gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(vs.context);
    if (!vs.gl || !vs.gl->initializeOpenGLFunctions()) {
        warning_box("Failed to initialise OpenGL device");
        destroy_device();
        return false;
    }
    QOpenGLFunctions_3_3_Core* gl = vs.gl;
    gl->glGenVertexArrays(1, &vs.vertex_array);
    vs.frame_program = compile_program(frame_vertex_source, frame_fragment_source);
    vs.text_program = compile_program(text_vertex_source, text_fragment_source);
    vs.frame_plain_program = compile_program(frame_vertex_source, frame_plain_fragment_source);
    vs.frame_uv = gl->glGetUniformLocation(vs.frame_program, "u_uv");
    vs.frame_plain_uv = gl->glGetUniformLocation(vs.frame_plain_program, "u_uv");
    vs.text_backbuffer = gl->glGetUniformLocation(vs.text_program, "u_backbuffer");
    // Sampler uniforms are stored in the program, so setting them once is enough. Unit 0 carries
    // the frame or the font and unit 1 the ramp; the draw functions bind their textures to match.
    gl->glUseProgram(vs.frame_program);
    gl->glUniform1i(gl->glGetUniformLocation(vs.frame_program, "u_frame"), 0);
    gl->glUniform1i(gl->glGetUniformLocation(vs.frame_program, "u_ramp"), 1);
    gl->glUseProgram(vs.frame_plain_program);
    gl->glUniform1i(gl->glGetUniformLocation(vs.frame_plain_program, "u_frame"), 0);
    gl->glUseProgram(vs.text_program);
    gl->glUniform1i(gl->glGetUniformLocation(vs.text_program, "u_font"), 0);
    gl->glUniform1i(gl->glGetUniformLocation(vs.text_program, "u_ramp"), 1);
    gl->glUseProgram(0);
    gl->glGenTextures(1, &vs.ramp_texture);
    gl->glBindTexture(GL_TEXTURE_2D, vs.ramp_texture);
    // The default minifying filter expects mipmaps, and this texture has one level, so it would be
    // incomplete without this setting.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Must come before upload_ramp, which returns early while the flag is clear.
    vs.gl_ready = true;
    video_device = vs.context;
    upload_ramp();
    apply_mode();
    return true;
}

// Also serves as the cleanup for a half-built device, so it accepts null pointers and a clear
// gl_ready. Frame textures and font objects have to be dropped before this call, while their
// context still exists.
void destroy_device()
{
    if (vs.gl_ready && make_current()) {
        QOpenGLFunctions_3_3_Core* gl = vs.gl;
        gl->glDeleteProgram(vs.frame_program);
        gl->glDeleteProgram(vs.frame_plain_program);
        gl->glDeleteProgram(vs.text_program);
        gl->glDeleteTextures(1, &vs.ramp_texture);
        gl->glDeleteVertexArrays(1, &vs.vertex_array);
        vs.context->doneCurrent();
    }
    vs.gl_ready = false;
    vs.gl = nullptr;
    // The context goes before the container, because deleting the container destroys the surface
    // the context was used with.
    delete vs.context;
    vs.context = nullptr;
    video_device = nullptr;
    // The container owns the surface.
    delete vs.container;
    vs.container = nullptr;
    vs.surface = nullptr;
}

// A new swap interval takes a new surface format: the presenter's native
// window and the context are made again.
// GL names of the frame textures, made from (and dropped without touching)
// their CPU-side pixels.
void make_gl_frames()
{
    // Without a device or frame buffers there is nothing to upload, and the names stay 0.
    // video_create_frame_textures can therefore run first and leave the upload to a later device.
    if (!vs.gl_ready || !vs.frames_exist || !make_current())
        return;
    GLenum internal, layout, type;
    texture_layout(vs.format, &internal, &layout, &type);
    QOpenGLFunctions_3_3_Core* gl = vs.gl;
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, vs.bytes_per_pixel == 4 ? 4 : 2);
    for (frame_texture& frame : vs.frames) {
        gl->glGenTextures(1, &frame.name);
        gl->glBindTexture(GL_TEXTURE_2D, frame.name);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Declares level 0 to be the last one, as no mipmaps are supplied.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // Uploads the whole buffer, border included; after this video_unlock_frame refreshes just
        // the picture area.
        gl->glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), static_cast<GLsizei>(vs.texture_width),
                         static_cast<GLsizei>(vs.texture_height), 0, layout, type, frame.pixels.data());
    }
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Deletes the GL side of the frames and keeps the pixels, so make_gl_frames can restore them in
// another context.
void drop_gl_frames()
{
    if (vs.gl_ready && make_current())
        for (frame_texture& frame : vs.frames)
            if (frame.name)
                vs.gl->glDeleteTextures(1, &frame.name);
    // The names are cleared even when the context could not be made current, so a stale name is
    // not used in the next one.
    for (frame_texture& frame : vs.frames)
        frame.name = 0;
}

// A new swap interval takes a new surface format: the presenter's native
// window and the context are made again; the frames and the font survive.
void recreate_device()
{
    // Read now because video_free_font resets font_id to 0.
    uint32_t font = vs.font_id;
    // Order matters from here: the handler, the font and the frames release their GL objects while
    // the old context is alive, and destroy_device follows.
    if (video_context_lost_handler && vs.gl_ready && make_current())
        video_context_lost_handler();
    video_free_font();
    drop_gl_frames();
    destroy_device();
    if (create_device()) {
        make_gl_frames();
        if (font)
            video_load_font(font);
        // Qt keeps a child widget made under an already visible parent hidden until it is shown
        // explicitly.
        if (vs.container && vs.host && vs.host->isVisible())
            vs.container->show();
    }
}

// Draws the given rectangle of a texture over the whole viewport, through the gamma ramp unless it
// is the identity. The context must be current and the target prepared; uv holds left, top, right,
// bottom in texture coordinates.
void draw_texture_quad(GLuint name, const float uv[4], bool linear)
{
    QOpenGLFunctions_3_3_Core* gl = vs.gl;
    gl->glUseProgram(vs.ramp_identity ? vs.frame_plain_program : vs.frame_program);
    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(GL_TEXTURE_2D, vs.ramp_texture);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, name);
    // The filter is a property of the texture object, so it is set on each draw rather than
    // inherited from the previous present.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    gl->glUniform4f(vs.ramp_identity ? vs.frame_plain_uv : vs.frame_uv, uv[0], uv[1], uv[2], uv[3]);
    // The core profile refuses to draw without a vertex array bound, even though this shader reads
    // no attributes.
    gl->glBindVertexArray(vs.vertex_array);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl->glBindVertexArray(0);
}

void draw_frame_quad(bool linear)
{
    if (!vs.frames_exist || !vs.frames[vs.frame_index].name)
        return;
    float tw = static_cast<float>(vs.texture_width), th = static_cast<float>(vs.texture_height);
    // Cuts the border and the power-of-two padding away. A 640 x 480 frame with borders of 16 sits
    // in a 1024 x 512 texture, giving u from 16/1024 to 656/1024 and v from 16/512 to 496/512.
    const float uv[4] = {vs.border_x / tw, vs.border_y / th, (vs.border_x + vs.frame_width) / tw,
                         (vs.border_y + vs.frame_height) / th};
    draw_texture_quad(vs.frames[vs.frame_index].name, uv, linear);
}

// Sets the target, viewport and tests again for each present, since callers of video_make_current
// can change GL state in the same context.
void begin_scene()
{
    QOpenGLFunctions_3_3_Core* gl = vs.gl;
    // Qt sizes are in logical units while GL wants device pixels: at a ratio of 1.5, a width of
    // 640 becomes 960.
    qreal ratio = vs.surface->devicePixelRatio();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, vs.context->defaultFramebufferObject());
    gl->glViewport(0, 0, static_cast<GLsizei>(vs.surface->width() * ratio),
                   static_cast<GLsizei>(vs.surface->height() * ratio));
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_BLEND);
    // The frame quad covers the whole back buffer; without a frame it is black.
    if (!vs.frames_exist) {
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
}

// Serves a pending request from video_capture_next_present. It runs after the text is drawn, so
// the text is included, and before swapBuffers, which leaves the back buffer's contents undefined.
void capture_backbuffer()
{
    if (!vs.capture)
        return;
    // The back buffer as the viewport holds it, scaled to the back buffer's
    // own size when the window is larger (fullscreen).
    qreal ratio = vs.surface->devicePixelRatio();
    int w = static_cast<int>(vs.surface->width() * ratio), h = static_cast<int>(vs.surface->height() * ratio);
    std::vector<uint32_t> window(static_cast<size_t>(w) * h);
    vs.gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    vs.gl->glReadBuffer(GL_BACK);
    vs.gl->glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, window.data());
    for (uint32_t y = 0; y < vs.backbuffer_height; y++)
        for (uint32_t x = 0; x < vs.backbuffer_width; x++) {
            // Nearest-pixel scaling: in a window 1280 pixels wide with a 640 pixel back buffer, x
            // = 100 reads column 200. The product is taken in 64 bits so it cannot overflow.
            int sx = static_cast<int>(x * static_cast<uint64_t>(w) / vs.backbuffer_width);
            int sy = static_cast<int>(y * static_cast<uint64_t>(h) / vs.backbuffer_height);
            // glReadPixels delivers the bottom row first, whereas the caller's buffer starts at
            // the top, hence h - 1 - sy.
            vs.capture[y * vs.backbuffer_width + x] = window[static_cast<size_t>(h - 1 - sy) * w + sx];
        }
    // A request is good for one present; the buffer is not written again afterwards.
    vs.capture = nullptr;
}

// The shown rectangle of the presented texture, read back through a
// framebuffer of its own; texels past the texture's edge wrap round, and
// each 8-bit channel is widened as from 5 bits, like a 15-bit frame.
QImage shown_texture_image()
{
    if (!vs.gl_ready || !make_current())
        return QImage();
    QOpenGLFunctions_3_3_Core* gl = vs.gl;
    GLint tw = 0, th = 0;
    gl->glBindTexture(GL_TEXTURE_2D, vs.shown_texture);
    // The texture belongs to the caller of video_present_texture, so its size is asked from GL
    // instead of being taken from the frame fields.
    gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    if (tw <= 0 || th <= 0)
        return QImage();
    std::vector<uint32_t> texels(static_cast<size_t>(tw) * th);
    GLuint framebuffer = 0;
    gl->glGenFramebuffers(1, &framebuffer);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, vs.shown_texture, 0);
    gl->glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, tw, th, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl->glDeleteFramebuffers(1, &framebuffer);
    // Turns texture coordinates back into whole texels, with a half added for rounding: 0.25 of a
    // 256 texel width gives 64.
    const int x0 = static_cast<int>(vs.shown_uv[0] * tw + 0.5f), y0 = static_cast<int>(vs.shown_uv[1] * th + 0.5f);
    const int w = static_cast<int>((vs.shown_uv[2] - vs.shown_uv[0]) * tw + 0.5f);
    const int h = static_cast<int>((vs.shown_uv[3] - vs.shown_uv[1]) * th + 0.5f);
    if (w <= 0 || h <= 0)
        return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; y++) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        // Rows are taken in order without a flip, because the quad shows the texture's first row
        // at the top as well.
        const uint32_t* row = texels.data() + static_cast<size_t>((y0 + y) % th) * tw;
        for (int x = 0; x < w; x++) {
            // Keeps the upper 5 bits of a channel and repeats its top 3 below them: 0x8B becomes
            // 0x88 | 0x04 = 0x8C, and 0xFF stays 0xFF. The second mask removes bits shifted in
            // from the neighbouring channel.
            const uint32_t p = row[(x0 + x) % tw] & 0xF8F8F8;
            line[x] = 0xFF000000u | p | (p >> 5 & 0x070707);
        }
    }
    return image;
}

} // namespace

// The first call needs a host widget and builds the device. With a device in place, a further call
// just changes the frame layout, ignores the window argument and returns true.
bool video_init(uint32_t bits_per_pixel, uint32_t width, uint32_t height, void* window, uint32_t border_x,
                uint32_t border_y)
{
    // May come out as 3 for 24 bits or 1 for 15 bits; video_create_frame_textures settles it to 4
    // or 2.
    vs.bytes_per_pixel = bits_per_pixel / 8;
    vs.frame_width = width;
    vs.frame_height = height;
    vs.border_x = border_x;
    vs.border_y = border_y;
    if (vs.gl_ready) {
        // The old frames go first: their buffers match the old layout, and a device rebuild inside
        // video_reset would otherwise upload them again.
        video_release_frame_textures();
        video_reset();
        video_create_frame_textures();
        return true;
    }
    if (!window)
        return false;
    vs.host = static_cast<QWidget*>(window);
    // create_device ends by going fullscreen, so the windowed placement has to be recorded before
    // it.
    if (!video_windowed) {
        vs.saved_geometry = vs.host->window()->geometry();
        vs.placement_saved = true;
    }
    build_mode_list();
    if (!create_device())
        return false;
    video_create_frame_textures();
    return true;
}

// The font and the frames are released ahead of the device, since deleting their GL objects needs
// a live context.
void video_shutdown()
{
    video_free_font();
    video_release_frame_textures();
    destroy_device();
    delete[] video_modes;
    video_modes = nullptr;
    video_mode_count = 0;
    vs.host = nullptr;
}

void video_set_windowed(bool windowed)
{
    if (video_windowed == static_cast<uint8_t>(windowed))
        return;
    QWidget* top = vs.host ? vs.host->window() : nullptr;
    // Taken while the window still has its windowed geometry; fit_window puts it back on return
    // from fullscreen.
    if (!windowed && top) {
        vs.saved_geometry = top->geometry();
        vs.placement_saved = true;
    }
    video_windowed = windowed;
    if (vs.gl_ready)
        video_reset();
}

void video_set_adapter(int32_t adapter)
{
    if (video_fullscreen_adapter == adapter)
        return;
    video_fullscreen_adapter = adapter;
    // In windowed mode the choice is merely stored and takes effect at the next switch to
    // fullscreen.
    if (vs.gl_ready && !video_windowed)
        apply_mode();
}

void video_check_monitor()
{
    // A GL context follows its window onto another screen: nothing to re-create.
}

int video_adapter_count()
{
    return static_cast<int>(QGuiApplication::screens().size());
}

void video_adapter_name(int adapter, char* buffer, size_t size)
{
    QScreen* screen = adapter_screen(adapter);
    // Prefers the monitor's model and falls back to the screen's name when the model is empty.
    QByteArray name = screen ? (screen->model().isEmpty() ? screen->name() : screen->model()).toLocal8Bit()
                             : QByteArray("Unknown");
    bool primary = screen ? screen == QGuiApplication::primaryScreen() : adapter == 0;
    // Indices are shown starting from 1. For an index of 0 with no screen the text is "1: Unknown
    // (Primary)". snprintf cuts the text to the buffer and terminates it when size is not 0.
    std::snprintf(buffer, size, "%d: %s%s", adapter + 1, name.constData(), primary ? " (Primary)" : "");
}

void video_backbuffer_size(uint32_t* width, uint32_t* height)
{
    *width = vs.backbuffer_width;
    *height = vs.backbuffer_height;
}

// Stores the values without touching the window; call video_reset to apply them.
void video_set_display_mode(uint32_t width, uint32_t height, uint32_t refresh)
{
    video_fullscreen_width = width;
    video_fullscreen_height = height;
    video_fullscreen_refresh = refresh;
}

int video_frame_format()
{
    return vs.format;
}

uint32_t video_frame_index()
{
    return vs.frame_index;
}

void video_texture_size(uint32_t* width, uint32_t* height)
{
    *width = vs.texture_width;
    *height = vs.texture_height;
}

void video_release_frame_textures()
{
    drop_gl_frames();
    for (frame_texture& frame : vs.frames) {
        // clear() alone keeps the allocation, so shrink_to_fit asks for the memory back.
        frame.pixels.clear();
        frame.pixels.shrink_to_fit();
    }
    vs.frames_exist = false;
    vs.locked = false;
}

void video_create_frame_textures()
{
    if (vs.frames_exist)
        video_release_frame_textures();
    // GL takes every candidate layout, so the first one wins: 32-bit for
    // frames of more than 2 bytes per pixel, 5-5-5 otherwise.
    vs.format = vs.bytes_per_pixel > 2 ? video_format_32 : video_format_555;
    // Makes the pixel size agree with the chosen format, so a request for 3 bytes is stored as 4.
    vs.bytes_per_pixel = vs.format == video_format_32 ? 4 : 2;
    vs.texture_width = power_of_two_at_least(vs.frame_width + 2 * vs.border_x);
    vs.texture_height = power_of_two_at_least(vs.frame_height + 2 * vs.border_y);
    size_t bytes = static_cast<size_t>(vs.texture_width) * vs.texture_height * vs.bytes_per_pixel;
    // The buffers start zeroed, so a frame shown before its first lock comes out black.
    for (frame_texture& frame : vs.frames)
        frame.pixels.assign(bytes, 0);
    vs.frames_exist = true;
    // Does nothing without a ready device; the pixel buffers are usable either way.
    make_gl_frames();
}

// Moves on to the next of the four frames and returns the address of its first picture texel, past
// the border. Rows are *pitch bytes apart, which covers the full texture width. With no frames it
// returns null and leaves *pitch unset. Pair it with video_unlock_frame, which does the upload.
void* video_lock_frame(uint32_t* pitch)
{
    if (!vs.frames_exist)
        return nullptr;
    vs.frame_index = (vs.frame_index + 1) % 4;
    frame_texture& frame = vs.frames[vs.frame_index];
    *pitch = vs.texture_width * vs.bytes_per_pixel;
    vs.locked = true;
    return frame.pixels.data() + static_cast<size_t>(vs.border_y) * *pitch + vs.border_x * vs.bytes_per_pixel;
}

void video_unlock_frame()
{
    // An unlock without a lock, or after the frames were released, is ignored.
    if (!vs.locked)
        return;
    vs.locked = false;
    frame_texture& frame = vs.frames[vs.frame_index];
    // The new pixels stay in the buffer even if they cannot be uploaded now; make_gl_frames sends
    // them when a device is rebuilt.
    if (!frame.name || !make_current())
        return;
    GLenum internal, layout, type;
    texture_layout(vs.format, &internal, &layout, &type);
    QOpenGLFunctions_3_3_Core* gl = vs.gl;
    gl->glBindTexture(GL_TEXTURE_2D, frame.name);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, vs.bytes_per_pixel == 4 ? 4 : 2);
    // Source rows are as wide as the texture while just frame_width texels of each are sent, so GL
    // must be told the full row length to find the next row.
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(vs.texture_width));
    const uint8_t* first =
        frame.pixels.data() + (static_cast<size_t>(vs.border_y) * vs.texture_width + vs.border_x) * vs.bytes_per_pixel;
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(vs.border_x), static_cast<GLint>(vs.border_y),
                        static_cast<GLsizei>(vs.frame_width), static_cast<GLsizei>(vs.frame_height), layout, type,
                        first);
    // Back to the GL defaults, which the ramp and font uploads rely on for the row length.
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Draws the current frame into whatever target and viewport are bound, without clearing or
// swapping. Bit 0 of filter selects linear magnification.
void video_draw_frame(uint32_t filter)
{
    if (!vs.gl_ready || !make_current())
        return;
    draw_frame_quad(filter & 1);
}

// One complete present: the frame, the text over it, the capture if one is pending, then the swap,
// which may wait for vertical sync.
void video_present(bool linear)
{
    if (!vs.gl_ready || !make_current()) {
        // The text is discarded just as osd_draw would after drawing it, although nothing could be
        // shown.
        osd_clear();
        return;
    }
    begin_scene();
    draw_frame_quad(linear);
    // Makes video_save_screenshot read the frame buffers again instead of an earlier texture.
    vs.shown_texture = 0;
    osd_draw();
    capture_backbuffer();
    vs.context->swapBuffers(vs.surface);
}

bool video_make_current()
{
    return vs.gl_ready && make_current();
}

// Presents a texture made by the caller in this context, through the same ramp, text and capture
// steps as video_present. The texture must stay alive while it counts as shown, because a
// screenshot reads it back later.
void video_present_texture(uint32_t texture, float u0, float v0, float u1, float v1)
{
    if (!vs.gl_ready || !make_current()) {
        osd_clear();
        return;
    }
    begin_scene();
    const float uv[4] = {u0, v0, u1, v1};
    draw_texture_quad(texture, uv, false);
    vs.shown_texture = texture;
    std::copy(uv, uv + 4, vs.shown_uv);
    osd_draw();
    capture_backbuffer();
    vs.context->swapBuffers(vs.surface);
}

// Swaps what has already been drawn into the back buffer, adding no frame, text or capture; false
// means there was no device to swap.
bool video_flip()
{
    if (!vs.gl_ready || !make_current())
        return false;
    vs.context->swapBuffers(vs.surface);
    return true;
}

// Brings the device into line with the video_ settings. A changed vsync needs a full rebuild,
// during which create_device applies the mode itself; otherwise adjusting the window is enough.
void video_reset()
{
    fill_backbuffer_size();
    if (!vs.gl_ready)
        return;
    if (vs.applied_vsync != video_vsync) {
        recreate_device();
        return;
    }
    apply_mode();
}

void video_set_gamma()
{
    if (!vs.gl_ready || !make_current())
        return;
    upload_ramp();
}

void video_capture_next_present(uint32_t* pixels)
{
    vs.capture = pixels;
}

bool video_save_screenshot(const char* path)
{
    // The extension is whatever follows the last dot in the path, compared without regard to case.
    const char* dot = std::strrchr(path, '.');
    if (!dot)
        return false;
    const char* extension = dot + 1;
    static const char* const known[] = {"bmp", "jpg", "tga", "png", "dds", "ppm", "dib", "hdr", "pfm"};
    bool listed = false;
    for (const char* name : known)
        listed = listed || strcasecmp(extension, name) == 0;
    if (!listed || (!vs.frames_exist && !vs.shown_texture))
        return false;
    // Qt writes png, jpg, bmp and ppm; dib is a bmp; the others cannot be written.
    const char* qt_format = nullptr;
    if (strcasecmp(extension, "png") == 0)
        qt_format = "PNG";
    else if (strcasecmp(extension, "jpg") == 0)
        qt_format = "JPG";
    else if (strcasecmp(extension, "bmp") == 0 || strcasecmp(extension, "dib") == 0)
        qt_format = "BMP";
    else if (strcasecmp(extension, "ppm") == 0)
        qt_format = "PPM";
    if (!qt_format)
        return false;
    // A texture presented last takes precedence over the frame buffers, so the file shows what was
    // on screen. Both routes leave out the gamma ramp and the on-screen text.
    if (vs.shown_texture) {
        QImage image = shown_texture_image();
        return !image.isNull() && image.save(QString::fromLocal8Bit(path), qt_format);
    }
    const frame_texture& frame = vs.frames[vs.frame_index];
    uint32_t pitch = vs.texture_width * vs.bytes_per_pixel;
    const uint8_t* first = frame.pixels.data() + static_cast<size_t>(vs.border_y) * pitch + vs.border_x * vs.bytes_per_pixel;
    QImage::Format layout = vs.format == video_format_32    ? QImage::Format_RGB32
                            : vs.format == video_format_565 ? QImage::Format_RGB16
                                                            : QImage::Format_RGB555;
    // This constructor wraps the frame's memory without copying it, so the buffer has to stay in
    // place until save returns. The pitch is passed because rows are wider than the image.
    QImage image(first, static_cast<int>(vs.frame_width), static_cast<int>(vs.frame_height), static_cast<qsizetype>(pitch),
                 layout);
    return image.save(QString::fromLocal8Bit(path), qt_format);
}

void video_load_font(uint32_t resource_id)
{
    // Recorded before the checks, so the choice is kept even if nothing can be loaded now. While a
    // font texture exists the function stops below; call video_free_font first to switch fonts.
    vs.font_id = resource_id;
    if (!vs.gl_ready || !make_current() || vs.font_texture)
        return;
    QImage font = video_font_image(resource_id);
    if (font.isNull())
        return;
    QOpenGLFunctions_3_3_Core* gl = vs.gl;
    vs.font_width = static_cast<uint32_t>(font.width());
    vs.font_height = static_cast<uint32_t>(font.height());
    gl->glGenTextures(1, &vs.font_texture);
    gl->glBindTexture(GL_TEXTURE_2D, vs.font_texture);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, font.width(), font.height(), 0, GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, font.constBits());
    gl->glGenBuffers(1, &vs.text_vertices);
    gl->glBindBuffer(GL_ARRAY_BUFFER, vs.text_vertices);
    // Reserves four vertices for each possible glyph; osd_draw fills in the ones in use.
    gl->glBufferData(GL_ARRAY_BUFFER, osd_max_glyphs * 4 * sizeof(text_vertex), nullptr, GL_DYNAMIC_DRAW);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The indices never change: two triangles per glyph over its four corners.
    std::vector<uint16_t> indices(osd_max_glyphs * 6);
    // Indices are 16 bits wide, so osd_max_glyphs must not exceed 16384. Glyph 1 gets 4, 5, 6 and
    // 6, 5, 7, matching the corner order in osd_draw: top left, top right, bottom left, bottom
    // right.
    for (int g = 0; g < osd_max_glyphs; g++) {
        uint16_t base = static_cast<uint16_t>(g * 4);
        uint16_t quad[6] = {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                            static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 1),
                            static_cast<uint16_t>(base + 3)};
        std::copy(quad, quad + 6, indices.begin() + g * 6);
    }
    gl->glGenBuffers(1, &vs.text_indices);
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vs.text_indices);
    gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 2), indices.data(),
                     GL_STATIC_DRAW);
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Clears the names even when GL cannot be reached, and forgets the font id, so a caller that wants
// the same font back must keep the id itself.
void video_free_font()
{
    if (vs.font_texture && vs.gl_ready && make_current()) {
        vs.gl->glDeleteTextures(1, &vs.font_texture);
        vs.gl->glDeleteBuffers(1, &vs.text_vertices);
        vs.gl->glDeleteBuffers(1, &vs.text_indices);
    }
    vs.font_texture = vs.text_vertices = vs.text_indices = 0;
    vs.font_id = 0;
}

// Turns the pending text into glyph quads and draws them over the picture in one call. It expects
// the state set by begin_scene and consumes the text whether or not it can be drawn.
void osd_draw()
{
    if (!vs.gl_ready || !vs.font_texture) {
        osd_clear();
        return;
    }
    static osd_glyph glyphs[osd_max_glyphs];
    // The layout has to be taken before osd_clear empties the text.
    int count = osd_layout(glyphs, osd_max_glyphs);
    osd_clear();
    if (count == 0)
        return;
    static text_vertex vertices[osd_max_glyphs * 4];
    float fw = static_cast<float>(vs.font_width), fh = static_cast<float>(vs.font_height);
    for (int g = 0; g < count; g++) {
        float x0 = static_cast<float>(glyphs[g].x), y0 = static_cast<float>(glyphs[g].y);
        // Font cells are 8 x 8 texels: cell_x 3 in a font 128 texels wide starts at 24/128 =
        // 0.1875.
        float u0 = glyphs[g].cell_x * 8 / fw, v0 = glyphs[g].cell_y * 8 / fh;
        float u1 = u0 + 8 / fw, v1 = v0 + 8 / fh;
        text_vertex* v = vertices + g * 4;
        v[0] = {x0, y0, u0, v0};
        v[1] = {x0 + 8, y0, u1, v0};
        v[2] = {x0, y0 + 8, u0, v1};
        v[3] = {x0 + 8, y0 + 8, u1, v1};
    }
    QOpenGLFunctions_3_3_Core* gl = vs.gl;
    gl->glUseProgram(vs.text_program);
    // Text is placed in back buffer pixels, so it scales along with the picture when the window is
    // larger.
    gl->glUniform2f(vs.text_backbuffer, static_cast<float>(vs.backbuffer_width),
                    static_cast<float>(vs.backbuffer_height));
    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(GL_TEXTURE_2D, vs.ramp_texture);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, vs.font_texture);
    gl->glBindVertexArray(vs.vertex_array);
    gl->glBindBuffer(GL_ARRAY_BUFFER, vs.text_vertices);
    // Passing null gives the buffer fresh storage, so the write below need not wait for a previous
    // draw that still uses the old contents.
    gl->glBufferData(GL_ARRAY_BUFFER, osd_max_glyphs * 4 * sizeof(text_vertex), nullptr, GL_DYNAMIC_DRAW);
    gl->glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count * 4 * sizeof(text_vertex)), vertices);
    gl->glEnableVertexAttribArray(0);
    gl->glEnableVertexAttribArray(1);
    gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(text_vertex), nullptr);
    gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(text_vertex),
                              reinterpret_cast<const void*>(2 * sizeof(float)));
    // The vertex array remembers the index buffer binding, so this has to follow
    // glBindVertexArray.
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vs.text_indices);
    gl->glDrawElements(GL_TRIANGLES, count * 6, GL_UNSIGNED_SHORT, nullptr);
    // The frame quad shares this vertex array and uses no attributes, so they are switched off
    // again.
    gl->glDisableVertexAttribArray(0);
    gl->glDisableVertexAttribArray(1);
    gl->glBindVertexArray(0);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void video_show_cursor(bool visible)
{
    // A light gun aims with a cross.
    Qt::CursorShape shape = !visible ? Qt::BlankCursor : mouse_light_gun_cursor() ? Qt::CrossCursor : Qt::ArrowCursor;
    // The video surface is a native window with a cursor of its own, so it is set there as well as
    // on the top-level window.
    if (vs.surface)
        vs.surface->setCursor(shape);
    if (vs.host)
        vs.host->window()->setCursor(shape);
}
