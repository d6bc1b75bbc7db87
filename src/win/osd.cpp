// On-screen text queue. Texts of one presented frame share a fixed buffer; a
// text that does not fit (too many texts or too many bytes) is dropped whole.
#include "win/osd.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct osd_record {
    int x;
    int y;
    int offset; // into osd_text
};

osd_record osd_queue[osd_max_texts];
int osd_count = 0;
char osd_text[osd_text_bytes];
int osd_text_used = 0;

} // namespace

void osd_add_text(const char* text, int x, int y)
{
    size_t length = std::strlen(text) + 1;
    if (osd_count >= osd_max_texts || length > static_cast<size_t>(osd_text_bytes - osd_text_used))
        return;
    std::memcpy(osd_text + osd_text_used, text, length);
    osd_queue[osd_count++] = {x, y, osd_text_used};
    osd_text_used += static_cast<int>(length);
}

void osd_printf(int x, int y, const char* format, ...)
{
    char text[osd_max_format + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    osd_add_text(text, x, y);
}

void osd_clear()
{
    osd_count = 0;
    osd_text_used = 0;
}

void osd_discard()
{
    osd_clear();
}

int osd_queued()
{
    return osd_count;
}

bool osd_entry(int index, int* x, int* y, const char** text)
{
    if (index < 0 || index >= osd_count)
        return false;
    *x = osd_queue[index].x;
    *y = osd_queue[index].y;
    *text = osd_text + osd_queue[index].offset;
    return true;
}

int osd_layout(osd_glyph* glyphs, int max_glyphs)
{
    int written = 0;
    for (int i = 0; i < osd_count; i++) {
        const osd_record& entry = osd_queue[i];
        int pen_x = entry.x;
        int pen_y = entry.y;
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(osd_text + entry.offset); *c; c++) {
            if (*c == '\n') {
                pen_x = entry.x;
                pen_y += 8;
                continue;
            }
            // Codes 16 to 127 have a cell in the font; the others take their
            // place on the line but draw nothing.
            if (*c >= 16 && *c <= 127 && written < max_glyphs) {
                int cell = *c - 16;
                glyphs[written++] = {pen_x, pen_y, cell % 16, cell / 16};
            }
            pen_x += 8;
        }
    }
    return written;
}
