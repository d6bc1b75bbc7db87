#pragma once

#include "gpu/gpu_base.h"
#include "gpu/soft/gpu_span.h"
#include "gpu/soft/gpu_video.h"

#include <cstdint>

// A VRAM colour as red x 8 in bits 0-7, green x 8 in bits 8-15, blue x 8 in
// bits 16-23; bit 15 dropped.
uint32_t rgb15_to_bgr32(uint16_t colour);

// The software drawing back end: draws every primitive straight into VRAM
// through the span fillers and copies the displayed area into a frame texture
// of the video layer once per frame.
class gpu_soft : public gpu_base {
public:
    gpu_soft();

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
    void update_display() override;
    void vram_written(int x0, int y0, int x1, int y1) override;
    // The driver keeps no copy of VRAM and reads the drawing state as it draws.
    void sync_vram(int, int, int, int) override {}
    void draw_area_changed() override {}
    void draw_mode_changed() override {}
    void present() override;

    // Loads the CLUT cache for a primitive's CLUT id: 16 or 256 entries by
    // the texture depth, none for 15-bit pages.
    void gpu_soft_load_clut(uint16_t clut);
    const uint16_t* gpu_soft_texture_page() const;

    // Rows of VRAM drawn since the last display copy; empty is 512, 0.
    int32_t dirty_top = 512, dirty_bottom = 0;
    uint32_t clut_cache[256] = {};
    const uint16_t* texture_page;
    bool show_vram = false, show_mask = false, show_draw_area = false;

    // One entry per VRAM row: the first two polygon edges that crossed it.
    struct edge_entry {
        int32_t count;
        int32_t x[2], u[2], v[2], r[2], g[2], b[2];
    };
    edge_entry edge_table[512] = {};
    int32_t edge_first = 512, edge_last = 0;

    // Where the display goes, and the display settings of "kel.ini".
    gpu_video* video = nullptr;
    int ntsc_width = -1, ntsc_height = -1, ntsc_refresh = -1;
    int pal_width = -1, pal_height = -1, pal_refresh = -1;
    int bilinear_interpolation = 1;

    // What the last update_display gave the video layer.
    struct remembered_display {
        bool mode_set = false;
        int mode_width = 0, mode_height = 0, mode_refresh = 0;
        bool size_set = false;
        int width = 0, height = 0, bytes_per_pixel = 0;
        bool source_set = false;
        uint32_t source = 0;
        bool enabled = false, depth24 = false, views = false;
        uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    } remembered;

private:
    struct vertex {
        int32_t x, y;
        int32_t u, v;     // texel x 4096 + 2048
        int32_t r, g, b;  // colour x 256
    };
    struct primitive {
        bool textured, gouraud, raw, blend;
        uint8_t colour[3];
    };

    void widen_dirty(int32_t top, int32_t bottom);
    vertex read_vertex(uint32_t word) const;
    void walk_edge(const vertex& a, const vertex& b);
    void fill_edges(const primitive& prim);
    void set_texture_state(const uint32_t* uv_words);
    int span_table_index(const primitive& prim) const;
    void fill_span_record(span_record& span, const primitive& prim) const;
    const uint32_t* draw_polygon(const uint32_t* packet, int vertices, bool textured, bool gouraud);

    void draw_segment(int32_t xa, int32_t ya, uint32_t colour_a, int32_t xb, int32_t yb, uint32_t colour_b,
                      bool gouraud, bool blend);
    void write_line_pixel(int32_t x, int32_t y, int r, int g, int b, bool blend);

    void copy_display(uint8_t* frame, int pitch, int format, uint32_t source_x, uint32_t source_y, int pixels,
                      int rows, bool depth24, bool enabled);
};
