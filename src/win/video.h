// The video layer: one presentation surface in the main window, four rotating
// frame textures that a software renderer writes the emulated picture into,
// the gamma ramp, screenshots, and windowed/fullscreen switching.
//
// Everything here runs on the main thread. The header carries no Qt or GL
// types: the window is passed as an opaque handle (the main window's QWidget).
#pragma once

#include <cstddef>
#include <cstdint>

// The main window's handle, set by the shell when it creates the window; the
// drawing back ends pass it to video_init.
extern void* main_window;

// Display settings, read by the layer and changed by the shell and the GPU.
extern uint8_t video_windowed;             // 1 windowed, 0 fullscreen
extern int32_t video_fullscreen_adapter;   // screen for fullscreen; -1 the window's screen
extern uint32_t video_fullscreen_width;    // fullscreen back buffer: 640 x 480 at 60 Hz at start
extern uint32_t video_fullscreen_height;
extern uint32_t video_fullscreen_refresh;
extern uint8_t video_vsync;                // present with vertical sync; 1 at start
extern uint32_t video_fullscreen_interval; // presentation interval in fullscreen with vsync; 1 at start
extern float video_gamma;                  // 1.0 at start
extern float video_brightness;             // 0 at start
extern float video_contrast;               // 0 at start

// A display mode of a screen, offered by the Graphics configuration page.
struct video_mode {
    uint32_t width;
    uint32_t height;
    uint32_t bits_per_pixel; // 32 or 16
    uint32_t refresh;        // Hz
};
extern video_mode* video_modes;
extern uint32_t video_mode_count;

// Codes of the frame textures' pixel layouts (video_frame_format).
enum video_format_code : int {
    video_format_none = 0,
    video_format_32 = 1,  // bytes blue, green, red, and a fourth byte
    video_format_555 = 2, // red bits 10-14, green 5-9, blue 0-4
    video_format_565 = 3, // red bits 11-15, green 5-10, blue 0-4
};

// Non-null while the presentation device (the GL context) exists.
extern void* video_device;

// Set-up and teardown. The first call creates the presenter inside the window
// and the frame textures; later calls change the frame size and format.
// Answers false when the presenter could not be created.
bool video_init(uint32_t bits_per_pixel, uint32_t width, uint32_t height, void* window,
                uint32_t border_x, uint32_t border_y);
void video_shutdown();
void video_set_windowed(bool windowed);
void video_set_adapter(int32_t adapter);
void video_check_monitor();
// Number of screens, and "%d: %s%s" for one of them (number counted from 1,
// " (Primary)" for the primary screen).
int video_adapter_count();
void video_adapter_name(int adapter, char* buffer, size_t size);
// Width and height of the back buffer (320 x 240 before video_init).
void video_backbuffer_size(uint32_t* width, uint32_t* height);
// The fullscreen display mode that the next reset applies.
void video_set_display_mode(uint32_t width, uint32_t height, uint32_t refresh);

// Frames. video_lock_frame advances to the next of the four frame textures and
// answers the address of the frame's first pixel, with the row pitch in bytes
// (none when there is no frame texture); the caller writes the whole frame in
// the frame format and calls video_unlock_frame.
void* video_lock_frame(uint32_t* pitch);
void video_unlock_frame();
int video_frame_format();
// Index (0-3) of the current frame texture.
uint32_t video_frame_index();
// The frame textures' size: the smallest powers of two that hold the frame
// with its borders.
void video_texture_size(uint32_t* width, uint32_t* height);
void video_release_frame_textures();
void video_create_frame_textures();
// Draws the current frame over the back buffer; bit 0 of the filter selects
// linear magnification, else point sampling.
void video_draw_frame(uint32_t filter);
// Draws the current frame and the on-screen text and presents them; the frame
// is magnified linearly, or by point sampling when `linear` is false.
void video_present(bool linear = true);
// Makes the presenter's GL context current on this thread, for a drawing back
// end that draws with GL itself; false without one.
bool video_make_current();
// Draws the rectangle (u0, v0)-(u1, v1) of a GL texture of the presenter's
// context (a texture name) over the back buffer by point sampling, then the
// on-screen text, and presents, like video_present.
void video_present_texture(uint32_t texture, float u0, float v0, float u1, float v1);
// Called with the context current just before the presenter destroys its GL
// context (a new swap interval makes it again): a back end with GL objects of
// its own saves what it needs of them and lets them go.
extern void (*video_context_lost_handler)();
// Presents the back buffer as it is; false only when the presenter is gone.
bool video_flip();
// Applies changed display settings (vsync, size, fullscreen mode), keeping the frame.
void video_reset();
// Builds the gamma ramp from video_gamma, video_brightness and video_contrast
// and applies it to everything presented from now on.
void video_set_gamma();
// The 256-entry ramp of the current settings (same for red, green and blue).
void video_gamma_ramp(uint16_t ramp[256]);
// Saves the current frame (without the on-screen text) in the format named by
// the path's extension: png, jpg, bmp (also dib) and ppm; answers whether the
// file was written.
bool video_save_screenshot(const char* path);

// The next video_present copies its back buffer, before the on-screen text is
// cleared and the buffers swap, into pixels (back buffer width x height,
// 0xAARRGGBB, top row first). For tests and frame grabs.
void video_capture_next_present(uint32_t* pixels);
// Called when the presenter's window needs its picture again (shown or
// uncovered); the shell shows the last frame there while paused.
extern void (*video_expose_handler)();

// Shows or hides the mouse cursor over the picture.
void video_show_cursor(bool visible);

// The on-screen font (resource 101: 16 glyphs of 8 x 8 pixels per row, the
// glyph of code c in cell c - 16).
void video_load_font(uint32_t resource_id);
void video_free_font();
