/*
 * Looks up glibc's untranslated description of an errno value, turning null into an empty string.
 */
#include "win/system_error_text.h"

#include <cstring>

std::string system_error_text(int code)
{
    const char* text = strerrordesc_np(code);
    return text ? text : "";
}
