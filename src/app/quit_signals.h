#pragma once

// Ctrl+C in the console and a polite kill (SIGINT, SIGTERM, SIGHUP) end the
// program the way closing its window does: the main loop stops, open dialogs
// close, and "kel.ini" is written. Needs the QApplication to exist.
void install_quit_signals();
