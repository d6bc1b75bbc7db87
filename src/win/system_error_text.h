#pragma once

#include <string>

// The system's text for an error number (errno), empty when the system has none
// for it. Keeps no state, so any thread may call it.
std::string system_error_text(int code);
