// The texture and render-target cache: GL surfaces mirroring local memory,
// kept coherent per 256-byte block by stamps. A block is uploaded when local
// memory is newer than the surface about to be used, written back when the
// core is about to read a block a render target holds newer, and copied on
// the card between surfaces of the same layout.
#include "ps2/gs/d3d/gs_d3d.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>

// Running totals in blocks. Depth blocks leave the upload and write-back totals alone, since no
// pixels move for them there, but they do count as copies.
uint32_t gs_cache_uploads = 0, gs_cache_writebacks = 0, gs_cache_copies = 0;

namespace {

bool indexed(uint32_t psm)
{
    // The range takes in the palette formats PSMT8 (19), PSMT4 (20), PSMT8H (27), PSMT4HL (36) and
    // PSMT4HH (44); the depth formats start above it at 48.
    return psm >= 19 && psm <= 44;
}

// The GL format of a PSM: colours RGBA8, depth 24 or 16 bits; 0 none.
uint32_t format_of(uint32_t psm)
{
    switch (psm) {
    case gs_psm::psmct32:
    case gs_psm::psmct24:
    case gs_psm::psmct16:
    case gs_psm::psmct16s:
    case 0x12:
        return GL_RGBA8;
    case gs_psm::psmz32:
    case gs_psm::psmz24:
        return GL_DEPTH24_STENCIL8;
    case gs_psm::psmz16:
    case gs_psm::psmz16s:
        return GL_DEPTH_COMPONENT16;
    default:
        return 0;
    }
}

const gs_psm_record& record_of(const gs_cache_entry& e)
{
    return gs_swizzle_of(e.psm)->psm;
}

// The entry's level l is width >> l by height >> l pixels, at least one.
uint32_t level_width(const gs_cache_entry& e, uint32_t l)
{
    // The floor of one matters for small surfaces: a width of 5 at level 3 shifts down to 0 and is
    // answered as 1.
    return std::max(e.width >> l, 1u);
}

uint32_t level_height(const gs_cache_entry& e, uint32_t l)
{
    return std::max(e.height >> l, 1u);
}

// Builds one link per block of each level and pushes it at the head of that block's list. The
// lists hold raw pointers into e.links, so those vectors must not be resized until unlink_entry
// has taken the links out. Size, bases and buffer widths have to be set before the call.
void link_entry(gs_d3d& r, gs_cache_entry& e)
{
    const gs_swizzle& s = *gs_swizzle_of(e.psm);
    uint32_t bw = 1u << s.psm.block_width_log2, bh = 1u << s.psm.block_height_log2;
    for (uint32_t l = 0; l < e.levels; l++) {
        // Partial blocks at the right and bottom edges count as whole ones: 100 pixels over
        // 8-pixel blocks give (100 + 7) / 8 = 13 columns.
        uint32_t columns = (level_width(e, l) + bw - 1) / bw, rows = (level_height(e, l) + bh - 1) / bh;
        e.links[l].assign(size_t(columns) * rows, gs_block_link{});
        for (uint32_t j = 0; j < rows; j++) {
            for (uint32_t k = 0; k < columns; k++) {
                // The block holding the pixel at the block's corner, in the
                // 16,384 blocks of local memory.
                uint32_t block = gs_layout_address(s, k * bw, j * bh, e.base[l], e.buffer_width[l]) >> 8;
                gs_block_link& link = e.links[l][size_t(j) * columns + k];
                gs_block_entry& b = r.blocks[block];
                // Stamp 0 puts the link behind any block with a nonzero stamp, so the first
                // refresh fills it. prev holds the address of the pointer that leads to this link,
                // at first the block's head, so that unlinking needs neither a walk nor a special
                // case for the first link.
                link = gs_block_link{0, &e, block, &b.head, b.head, l, k, j};
                if (b.head)
                    b.head->prev = &link.next;
                b.head = &link;
            }
        }
    }
}

// Makes the GL object on first need. A repeated call returns at once, so callers need not track
// whether it exists. Colour storage starts with undefined contents, which the refresh fills block
// by block.
void create_object(gs_d3d& r, gs_cache_entry& e)
{
    QOpenGLFunctions_3_3_Core* gl = r.gl;
    if (e.object)
        return;
    if (e.kind == gs_cache_kind::depth) {
        // This sets e.object before gs_texcache_framebuffer is called below. That function calls
        // back into create_object, which then returns at once instead of recursing.
        gl->glGenRenderbuffers(1, &e.object);
        gl->glBindRenderbuffer(GL_RENDERBUFFER, e.object);
        gl->glRenderbufferStorage(GL_RENDERBUFFER, e.format, GLsizei(e.width), GLsizei(e.height));
        // The far value everywhere: the GS passes greater or equal depths.
        gl->glBindFramebuffer(GL_FRAMEBUFFER, gs_texcache_framebuffer(r, e, 0));
        // glClear obeys the depth mask, so a draw that left depth writes off would otherwise turn
        // the clear into nothing.
        gl->glDepthMask(GL_TRUE);
        gl->glClearDepth(0.0);
        gl->glClear(GL_DEPTH_BUFFER_BIT);
        return;
    }
    gl->glGenTextures(1, &e.object);
    gl->glBindTexture(GL_TEXTURE_2D, e.object);
    for (uint32_t l = 0; l < e.levels; l++)
        gl->glTexImage2D(GL_TEXTURE_2D, GLint(l), GLint(e.format), GLsizei(level_width(e, l)),
                         GLsizei(level_height(e, l)), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // GL's default maximum level is 1000, and a chain that stops earlier is incomplete under a
    // mipmapping filter, so the limit is the last level that exists.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(e.levels - 1));
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// Frees the GL side alone and leaves the links as they are. Blocks held newer than local memory
// must be written back before this, because their pixels go with the object.
void release_object(gs_d3d& r, gs_cache_entry& e)
{
    QOpenGLFunctions_3_3_Core* gl = r.gl;
    for (uint32_t& f : e.framebuffers) {
        if (f)
            gl->glDeleteFramebuffers(1, &f);
        f = 0;
    }
    if (e.object) {
        if (e.kind == gs_cache_kind::depth)
            gl->glDeleteRenderbuffers(1, &e.object);
        else
            gl->glDeleteTextures(1, &e.object);
    }
    // Zero means "not made yet" to create_object, so the entry can be given a new object at
    // another size, as the lookup does when it grows one.
    e.object = 0;
    for (auto& b : e.readback)
        b.clear();
}

// Takes the entry's links out of their blocks' lists. With `write_back`,
// blocks it holds newer than local memory are written back first and the
// newest remaining rendered copy becomes the owner.
void unlink_entry(gs_d3d& r, gs_cache_entry& e, bool write_back)
{
    for (uint32_t l = 0; l < e.levels; l++) {
        for (gs_block_link& link : e.links[l]) {
            gs_block_entry& b = r.blocks[link.block];
            *link.prev = link.next;
            if (link.next)
                link.next->prev = link.prev;
            // A copy that is not the owner can go without further work: the newest pixels are in
            // the owner or in local memory.
            if (b.owner != &link)
                continue;
            // The write-back reads the entry's GL object, so unlinking has to come before
            // release_object.
            if (write_back && b.stamp < link.stamp)
                gs_texcache_writeback(r, link);
            b.owner = nullptr;
            // The link has already left the list, so it cannot be chosen again. Textures are
            // passed over, and a block with no rendered copy left ends with no owner.
            for (gs_block_link* o = b.head; o; o = o->next) {
                if (o->entry->kind != gs_cache_kind::texture && (!b.owner || o->stamp > b.owner->stamp))
                    b.owner = o;
            }
        }
        e.links[l].clear();
    }
}

// Expects an entry that is already unlinked and is listed in r.entries. The links die with the
// entry, so a block list still holding one would dangle; the three current-entry pointers are
// cleared for the same reason.
void delete_entry(gs_d3d& r, gs_cache_entry* e)
{
    if (r.texture_entry == e)
        r.texture_entry = nullptr;
    if (r.target_entry == e)
        r.target_entry = nullptr;
    if (r.depth_entry == e)
        r.depth_entry = nullptr;
    release_object(r, *e);
    r.entries.erase(std::find(r.entries.begin(), r.entries.end(), e));
    delete e;
}

// The block's pixel rectangle in its level: x, y, width, height.
void block_rect(const gs_cache_entry& e, const gs_block_link& link, uint32_t rect[4])
{
    const gs_psm_record& p = record_of(e);
    uint32_t bw = 1u << p.block_width_log2, bh = 1u << p.block_height_log2;
    rect[0] = link.column * bw;
    rect[1] = link.row * bh;
    // Blocks at the edge are clipped to the level: with 100 pixels and 8-pixel blocks, column 12
    // starts at 96 and gets min(8, 4) = 4 pixels.
    rect[2] = std::min(bw, level_width(e, link.level) - rect[0]);
    rect[3] = std::min(bh, level_height(e, link.level) - rect[1]);
}

// Decodes the block from local memory pixel by pixel into RGBA8 and replaces that rectangle of the
// GL texture. A depth entry skips the transfer and only has its stamp brought level.
void upload(gs_d3d& r, gs_block_link& link)
{
    gs_cache_entry& e = *link.entry;
    gs_block_entry& b = r.blocks[link.block];
    if (e.kind != gs_cache_kind::depth) {
        uint32_t rect[4];
        block_rect(e, link, rect);
        // Room for 32 by 16 pixels, the size of a PSMT4 block. A clipped block fills less of it,
        // with its rows packed without gaps, as the unpack alignment below expects.
        uint8_t texels[32 * 16 * 4];
        uint8_t* out = texels;
        for (uint32_t y = rect[1]; y < rect[1] + rect[3]; y++) {
            for (uint32_t x = rect[0]; x < rect[0] + rect[2]; x++) {
                gs_color c{0, 0, 0, 0};
                gs_fetch_texel(r.gs, e.buffer_width[link.level], x, y, e.base[link.level], e.psm, c);
                out[0] = uint8_t(c.r), out[1] = uint8_t(c.g), out[2] = uint8_t(c.b), out[3] = uint8_t(c.a);
                out += 4;
            }
        }
        QOpenGLFunctions_3_3_Core* gl = r.gl;
        gl->glBindTexture(GL_TEXTURE_2D, e.object);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexSubImage2D(GL_TEXTURE_2D, GLint(link.level), GLint(rect[0]), GLint(rect[1]), GLsizei(rect[2]),
                            GLsizei(rect[3]), GL_RGBA, GL_UNSIGNED_BYTE, texels);
        // The saved read-back of this level no longer matches the texture; keeping it would let a
        // later write-back encode old pixels.
        e.readback[link.level].clear();
        gs_cache_uploads++;
    }
    // The block's stamp is taken, not r.stamp: the link is now as new as local memory and no
    // newer, so it needs no write-back.
    link.stamp = b.stamp;
}

// Copies the owner's block into the link's place on the card.
void copy(gs_d3d& r, const gs_block_link& owner, gs_block_link& link)
{
    gs_cache_entry& from = *owner.entry;
    gs_cache_entry& to = *link.entry;
    uint32_t a[4], b[4];
    block_rect(from, owner, a);
    block_rect(to, link, b);
    QOpenGLFunctions_3_3_Core* gl = r.gl;
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, gs_texcache_framebuffer(r, from, owner.level));
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gs_texcache_framebuffer(r, to, link.level));
    // The scissor test clips blits as well as draws, so a rectangle left from drawing could cut
    // the block off.
    gl->glDisable(GL_SCISSOR_TEST);
    GLbitfield mask = to.kind == gs_cache_kind::depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
    // The two surfaces may clip the block differently at their edges. The part they share is
    // copied without scaling: 8 by 8 against 4 by 8 moves 4 by 8.
    uint32_t w = std::min(a[2], b[2]), h = std::min(a[3], b[3]);
    gl->glBlitFramebuffer(GLint(a[0]), GLint(a[1]), GLint(a[0] + w), GLint(a[1] + h), GLint(b[0]), GLint(b[1]),
                          GLint(b[0] + w), GLint(b[1] + h), mask, GL_NEAREST);
    to.readback[link.level].clear();
    // The link becomes as new as the owner, while the block's own stamp and owner stay, since
    // local memory has not changed.
    link.stamp = owner.stamp;
    gs_cache_copies++;
}

// Same-layout colour surfaces exchange blocks on the card. An indexed
// texture holds its texels through the palette, so it takes nothing from a
// render target's colours.
bool copyable(const gs_cache_entry& from, const gs_cache_entry& to)
{
    // A blit moves colour to colour or depth to depth, and a depth blit also needs equal formats,
    // which the next test ensures.
    if ((from.kind == gs_cache_kind::depth) != (to.kind == gs_cache_kind::depth))
        return false;
    if (indexed(from.psm) || indexed(to.psm) || from.format != to.format)
        return false;
    return record_of(from).layout_class == record_of(to).layout_class;
}

} // namespace

// Stamp 0 is kept for links that hold nothing usable yet, so after a wrap the count resumes at 1.
void gs_d3d_next_stamp(gs_d3d& r)
{
    if (++r.stamp == 0)
        r.stamp = 1;
}

// Framebuffers are made per level on first use and kept in the entry until release_object. The
// binding is touched only while one is being made, so callers bind the returned name themselves.
uint32_t gs_texcache_framebuffer(gs_d3d& r, gs_cache_entry& e, uint32_t level)
{
    QOpenGLFunctions_3_3_Core* gl = r.gl;
    if (!e.framebuffers[level]) {
        create_object(r, e);
        gl->glGenFramebuffers(1, &e.framebuffers[level]);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, e.framebuffers[level]);
        if (e.kind == gs_cache_kind::depth) {
            // The 24-bit format is packed with stencil and goes on the combined attachment point;
            // the 16-bit one has no stencil part.
            GLenum point = e.format == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
            gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, e.object);
            // In GL 3.3 a framebuffer without a colour image is incomplete as long as its draw or
            // read buffer names one.
            gl->glDrawBuffer(GL_NONE);
            gl->glReadBuffer(GL_NONE);
        } else {
            gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, e.object, GLint(level));
        }
    }
    return e.framebuffers[level];
}

void gs_surface_size(uint32_t& width, uint32_t& height, uint32_t psm)
{
    // Rounds up to a multiple of m: up(13, 8) is 20 / 8 * 8 = 16, and 16 stays 16. Formats not
    // listed below leave both sizes unchanged.
    auto up = [](uint32_t v, uint32_t m) { return (v + m - 1) / m * m; };
    switch (psm) {
    case gs_psm::psmct32:
    case gs_psm::psmct24:
    case gs_psm::psmz32:
    case gs_psm::psmz24:
    case gs_psm::psmt8h:
    case gs_psm::psmt4hl:
    case gs_psm::psmt4hh:
        width = up(width, 8), height = up(height, 8);
        break;
    case gs_psm::psmct16:
    case gs_psm::psmct16s:
    case gs_psm::psmz16:
    case gs_psm::psmz16s:
        width = up(width, 8), height = up(height, 16);
        break;
    case gs_psm::psmt8:
        width = up(width, 16), height = up(height, 16);
        break;
    case gs_psm::psmt4:
        width = up(width, 16), height = up(height, 32);
        break;
    default:
        break;
    }
}

// Finds a matching entry or makes one, and returns null for an empty size or a format with no GL
// counterpart. The entry may be larger than asked and its texels may be out of date until
// gs_texcache_refresh has run on it. It stays owned by r.entries, so callers must not delete it.
gs_cache_entry* gs_texcache_lookup(gs_d3d& r, uint32_t levels, uint32_t psm, uint32_t cpsm, const uint32_t* base,
                                   const uint32_t* widths, uint32_t width, uint32_t height, uint32_t kind)
{
    uint32_t format = format_of(psm);
    if (!format && indexed(psm))
        format = format_of(cpsm);
    if (!format || !gs_swizzle_of(psm) || width == 0 || height == 0)
        return nullptr;
    width = std::min(width, 2048u);
    height = std::min(height, 2048u);
    uint32_t csa = gs_bits(r.gs.general[gs_reg::tex0_1 + gs_context(r.gs)], 56, 5);
    gs_cache_entry* found = nullptr;
    // An entry whose level 0 starts at this block has a link in the block's list, so the one list
    // holds the candidates and r.entries need not be searched.
    for (gs_block_link* l = r.blocks[base[0] & (gs_block_count - 1)].head; l && !found; l = l->next) {
        gs_cache_entry* e = l->entry;
        // A texture may be a render target's own surface when their texels
        // are alike: same layout, neither indexed.
        bool kind_fits = e->kind == kind ||
                         (kind == gs_cache_kind::texture && e->kind == gs_cache_kind::render_target &&
                          !indexed(psm) && record_of(*e).layout_class == gs_swizzle_of(psm)->psm.layout_class);
        bool same = kind_fits && e->format == format && e->levels == levels;
        // Between equal kinds the PSM must match exactly; a texture answered by a render target
        // needs only the layout class and GL format tested above.
        if (same && e->kind == kind)
            same = e->psm == psm;
        for (uint32_t i = 0; same && i < levels; i++)
            same = e->base[i] == base[i] && e->buffer_width[i] == widths[i];
        if (same)
            found = e;
    }
    if (found && found->kind == gs_cache_kind::render_target && kind == gs_cache_kind::texture) {
        // The target is answered as it stands, however large.
        create_object(r, *found);
        return found;
    }
    // Growing loses the GL object, so the order is fixed: write back and unlink, release, resize,
    // then link again at stamp 0. Each side keeps its larger value: a 256 by 128 entry asked for
    // at 128 by 256 becomes 256 by 256.
    if (found && (found->width < width || found->height < height)) {
        unlink_entry(r, *found, true);
        release_object(r, *found);
        found->width = std::max(found->width, width);
        found->height = std::max(found->height, height);
        link_entry(r, *found);
    }
    if (!found) {
        found = new gs_cache_entry;
        found->kind = kind;
        found->psm = psm;
        found->cpsm = cpsm;
        found->levels = levels;
        std::copy(base, base + levels, found->base);
        std::copy(widths, widths + levels, found->buffer_width);
        found->width = width;
        found->height = height;
        found->format = format;
        found->clut_generation = r.clut_generation;
        found->csa = csa;
        r.entries.push_back(found);
        link_entry(r, *found);
    }
    // An indexed texture looked up through another palette than its texels
    // were is uploaded again.
    if (indexed(psm) && (found->clut_generation != r.clut_generation || found->csa != csa)) {
        found->clut_generation = r.clut_generation;
        found->csa = csa;
        // Stamp 0 puts the links behind their blocks, so the next refresh decodes them again
        // through the current palette.
        for (uint32_t l = 0; l < found->levels; l++)
            for (gs_block_link& link : found->links[l])
                link.stamp = 0;
    }
    create_object(r, *found);
    return found;
}

// Brings the blocks under a rectangle up to date in each level. The corners are level 0 pixels,
// with x1 and y1 included. With own set, the entry also becomes the newest holder of those blocks,
// and the saved read-backs are dropped because they would no longer match.
void gs_texcache_refresh(gs_d3d& r, gs_cache_entry& e, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, bool own)
{
    if (own)
        for (auto& b : e.readback)
            b.clear();
    const gs_psm_record& p = record_of(e);
    for (uint32_t l = 0; l < e.levels; l++) {
        if (e.links[l].empty())
            continue;
        uint32_t columns = (level_width(e, l) + (1u << p.block_width_log2) - 1) >> p.block_width_log2;
        uint32_t rows = uint32_t(e.links[l].size()) / columns;
        // One shift does both the level scaling and the division into blocks: x0 = 200 at level 1
        // with 8-pixel blocks is 200 >> 4 = 12. The clamp keeps a rectangle beyond the surface
        // inside the link table.
        uint32_t c0 = std::min(x0 >> (l + p.block_width_log2), columns - 1);
        uint32_t c1 = std::min(x1 >> (l + p.block_width_log2), columns - 1);
        uint32_t r0 = std::min(y0 >> (l + p.block_height_log2), rows - 1);
        uint32_t r1 = std::min(y1 >> (l + p.block_height_log2), rows - 1);
        for (uint32_t j = r0; j <= r1; j++) {
            for (uint32_t k = c0; k <= c1; k++) {
                gs_block_link& link = e.links[l][size_t(j) * columns + k];
                gs_block_entry& b = r.blocks[link.block];
                gs_block_link* o = b.owner;
                // Taken when another surface is newer than both local memory and this link. With
                // the block at 5, the owner at 9 and the link at 5, a copy sets the link to 9;
                // otherwise the write-back raises the block to 9 first, and the upload then takes
                // 9 from it.
                if (o && o != &link && b.stamp < o->stamp && link.stamp < o->stamp) {
                    if (copyable(*o->entry, e)) {
                        copy(r, *o, link);
                    } else {
                        gs_texcache_writeback(r, *o);
                        upload(r, link);
                    }
                } else if (link.stamp < b.stamp) {
                    upload(r, link);
                }
                if (own) {
                    // Ownership comes after the update, as a draw may cover only part of the
                    // block. The block's stamp is left alone, so local memory counts as older
                    // while r.stamp is above it.
                    b.owner = &link;
                    link.stamp = r.stamp;
                }
            }
        }
    }
}

void gs_texcache_writeback(gs_d3d& r, gs_block_link& link)
{
    gs_cache_entry& e = *link.entry;
    gs_block_entry& b = r.blocks[link.block];
    if (e.kind != gs_cache_kind::depth && e.object) {
        QOpenGLFunctions_3_3_Core* gl = r.gl;
        std::vector<uint8_t>& level = e.readback[link.level];
        uint32_t w = level_width(e, link.level), h = level_height(e, link.level);
        // The whole level is read from the card once and kept, so that further blocks of it need
        // no GL read. An upload, a copy or an owning refresh clears it.
        if (level.empty()) {
            level.resize(size_t(w) * h * 4);
            gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, gs_texcache_framebuffer(r, e, link.level));
            gl->glReadBuffer(GL_COLOR_ATTACHMENT0);
            gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
            gl->glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, level.data());
        }
        uint32_t rect[4];
        block_rect(e, link, rect);
        for (uint32_t y = rect[1]; y < rect[1] + rect[3]; y++) {
            for (uint32_t x = rect[0]; x < rect[0] + rect[2]; x++) {
                const uint8_t* t = &level[(size_t(y) * w + x) * 4];
                gs_encode_pixel(r.gs, e.psm, gs_color{t[0], t[1], t[2], t[3]}, x, y, e.base[link.level],
                                e.buffer_width[link.level], 0);
            }
        }
        gs_cache_writebacks++;
    }
    // Memory and link are now level, so the tests for a newer owner fail until the surface is
    // owned again under a later stamp.
    b.stamp = link.stamp;
}

void gs_texcache_flush(gs_d3d& r)
{
    for (gs_block_entry& b : r.blocks) {
        while (b.head) {
            // The entry is fetched before unlinking, which changes b.head. Unlinking takes out its
            // links from this and other lists, so the loop moves on.
            gs_cache_entry* e = b.head->entry;
            unlink_entry(r, *e, true);
            delete_entry(r, e);
        }
    }
}

// Every entry let go without writing anything back, every block as new.
void gs_texcache_discard(gs_d3d& r)
{
    while (!r.entries.empty()) {
        gs_cache_entry* e = r.entries.back();
        unlink_entry(r, *e, false);
        delete_entry(r, e);
    }
    // Unlinking leaves the block stamps as they were, so they are reset here. The entries must be
    // gone by now, since wiping a list head would strand the links behind it.
    std::fill(r.blocks.begin(), r.blocks.end(), gs_block_entry{});
    r.stamp = 2;
}
