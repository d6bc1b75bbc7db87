#pragma once

// The program's side of the log window, without Qt's headers.

class log_window;
class QWidget;

// The callback for time stamps (kind 0) and focus changes (1 gained, 2
// lost), and the channel names of the boxes.
void install_log_window(int (*callback)(int kind), const char* const* names, int name_count);
// Opens the log window unless one is open; answers it.
log_window* open_log_window(QWidget* owner);
// The open log window, or none.
log_window* current_log_window();
// Closes the log window, if one is open, at once.
void close_log_window();
