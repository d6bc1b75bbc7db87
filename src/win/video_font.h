// The on-screen font bitmap (Qt-side, private to the video layer).
#pragma once

#include <QImage>

#include <cstdint>

// The font of the given resource id as a 128 x 128 image of 8 x 8 cells, 16
// per row, the glyph of code c in cell c - 16; glyph pixels are opaque white,
// everything else fully transparent. A null image for an unknown id.
QImage video_font_image(uint32_t resource_id);
