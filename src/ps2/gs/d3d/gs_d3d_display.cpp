// The GS renderer's display output: the two read circuits' frame buffers,
// taken from the cache, merged into the output picture on the card (woven
// into the interlace picture in field mode) and shown through the host.
#include "ps2/gs/d3d/gs_d3d.h"

#include "core/profile.h"
#include "gpu/d3d/gpu_gl_host.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cstdio>

namespace {

// Both names are held by reference: zero means not made yet, and a later call keeps the same
// objects and only gives the texture new storage at the new size. The picture is left bound and
// cleared to opaque black.
void make_picture(gs_d3d& r, uint32_t& texture, uint32_t& framebuffer, uint32_t width, uint32_t height)
{
    QOpenGLFunctions_3_3_Core* gl = r.gl;
    if (!texture)
        gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
    // Only level 0 gets storage. GL's default level range and mipmapped filter would leave the
    // texture incomplete.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (!framebuffer)
        gl->glGenFramebuffers(1, &framebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // A clear obeys the scissor and the colour mask, so state left by a primitive could keep part
    // of the old contents.
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
}

// Zeroing the names makes a second release do nothing and lets make_picture generate new objects.
void release_picture(gs_d3d& r, uint32_t& texture, uint32_t& framebuffer)
{
    if (texture)
        r.gl->glDeleteTextures(1, &texture);
    if (framebuffer)
        r.gl->glDeleteFramebuffers(1, &framebuffer);
    texture = framebuffer = 0;
}

// Saturates instead of wrapping: an end of 0x100000000 becomes 0x7FFFFFFF, where plain truncation
// would give 0 and the merge would show only background.
int32_t narrow(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

void gs_d3d::update_display()
{
    gs_d3d_update_display(*this);
}

void gs_d3d_update_display(gs_d3d& r)
{
    profile_scope timing(profile.show);
    if (!r.ready() || !r.host.gl_make_current())
        return;
    QOpenGLFunctions_3_3_Core* gl = r.gl;
    const ps2gs& gs = r.gs;
    uint64_t pmode = gs.privileged[gs_priv::pmode];
    uint64_t smode2 = gs.privileged[gs_priv::smode2];
    uint64_t bgcolor = gs.privileged[gs_priv::bgcolor];
    uint32_t width, height, bytes;
    gs_display_size(gs, width, height, bytes);
    gs_d3d_reset_state(r);
    if (width == 0)
        return;
    // Both low bits of SMODE2 must be set: 3 is woven, while 1 and 2 are merged straight into the
    // output.
    bool woven = (smode2 & 3) == 3;
    // The remembered size starts at 0 and a zero width has already returned, so the first frame
    // with a picture always comes through here and makes the textures.
    if (width != r.shown_width || height != r.shown_height || woven != r.shown_interlaced) {
        // A new mode starts from local memory and a black picture.
        gs_texcache_flush(r);
        gs_d3d_reset_state(r);
        std::printf("mode: %d,%d\n", int(width), int(height));
        r.shown_width = width;
        r.shown_height = height;
        r.shown_interlaced = woven;
        make_picture(r, r.output, r.output_framebuffer, width, height);
        if (woven)
            make_picture(r, r.interlace, r.interlace_framebuffer, width, height);
        else
            release_picture(r, r.interlace, r.interlace_framebuffer);
    }

    gs_circuit c[2];
    bool shown[2] = {};
    uint32_t frames[2] = {};
    for (int n = 0; n < 2; n++) {
        c[n] = gs_decode_circuit(gs, n, gs_bits(pmode, n, 1), width, height);
        if (!c[n].enabled || c[n].ye <= 0)
            continue;
        // ye is an exclusive end in 16.16, so the last row read is (ye - 1) >> 16. An end of
        // 0x1C00000 gives 448 rows and 0x1C00001 gives 449. The test above keeps the value from
        // being negative before the cast.
        uint32_t rows = uint32_t(std::min<int64_t>(((c[n].ye - 1) >> 16) + 1, 2048));
        uint32_t w = c[n].width * 64;
        // Takes both sizes by reference, so the lookup and the refresh use whatever it leaves in
        // rows.
        gs_surface_size(w, rows, c[n].psm);
        gs_cache_entry* e = gs_texcache_lookup(r, 1, c[n].psm, 0, &c[n].base, &c[n].width, w, rows,
                                               gs_cache_kind::render_target);
        // Without an entry the circuit stays not shown, and the merge puts BGCOLOR in its place.
        if (!e)
            continue;
        gs_texcache_refresh(r, *e, 0, 0, e->width - 1, rows - 1, false);
        shown[n] = true;
        frames[n] = e->object;
    }
    gs_d3d_next_stamp(r);

    // The interlace picture is not cleared between frames: the merge discards the other field's
    // rows, which keep what the previous field drew.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, woven ? r.interlace_framebuffer : r.output_framebuffer);
    gl->glViewport(0, 0, GLsizei(width), GLsizei(height));
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_BLEND);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl->glUseProgram(r.merge.program);
    const int32_t* u = r.merge.uniforms;
    gl->glUniform4i(u[0], shown[0], shown[1], int(gs_bits(pmode, 5, 1)), int(gs_bits(pmode, 8, 8)));
    gl->glUniform4i(u[1], int(gs_bits(bgcolor, 0, 8)), int(gs_bits(bgcolor, 8, 8)), int(gs_bits(bgcolor, 16, 8)), 0);
    // Circuit n fills elements 4n to 4n + 3, one ivec4 of the shader's array: start, end, step and
    // an unused zero.
    int32_t x[8], y[8];
    for (int n = 0; n < 2; n++) {
        int32_t cx[4] = {narrow(c[n].xs), narrow(c[n].xe), narrow(c[n].step_x), 0};
        int32_t cy[4] = {narrow(c[n].ys), narrow(c[n].ye), narrow(c[n].step_y), 0};
        std::copy(cx, cx + 4, x + 4 * n);
        std::copy(cy, cy + 4, y + 4 * n);
    }
    gl->glUniform4iv(u[2], 2, x);
    gl->glUniform4iv(u[3], 2, y);
    gl->glUniform2i(u[4], woven, (gs.privileged[gs_priv::csr] & gs_csr_field) != 0);
    for (int n = 0; n < 2; n++) {
        gl->glActiveTexture(GLenum(GL_TEXTURE0 + n));
        // A sampler object left on the unit would override the texture's own settings.
        gl->glBindSampler(GLuint(n), 0);
        gl->glBindTexture(GL_TEXTURE_2D, frames[n]);
    }
    gl->glBindVertexArray(r.merge.vertex_array);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The output gets both fields from the interlace picture, so the host is handed the same
    // texture in either mode. The viewport still fits, as the two pictures are made at one size.
    if (woven) {
        gl->glBindFramebuffer(GL_FRAMEBUFFER, r.output_framebuffer);
        gl->glUseProgram(r.copy.program);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, r.interlace);
        gl->glBindVertexArray(r.copy.vertex_array);
        gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    gl->glBindVertexArray(0);
    // The circuit loop leaves unit 1 active when nothing is woven.
    gl->glActiveTexture(GL_TEXTURE0);
    r.host.gl_present(r.output, 0.0f, 0.0f, 1.0f, 1.0f);
}
