// The GS renderer's three programs: draw (every primitive), merge (the two
// read circuits into the output picture) and copy (the woven interlaced
// picture into the output). Colours are worked in the GS's 0-255 integers,
// with 0x80 as 1.0 for the texture functions and the blend factor.
#include "ps2/gs/d3d/gs_d3d.h"

#include <QOpenGLFunctions_3_3_Core>

#include <cstdio>

namespace {

// The GS takes pixel (x, y) of a row when the row's edges, where they cross
// the row's top, lie on either side of the pixel's right-hand corner: GL's
// sample point is moved to just left of (x + 1, y), and the pixel shader
// takes its values back to (x, y), where the GS takes them. Positions are
// 12.4 pixels; row 0 of a target is GL's row 0.
const char* const draw_vertex_source = R"(#version 330 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_texture;
layout(location = 2) in vec4 a_colour;
layout(location = 3) in float a_fog;
uniform vec4 u_screen;
noperspective out vec3 v_texture;
noperspective out vec4 v_colour;
noperspective out float v_fog;
void main()
{
    vec2 p = a_position.xy + vec2(-8.0 + 0.25, 8.0 - 1.0 / 64.0);
    gl_Position = vec4(p * u_screen.xy + u_screen.zw, a_position.z * 2.0 - 1.0, 1.0);
    v_texture = a_texture;
    v_colour = a_colour;
    v_fog = a_fog;
}
)";

// Texture (with the GS's wrap modes done here, S/T divided by Q per pixel),
// the alpha test that keeps nothing, fog, blending from a copy of the target,
// dither and the colour clamp.
const char* const draw_pixel_source = R"(#version 330 core
uniform sampler2D u_texture;
uniform sampler2D u_destination;
uniform ivec4 u_flags;      // TME, TFX, TCC, FGE
uniform ivec4 u_modes;      // ABE, COLCLAMP, DTHE, point sampling
uniform ivec4 u_blend;      // selectors A, B, C, D
uniform int u_fix;
uniform ivec4 u_fog_colour;
uniform ivec4 u_wrap;       // WMS, WMT, texels across, texels down
uniform ivec4 u_region;     // MINU, MAXU, MINV, MAXV
uniform vec2 u_texture_size;
uniform ivec4 u_dither[4];
uniform ivec4 u_alpha_test; // on, ATST, AREF
noperspective in vec3 v_texture;
noperspective in vec4 v_colour;
noperspective in float v_fog;
out vec4 o_colour;

int wrap_texel(int c, int mode, int size, int lo, int hi)
{
    if (mode == 0)
        return c & (size - 1);
    if (mode == 1)
        return clamp(c, 0, size - 1);
    if (mode == 2)
        return clamp(c, lo, hi);
    return (c & lo) | hi;
}

float wrap_coordinate(float c, int mode, float size, float lo, float hi)
{
    if (mode == 0)
        return c - size * floor(c / size);
    if (mode == 1)
        return clamp(c, 0.0, size);
    if (mode == 2)
        return clamp(c, lo, hi + 1.0);
    return c;
}

bool alpha_passes(int a)
{
    int ref = u_alpha_test.z;
    switch (u_alpha_test.y) {
    case 0: return false;
    case 1: return true;
    case 2: return a < ref;
    case 3: return a <= ref;
    case 4: return a == ref;
    case 5: return a >= ref;
    case 6: return a > ref;
    default: return a != ref;
    }
}

// A value at the sample point taken back to the pixel's own position, and a
// 256th of a pixel on, so that texel coordinates at whole texels do not fall
// short of them by a rounding.
const vec2 sample_offset = vec2(1.0 - 1.0 / 64.0 - 1.0 / 256.0, 1.0 / 1024.0 - 1.0 / 256.0);
vec4 at_pixel(vec4 v)
{
    return v - dFdx(v) * sample_offset.x - dFdy(v) * sample_offset.y;
}

void main()
{
    vec4 colour = at_pixel(v_colour);
    vec3 texel = at_pixel(vec4(v_texture, 0.0)).xyz;
    float fog = at_pixel(vec4(v_fog)).x;
    ivec4 c = ivec4(floor(colour * 255.0 + 0.01));
    if (u_flags.x != 0) {
        vec2 uv = texel.xy / texel.z;
        ivec4 t;
        if (u_modes.w != 0) {
            ivec2 i = ivec2(floor(uv));
            i.x = wrap_texel(i.x, u_wrap.x, u_wrap.z, u_region.x, u_region.y);
            i.y = wrap_texel(i.y, u_wrap.y, u_wrap.w, u_region.z, u_region.w);
            t = ivec4(texelFetch(u_texture, i, 0) * 255.0 + 0.5);
        } else {
            uv.x = wrap_coordinate(uv.x, u_wrap.x, float(u_wrap.z), float(u_region.x), float(u_region.y));
            uv.y = wrap_coordinate(uv.y, u_wrap.y, float(u_wrap.w), float(u_region.z), float(u_region.w));
            t = ivec4(texture(u_texture, uv / u_texture_size) * 255.0 + 0.5);
        }
        if (u_flags.y == 0) {
            c.rgb = (t.rgb * c.rgb) >> 7;
            c.a = u_flags.z != 0 ? (t.a * c.a) >> 7 : c.a;
        } else if (u_flags.y == 1) {
            c = t;
        } else {
            c.rgb = ((t.rgb * c.rgb) >> 7) + c.a;
            c.a = u_flags.z != 0 ? (u_flags.y == 2 ? t.a + c.a : t.a) : c.a;
        }
    }
    if (u_alpha_test.x != 0 && !alpha_passes(c.a))
        discard;
    if (u_flags.w != 0) {
        int f = int(floor(fog + 0.01));
        c = (u_fog_colour * (255 - f) + c * f) >> 8;
    }
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    if (u_modes.x != 0) {
        ivec4 d = ivec4(texelFetch(u_destination, pixel, 0) * 255.0 + 0.5);
        ivec3 pick[3] = ivec3[3](c.rgb, d.rgb, ivec3(0));
        int factor = u_blend.z == 0 ? c.a : u_blend.z == 1 ? d.a : u_fix;
        c.rgb = (((pick[min(u_blend.x, 2)] - pick[min(u_blend.y, 2)]) * factor) >> 7) + pick[min(u_blend.w, 2)];
    }
    if (u_modes.z != 0)
        c.rgb += u_dither[pixel.y & 3][pixel.x & 3];
    c = u_modes.y != 0 ? clamp(c, 0, 255) : (c & 255);
    o_colour = vec4(c) / 255.0;
}
)";

// A quad over the whole output; the merge works from the output pixel.
const char* const merge_vertex_source = R"(#version 330 core
layout(location = 0) in vec2 a_position;
void main()
{
    gl_Position = vec4(a_position, 0.0, 1.0);
}
)";

// Each circuit steps through its frame buffer in 16.16 from its start, shown
// inside its display area and BGCOLOR outside; circuit 1 is weighted by its
// alpha (times 2) or ALP. Interlaced in field mode, only the rows of the
// current field are drawn, each from the field's own row.
const char* const merge_pixel_source = R"(#version 330 core
uniform sampler2D u_circuit1;
uniform sampler2D u_circuit2;
uniform ivec4 u_enable;       // EN1, EN2, MMOD, ALP
uniform ivec4 u_background;
uniform ivec4 u_circuit_x[2]; // start, end, step
uniform ivec4 u_circuit_y[2];
uniform ivec2 u_weave;        // woven, field
out vec4 o_colour;

ivec4 shown(int n, sampler2D frame, ivec2 p)
{
    ivec4 c = ivec4(u_background.rgb, 0x80);
    int x = u_circuit_x[n].x + p.x * u_circuit_x[n].z;
    int y = u_circuit_y[n].x + p.y * u_circuit_y[n].z;
    if (u_enable[n] == 0 || x < 0 || x >= u_circuit_x[n].y || y < 0 || y >= u_circuit_y[n].y)
        return c;
    ivec2 t = ivec2(x >> 16, y >> 16);
    if (any(greaterThanEqual(t, textureSize(frame, 0))))
        return ivec4(0);
    return ivec4(texelFetch(frame, t, 0) * 255.0 + 0.5);
}

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    if (u_weave.x != 0) {
        if ((p.y & 1) != u_weave.y)
            discard;
        p.y >>= 1;
    }
    ivec4 one = shown(0, u_circuit1, p), two = shown(1, u_circuit2, p);
    int w = u_enable.z != 0 ? u_enable.w : min(one.a * 2, 255);
    ivec3 c = ((255 - w) * two.rgb + w * one.rgb) / 255;
    o_colour = vec4(vec3(c) / 255.0, 1.0);
}
)";

// The quad's texture coordinate runs from 0 to 1 over the output, so the pixel shader receives it
// at pixel centres.
const char* const copy_vertex_source = R"(#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_texture;
out vec2 v_texture;
void main()
{
    gl_Position = vec4(a_position, 0.0, 1.0);
    v_texture = a_texture;
}
)";

// Scaling by the source size and truncating picks one texel without filtering. With both pictures
// 640 wide, pixel 3 has the coordinate 3.5 / 640, which scales back to 3.5 and fetches texel 3.
const char* const copy_pixel_source = R"(#version 330 core
uniform sampler2D u_source;
in vec2 v_texture;
out vec4 o_colour;
void main()
{
    o_colour = texelFetch(u_source, ivec2(v_texture * vec2(textureSize(u_source, 0))), 0);
}
)";

// The order here is the index into draw.uniforms, and gs_d3d_set_shader_constants uses those
// indices as u[0] to u[10], so a name can only be moved together with its upload. The array in
// gs_d3d::program holds 16. The two samplers are absent because their units are set once, when the
// program is made.
const char* const draw_uniforms[] = {"u_flags", "u_modes", "u_blend", "u_fix", "u_fog_colour", "u_wrap",
                                     "u_region", "u_screen", "u_texture_size", "u_dither", "u_alpha_test"};
// Indexed in the same way by gs_d3d_update_display, as u[0] to u[4].
const char* const merge_uniforms[] = {"u_enable", "u_background", "u_circuit_x", "u_circuit_y", "u_weave"};

// Returns 0 after printing the log when the source does not compile. The failed shader is already
// deleted then, so the caller only has to release a non-zero result.
uint32_t compile_shader(QOpenGLFunctions_3_3_Core* gl, GLenum kind, const char* source)
{
    GLuint shader = gl->glCreateShader(kind);
    gl->glShaderSource(shader, 1, &source, nullptr);
    gl->glCompileShader(shader);
    GLint ok = 0;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        // GL cuts the log to the buffer and ends it with a zero, so a long log prints shortened.
        gl->glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::printf("failed to compile shader:\n%s\n", log);
        gl->glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Both stages are compiled before either result is tested, so one run prints the errors of both.
// The result is 0 if a stage or the link fails, which is what gs_d3d::ready() tests for.
uint32_t link(QOpenGLFunctions_3_3_Core* gl, const char* vertex, const char* pixel)
{
    uint32_t shaders[2] = {compile_vertex_shader(gl, vertex), compile_pixel_shader(gl, pixel)};
    GLuint program = 0;
    if (shaders[0] && shaders[1]) {
        program = gl->glCreateProgram();
        gl->glAttachShader(program, shaders[0]);
        gl->glAttachShader(program, shaders[1]);
        gl->glLinkProgram(program);
        GLint ok = 0;
        gl->glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[2048];
            gl->glGetProgramInfoLog(program, sizeof log, nullptr, log);
            std::printf("failed to link shaders:\n%s\n", log);
            gl->glDeleteProgram(program);
            program = 0;
        }
    }
    // A shader attached to a linked program is only marked by the deletion and goes away with the
    // program. When one stage failed, this releases the one that compiled.
    for (uint32_t s : shaders)
        if (s)
            gl->glDeleteShader(s);
    return program;
}

// Gives the named samplers units 0, 1 and so on in list order, so the order must match the units
// the display code binds to. glUniform1i works on the program in use, hence the glUseProgram
// first; that program is still in use on return.
void sampler_units(QOpenGLFunctions_3_3_Core* gl, uint32_t program, std::initializer_list<const char*> names)
{
    gl->glUseProgram(program);
    int unit = 0;
    for (const char* name : names)
        gl->glUniform1i(gl->glGetUniformLocation(program, name), unit++);
}

} // namespace

// The caller owns the returned shader and deletes it; 0 means that compiling failed.
uint32_t compile_vertex_shader(QOpenGLFunctions_3_3_Core* gl, const char* source)
{
    return compile_shader(gl, GL_VERTEX_SHADER, source);
}

uint32_t compile_pixel_shader(QOpenGLFunctions_3_3_Core* gl, const char* source)
{
    return compile_shader(gl, GL_FRAGMENT_SHADER, source);
}

// Needs r.gl set and its context current. All three programs are linked before the test, so every
// failing one prints its log, and no uniform is looked up and no vertex array made unless all
// three exist.
bool gs_d3d_make_programs(gs_d3d& r)
{
    QOpenGLFunctions_3_3_Core* gl = r.gl;
    r.draw.program = link(gl, draw_vertex_source, draw_pixel_source);
    r.merge.program = link(gl, merge_vertex_source, merge_pixel_source);
    r.copy.program = link(gl, copy_vertex_source, copy_pixel_source);
    if (!r.ready())
        return false;
    // A uniform that the GLSL compiler dropped gets location -1, which GL ignores on upload, so no
    // check is needed here or at the uploads.
    for (size_t i = 0; i < std::size(draw_uniforms); i++)
        r.draw.uniforms[i] = gl->glGetUniformLocation(r.draw.program, draw_uniforms[i]);
    for (size_t i = 0; i < std::size(merge_uniforms); i++)
        r.merge.uniforms[i] = gl->glGetUniformLocation(r.merge.program, merge_uniforms[i]);
    // Units: the texture 0, the copy of the destination 2.
    gl->glUseProgram(r.draw.program);
    // Sampler units are stored in the program, so setting them once serves all later draws.
    gl->glUniform1i(gl->glGetUniformLocation(r.draw.program, "u_texture"), 0);
    gl->glUniform1i(gl->glGetUniformLocation(r.draw.program, "u_destination"), 2);
    sampler_units(gl, r.merge.program, {"u_circuit1", "u_circuit2"});
    sampler_units(gl, r.copy.program, {"u_source"});
    gl->glUseProgram(0);

    // The draw format: position, texture coordinate, colour bytes, fog.
    gl->glGenVertexArrays(1, &r.draw.vertex_array);
    gl->glBindVertexArray(r.draw.vertex_array);
    gl->glGenBuffers(1, &r.vertex_buffer);
    // The buffer has to be bound before the attribute pointers are set, because each pointer
    // records the buffer bound at that moment. No storage is given to it here.
    gl->glBindBuffer(GL_ARRAY_BUFFER, r.vertex_buffer);
    gl->glEnableVertexAttribArray(0);
    // A vertex is 32 bytes: three floats at 0, three at 12, four colour bytes at 24 and the fog
    // float at 28. Code filling the buffer must keep this layout.
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(0));
    gl->glEnableVertexAttribArray(1);
    gl->glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(12));
    gl->glEnableVertexAttribArray(2);
    // The bytes are normalised, so 0x80 arrives as 128 / 255. The pixel shader multiplies by 255
    // and adds 0.01 before the floor, which brings back 128 even if interpolation falls slightly
    // short.
    gl->glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 32, reinterpret_cast<void*>(24));
    gl->glEnableVertexAttribArray(3);
    gl->glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(28));
    // The merge and copy format: a quad of position and texture coordinate.
    static const float quad[16] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    GLuint quad_buffer = 0;
    gl->glGenBuffers(1, &quad_buffer);
    // Both arrays point into the one buffer, and the second pass uploads the same data again. The
    // merge's vertex shader has no input at location 1, so the coordinate enabled there goes
    // unused.
    for (gs_d3d::program* p : {&r.merge, &r.copy}) {
        gl->glGenVertexArrays(1, &p->vertex_array);
        gl->glBindVertexArray(p->vertex_array);
        gl->glBindBuffer(GL_ARRAY_BUFFER, quad_buffer);
        gl->glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        gl->glEnableVertexAttribArray(0);
        // Each corner is four floats, 16 bytes, with the coordinate at byte 8. The corners run
        // lower left, lower right, upper left, upper right, which is the order a four-vertex strip
        // needs. Position -1 goes with coordinate 0, so row 0 of the source lands on row 0 of the
        // output without a flip.
        gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(0));
        gl->glEnableVertexAttribArray(1);
        gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    }
    // Must come before the deletion: deleting a buffer detaches it from the vertex array bound at
    // the time, which would leave the copy's array without its quad.
    gl->glBindVertexArray(0);
    // The arrays keep the buffer alive.
    gl->glDeleteBuffers(1, &quad_buffer);
    return true;
}

// Uploads the whole register state the draw shader works from, for the context in use. The texture
// and target set-ups must have run first, since their entries supply the sizes. The draw program
// is still in use on return.
void gs_d3d_set_shader_constants(gs_d3d& r)
{
    QOpenGLFunctions_3_3_Core* gl = r.gl;
    const ps2gs& gs = r.gs;
    // Added to the register numbers below, this chooses between the two contexts' copies, so the
    // _1 registers must each be followed directly by their second-context twin.
    uint32_t ctx = gs_context(gs);
    uint64_t attributes = gs_attributes(gs);
    uint64_t tex0 = gs.general[gs_reg::tex0_1 + ctx];
    uint64_t tex1 = gs.general[gs_reg::tex1_1 + ctx];
    uint64_t clamp = gs.general[gs_reg::clamp_1 + ctx];
    uint64_t alpha = gs.general[gs_reg::alpha_1 + ctx];
    uint64_t test = gs.general[gs_reg::test_1 + ctx];
    uint64_t fogcol = gs.general[gs_reg::fogcol];
    uint64_t dimx = gs.general[gs_reg::dimx];
    const int32_t* u = r.draw.uniforms;
    // Texturing needs both the attribute bit and an entry. Without an entry the primitive is drawn
    // in its vertex colours instead of sampling whatever texture is bound.
    bool tme = (attributes & 0x10) && r.texture_entry;
    bool abe = attributes & 0x40;
    gl->glUseProgram(r.draw.program);
    gl->glUniform4i(u[0], tme, int(gs_bits(tex0, 35, 2)), int(gs_bits(tex0, 34, 1)), (attributes & 0x20) != 0);
    // Point sampling holds only if the magnifying filter, the minifying filter and the highest mip
    // level are all 0. The shader then wraps whole texel numbers and fetches from level 0 itself;
    // otherwise it wraps the fractional coordinate and leaves filtering and level choice to the GL
    // sampler.
    bool point = !gs_bits(tex1, 5, 1) && gs_bits(tex1, 6, 3) == 0 && gs_bits(tex1, 2, 3) == 0;
    gl->glUniform4i(u[1], abe, int(gs.general[gs_reg::colclamp] & 1), int(gs.general[gs_reg::dthe] & 1), point);
    // Four two-bit selectors, lowest first. A low byte of 0x44 gives A 0, B 1, C 0, D 1, which the
    // shader works out as (source - target) * source alpha / 128 + target.
    gl->glUniform4i(u[2], int(gs_bits(alpha, 0, 2)), int(gs_bits(alpha, 2, 2)), int(gs_bits(alpha, 4, 2)),
                    int(gs_bits(alpha, 6, 2)));
    // Used as the factor when selector C is 2 or 3. A value of 0x80 passes the difference A - B
    // through unchanged, as the shader shifts the product right by 7.
    gl->glUniform1i(u[3], int(gs_bits(alpha, 32, 8)));
    gl->glUniform4i(u[4], int(gs_bits(fogcol, 0, 8)), int(gs_bits(fogcol, 8, 8)), int(gs_bits(fogcol, 16, 8)), 0);
    // The sizes are stored as powers of two and capped at 1024: 8 gives 256, and 12 is taken as
    // 10. They have to be powers of two because the shader's repeat mode masks with size - 1; at
    // 256 across, texel -1 becomes 255 and texel 300 becomes 44.
    gl->glUniform4i(u[5], int(gs_bits(clamp, 0, 2)), int(gs_bits(clamp, 2, 2)),
                    1 << std::min(gs_bits(tex0, 26, 4), 10u), 1 << std::min(gs_bits(tex0, 30, 4), 10u));
    // What the four fields mean depends on the wrap mode. Mode 2 clamps between the pair; mode 3
    // takes the first as a mask and the second as bits to set, so with 15 and 32 texel 20 becomes
    // (20 & 15) | 32 = 36. Modes 0 and 1 ignore them.
    gl->glUniform4i(u[6], int(gs_bits(clamp, 4, 10)), int(gs_bits(clamp, 14, 10)), int(gs_bits(clamp, 24, 10)),
                    int(gs_bits(clamp, 34, 10)));
    // Positions are in sixteenths of a pixel, so a target 640 wide spans 10240 units and the scale
    // is 2 / 10240: x = 0 goes to -1 and x = 10240 to 1. The vertical scale is positive too, which
    // keeps row 0 at GL's row 0. With no target the program keeps its earlier values.
    if (const gs_cache_entry* t = r.target_entry)
        gl->glUniform4f(u[7], 2.0f / (16.0f * float(t->width)), 2.0f / (16.0f * float(t->height)), -1.0f, -1.0f);
    // This is the size of the cache entry, not the one in TEX0. Wrapping uses the TEX0 size in
    // texels, and only then does the filtered path divide by this one to get GL's 0 to 1 range.
    if (const gs_cache_entry* t = r.texture_entry)
        gl->glUniform2f(u[8], float(t->width), float(t->height));
    // DIMX holds sixteen signed 3-bit values, one every 4 bits and a row every 16. Shifting up by
    // 29 puts the sign in bit 31 and the arithmetic shift back spreads it: 3 stays 3, 4 becomes -4
    // and 7 becomes -1.
    int32_t dither[16];
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            dither[y * 4 + x] = int32_t(gs_bits(dimx, 16 * y + 4 * x, 3) << 29) >> 29;
    // Sent as four vectors, one per row, because the shader indexes by pixel.y & 3 first and then
    // by pixel.x & 3.
    gl->glUniform4iv(u[9], 4, dither);
    // Only the test that keeps nothing of a failing pixel is done here.
    bool alpha_test = gs_bits(test, 0, 1) && gs_bits(test, 12, 2) == 0 &&
                      gs_bits(gs.general[gs_reg::frame_1 + ctx], 24, 6) != gs_psm::psmct24;
    // With the flag at 0 the shader discards nothing, whatever the comparison says. With it on, a
    // TEST value of 0x80B has method 5 and reference 0x80, so pixels whose alpha is 128 or more
    // are kept. The alpha compared is the one after texturing and before fog and blending.
    gl->glUniform4i(u[10], alpha_test, int(gs_bits(test, 1, 3)), int(gs_bits(test, 4, 8)), 0);
}
