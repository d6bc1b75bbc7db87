#pragma once

#include "gpu/d3d/gpu_gl_host.h"
#include "gpu/gpu_base.h"

#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLFunctions_3_3_Core;

// One vertex as the driver collects it: position in VRAM pixels (z 0,
// reciprocal w 1), the colour as 0xAARRGGBB, and the texture coordinates over
// a 256 x 256 page.
struct d3d_vertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(d3d_vertex) == 28);

// A converted texture page: a GL texture of palette indices (4- and 8-bit
// pages) or of raw VRAM halfwords (15-bit pages); texture 0 draws untextured.
struct d3d_texture_node {
    uint32_t texture = 0;
    int depth = -1;  // -1 untextured, 0 4-bit, 1 8-bit, 2 15-bit
};

// A run of consecutive primitives drawn with one state: record i owns the
// indices i x 1024 to i x 1024 + 1023.
struct d3d_batch {
    int32_t palette;   // row of the palette texture, -1 none
    uint32_t flags;    // blend flags (see gpu_d3d.cpp)
    uint32_t index_count;
    uint32_t first_index;
    d3d_texture_node* node;
    int blend_mode;    // -1 opaque, else the semi-transparency mode 0-3
};

// The hardware drawing back end on OpenGL 3.3: VRAM is mirrored in a
// 1024 x 512 render-target texture; drawing packets become vertices batched by
// texture page, palette and blend state and drawn in submission order at each
// flush; the VRAM array and the render target are kept coherent in 64 x 64
// blocks. Once a frame the display area is shown through the host.
class gpu_d3d : public gpu_base {
public:
    explicit gpu_d3d(gpu_gl_host& host);
    ~gpu_d3d() override;
    gpu_d3d(const gpu_d3d&) = delete;
    gpu_d3d& operator=(const gpu_d3d&) = delete;

    // Whether the context and every GL object were made.
    bool ready() const { return gl != nullptr; }
    // The host is about to destroy the context (which is current): VRAM is
    // read back whole and the GL objects let go; they are made again, and
    // VRAM uploaded, when the driver next draws.
    void context_lost();
    gpu_gl_host& gl_host() { return host; }

    const uint32_t* fillrect(const uint32_t* packet) override;
    const uint32_t* poly3(const uint32_t* packet) override;
    const uint32_t* polyt3(const uint32_t* packet) override;
    const uint32_t* poly4(const uint32_t* packet) override;
    const uint32_t* polyt4(const uint32_t* packet) override;
    const uint32_t* polyg3(const uint32_t* packet) override;
    const uint32_t* polygt3(const uint32_t* packet) override;
    const uint32_t* polyg4(const uint32_t* packet) override;
    const uint32_t* polygt4(const uint32_t* packet) override;
    const uint32_t* line2(const uint32_t* packet) override;
    const uint32_t* linen(const uint32_t* packet) override;
    const uint32_t* lineg2(const uint32_t* packet) override;
    const uint32_t* linegn(const uint32_t* packet) override;
    const uint32_t* sprite(const uint32_t* packet) override;
    const uint32_t* rect(const uint32_t* packet) override;
    void update_display() override { gpu_d3d_present(); }
    void vram_written(int x0, int y0, int x1, int y1) override;
    void sync_vram(int x0, int y0, int x1, int y1) override;
    void draw_area_changed() override;
    void draw_mode_changed() override { select_again = true; }
    void present() override;

    void gpu_d3d_select(bool semi_transparent, bool textured);
    void gpu_d3d_flush();
    void gpu_d3d_present();
    void gpu_d3d_draw_display();

    // The texture cache and the block flags.
    struct page_choice {
        d3d_texture_node* node;
        int32_t palette;
    };
    page_choice gpu_d3d_page_texture();
    void gpu_d3d_drop_pages(int x0, int y0, int x1, int y1);
    void gpu_d3d_drop_palettes(int x0, int y0, int x1, int y1);
    void gpu_d3d_release_dropped();
    // Rectangles with x1, y1 exclusive, inside VRAM (callers split the ones
    // that wrap).
    void gpu_d3d_upload_stale(int x0, int y0, int x1, int y1);
    void gpu_d3d_read_stale(int x0, int y0, int x1, int y1);
    void gpu_d3d_flag_drawn(int x0, int y0, int x1, int y1);
    void gpu_d3d_flag_written(int x0, int y0, int x1, int y1);

    static constexpr int block_columns = 16, block_rows = 8;
    static constexpr uint32_t vertex_capacity = 65536;
    static constexpr uint32_t vertex_limit = vertex_capacity - 16;
    static constexpr int batch_records = 256;
    static constexpr uint32_t batch_indices = 1024;
    // A batch takes no more primitives once it holds this many indices, so
    // that the largest primitive (six) still fits its slice.
    static constexpr uint32_t batch_full = 1009;
    static constexpr int palette_numbers = 1024;

    // State open to tests.
    uint32_t vertex_count = 0;
    int batch_count = 0;
    d3d_batch batches[batch_records] = {};
    d3d_batch* current = nullptr;
    bool select_again = true;
    uint16_t clut_current = 0;
    // Per block: its pixels in the render target / in the VRAM array are current.
    uint8_t rt_current[block_rows][block_columns] = {};
    uint8_t vram_current[block_rows][block_columns] = {};
    std::unique_ptr<d3d_texture_node> pages[96];
    std::vector<int16_t> palettes;
    std::vector<int16_t> free_palettes;
    uint32_t render_target = 0;
    // Prints each batch drawn ("%d: tpage=..."); off unless asked for.
    bool verbose = false;
    // Counts for tests and the curious: flushes and draw calls since construction.
    uint32_t flush_count = 0, draw_calls = 0;

private:
    struct screen_vertex {
        int32_t x, y;
    };
    screen_vertex read_vertex(uint32_t word) const;
    void append(float x, float y, uint32_t colour, float u, float v);
    void grow_bounds(int32_t x, int32_t y);
    void set_texture_state(const uint32_t* uv_words, bool polygon);
    const uint32_t* draw_polygon(const uint32_t* packet, int count, bool textured, bool gouraud);
    const uint32_t* draw_rectangle(const uint32_t* packet, bool textured);
    const uint32_t* skip_polyline(const uint32_t* packet);
    void draw_batches();
    void make_objects();
    void delete_objects();
    bool usable();
    void upload_block_row(int by, int bx0, int bx1);
    void read_block_row(int by, int bx0, int bx1);
    void make_vram_current(int x0, int y0, int x1, int y1);
    int32_t take_palette();
    void show_display(bool flush_first);

    gpu_gl_host& host;
    QOpenGLFunctions_3_3_Core* gl = nullptr;
    uint32_t framebuffer = 0, vertex_array = 0, vertex_buffer = 0, index_buffer = 0, program = 0;
    uint32_t palette_texture = 0;
    int uniform_depth = -1, uniform_palette = -1, uniform_blend = -1, uniform_pass = -1;
    std::vector<d3d_vertex> vertices;
    std::vector<uint16_t> indices;
    // Bounds of the vertices appended since the last flush, in whole pixels.
    int32_t bounds_x0 = 0, bounds_y0 = 0, bounds_x1 = 0, bounds_y1 = 0;
    bool bounds_empty = true;
    bool lost = false;
    bool current_semi = false, current_textured = false;
    uint32_t selected_gpustat = 0;
    uint8_t vertex_alpha = 0xFF;
    // The drawing area as the scissor rectangle of the next flush.
    int32_t scissor_x = 0, scissor_y = 0, scissor_w = 0, scissor_h = 0;
    std::vector<std::unique_ptr<d3d_texture_node>> dropped_pages;
    std::vector<int16_t> dropped_palettes;
    d3d_texture_node untextured;
    std::vector<uint8_t> block_pixels;
};
