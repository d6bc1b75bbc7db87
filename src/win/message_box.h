#pragma once

enum class message_icon { information, warning, error };

// A message the user must see, with an OK button: a modal box over the active
// window while the window system runs, and on the console when no window of
// the program is shown (so a run without a display still tells it).
void message_box(const char* title, const char* text, message_icon icon = message_icon::warning);
