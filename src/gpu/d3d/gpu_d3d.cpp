#include "gpu/d3d/gpu_d3d.h"

#include "core/profile.h"
#include "gpu/d3d/gpu_d3d_blocks.h"
#include "win/gl_program.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t bit_raw = 1u << 24;    // tge: the texture unmodulated
constexpr uint32_t bit_blend = 1u << 25;  // abe: semi-transparent

int32_t sign_extend_11(uint32_t value)
{
    return int32_t(value << 21) >> 21;
}

// Positions arrive in VRAM pixels; row y of the render target is VRAM row y.
// The console takes a pixel when its top-left corner lies inside the shape,
// GL when its centre does: moving the shape by just under half a pixel puts
// GL's sample points on the console's without landing them on the edges of
// whole-pixel rectangles.
const char* const vertex_source = R"(#version 330 core
layout(location = 0) in vec4 a_position;
layout(location = 1) in vec4 a_colour;
layout(location = 2) in vec2 a_uv;
out vec4 v_colour;
out vec2 v_uv;
void main()
{
    vec2 p = a_position.xy + vec2(0.5 - 2.0 / 256.0, 0.5 - 1.0 / 256.0);
    gl_Position = vec4(p.x / 512.0 - 1.0, p.y / 256.0 - 1.0, 0.0, 1.0);
    v_colour = a_colour;
    v_uv = a_uv * 256.0;
}
)";

// Textured fragments look their texel up as a raw VRAM halfword (through the
// palette row for 4- and 8-bit pages): 0x0000 is not drawn, every other value
// is, and bit 15 marks the texel semi-transparent and goes to the pixel's
// bit 15 (the render target's alpha). Colours are worked in the console's
// 5-bit steps; the second output gives the destination's blend factor, so
// that each texel blends or not by its own bit 15.
const char* const fragment_source = R"(#version 330 core
uniform usampler2D u_page;
uniform usampler2D u_palettes;
uniform int u_depth;
uniform int u_palette;
uniform int u_blend;
uniform int u_pass;
in vec4 v_colour;
in vec2 v_uv;
layout(location = 0, index = 0) out vec4 colour;
layout(location = 0, index = 1) out vec4 factor;
void main()
{
    ivec3 c = ivec3(v_colour.rgb * 255.0 + 0.5);
    ivec3 f = c;
    bool stp = false;
    bool blended = u_blend >= 0;
    if (u_depth >= 0) {
        ivec2 t = ivec2(floor(v_uv)) & 255;
        uint texel = texelFetch(u_page, t, 0).r;
        if (u_depth < 2)
            texel = texelFetch(u_palettes, ivec2(int(texel), u_palette), 0).r;
        if (texel == 0u)
            discard;
        stp = (texel & 0x8000u) != 0u;
        ivec3 t8 = ivec3(int(texel & 31u), int((texel >> 5) & 31u), int((texel >> 10) & 31u)) * 8;
        f = min((t8 * c) >> 7, ivec3(255));
        blended = blended && stp;
    }
    if ((u_pass == 1 && blended) || (u_pass == 2 && !blended))
        discard;
    vec3 source = vec3(f >> 3) * (8.0 / 255.0);
    float ks = 1.0, kd = 0.0;
    if (blended) {
        if (u_blend == 0) {
            ks = 0.5;
            kd = 0.5;
        } else if (u_blend == 3) {
            ks = 0.25;
            kd = 1.0;
        } else {
            kd = 1.0;
        }
    }
    colour = vec4(source * ks, stp ? 1.0 : 0.0);
    factor = vec4(kd);
}
)";

// Blend flags and vertex alpha of each primitive state, in Direct3D's
// numbering (bit 0 blending, bits 3-6 source factor, 7-10 destination factor,
// 11-13 operation, bit 1 the transparent-texel test). Mode 3 adds a quarter
// of the source to the whole destination.
struct blend_state {
    uint32_t flags;
    uint8_t alpha;
};
constexpr blend_state opaque_state = {0x892, 0xFF};
constexpr blend_state semi_states[4] = {{0xB2B, 0x80}, {0x913, 0xFF}, {0x1913, 0xFF}, {0x92B, 0x40}};

}  // namespace

gpu_d3d::gpu_d3d(gpu_gl_host& host)
    : palettes(65536, -1), host(host), vertices(vertex_capacity), indices(batch_records * batch_indices)
{
    for (int n = palette_numbers - 1; n >= 1; --n)
        free_palettes.push_back(int16_t(n));
    for (auto& row : vram_current)
        std::fill(std::begin(row), std::end(row), uint8_t(1));
    make_objects();
    draw_area_changed();
}

void gpu_d3d::make_objects()
{
    if (!host.gl_make_current())
        return;
    QOpenGLFunctions_3_3_Core* f = gl_current_functions();
    if (!f)
        return;

    program = gl_compile_program(f, vertex_source, fragment_source, "gpu_d3d");
    GLint linked = 0;
    f->glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        f->glDeleteProgram(program);
        program = 0;
        return;
    }
    uniform_depth = f->glGetUniformLocation(program, "u_depth");
    uniform_palette = f->glGetUniformLocation(program, "u_palette");
    uniform_blend = f->glGetUniformLocation(program, "u_blend");
    uniform_pass = f->glGetUniformLocation(program, "u_pass");
    f->glUseProgram(program);
    f->glUniform1i(f->glGetUniformLocation(program, "u_page"), 0);
    f->glUniform1i(f->glGetUniformLocation(program, "u_palettes"), 1);
    f->glUseProgram(0);

    // The render target: one texel per VRAM pixel; wrapping lets a display
    // area that runs past the right or bottom edge continue at the other side.
    f->glGenTextures(1, &render_target);
    f->glBindTexture(GL_TEXTURE_2D, render_target);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 512, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    f->glGenFramebuffers(1, &framebuffer);
    f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, render_target, 0);
    const bool complete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    f->glDisable(GL_SCISSOR_TEST);
    f->glClearColor(1, 0, 1, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // The palettes: row n holds palette number n as raw VRAM halfwords.
    f->glGenTextures(1, &palette_texture);
    f->glBindTexture(GL_TEXTURE_2D, palette_texture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    std::vector<uint16_t> zero(256 * palette_numbers);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, 256, palette_numbers, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                    zero.data());
    f->glBindTexture(GL_TEXTURE_2D, 0);

    f->glGenVertexArrays(1, &vertex_array);
    f->glBindVertexArray(vertex_array);
    f->glGenBuffers(1, &vertex_buffer);
    f->glGenBuffers(1, &index_buffer);
    f->glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    f->glBufferData(GL_ARRAY_BUFFER, vertex_capacity * sizeof(d3d_vertex), nullptr, GL_STREAM_DRAW);
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
    f->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), nullptr, GL_STREAM_DRAW);
    f->glEnableVertexAttribArray(0);
    f->glEnableVertexAttribArray(1);
    f->glEnableVertexAttribArray(2);
    f->glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(d3d_vertex), nullptr);
    // The colour's bytes in memory are blue, green, red, alpha.
    f->glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(d3d_vertex),
                             reinterpret_cast<const void*>(16));
    f->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(d3d_vertex), reinterpret_cast<const void*>(20));
    f->glBindVertexArray(0);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);

    if (!complete) {
        std::printf("gpu_d3d: the render target cannot be drawn into\n");
        return;
    }
    gl = f;
}

void gpu_d3d::delete_objects()
{
    for (auto& page : pages)
        if (page)
            dropped_pages.push_back(std::move(page));
    for (int16_t& palette : palettes)
        if (palette >= 0) {
            dropped_palettes.push_back(palette);
            palette = -1;
        }
    gpu_d3d_release_dropped();
    gl->glDeleteProgram(program);
    gl->glDeleteTextures(1, &render_target);
    gl->glDeleteTextures(1, &palette_texture);
    gl->glDeleteFramebuffers(1, &framebuffer);
    gl->glDeleteBuffers(1, &vertex_buffer);
    gl->glDeleteBuffers(1, &index_buffer);
    gl->glDeleteVertexArrays(1, &vertex_array);
    program = render_target = palette_texture = framebuffer = vertex_buffer = index_buffer = vertex_array = 0;
    gl = nullptr;
}

gpu_d3d::~gpu_d3d()
{
    if (gl && host.gl_make_current())
        delete_objects();
}

void gpu_d3d::context_lost()
{
    if (!gl)
        return;
    sync_vram(0, 0, 1024, 512);
    delete_objects();
    lost = true;
}

bool gpu_d3d::usable()
{
    if (!gl && lost) {
        lost = false;
        make_objects();
        for (auto& row : rt_current)
            std::fill(std::begin(row), std::end(row), uint8_t(0));
    }
    return gl != nullptr;
}

gpu_d3d::screen_vertex gpu_d3d::read_vertex(uint32_t word) const
{
    return {sign_extend_11(word & 0x7FF) + offset_x, sign_extend_11((word >> 16) & 0x7FF) + offset_y};
}

void gpu_d3d::grow_bounds(int32_t x, int32_t y)
{
    if (bounds_empty) {
        bounds_x0 = bounds_x1 = x;
        bounds_y0 = bounds_y1 = y;
        bounds_empty = false;
        return;
    }
    bounds_x0 = std::min(bounds_x0, x);
    bounds_x1 = std::max(bounds_x1, x);
    bounds_y0 = std::min(bounds_y0, y);
    bounds_y1 = std::max(bounds_y1, y);
}

void gpu_d3d::append(float x, float y, uint32_t colour, float u, float v)
{
    indices[current->first_index + current->index_count++] = uint16_t(vertex_count);
    vertices[vertex_count++] = {x, y, 0.0f, 1.0f, colour, u, v};
}

void gpu_d3d::gpu_d3d_select(bool semi_transparent, bool textured)
{
    if (vertex_count >= vertex_limit)
        gpu_d3d_flush();
    // GPUSTAT's page, depth and blend mode can also change without
    // draw_mode_changed (a GPU reset, a loaded state).
    if (!select_again && current && semi_transparent == current_semi && textured == current_textured &&
        (gpustat & 0x1FF) == selected_gpustat && current->index_count < batch_full)
        return;
    for (;;) {
        const page_choice choice = textured ? gpu_d3d_page_texture() : page_choice{&untextured, -1};
        const int mode = semi_transparent ? int((gpustat >> 5) & 3) : -1;
        const blend_state state = mode < 0 ? opaque_state : semi_states[mode];
        vertex_alpha = state.alpha;
        // Only the newest batch takes more primitives, so that batches draw
        // in the order their primitives came.
        if (!(current && current->node == choice.node && current->palette == choice.palette &&
              current->flags == state.flags && current->index_count < batch_full)) {
            if (batch_count == batch_records) {
                // The page lookup above may have to run again: the flush can
                // drop the page it found.
                gpu_d3d_flush();
                continue;
            }
            d3d_batch& b = batches[batch_count];
            b = {choice.palette, state.flags, 0, uint32_t(batch_count) * batch_indices, choice.node, mode};
            ++batch_count;
            current = &b;
        }
        break;
    }
    current_semi = semi_transparent;
    current_textured = textured;
    selected_gpustat = gpustat & 0x1FF;
    select_again = false;
}

void gpu_d3d::draw_batches()
{
    gl->glUseProgram(program);
    gl->glBindVertexArray(vertex_array);
    gl->glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    gl->glBufferData(GL_ARRAY_BUFFER, vertex_capacity * sizeof(d3d_vertex), nullptr, GL_STREAM_DRAW);
    gl->glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vertex_count * sizeof(d3d_vertex)), vertices.data());
    const d3d_batch& last = batches[batch_count - 1];
    const size_t index_end = last.first_index + last.index_count;
    gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), nullptr, GL_STREAM_DRAW);
    gl->glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(index_end * 2), indices.data());

    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(GL_TEXTURE_2D, palette_texture);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glEnable(GL_BLEND);
    gl->glBlendFuncSeparate(GL_ONE, GL_SRC1_COLOR, GL_ONE, GL_ZERO);
    for (int i = 0; i < batch_count; ++i) {
        const d3d_batch& b = batches[i];
        if (b.index_count == 0)
            continue;
        const int depth = b.node->texture ? b.node->depth : -1;
        gl->glBindTexture(GL_TEXTURE_2D, b.node->texture);
        gl->glUniform1i(uniform_depth, depth);
        gl->glUniform1i(uniform_palette, std::max(b.palette, 0));
        gl->glUniform1i(uniform_blend, b.blend_mode);
        const void* first = reinterpret_cast<const void*>(uintptr_t(b.first_index) * 2);
        if (verbose) {
            std::printf("%d: tpage=%08x pal=%08x first=%d num=%d\n", i, b.node->texture, uint32_t(b.palette),
                        int(b.first_index), int(b.index_count / 3));
            std::fflush(stdout);
        }
        if (b.blend_mode == 2) {
            // Subtraction cannot leave a texel's own colour: the opaque texels
            // go first, then the semi-transparent ones are subtracted.
            if (depth >= 0) {
                gl->glUniform1i(uniform_pass, 1);
                gl->glBlendEquation(GL_FUNC_ADD);
                gl->glDrawElements(GL_TRIANGLES, GLsizei(b.index_count), GL_UNSIGNED_SHORT, first);
                ++draw_calls;
            }
            gl->glUniform1i(uniform_pass, 2);
            gl->glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        } else {
            gl->glUniform1i(uniform_pass, 0);
            gl->glBlendEquation(GL_FUNC_ADD);
        }
        gl->glDrawElements(GL_TRIANGLES, GLsizei(b.index_count), GL_UNSIGNED_SHORT, first);
        ++draw_calls;
    }
    gl->glBlendEquation(GL_FUNC_ADD);
    gl->glDisable(GL_BLEND);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glBindVertexArray(0);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl->glUseProgram(0);
}

void gpu_d3d::gpu_d3d_flush()
{
    if (vertex_count != 0 && gl && host.gl_make_current()) {
        ++flush_count;
        // Every pixel drawn lies in the drawing area and within a pixel of
        // the vertices.
        const int32_t x0 = std::clamp(std::max(bounds_x0, scissor_x), 0, 1024);
        const int32_t y0 = std::clamp(std::max(bounds_y0, scissor_y), 0, 512);
        const int32_t x1 = std::clamp(std::min(bounds_x1 + 1, scissor_x + scissor_w), 0, 1024);
        const int32_t y1 = std::clamp(std::min(bounds_y1 + 1, scissor_y + scissor_h), 0, 512);
        if (x0 < x1 && y0 < y1) {
            gpu_d3d_upload_stale(x0, y0, x1, y1);
            gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            gl->glViewport(0, 0, 1024, 512);
            gl->glEnable(GL_SCISSOR_TEST);
            gl->glScissor(scissor_x, scissor_y, scissor_w, scissor_h);
            draw_batches();
            gl->glDisable(GL_SCISSOR_TEST);
            gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
            gpu_d3d_flag_drawn(x0, y0, x1, y1);
        }
    }
    vertex_count = 0;
    batch_count = 0;
    current = nullptr;
    bounds_empty = true;
    gpu_d3d_release_dropped();
    select_again = true;
}

// Textured polygons take their texture page from the second vertex's
// attribute and, for 4- and 8-bit pages, their CLUT from the first's; sprites
// keep the page and take the CLUT.
void gpu_d3d::set_texture_state(const uint32_t* uv_words, bool polygon)
{
    if (polygon) {
        const uint32_t page = (uv_words[1] >> 16) & 0x1FF;
        if ((gpustat & 0x1FF) != page) {
            gpustat = (gpustat & ~0x1FFu) | page;
            select_again = true;
        }
    }
    if (((gpustat >> 7) & 3) < 2) {
        const uint16_t clut = uint16_t(uv_words[0] >> 16);
        if (clut != clut_current) {
            clut_current = clut;
            select_again = true;
        }
    }
}

const uint32_t* gpu_d3d::draw_polygon(const uint32_t* packet, int count, bool textured, bool gouraud)
{
    const uint32_t command = packet[0];
    const bool raw = textured && (command & bit_raw);
    const uint32_t* word = packet;
    screen_vertex p[4];
    uint32_t colours[4], uv_words[4] = {};
    for (int i = 0; i < count; ++i) {
        colours[i] = command;
        if (gouraud)
            colours[i] = *word++;
        else if (i == 0)
            ++word;
        p[i] = read_vertex(*word++);
        if (textured)
            uv_words[i] = *word++;
    }
    if (!usable())
        return word;
    if (textured)
        set_texture_state(uv_words, true);
    gpu_d3d_select((command & bit_blend) != 0, textured);

    auto put_vertex = [&](int i) {
        const uint32_t rgb = raw ? 0x808080 : colours[i] & 0xFFFFFF;
        const uint32_t argb = uint32_t(vertex_alpha) << 24 | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
        grow_bounds(p[i].x, p[i].y);
        append(float(p[i].x), float(p[i].y), argb, float(uv_words[i] & 0xFF) / 256.0f,
               float((uv_words[i] >> 8) & 0xFF) / 256.0f);
    };
    put_vertex(0);
    put_vertex(1);
    put_vertex(2);
    if (count == 4) {
        put_vertex(2);
        put_vertex(1);
        put_vertex(3);
    }
    return word;
}

const uint32_t* gpu_d3d::poly3(const uint32_t* packet) { return draw_polygon(packet, 3, false, false); }
const uint32_t* gpu_d3d::polyt3(const uint32_t* packet) { return draw_polygon(packet, 3, true, false); }
const uint32_t* gpu_d3d::poly4(const uint32_t* packet) { return draw_polygon(packet, 4, false, false); }
const uint32_t* gpu_d3d::polyt4(const uint32_t* packet) { return draw_polygon(packet, 4, true, false); }
const uint32_t* gpu_d3d::polyg3(const uint32_t* packet) { return draw_polygon(packet, 3, false, true); }
const uint32_t* gpu_d3d::polygt3(const uint32_t* packet) { return draw_polygon(packet, 3, true, true); }
const uint32_t* gpu_d3d::polyg4(const uint32_t* packet) { return draw_polygon(packet, 4, false, true); }
const uint32_t* gpu_d3d::polygt4(const uint32_t* packet) { return draw_polygon(packet, 4, true, true); }

// Rectangles: bits 27-28 of the command give the size, 0 when a size word
// follows.
const uint32_t* gpu_d3d::draw_rectangle(const uint32_t* packet, bool textured)
{
    const uint32_t command = packet[0];
    const uint32_t* word = packet + 1;
    const screen_vertex at = read_vertex(*word++);
    const uint32_t uv = textured ? *word++ : 0;
    int32_t w, h;
    rectangle_size(command, word, w, h);
    if (w == 0 || h == 0 || !usable())
        return word;
    if (textured)
        set_texture_state(&uv, false);
    gpu_d3d_select((command & bit_blend) != 0, textured);

    const uint32_t rgb = textured && (command & bit_raw) ? 0x808080 : command & 0xFFFFFF;
    const uint32_t argb = uint32_t(vertex_alpha) << 24 | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
    const float x0 = float(at.x), y0 = float(at.y), x1 = float(at.x + w), y1 = float(at.y + h);
    const float u0 = float(uv & 0xFF) / 256.0f, v0 = float((uv >> 8) & 0xFF) / 256.0f;
    const float u1 = u0 + float(w) / 256.0f, v1 = v0 + float(h) / 256.0f;
    grow_bounds(at.x, at.y);
    grow_bounds(at.x + w - 1, at.y + h - 1);
    append(x0, y0, argb, u0, v0);
    append(x1, y0, argb, u1, v0);
    append(x0, y1, argb, u0, v1);
    append(x0, y1, argb, u0, v1);
    append(x1, y0, argb, u1, v0);
    append(x1, y1, argb, u1, v1);
    return word;
}

const uint32_t* gpu_d3d::sprite(const uint32_t* packet) { return draw_rectangle(packet, true); }
const uint32_t* gpu_d3d::rect(const uint32_t* packet) { return draw_rectangle(packet, false); }

// Lines are not drawn.
const uint32_t* gpu_d3d::line2(const uint32_t* packet) { return packet + 3; }
const uint32_t* gpu_d3d::lineg2(const uint32_t* packet) { return packet + 4; }

// A polyline ends at the first word after the command that the decoder takes
// for a terminator, so the driver never reads past the words it was given.
const uint32_t* gpu_d3d::skip_polyline(const uint32_t* packet)
{
    const uint32_t* word = packet + 1;
    while (!is_polyline_terminator(*word))
        ++word;
    return word + 1;
}

const uint32_t* gpu_d3d::linen(const uint32_t* packet) { return skip_polyline(packet); }
const uint32_t* gpu_d3d::linegn(const uint32_t* packet) { return skip_polyline(packet); }

// The fill ignores the drawing offset and the drawing area. The console
// places it on 16-column boundaries: x rounded down, the width (10 bits)
// rounded up, both wrapping at the edges of VRAM.
const uint32_t* gpu_d3d::fillrect(const uint32_t* packet)
{
    const uint32_t colour = packet[0];
    const int x = int(packet[1] & 0x3F0), y = int((packet[1] >> 16) & 0x1FF);
    const int w = int(((packet[2] & 0x3FF) + 15) & ~15u), h = int((packet[2] >> 16) & 0x1FF);
    if (w == 0 || h == 0 || !usable())
        return packet + 3;
    gpu_d3d_flush();
    if (!host.gl_make_current())
        return packet + 3;
    const float r = float((colour >> 3) & 0x1F) * 8 / 255.0f, g = float((colour >> 11) & 0x1F) * 8 / 255.0f,
                b = float((colour >> 19) & 0x1F) * 8 / 255.0f;
    for_each_vram_part(x, y, x + w, y + h, [&](int x0, int y0, int x1, int y1) {
        // The rest of each block the fill touches must be in the render
        // target before the block counts as drawn there.
        gpu_d3d_upload_stale(x0, y0, x1, y1);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl->glEnable(GL_SCISSOR_TEST);
        gl->glScissor(x0, y0, x1 - x0, y1 - y0);
        gl->glClearColor(r, g, b, 0);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gpu_d3d_flag_drawn(x0, y0, x1, y1);
    });
    gpu_d3d_release_dropped();
    return packet + 3;
}

void gpu_d3d::vram_written(int x0, int y0, int x1, int y1)
{
    gpu_d3d_flush();
    for_each_vram_part(x0, y0, x1, y1, [&](int a, int b, int c, int d) {
        gpu_d3d_drop_pages(a, b, c, d);
        gpu_d3d_drop_palettes(a, b, c, d);
        gpu_d3d_flag_written(a, b, c, d);
    });
    draw_area_changed();
}

void gpu_d3d::sync_vram(int x0, int y0, int x1, int y1)
{
    gpu_d3d_flush();
    for_each_vram_part(x0, y0, x1, y1, [&](int a, int b, int c, int d) { gpu_d3d_read_stale(a, b, c, d); });
}

void gpu_d3d::draw_area_changed()
{
    gpu_d3d_flush();
    scissor_x = std::clamp(draw_x1, 0, 1024);
    scissor_y = std::clamp(draw_y1, 0, 512);
    scissor_w = std::clamp(draw_x2, scissor_x, 1024) - scissor_x;
    scissor_h = std::clamp(draw_y2, scissor_y, 512) - scissor_y;
}

void gpu_d3d::gpu_d3d_present()
{
    profile_scope output(profile.show);
    gpu_d3d_flush();
    gpu_d3d_draw_display();
}

// Shows the display again as the render target holds it.
void gpu_d3d::present()
{
    gpu_d3d_draw_display();
}

void gpu_d3d::gpu_d3d_draw_display()
{
    if (!usable() || !host.gl_make_current())
        return;
    static const int dividers[4] = {10, 8, 5, 4};
    const display_size size = gpu_display_size();
    int height = int(display_y2) - int(display_y1);
    if (gpustat & (1u << 19))
        height *= 2;
    int width = (gpustat & (1u << 16)) ? 384 : (int(display_x2) - int(display_x1)) / dividers[(gpustat >> 17) & 3];
    // A display range not set up yet shows the mode's own size.
    if (width <= 0)
        width = size.width;
    if (height <= 0)
        height = size.height;
    width = std::min(width, 1024);
    height = std::min(height, 512);
    if (host.show_vram_held()) {
        gpu_d3d_upload_stale(0, 0, 1024, 512);
        host.gl_present(render_target, 0.0f, 0.0f, 1.0f, 1.0f);
        return;
    }
    const int x = int(display_x), y = int(display_y);
    for_each_vram_part(x, y, x + width, y + height,
                       [&](int a, int b, int c, int d) { gpu_d3d_upload_stale(a, b, c, d); });
    host.gl_present(render_target, float(x) / 1024.0f, float(y) / 512.0f, float(x + width) / 1024.0f,
                    float(y + height) / 512.0f);
}
