/*
 * Paints the animation frames of one pad picture, each a transparent 48 by 24 pixmap, and returns
 * them in frame order so that a frame number can index them. Painting pixmaps needs a running Qt
 * GUI application.
 */
#include "config/pad_pictures.h"

#include <QPainter>

#include <cmath>
#include <numbers>

std::vector<QPixmap> make_pad_picture(pad_picture_kind kind, const QString& name, int frames)
{
    std::vector<QPixmap> pictures;
    const int width = 48, height = 24;
    // A count of zero or less gives an empty vector and never reaches the division by frames.
    for (int frame = 0; frame < frames; frame++) {
        QPixmap picture(width, height);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        if (kind == pad_picture_kind::button) {
            static const QColor fills[3] = {QColor(96, 96, 96), QColor(220, 180, 40), QColor(255, 230, 120)};
            // Frames past the third repeat the brightest fill.
            painter.setBrush(fills[frame < 3 ? frame : 2]);
            painter.setPen(Qt::black);
            painter.drawRoundedRect(QRectF(1, 1, width - 2, height - 2), 6, 6);
            painter.setPen(frame ? Qt::black : Qt::white);
            painter.drawText(picture.rect(), Qt::AlignCenter, name);
        } else {
            // A stick in its gate, deflected along the axis once round a cycle.
            double angle = 2 * std::numbers::pi * frame / frames;
            // With 16 frames the knob is centred at frame 0, 8 pixels right or down at frame 4,
            // centred at 8 and 8 pixels the other way at 12. Frame 16 would equal frame 0, so the
            // cycle repeats without a jump.
            double travel = std::sin(angle) * 8;
            QPointF centre(width / 2.0, height / 2.0);
            painter.setPen(Qt::black);
            painter.setBrush(QColor(200, 200, 200));
            painter.drawEllipse(centre, 11.0, 11.0);
            QPointF knob = kind == pad_picture_kind::axis_x ? centre + QPointF(travel, 0) : centre + QPointF(0, travel);
            painter.setBrush(QColor(60, 60, 60));
            painter.drawEllipse(knob, 4.0, 4.0);
        }
        pictures.push_back(picture);
    }
    return pictures;
}
