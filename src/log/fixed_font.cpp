/*
 * Builds the font once, on the first call, and hands out that object.
 */
#include "log/fixed_font.h"

const QFont& fixed_font()
{
    static const QFont font = [] {
        QFont f("DejaVu Sans Mono");
        f.setStyleHint(QFont::Monospace);
        f.setFixedPitch(true);
        f.setPixelSize(9);
        return f;
    }();
    return font;
}
