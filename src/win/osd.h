// On-screen text: texts queued at pixel positions of the back buffer and drawn
// over the next presented frame with 8 x 8 pixel glyphs.
#pragma once

#include <cstdint>

constexpr int osd_max_texts = 2048;      // texts per presented frame
constexpr int osd_text_bytes = 65536;    // bytes of text per presented frame
constexpr int osd_max_glyphs = 1024;     // glyphs drawn per frame
constexpr int osd_max_format = 4095;     // characters of one formatted text

// Formats (printf rules) and queues a text at pixel (x, y).
void osd_printf(int x, int y, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Queues a text; a text that does not fit into the frame's buffers is dropped.
void osd_add_text(const char* text, int x, int y);
// Draws every queued text into the current frame and empties the queue.
void osd_draw();
// Empties the queue without drawing (a frame that is not presented).
void osd_clear();
void osd_discard();

// One glyph placed by the layout: its top-left pixel and its font cell.
struct osd_glyph {
    int x;
    int y;
    int cell_x;
    int cell_y;
};
// Lays out the queued texts as osd_draw draws them: at most max_glyphs glyphs,
// answers how many were written. Characters without a font cell move the pen
// but draw nothing.
int osd_layout(osd_glyph* glyphs, int max_glyphs);
// Number of texts queued, and one of them by its place in the queue.
int osd_queued();
bool osd_entry(int index, int* x, int* y, const char** text);
