// The drawing path of the GS's OpenGL renderer: each primitive's bounds, the
// texture and target set-ups through the cache, and one draw per primitive.
#include "ps2/gs/d3d/gs_d3d.h"

#include "core/profile.h"
#include "gpu/d3d/gpu_gl_host.h"
#include "win/gl_program.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The draw program's vertex: position in 12.4 pixels with z in 0-1; texture
// coordinate in texels as S, T, Q (Q 1 with UV); colour bytes R, G, B, A;
// fog 0-255.
struct draw_vertex {
    float x, y, z;
    float s, t, q;
    uint32_t colour;
    float fog;
};
// Eight four-byte fields without padding; submit hands the array to GL as raw bytes.
static_assert(sizeof(draw_vertex) == 32);

// The vertex's S, T and Q hold float bits in integer fields; copying the bytes reinterprets them
// without breaking the aliasing rules.
float as_float(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Converting an out-of-range double to an integer is undefined, and a Q of 0 in gs_d3d_add_bounds
// produces such values: infinities go to the nearest limit, and NaN, from 0 divided by 0, becomes
// 0.
int32_t saturate(double v)
{
    if (!(v == v))
        return 0;
    return v <= INT_MIN ? INT_MIN : v >= INT_MAX ? INT_MAX : int32_t(v);
}

// `first` is the register of the first context; the drawing context is added as an index, so the
// registers of a pair have to be neighbours.
uint64_t context_register(const gs_d3d& r, uint32_t first)
{
    return r.gs.general[first + gs_context(r.gs)];
}

draw_vertex make_vertex(const gs_d3d& r, const gs_vertex& v, uint32_t colour)
{
    uint64_t attributes = gs_attributes(r.gs);
    uint64_t tex0 = context_register(r, gs_reg::tex0_1);
    draw_vertex d{};
    d.x = float(int32_t(v.x));
    d.y = float(int32_t(v.y));
    // The division is done in double, which holds all 32 bits of z, and is rounded to float once:
    // 0x80000000 becomes 0.5.
    d.z = float(double(v.z) / 4294967296.0);
    if (attributes & 0x10) {
        // UV coordinates are in sixteenths of a texel, so 40 becomes 2.5. S and T are fractions of
        // the texture and are scaled by its size, at most 1024. They are not divided by Q here; Q
        // travels with the vertex.
        if (attributes & 0x100) {
            d.s = float(v.s) / 16.0f;
            d.t = float(v.t) / 16.0f;
            d.q = 1.0f;
        } else {
            d.s = as_float(v.s) * float(1u << std::min(gs_bits(tex0, 26, 4), 10u));
            d.t = as_float(v.t) * float(1u << std::min(gs_bits(tex0, 30, 4), 10u));
            d.q = as_float(v.q);
        }
    }
    d.colour = colour;
    d.fog = (attributes & 0x20) ? float(v.fog & 0xFF) : 0.0f;
    return d;
}

bool begin_primitive(gs_d3d& r)
{
    if (!r.ready() || !r.host.gl_make_current())
        return false;
    // The bounds start inside out, so the first vertex added sets both ends. This has to run
    // before any gs_d3d_add_bounds of the primitive.
    r.u_min = r.v_min = r.x_min = r.y_min = INT_MAX;
    r.u_max = r.v_max = r.x_max = r.y_max = INT_MIN;
    return true;
}

// The draw itself, once the bounds are known.
void submit(gs_d3d& r, const draw_vertex* vertices, int count, GLenum mode)
{
    profile_scope timing(profile.render);
    // Clipping comes first: a primitive outside the scissor costs no cache lookup, and
    // gs_d3d_set_target works from the clipped bounds.
    if (!gs_d3d_clip_bounds(r))
        return;
    gs_d3d_set_texture(r);
    gs_d3d_set_target(r);
    if (!r.target_entry)
        return;
    gs_d3d_set_shader_constants(r);
    gs_d3d_set_depth_state(r);
    if (r.texture_entry) {
        // The target's lookup may have made the texture's surface again.
        r.gl->glActiveTexture(GL_TEXTURE0);
        r.gl->glBindTexture(GL_TEXTURE_2D, r.texture_entry->object);
    }

    QOpenGLFunctions_3_3_Core* gl = r.gl;
    uint64_t attributes = gs_attributes(r.gs);
    gs_cache_entry& target = *r.target_entry;
    r.texture_is_target = r.texture_entry == r.target_entry;
    if ((attributes & 0x40) || r.texture_is_target) {
        // The target as it is before the primitive: under the primitive for
        // blending, whole when the primitive samples its own target.
        if (r.scratch_width < target.width || r.scratch_height < target.height) {
            // The scratch texture only grows, one side at a time, so it can serve every target:
            // after 640x448, a 512x512 target makes it 640x512.
            if (!r.scratch)
                gl->glGenTextures(1, &r.scratch);
            r.scratch_width = std::max(r.scratch_width, target.width);
            r.scratch_height = std::max(r.scratch_height, target.height);
            gl->glBindTexture(GL_TEXTURE_2D, r.scratch);
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(r.scratch_width), GLsizei(r.scratch_height), 0,
                             GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            // Only level 0 exists. Without this limit a mipmapping filter in the sampler would
            // make the texture incomplete, and it could not be sampled.
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        }
        int32_t x0 = 0, y0 = 0, x1 = int32_t(target.width), y1 = int32_t(target.height);
        if (!r.texture_is_target) {
            // Bounds are in sixteenths of a pixel: an x_max of 100 lies in pixel 6, and the added
            // 1 makes the right edge 7, which is exclusive.
            x0 = std::max(r.x_min >> 4, 0);
            y0 = std::max(r.y_min >> 4, 0);
            x1 = std::min((r.x_max >> 4) + 1, x1);
            y1 = std::min((r.y_max >> 4) + 1, y1);
        }
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, gs_texcache_framebuffer(r, target, 0));
        gl->glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl->glActiveTexture(GL_TEXTURE2);
        gl->glBindTexture(GL_TEXTURE_2D, r.scratch);
        // Source and destination positions are the same, so a pixel has the same coordinates in
        // the copy as in the target.
        if (x1 > x0 && y1 > y0)
            gl->glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x0, y0, x1 - x0, y1 - y0);
        if (r.texture_is_target) {
            // GL leaves sampling a texture while drawing into it undefined, so the copy takes the
            // texture's place on unit 0. Uniform 8 gets the scratch's size, since it can be larger
            // than the target.
            gl->glActiveTexture(GL_TEXTURE0);
            gl->glBindTexture(GL_TEXTURE_2D, r.scratch);
            gl->glUniform2f(r.draw.uniforms[8], float(r.scratch_width), float(r.scratch_height));
        }
        gl->glActiveTexture(GL_TEXTURE0);
    }
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gs_texcache_framebuffer(r, target, 0));
    gl->glBindVertexArray(r.draw.vertex_array);
    gl->glBindBuffer(GL_ARRAY_BUFFER, r.vertex_buffer);
    // Giving the buffer new storage for each primitive lets the driver keep the old one for draws
    // still under way instead of waiting for them.
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(draw_vertex) * size_t(count)), vertices, GL_STREAM_DRAW);
    gl->glDrawArrays(mode, 0, count);
    gl->glBindVertexArray(0);
}

} // namespace

gs_d3d::gs_d3d(ps2gs& gs, gpu_gl_host& host) : gs(gs), host(host), blocks(gs_block_count)
{
    gs_d3d_reset_state(*this);
    // An early return leaves gs.renderer as it was; the renderer registers itself in the last
    // step, once its objects exist.
    if (!host.gl_make_current())
        return;
    gl = gl_current_functions();
    if (!gl)
        return;
    gs_d3d_make_programs(*this);
    gl->glGenSamplers(2, samplers);
    for (uint32_t s : samplers) {
        gl->glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_REPEAT);
        gl->glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    gl->glDisable(GL_CULL_FACE);
    gs.renderer = this;
}

gs_d3d::~gs_d3d()
{
    // Unregisters only itself, as another renderer may have taken the place since.
    if (gs.renderer == this)
        gs.renderer = nullptr;
    if (!gl || !host.gl_make_current())
        return;
    // What only the card holds goes back into local memory.
    gs_texcache_flush(*this);
    for (program* p : {&draw, &merge, &copy}) {
        gl->glDeleteProgram(p->program);
        gl->glDeleteVertexArrays(1, &p->vertex_array);
    }
    gl->glDeleteBuffers(1, &vertex_buffer);
    gl->glDeleteSamplers(2, samplers);
    for (uint32_t t : {scratch, output, interlace})
        if (t)
            gl->glDeleteTextures(1, &t);
    for (uint32_t f : {output_framebuffer, interlace_framebuffer})
        if (f)
            gl->glDeleteFramebuffers(1, &f);
}

void gs_d3d::draw_triangle(const gs_vertex& a, const gs_vertex& b, const gs_vertex& c)
{
    if (!begin_primitive(*this))
        return;
    bool iip = gs_attributes(gs) & 8;
    // The vertices go out as b, c, a, which keeps their cyclic order. With IIP off all three take
    // the colour of a, so nothing is left to interpolate.
    const gs_vertex* v[3] = {&b, &c, &a};
    draw_vertex d[3];
    for (int i = 0; i < 3; i++) {
        gs_d3d_add_bounds(*this, *v[i]);
        d[i] = make_vertex(*this, *v[i], iip ? v[i]->color : a.color);
    }
    submit(*this, d, 3, GL_TRIANGLES);
}

void gs_d3d::draw_line(const gs_vertex& a, const gs_vertex& b)
{
    if (!begin_primitive(*this))
        return;
    bool iip = gs_attributes(gs) & 8;
    gs_d3d_add_bounds(*this, a);
    gs_d3d_add_bounds(*this, b);
    // As with triangles, a goes last and gives its colour to the whole line when IIP is off.
    draw_vertex d[2] = {make_vertex(*this, b, iip ? b.color : a.color), make_vertex(*this, a, a.color)};
    submit(*this, d, 2, GL_LINES);
}

void gs_d3d::draw_sprite(const gs_vertex& first, const gs_vertex& second)
{
    if (!begin_primitive(*this))
        return;
    gs_d3d_add_bounds(*this, first);
    gs_d3d_add_bounds(*this, second);
    // Every corner takes the second vertex's depth, colour, fog and Q.
    draw_vertex d[4];
    // Bit 0 of i picks the side for x and S, bit 1 the one for y and T. From (0,0) to (160,80) the
    // corners come out as (0,0), (160,0), (0,80), (160,80), the order a strip needs to fill the
    // rectangle.
    for (int i = 0; i < 4; i++) {
        gs_vertex corner = second;
        const gs_vertex& across = (i & 1) ? second : first;
        const gs_vertex& down = (i & 2) ? second : first;
        corner.x = across.x;
        corner.s = across.s;
        corner.y = down.y;
        corner.t = down.t;
        d[i] = make_vertex(*this, corner, second.color);
    }
    submit(*this, d, 4, GL_TRIANGLE_STRIP);
}

void gs_d3d::block_written(uint32_t block)
{
    // The mask wraps the block number into the table, which needs gs_block_count to be a power of
    // two.
    gs_block_entry& b = blocks[block & (gs_block_count - 1)];
    // The rest of a block a render target holds newer must not be lost under
    // a partial write.
    if (b.owner && b.stamp < b.owner->stamp && gl && host.gl_make_current())
        gs_texcache_writeback(*this, *b.owner);
    // A block stamped below its owner is newer on the card. Taking the current stamp after the
    // write-back makes local memory count as up to date for this block.
    b.stamp = stamp;
}

void gs_d3d::block_read(uint32_t block)
{
    gs_block_entry& b = blocks[block & (gs_block_count - 1)];
    // The same test as for a write, but the block is not stamped: a read does not make the card's
    // copies stale.
    if (b.owner && b.stamp < b.owner->stamp && gl && host.gl_make_current())
        gs_texcache_writeback(*this, *b.owner);
}

void gs_d3d::clut_loaded()
{
    // Nothing is looked up here; gs_d3d_set_texture compares this counter with the one it
    // remembered and looks the texture up again when they differ.
    clut_generation++;
}

void gs_d3d::local_memory_loaded()
{
    if (!gl || !host.gl_make_current())
        return;
    // The entries are discarded, not flushed, since writing them back would put old contents over
    // the loaded memory. The reset has to follow, as r's entry pointers still name what was
    // dropped.
    gs_texcache_discard(*this);
    gs_d3d_reset_state(*this);
    if (interlace_framebuffer) {
        gl->glBindFramebuffer(GL_FRAMEBUFFER, interlace_framebuffer);
        // glClear obeys the scissor and the colour mask, so whatever the last draw left there has
        // to be opened up first.
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
}

void gs_d3d_reset_state(gs_d3d& r)
{
    // Forgets the remembered register words; together with the null entries this makes the next
    // set-up look its surfaces up afresh.
    std::fill(std::begin(r.remembered), std::end(r.remembered), 0xFFFFFFFFu);
    r.texture_entry = r.target_entry = r.depth_entry = nullptr;
}

void gs_d3d_add_bounds(gs_d3d& r, const gs_vertex& v)
{
    r.x_min = std::min(r.x_min, int32_t(v.x));
    r.x_max = std::max(r.x_max, int32_t(v.x));
    r.y_min = std::min(r.y_min, int32_t(v.y));
    r.y_max = std::max(r.y_max, int32_t(v.y));
    uint64_t attributes = gs_attributes(r.gs);
    if (!(attributes & 0x10))
        return;
    int32_t u, w;
    if (attributes & 0x100) {
        // UV is already in sixteenths of a texel, and S and T are brought to the same unit: S 0.5
        // and Q 1 on a 256-texel width give 2048, which is texel 128.
        u = int32_t(v.s), w = int32_t(v.t);
    } else {
        uint64_t tex0 = context_register(r, gs_reg::tex0_1);
        double q = as_float(v.q);
        u = saturate(16.0 * double(1u << std::min(gs_bits(tex0, 26, 4), 10u)) * as_float(v.s) / q);
        w = saturate(16.0 * double(1u << std::min(gs_bits(tex0, 30, 4), 10u)) * as_float(v.t) / q);
    }
    r.u_min = std::min(r.u_min, u);
    r.u_max = std::max(r.u_max, u);
    r.v_min = std::min(r.v_min, w);
    r.v_max = std::max(r.v_max, w);
}

bool gs_d3d_clip_bounds(gs_d3d& r)
{
    uint64_t scissor = context_register(r, gs_reg::scissor_1);
    int32_t x0 = int32_t(gs_bits(scissor, 0, 11)) * 16, x1 = int32_t(gs_bits(scissor, 16, 11)) * 16;
    // The scissor's last row is drawn, its last column is not.
    int32_t y0 = int32_t(gs_bits(scissor, 32, 11)) * 16, y1 = int32_t(gs_bits(scissor, 48, 11)) * 16 + 16;
    // Scissor pixels become sixteenths: a last row of 447 gives 7168, the lower edge of that row.
    // As the scissor starts at 0 or later, bounds that pass are never negative, which
    // gs_d3d_set_target relies on for its unsigned casts.
    r.x_min = std::max(r.x_min, x0);
    r.x_max = std::min(r.x_max, x1);
    r.y_min = std::max(r.y_min, y0);
    r.y_max = std::min(r.y_max, y1);
    return r.x_min < r.x_max && r.y_min < r.y_max;
}

void gs_d3d_set_texture(gs_d3d& r)
{
    QOpenGLFunctions_3_3_Core* gl = r.gl;
    if (!(gs_attributes(r.gs) & 0x10)) {
        // The first four remembered words belong to the texture and the next six to the target, so
        // an untextured primitive forgets just its own part. The marker in word 0 saves doing so
        // again for a run of them.
        if (r.remembered[0] != 0xFFFFFFFFu) {
            std::fill(r.remembered, r.remembered + 4, 0xFFFFFFFFu);
            r.texture_entry = nullptr;
        }
        return;
    }
    uint64_t tex0 = context_register(r, gs_reg::tex0_1);
    uint64_t tex1 = context_register(r, gs_reg::tex1_1);
    uint64_t clamp = context_register(r, gs_reg::clamp_1);
    uint32_t psm = gs_bits(tex0, 20, 6);
    uint32_t size_u = 1u << std::min(gs_bits(tex0, 26, 4), 10u), size_v = 1u << std::min(gs_bits(tex0, 30, 4), 10u);
    // The texels the primitive can reach: all of them once it wraps.
    auto reach = [](int32_t lo, int32_t hi, uint32_t mode, uint32_t size, uint32_t& first, uint32_t& last) {
        // On a 256-texel side a bound of 4096 or more is past the edge. The region modes, 2 and 3,
        // can move a coordinate elsewhere, so they take the whole side too.
        if (mode >= 2 || lo < 0 || hi >= int32_t(size * 16)) {
            first = 0, last = size - 1;
        } else {
            first = uint32_t(lo >> 4);
            // One texel more is kept for linear filtering: bounds 40 to 100 reach texels 2 to 7.
            last = std::min(uint32_t(hi >> 4) + 1, size - 1);
        }
    };
    uint32_t u0, u1, v0, v1;
    reach(r.u_min, r.u_max, gs_bits(clamp, 0, 2), size_u, u0, u1);
    reach(r.v_min, r.v_max, gs_bits(clamp, 2, 2), size_v, v0, v1);
    // The surface starts at texel 0 whatever u0 and v0 are; those limit only the refresh further
    // down.
    uint32_t width = u1 + 1, height = v1 + 1;
    gs_surface_size(width, height, psm);
    uint32_t words[4] = {uint32_t(tex0), uint32_t(tex0 >> 32), uint32_t(tex1), uint32_t(tex1 >> 32)};
    gs_cache_entry* e = r.texture_entry;
    // The entry is kept while TEX0, TEX1 and the palette are unchanged and it is large enough.
    // CLAMP is not remembered, because it acts through the reach, which is worked out anew each
    // time.
    if (!e || !std::equal(words, words + 4, r.remembered) || r.remembered_clut != r.clut_generation ||
        e->width < width || e->height < height) {
        std::copy(words, words + 4, r.remembered);
        r.remembered_clut = r.clut_generation;
        uint32_t levels = std::min(gs_bits(tex1, 2, 3), 6u) + 1;
        uint32_t base[8] = {gs_bits(tex0, 0, 14)}, widths[8] = {gs_bits(tex0, 14, 6)};
        for (uint32_t k = 1; k < levels; k++) {
            uint64_t mip = context_register(r, k <= 3 ? gs_reg::miptbp1_1 : gs_reg::miptbp2_1);
            // Each register holds three levels of 20 bits: level 5 comes from MIPTBP2 with j 1,
            // its base at bit 20 and its width at bit 34.
            uint32_t j = (k - 1) % 3;
            base[k] = gs_bits(mip, 20 * int(j), 14);
            widths[k] = gs_bits(mip, 20 * int(j) + 14, 6);
        }
        width = std::max(width, widths[0] * 64);
        e = r.texture_entry = gs_texcache_lookup(r, levels, psm, gs_bits(tex0, 51, 4), base, widths, width,
                                                 std::min(height, size_v), gs_cache_kind::texture);
        // Without an entry the primitive is still drawn, with no texture bound by this function;
        // the null pointer brings another lookup next time.
        if (!e)
            return;
        // Filters: MMAG for magnification, MMIN's pair for minification.
        static const GLint min_filters[8] = {GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST,
                                             GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_NEAREST,
                                             GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST, GL_NEAREST};
        // The filters depend on TEX1 alone, which is among the remembered words, so setting them
        // along with a lookup is enough.
        gl->glSamplerParameteri(r.samplers[1], GL_TEXTURE_MAG_FILTER, gs_bits(tex1, 5, 1) ? GL_LINEAR : GL_NEAREST);
        gl->glSamplerParameteri(r.samplers[1], GL_TEXTURE_MIN_FILTER, min_filters[gs_bits(tex1, 6, 3)]);
    }
    // Runs for a reused entry as well, because the primitive may reach texels that earlier ones
    // did not, or local memory may have changed.
    gs_texcache_refresh(r, *e, u0, v0, u1, v1, false);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, e->object);
    gl->glBindSampler(0, r.samplers[1]);
}

void gs_d3d_set_target(gs_d3d& r)
{
    QOpenGLFunctions_3_3_Core* gl = r.gl;
    uint64_t frame = context_register(r, gs_reg::frame_1);
    uint64_t zbuf = context_register(r, gs_reg::zbuf_1);
    uint64_t scissor = context_register(r, gs_reg::scissor_1);
    uint32_t psm = gs_bits(frame, 24, 6);
    // The target reaches down to the scissor's last row, so that primitives
    // lower down do not make it again.
    uint32_t width = uint32_t(r.x_max + 15) >> 4;
    uint32_t height = std::max(uint32_t(r.y_max + 15) >> 4, gs_bits(scissor, 48, 11) + 1);
    gs_surface_size(width, height, psm);
    uint32_t words[6] = {uint32_t(frame), uint32_t(frame >> 32), uint32_t(zbuf),
                         uint32_t(zbuf >> 32), uint32_t(scissor), uint32_t(scissor >> 32)};
    gs_cache_entry* e = r.target_entry;
    if (!e || !std::equal(words, words + 6, r.remembered + 4) || e->width < width || e->height < height) {
        std::copy(words, words + 6, r.remembered + 4);
        uint32_t fbw = gs_bits(frame, 16, 6);
        // The frame base counts in steps of 32 blocks, so 70 is block 2240; the width field counts
        // in steps of 64 pixels.
        uint32_t base = gs_bits(frame, 0, 9) * 32;
        e = r.target_entry = gs_texcache_lookup(r, 1, psm, 0, &base, &fbw, fbw * 64, height,
                                                gs_cache_kind::render_target);
        // The old depth surface was made to the old target's size, so it has to go even if the
        // lookup below fails.
        r.depth_entry = nullptr;
        if (!e)
            return;
        if (!gs_bits(zbuf, 32, 1)) {
            uint32_t zbase = gs_bits(zbuf, 0, 9) * 32;
            // ZBUF holds just the low four bits of the format, and 0x30 completes them: 1 becomes
            // 0x31, PSMZ24. The depth surface takes the target's size so that the two cover the
            // same pixels.
            r.depth_entry = gs_texcache_lookup(r, 1, gs_bits(zbuf, 24, 4) | 0x30, 0, &zbase, &fbw, e->width,
                                               e->height, gs_cache_kind::depth);
        }
    }
    gl->glBindFramebuffer(GL_FRAMEBUFFER, gs_texcache_framebuffer(r, *e, 0));
    // The cached framebuffer may still carry the depth surface of an earlier set-up. Clearing the
    // combined point removes both depth and stencil before the current one is attached.
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (gs_cache_entry* d = r.depth_entry) {
        GLenum point = d->format == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        gs_texcache_framebuffer(r, *d, 0);
        // The call for the depth entry may leave another framebuffer bound, and the attachment has
        // to go to the target's.
        gl->glBindFramebuffer(GL_FRAMEBUFFER, gs_texcache_framebuffer(r, *e, 0));
        gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, d->object);
    }
    gl->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    gl->glViewport(0, 0, GLsizei(e->width), GLsizei(e->height));
    int32_t x0 = int32_t(gs_bits(scissor, 0, 11)), x1 = int32_t(gs_bits(scissor, 16, 11));
    int32_t y0 = int32_t(gs_bits(scissor, 32, 11)), y1 = int32_t(gs_bits(scissor, 48, 11)) + 1;
    x1 = std::min(x1, int32_t(e->width));
    y1 = std::min(y1, int32_t(e->height));
    gl->glEnable(GL_SCISSOR_TEST);
    // The scissor can begin beyond the target's edge, and glScissor rejects negative sizes, hence
    // the floor of 0.
    gl->glScissor(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
    // Whole bytes of FBMSK keep their channel.
    uint32_t mask = uint32_t(frame >> 32);
    // A mask of 0x00FF0000 closes blue alone. PSMCT24 stores no alpha, so that channel stays
    // closed whatever the mask says.
    gl->glColorMask((mask & 0xFF) != 0xFF, (mask & 0xFF00) != 0xFF00, (mask & 0xFF0000) != 0xFF0000,
                    (mask >> 24) != 0xFF && psm != gs_psm::psmct24);

    uint32_t px0 = uint32_t(std::max(r.x_min, 0)) >> 4, py0 = uint32_t(std::max(r.y_min, 0)) >> 4;
    uint32_t px1 = uint32_t(r.x_max) >> 4, py1 = uint32_t(r.y_max) >> 4;
    // Every set-up, reused or not, draws with a stamp newer than the core's
    // writes before it, so that what it draws wins over them.
    gs_d3d_next_stamp(r);
    gs_texcache_refresh(r, *e, px0, py0, px1, py1, true);
    if (r.depth_entry)
        gs_texcache_refresh(r, *r.depth_entry, px0, py0, px1, py1, true);
    // The stamp moves on once more, so that blocks the core writes after this draw are marked
    // newer than the drawing.
    gs_d3d_next_stamp(r);
    // The refresh may have bound other framebuffers for its copies.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, gs_texcache_framebuffer(r, *e, 0));
}

void gs_d3d_set_depth_state(gs_d3d& r)
{
    QOpenGLFunctions_3_3_Core* gl = r.gl;
    uint64_t test = context_register(r, gs_reg::test_1);
    bool zmsk = gs_bits(context_register(r, gs_reg::zbuf_1), 32, 1);
    static const GLenum functions[4] = {GL_NEVER, GL_ALWAYS, GL_GEQUAL, GL_GREATER};
    // Without the test the depth is still written unless masked, as the
    // software rasteriser does; GL writes depth only with its test on.
    if (gs_bits(test, 16, 1) || !zmsk) {
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthFunc(gs_bits(test, 16, 1) ? functions[gs_bits(test, 17, 2)] : GL_ALWAYS);
    } else {
        gl->glDisable(GL_DEPTH_TEST);
    }
    gl->glDepthMask(zmsk ? GL_FALSE : GL_TRUE);
    gl->glDepthRange(0.0, 1.0);
    // GL's own blending stays off: submit gives the program a copy of the target's pixels to blend
    // with.
    gl->glDisable(GL_BLEND);
}
