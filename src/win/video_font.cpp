// The on-screen font: the program's fixed-pitch system font drawn without
// antialiasing into 8 x 8 cells and reduced to one bit per pixel, so that the
// glyphs are crisp at their native size.
#include "win/video_font.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>

QImage video_font_image(uint32_t resource_id)
{
    if (resource_id != 101)
        return QImage();
    QImage cells(128, 128, QImage::Format_RGB32);
    cells.fill(Qt::black);
    {
        QPainter painter(&cells);
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(8);
        font.setStyleStrategy(QFont::NoAntialias);
        font.setHintingPreference(QFont::PreferFullHinting);
        painter.setFont(font);
        painter.setPen(Qt::white);
        for (int code = 33; code < 127; code++) {
            int cell = code - 16;
            QRect box((cell % 16) * 8, (cell / 16) * 8, 8, 8);
            painter.setClipRect(box);
            painter.drawText(box, Qt::AlignCenter, QString(QChar(code)));
        }
    }
    // One bit per pixel: black is transparent, everything else opaque white.
    QImage font(128, 128, QImage::Format_ARGB32);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++)
            font.setPixel(x, y, qGray(cells.pixel(x, y)) >= 96 ? 0xFFFFFFFFu : 0x00000000u);
    return font;
}
