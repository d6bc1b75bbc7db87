/*
 * Builds shader programs through Qt's OpenGL 3.3 core function table and gets that table from the
 * calling thread's current context; the table is fetched first, checked for null, then passed to
 * the compile step.
 */
#include "win/gl_program.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>

#include <cstdio>

uint32_t gl_compile_program(QOpenGLFunctions_3_3_Core* gl, const char* vertex, const char* fragment,
                            const char* prefix)
{
    GLuint program = gl->glCreateProgram();
    const char* sources[2] = {vertex, fragment};
    GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    for (int i = 0; i < 2; i++) {
        GLuint shader = gl->glCreateShader(kinds[i]);
        gl->glShaderSource(shader, 1, &sources[i], nullptr);
        gl->glCompileShader(shader);
        GLint ok = 0;
        gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[1024];
            gl->glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            std::printf("%s: shader failed: %s\n", prefix, log);
        }
        gl->glAttachShader(program, shader);
        // This only marks the shader for deletion: while attached, it lives on until the program
        // is deleted.
        gl->glDeleteShader(shader);
    }
    // A shader that failed to compile is attached too, so the link then fails as well and both
    // messages are printed.
    gl->glLinkProgram(program);
    GLint ok = 0;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024];
        gl->glGetProgramInfoLog(program, sizeof log, nullptr, log);
        std::printf("%s: program failed: %s\n", prefix, log);
    }
    return program;
}

QOpenGLFunctions_3_3_Core* gl_current_functions()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        return nullptr;
    QSurfaceFormat format = context->format();
    // Version as one number: 3.2 gives 32 and is refused, 4.1 gives 41 and passes.
    if (format.majorVersion() * 10 + format.minorVersion() < 33)
        return nullptr;
    auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context);
    return f && f->initializeOpenGLFunctions() ? f : nullptr;
}
