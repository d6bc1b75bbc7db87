#pragma once

// The GS's hardware renderer on OpenGL 3.3 ("-d" in PS2 mode): primitives are
// drawn into framebuffer objects and the two read circuits merged on the
// graphics card. Local memory stays the master copy; the texture and
// render-target cache keeps its GL copies in step block by block, each
// 256-byte block carrying the stamp of its newest copy.
#include "ps2/gs/gs.h"

#include <cstdint>
#include <vector>

class gpu_gl_host;
class QOpenGLFunctions_3_3_Core;

namespace gs_cache_kind {
enum : uint32_t { texture = 0, render_target = 1, depth = 2 };
}
constexpr uint32_t gs_block_count = 16384;

struct gs_cache_entry;

// One block's copy in one entry: in its block's list and its entry's array.
struct gs_block_link {
    uint32_t stamp;          // the drawing stamp of this copy
    gs_cache_entry* entry;
    uint32_t block;
    gs_block_link** prev;    // the previous link's next field, or the list head
    gs_block_link* next;
    uint32_t level, column, row; // where the block lies in the entry, in blocks
};

// A block of local memory: its copies, the newest rendered one, and the
// stamp of its last write through the core.
struct gs_block_entry {
    gs_block_link* head = nullptr;
    gs_block_link* owner = nullptr;
    uint32_t stamp = 1;
};

// A texture, render target or depth surface mirroring local memory.
struct gs_cache_entry {
    uint32_t kind = 0;
    uint32_t psm = 0, cpsm = 0;
    uint32_t levels = 1;
    uint32_t base[8] = {}, buffer_width[8] = {}; // blocks, 64-pixel units
    uint32_t width = 0, height = 0;              // level 0, pixels
    uint32_t format = 0;                         // the GL internal format
    uint32_t object = 0;                         // texture, or renderbuffer for depth
    uint32_t framebuffers[8] = {};               // per level, made on demand
    // A level read back for write-backs, kept until the entry is drawn into.
    std::vector<uint8_t> readback[8];
    std::vector<gs_block_link> links[8];
    // Indexed textures: the palette their texels were looked up in.
    uint32_t clut_generation = 0, csa = 0;
};

// Counted by every upload, write-back and copy; the profile overlay clears them.
extern uint32_t gs_cache_uploads, gs_cache_writebacks, gs_cache_copies;

class gs_d3d : public gs_renderer {
public:
    gs_d3d(ps2gs& gs, gpu_gl_host& host);
    ~gs_d3d() override;
    gs_d3d(const gs_d3d&) = delete;
    gs_d3d& operator=(const gs_d3d&) = delete;

    // Whether the context and all three programs were made.
    bool ready() const { return gl && draw.program && merge.program && copy.program; }

    void draw_triangle(const gs_vertex& a, const gs_vertex& b, const gs_vertex& c) override;
    void draw_line(const gs_vertex& a, const gs_vertex& b) override;
    void draw_sprite(const gs_vertex& first, const gs_vertex& second) override;
    void update_display() override;
    void block_written(uint32_t block) override;
    void block_read(uint32_t block) override;
    void clut_loaded() override;
    void local_memory_loaded() override;

    struct program {
        uint32_t program = 0;
        uint32_t vertex_array = 0;
        int32_t uniforms[16] = {};
    };

    ps2gs& gs;
    gpu_gl_host& host;
    QOpenGLFunctions_3_3_Core* gl = nullptr;
    program draw, merge, copy;
    uint32_t vertex_buffer = 0;
    uint32_t samplers[2] = {}; // point, and the filters of the texture set-up
    std::vector<gs_block_entry> blocks;
    std::vector<gs_cache_entry*> entries;

    gs_cache_entry* texture_entry = nullptr;
    gs_cache_entry* target_entry = nullptr;
    gs_cache_entry* depth_entry = nullptr;
    // TEX0, TEX1 (low, high) of the last texture set-up, then FRAME, ZBUF and
    // SCISSOR of the last target set-up; -1 none.
    uint32_t remembered[10];
    uint32_t remembered_clut = 0;
    // The primitive's bounds: u, v in 12.4 texels, x, y in 12.4 pixels.
    int32_t u_min, u_max, v_min, v_max, x_min, x_max, y_min, y_max;
    uint32_t stamp = 2;
    uint32_t clut_generation = 1;

    // A copy of the target under a blended or self-texturing primitive, so
    // that no draw samples the surface it renders into.
    uint32_t scratch = 0, scratch_width = 0, scratch_height = 0;
    bool texture_is_target = false;

    // Display output: the merged picture, and the woven one when interlaced.
    uint32_t output = 0, output_framebuffer = 0;
    uint32_t interlace = 0, interlace_framebuffer = 0;
    uint32_t shown_width = 0, shown_height = 0;
    bool shown_interlaced = false;
};

// Shaders.
uint32_t compile_vertex_shader(QOpenGLFunctions_3_3_Core* gl, const char* source);
uint32_t compile_pixel_shader(QOpenGLFunctions_3_3_Core* gl, const char* source);
bool gs_d3d_make_programs(gs_d3d& r);
void gs_d3d_set_shader_constants(gs_d3d& r);

// The drawing path.
void gs_d3d_reset_state(gs_d3d& r);
void gs_d3d_add_bounds(gs_d3d& r, const gs_vertex& v);
bool gs_d3d_clip_bounds(gs_d3d& r);
void gs_d3d_set_texture(gs_d3d& r);
void gs_d3d_set_target(gs_d3d& r);
void gs_d3d_set_depth_state(gs_d3d& r);
void gs_d3d_update_display(gs_d3d& r);

// The texture and render-target cache.
gs_cache_entry* gs_texcache_lookup(gs_d3d& r, uint32_t levels, uint32_t psm, uint32_t cpsm, const uint32_t* base,
                                   const uint32_t* widths, uint32_t width, uint32_t height, uint32_t kind);
void gs_texcache_refresh(gs_d3d& r, gs_cache_entry& e, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                         bool own);
void gs_texcache_flush(gs_d3d& r);
void gs_texcache_discard(gs_d3d& r);
void gs_texcache_writeback(gs_d3d& r, gs_block_link& link);
uint32_t gs_texcache_framebuffer(gs_d3d& r, gs_cache_entry& e, uint32_t level);
void gs_surface_size(uint32_t& width, uint32_t& height, uint32_t psm);
// The drawing stamp moves on, skipping 0.
void gs_d3d_next_stamp(gs_d3d& r);
