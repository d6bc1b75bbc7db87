// The mouse over the main window's picture, for the light gun: its position in
// 640 x 480 frame coordinates, whatever the window's size, and its buttons.
#pragma once

struct mouse_reading {
    int x, y;    // in the 640 x 480 frame, may lie outside it
    bool left, right, middle;
};

// False (and the reading zeroed) when there is no window to point at.
bool mouse_read(mouse_reading& out);

// While a light gun is plugged in, the cursor over the picture is a cross.
void mouse_set_light_gun_cursor(bool on);
bool mouse_light_gun_cursor();
