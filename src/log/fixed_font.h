#pragma once

#include <QFont>

// The fixed-pitch font of the log window and the debugger's windows:
// DejaVu Sans Mono at 9 pixels.
const QFont& fixed_font();
