// The pictures of the Controllers page that point out the binding being
// edited: a button's picture blinks while its box has the focus, a stick
// axis's picture moves all the time.
#pragma once

#include <QPixmap>
#include <QString>

#include <vector>

enum class pad_picture_kind { button, axis_x, axis_y };

// The frames of one picture: three for a button (idle, lit, brighter), two
// for the stick buttons (idle, lit), sixteen for an axis.
std::vector<QPixmap> make_pad_picture(pad_picture_kind kind, const QString& name, int frames);

// The frame a picture shows at an animation count.
inline int pad_picture_frame(pad_picture_kind kind, int frame_count, bool focused, int counter)
{
    if (kind != pad_picture_kind::button)
        return counter % 16;
    if (!focused)
        return 0;
    int frame = (counter & 8) ? 2 : 1;
    return frame < frame_count ? frame : frame_count - 1;
}
