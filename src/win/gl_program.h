#pragma once

#include <cstdint>

class QOpenGLFunctions_3_3_Core;

// Compiles and links a GLSL program from a vertex and a fragment shader with
// the given function table (its context current). A failure is printed as
// "<prefix>: shader failed: ..." or "<prefix>: program failed: ..."; the
// program's name is returned either way.
uint32_t gl_compile_program(QOpenGLFunctions_3_3_Core* gl, const char* vertex, const char* fragment,
                            const char* prefix);

// The GL 3.3 core function table of the current context, initialised; null
// when no context is current or it offers less than 3.3.
QOpenGLFunctions_3_3_Core* gl_current_functions();
