#include "gpu/gpu_base.h"
#include "gpu/gpu_commands.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A back end that records which driver operation each packet reached, with
// the packet's words, and the VRAM rectangles the front end reported.
struct recording_gpu : gpu_base {
    struct call {
        std::string op;
        std::vector<uint32_t> words;
    };
    std::vector<call> calls;
    std::vector<std::vector<int>> written, synced;

    const uint32_t* record(const char* op, const uint32_t* p, size_t n)
    {
        calls.push_back({op, std::vector<uint32_t>(p, p + n)});
        return p + n;
    }
    const uint32_t* record_polyline(const char* op, const uint32_t* p)
    {
        size_t n = 1;
        while (!is_polyline_terminator(p[n]))
            ++n;
        return record(op, p, n + 1);
    }
    const uint32_t* fillrect(const uint32_t* p) override { return record("fillrect", p, 3); }
    const uint32_t* poly3(const uint32_t* p) override { return record("poly3", p, 4); }
    const uint32_t* polyt3(const uint32_t* p) override { return record("polyt3", p, 7); }
    const uint32_t* poly4(const uint32_t* p) override { return record("poly4", p, 5); }
    const uint32_t* polyt4(const uint32_t* p) override { return record("polyt4", p, 9); }
    const uint32_t* polyg3(const uint32_t* p) override { return record("polyg3", p, 6); }
    const uint32_t* polygt3(const uint32_t* p) override { return record("polygt3", p, 9); }
    const uint32_t* polyg4(const uint32_t* p) override { return record("polyg4", p, 8); }
    const uint32_t* polygt4(const uint32_t* p) override { return record("polygt4", p, 12); }
    const uint32_t* line2(const uint32_t* p) override { return record("line2", p, 3); }
    const uint32_t* linen(const uint32_t* p) override { return record_polyline("linen", p); }
    const uint32_t* lineg2(const uint32_t* p) override { return record("lineg2", p, 4); }
    const uint32_t* linegn(const uint32_t* p) override { return record_polyline("linegn", p); }
    const uint32_t* sprite(const uint32_t* p) override
    {
        return record("sprite", p, gp0_packet_words(p[0]));
    }
    const uint32_t* rect(const uint32_t* p) override { return record("rect", p, gp0_packet_words(p[0])); }
    void update_display() override {}
    void vram_written(int x0, int y0, int x1, int y1) override { written.push_back({x0, y0, x1, y1}); }
    void sync_vram(int x0, int y0, int x1, int y1) override { synced.push_back({x0, y0, x1, y1}); }
    void draw_area_changed() override { calls.push_back({"draw_area_changed", {}}); }
    void draw_mode_changed() override { calls.push_back({"draw_mode_changed", {}}); }
    void present() override {}

    void gp0(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words)
            write32(0x1F801810, w);
    }
    void gp1(uint32_t word) { write32(0x1F801814, word); }
    uint16_t pixel(int x, int y) const { return vram[y * 1024 + x]; }
};

struct length_case {
    uint8_t command;
    uint32_t words;  // 0: open until the terminator
    const char* op;
};

// Every class's packet length, checked both through the length function and
// by collecting the words through GP0: the operation runs on the last word.
TEST(gp0_collection, packets_are_collected_to_their_class_length)
{
    const length_case cases[] = {
        {0x00, 1, nullptr},      {0x01, 1, nullptr},      {0x02, 3, "fillrect"}, {0x05, 6, nullptr},
        {0x20, 4, "poly3"},      {0x22, 4, "poly3"},      {0x24, 7, "polyt3"},   {0x28, 5, "poly4"},
        {0x2C, 9, "polyt4"},     {0x30, 6, "polyg3"},     {0x34, 9, "polygt3"},  {0x38, 8, "polyg4"},
        {0x3C, 12, "polygt4"},   {0x3F, 12, "polygt4"},   {0x40, 3, "line2"},    {0x42, 3, "line2"},
        {0x50, 4, "lineg2"},     {0x48, 0, "linen"},      {0x4A, 0, "linen"},    {0x58, 0, "linegn"},
        {0x60, 3, "rect"},       {0x62, 3, "rect"},       {0x68, 2, "rect"},     {0x70, 2, "rect"},
        {0x78, 2, "rect"},       {0x64, 4, "sprite"},     {0x6C, 3, "sprite"},   {0x7C, 3, "sprite"},
        {0x80, 4, nullptr},      {0x81, 1, nullptr},      {0xA0, 3, nullptr},    {0xC0, 3, nullptr},
        {0xE1, 1, nullptr},      {0xF1, 1, nullptr},      {0xE7, 1, nullptr},
    };
    for (const auto& c : cases) {
        recording_gpu gpu;
        const uint32_t first = uint32_t(c.command) << 24;
        EXPECT_EQ(gp0_packet_words(first), c.words) << std::hex << int(c.command);
        const uint32_t count = c.words ? c.words : 4;
        for (uint32_t i = 0; i < count; ++i) {
            if (c.op) {
                EXPECT_TRUE(gpu.calls.empty()) << std::hex << int(c.command) << " word " << i;
            }
            // Vertex-like filler words; a polyline gets its terminator last.
            gpu.gp0({i == 0 ? first : (c.words == 0 && i == count - 1 ? 0x55555555u : 0x00010001u * i)});
        }
        if (c.op) {
            ASSERT_EQ(gpu.calls.size(), 1u) << std::hex << int(c.command);
            EXPECT_EQ(gpu.calls[0].op, c.op);
            EXPECT_EQ(gpu.calls[0].words.size(), count);
        }
        EXPECT_EQ(gpu.packet_left, 0) << std::hex << int(c.command);
    }
}

TEST(gp0_collection, polylines_end_at_a_word_with_5_in_both_top_nibbles)
{
    struct {
        uint32_t word;
        bool ends;
    } cases[] = {{0x55555555, true}, {0x50005000, true}, {0x5FFF5FFF, true}, {0x5ABC5DEF, true},
                 {0x5000F000, false}, {0xF0005000, false}, {0x50000000, false}};
    for (const auto& c : cases) {
        recording_gpu gpu;
        gpu.gp0({0x48000000, 0x00000000, 0x00100010, c.word});
        EXPECT_EQ(gpu.calls.size(), c.ends ? 1u : 0u) << std::hex << c.word;
        gpu.gp0({0x55555555});
        ASSERT_EQ(gpu.calls.size(), 1u);
        EXPECT_EQ(gpu.calls[0].words.size(), c.ends ? 4u : 5u);
    }
}

// A command word that looks like a terminator (colour 0x005000 with 5 in its
// top nibble) starts the polyline and ends nothing; found by the guest I/O
// fuzz test, where the drawing ran past the packet.
TEST(gp0_collection, the_command_word_is_never_a_terminator)
{
    for (uint32_t command : {0x58005000u, 0x48005000u}) {
        recording_gpu gpu;
        gpu.gp0({command, 0x00000000});
        EXPECT_TRUE(gpu.calls.empty()) << std::hex << command;
        gpu.gp0({0x00FFFFFF, 0x00100010, 0x55555555});
        ASSERT_EQ(gpu.calls.size(), 1u) << std::hex << command;
        EXPECT_EQ(gpu.calls[0].words.size(), 5u);
    }
}

TEST(gp0_collection, a_long_polyline_is_bounded_and_the_next_command_still_runs)
{
    for (uint32_t vertices : {40u, 20000u}) {
        recording_gpu gpu;
        gpu.gp0({0x48000000});
        for (uint32_t i = 0; i < vertices; ++i)
            gpu.gp0({(i & 0xFF) | (i & 0xFF) << 16});
        gpu.gp0({0x55555555, 0x20000000, 0, 0, 0});
        ASSERT_EQ(gpu.calls.size(), 2u) << vertices;
        EXPECT_EQ(gpu.calls[0].op, "linen");
        EXPECT_EQ(gpu.calls[0].words.size(), std::min(vertices + 2, gpu_base::polyline_limit));
        EXPECT_EQ(gpu.calls[1].op, "poly3");
    }
}

TEST(gpu_transfers, an_odd_load_stores_one_pixel_from_its_last_word)
{
    recording_gpu gpu;
    gpu.vram[12 * 1024 + 13] = 0x7777;
    gpu.gp0({0xA0000000, 0x000C000A, 0x00010003, 0x22221111, 0x44443333});
    EXPECT_EQ(gpu.pixel(10, 12), 0x1111);
    EXPECT_EQ(gpu.pixel(11, 12), 0x2222);
    EXPECT_EQ(gpu.pixel(12, 12), 0x3333);
    EXPECT_EQ(gpu.pixel(13, 12), 0x7777);
    ASSERT_EQ(gpu.written.size(), 1u);
    EXPECT_EQ(gpu.written[0], (std::vector<int>{10, 12, 13, 13}));
    ASSERT_EQ(gpu.synced.size(), 1u);
    EXPECT_EQ(gpu.synced[0], (std::vector<int>{10, 12, 13, 13}));
    // The next word is a command again.
    gpu.gp0({0x20000000, 0, 0, 0});
    EXPECT_EQ(gpu.calls.back().op, "poly3");
}

TEST(gpu_transfers, loads_and_stores_wrap_at_the_vram_edges)
{
    recording_gpu gpu;
    // 8 x 2 at (1020, 511): columns 1020-1023 then 0-3, rows 511 then 0.
    gpu.gp0({0xA0000000, 0x01FF03FC, 0x00020008});
    for (uint32_t i = 0; i < 8; ++i)
        gpu.gp0({(2 * i + 1) | (2 * i + 2) << 16});
    EXPECT_EQ(gpu.pixel(1020, 511), 1);
    EXPECT_EQ(gpu.pixel(1023, 511), 4);
    EXPECT_EQ(gpu.pixel(0, 511), 5);
    EXPECT_EQ(gpu.pixel(3, 511), 8);
    EXPECT_EQ(gpu.pixel(1020, 0), 9);
    EXPECT_EQ(gpu.pixel(3, 0), 16);

    gpu.gp0({0xC0000000, 0x01FF03FC, 0x00020008});
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(gpu.read32(0x1F801810), (2 * i + 1) | (2 * i + 2) << 16) << i;
    // Past the end of the store the latch keeps its value.
    EXPECT_EQ(gpu.read32(0x1F801810), 15u | 16u << 16);
}

// Each source row is read whole before its destination row is written, rows
// from the top: copies to the side and upwards move the block, a copy
// downwards repeats its first rows.
TEST(gpu_transfers, overlapping_copies_read_each_row_before_writing_it)
{
    struct copy_case {
        int sx, sy, dx, dy;
    };
    const copy_case cases[] = {
        {508, 130, 509, 130},  // right by one
        {508, 130, 505, 130},  // left by three
        {508, 130, 508, 127},  // up by three
        {508, 130, 508, 131},  // down by one
        {1020, 500, 1020, 509},  // down by nine, wrapping at the bottom and right edges
        {1016, 505, 1020, 500},  // up and to the right, wrapping
    };
    auto source = [](int i, int j) { return uint16_t(0x100 + j * 16 + i); };
    for (const copy_case& c : cases) {
        recording_gpu gpu;
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i)
                gpu.vram[((c.sy + j) & 511) * 1024 + ((c.sx + i) & 1023)] = source(i, j);
        gpu.gp0({0x80000000, uint32_t(c.sy << 16 | c.sx), uint32_t(c.dy << 16 | c.dx), 0x00100010});
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) {
                // Moving down by d rows, row j holds what row j - d held
                // once that had been written: the first d rows, repeated.
                const int down = c.dy - c.sy;
                const int from = down > 0 && down < 16 ? j % down : j;
                EXPECT_EQ(gpu.vram[((c.dy + j) & 511) * 1024 + ((c.dx + i) & 1023)], source(i, from))
                    << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy << " at " << i << "," << j;
            }
        ASSERT_FALSE(gpu.written.empty());
        EXPECT_EQ(gpu.written.back(), (std::vector<int>{c.dx, c.dy, c.dx + 16, c.dy + 16}));
    }
}

// Loaded pixels follow E6: bit 0 sets bit 15 of each, bit 1 keeps destination
// pixels whose bit 15 is set.
TEST(gpu_transfers, image_loads_obey_the_mask_settings)
{
    struct load_case {
        uint32_t e6;
        uint16_t before, loaded, after;
    };
    const load_case cases[] = {
        {0, 0x8000, 0x1234, 0x1234}, {1, 0x0000, 0x0000, 0x8000}, {1, 0x8000, 0x1234, 0x9234},
        {2, 0x8000, 0x1234, 0x8000}, {2, 0x7FFF, 0x1234, 0x1234}, {3, 0x0001, 0x1234, 0x9234},
        {3, 0x8001, 0x1234, 0x8001},
    };
    for (const load_case& c : cases) {
        recording_gpu gpu;
        gpu.vram[7 * 1024 + 10] = c.before;
        gpu.vram[7 * 1024 + 11] = 0;
        gpu.gp0({0xE6000000 | c.e6, 0xA0000000, 0x0007000A, 0x00010002, uint32_t(c.loaded) | 0x5555u << 16});
        EXPECT_EQ(gpu.pixel(10, 7), c.after) << c.e6 << " " << c.before;
        EXPECT_EQ(gpu.pixel(11, 7), (c.e6 & 1) ? 0xD555 : 0x5555) << c.e6;
    }
}

// Bit 27 only while a VRAM-to-CPU transfer has words to read; bit 25 by the
// DMA direction: 0 never, 1 always, 2 as bit 28, 3 as bit 27.
TEST(gpu_registers, gpustat_transfer_bits)
{
    recording_gpu gpu;
    auto status = [&] { return gpu.read32(0x1F801814) & ((1u << 25) | (1u << 27)); };
    const uint32_t b25 = 1u << 25, b27 = 1u << 27;
    struct direction_case {
        uint32_t direction, idle, reading;
    };
    for (direction_case c : {direction_case{0, 0, b27}, {1, b25, b25 | b27}, {2, b25, b25 | b27}, {3, 0, b25 | b27}}) {
        SCOPED_TRACE(c.direction);
        gpu.gp1(0x04000000 | c.direction);
        EXPECT_EQ(status(), c.idle);
        // An image store of 2 x 1 pixels: one word to read.
        gpu.write32(0x1F801810, 0xC0000000);
        gpu.write32(0x1F801810, 0);
        gpu.write32(0x1F801810, 1u << 16 | 2);
        EXPECT_EQ(status(), c.reading);
        gpu.read32(0x1F801810);
        EXPECT_EQ(status(), c.idle);
    }
}

TEST(gpu_registers, gp1_commands_and_status_bits)
{
    recording_gpu gpu;
    EXPECT_EQ(gpu.read32(0x1F801814), (gpustat_reset & ~(1u << 27)) | 0x80000000u);
    gpu.gp1(0x03000001);
    EXPECT_EQ(gpu.gpustat & (1u << 23), 0u);
    gpu.gp1(0x03000000);
    EXPECT_NE(gpu.gpustat & (1u << 23), 0u);
    gpu.gp1(0x04000002);
    EXPECT_EQ((gpu.gpustat >> 29) & 3, 2u);
    gpu.gp1(0x080000FF);
    EXPECT_EQ((gpu.gpustat >> 16) & 0x7F, 0x7Fu);
    EXPECT_EQ(gpu.display_flag7, 1);
    gpu.gp1(0x08000041);  // 368 mode and 320: bits 16 and 17
    EXPECT_EQ((gpu.gpustat >> 16) & 0x7F, 0x03u);
    gpu.gp1(0x05000000 | 100 << 10 | 200);
    EXPECT_EQ(gpu.display_x, 200u);
    EXPECT_EQ(gpu.display_y, 100u);
    gpu.gp1(0x06000000 | 0xC60 << 12 | 0x260);
    EXPECT_EQ(gpu.display_x1, 0x260u);
    EXPECT_EQ(gpu.display_x2, 0xC60u);
    gpu.gp1(0x07000000 | 256 << 10 | 16);
    EXPECT_EQ(gpu.display_y1, 16u);
    EXPECT_EQ(gpu.display_y2, 256u);

    gpu.gp0({0xE3000000 | 20 << 10 | 10, 0xE4000000 | 200 << 10 | 300, 0xE5000000 | 2 << 11 | 0x7FF});
    gpu.gp1(0x10000003);
    EXPECT_EQ(gpu.read32(0x1F801810), 10u | 20u << 10);
    gpu.gp1(0x10000004);
    EXPECT_EQ(gpu.read32(0x1F801810), 300u | 200u << 10);
    gpu.gp1(0x10000005);
    EXPECT_EQ(gpu.read32(0x1F801810), 0x7FFu | 2u << 11);
    EXPECT_EQ(gpu.offset_x, -1);
    gpu.gp1(0x10000007);
    EXPECT_EQ(gpu.read32(0x1F801810), 2u);
    gpu.gp1(0x11000000);  // ignored
    gpu.gp1(0x09000000);  // the illegal no-op
    EXPECT_EQ(gpu.read32(0x1F801810), 2u);

    // Reset leaves the drawing area, the offsets and the display alone.
    gpu.gp0({0xE1000000 | 0x7FF, 0x20000000});
    gpu.gp1(0x00000000);
    EXPECT_EQ(gpu.gpustat, gpustat_reset);
    EXPECT_EQ(gpu.packet_left, 0);
    EXPECT_EQ(gpu.draw_x2, 301);
    EXPECT_EQ(gpu.offset_y, 2);
    EXPECT_EQ(gpu.display_x, 200u);

    // Narrow accesses do nothing.
    EXPECT_EQ(gpu.read8(0x1F801814), 0);
    EXPECT_EQ(gpu.read16(0x1F801814), 0);
    gpu.write16(0x1F801814, 0);
    EXPECT_EQ(gpu.gpustat, gpustat_reset);
}

TEST(gpu_registers, environment_commands)
{
    recording_gpu gpu;
    gpu.gp0({0xF1000000 | 0x7FF});  // 0xF1 acts as 0xE1
    EXPECT_EQ(gpu.gpustat & 0x7FF, 0x7FFu);
    EXPECT_EQ(gpu.calls.back().op, "draw_mode_changed");
    gpu.gp0({0xE6000003});
    EXPECT_EQ((gpu.gpustat >> 11) & 3, 3u);
    // Mask 0x1E (width 256 - 240 = 16) at offset 2 x 8: a 16-texel window at 16.
    gpu.gp0({0xE2000000 | 2 << 10 | 0x1E});
    EXPECT_EQ(gpu.texwin_w, 16u);
    EXPECT_EQ(gpu.texwin_x, 16u);
    EXPECT_EQ(gpu.texwin_h, 256u);
    EXPECT_EQ(gpu.texwin_y, 0u);
    gpu.gp0({0xE3000000});
    EXPECT_EQ(gpu.calls.back().op, "draw_area_changed");
}

TEST(gpu_registers, interlace_field_follows_the_frame_counter)
{
    recording_gpu gpu;
    uint32_t frame = 7, line = 10;
    gpu.link.frame_counter = [&] { return frame; };
    gpu.link.current_scanline = [&] { return line; };
    gpu.gp1(0x08000020);
    EXPECT_EQ(gpu.read32(0x1F801814) >> 31, 0u);  // frame 6 during the first 32 lines
    line = 40;
    EXPECT_EQ(gpu.read32(0x1F801814) >> 31, 1u);
    frame = 8;
    EXPECT_EQ(gpu.read32(0x1F801814) >> 31, 0u);
    gpu.gp1(0x08000000);
    EXPECT_EQ(gpu.read32(0x1F801814) >> 31, 1u);
}

TEST(gpu_frame_skip, drawing_is_dropped_but_transfers_and_environment_run)
{
    recording_gpu gpu;
    gpu.skip_next = 1;
    gpu.gp1(0x05000000);
    EXPECT_EQ(gpu.skip_drawing, 1);
    EXPECT_EQ(gpu.skip_next, 0);
    EXPECT_EQ(gpu.display_moved, 1);
    gpu.gp0({0x02000000, 0, 0x00100010, 0x20000000, 0, 0, 0, 0x48000000, 0, 0, 0x55555555});
    EXPECT_TRUE(gpu.calls.empty());
    gpu.gp0({0xA0000000, 0, 0x00010002, 0x00020001});
    EXPECT_EQ(gpu.pixel(1, 0), 2);
    gpu.gp0({0x80000000, 0, 0x00000010, 0x00010002});
    EXPECT_EQ(gpu.pixel(17, 0), 2);
    gpu.gp0({0xE1000001});
    EXPECT_EQ(gpu.gpustat & 0x7FF, 1u);
    gpu.gp1(0x05000000);
    EXPECT_EQ(gpu.skip_shown, 1);
    EXPECT_EQ(gpu.skip_drawing, 0);
}

// Guest RAM for the DMA tests, reached through the machine link.
struct dma_fixture : testing::Test {
    std::vector<uint32_t> ram = std::vector<uint32_t>(2 * 1024 * 1024 / 4);
    recording_gpu gpu;
    std::vector<std::vector<uint32_t>> breakpoints, invalidated;

    dma_fixture()
    {
        gpu.link.host_pointer = [this](uint32_t address, uint32_t* left) -> uint8_t* {
            address &= 0x7FFFFFF;
            if (address >= 0x800000)
                return nullptr;
            address &= 0x1FFFFF;
            *left = 0x200000 - address;
            return reinterpret_cast<uint8_t*>(ram.data()) + address;
        };
        gpu.link.check_dma_breakpoints = [this](uint32_t first, uint32_t last, int kind) {
            breakpoints.push_back({first, last, uint32_t(kind)});
        };
        gpu.link.invalidate_code_range = [this](uint32_t start, uint32_t end) {
            invalidated.push_back({start, end});
        };
        gpu.gp1(0x04000002);
    }
    void put(uint32_t address, std::initializer_list<uint32_t> words)
    {
        std::copy(words.begin(), words.end(), ram.begin() + address / 4);
    }
};

TEST_F(dma_fixture, block_transfer_counts_only_image_words)
{
    put(0x1000, {0x20000000, 0, 0x00000010, 0x00100000, 0x28000000, 0, 0, 0, 0});
    EXPECT_EQ(gpu.gpu_dma(0x80001000, 0x00010009, 0x01000201), 0u);
    ASSERT_EQ(gpu.calls.size(), 2u);
    EXPECT_EQ(gpu.calls[1].op, "poly4");
    EXPECT_EQ(breakpoints.back(), (std::vector<uint32_t>{0x1000, 0x1000 + 36 - 1, 2}));

    // A load of 40 x 60 pixels: 1200 words after its three packet words.
    put(0x2000, {0xA0000000, 0, 0x003C0028});
    for (uint32_t i = 0; i < 1200; ++i)
        ram[0x2000 / 4 + 3 + i] = i;
    EXPECT_EQ(gpu.gpu_dma(0x2000, 0x00010000 | 1203, 0x01000201), 1200u);
    EXPECT_EQ(gpu.pixel(2, 0), 1);
}

TEST_F(dma_fixture, linked_list_runs_each_node_and_a_loop_ends)
{
    put(0x100, {0x04000200, 0x20000000, 0, 0, 0});
    put(0x200, {0x02FFFFFF, 0xE1000005, 0xE6000001});
    gpu.gpu_dma(0x100, 0, 0x01000401);
    ASSERT_EQ(gpu.calls.size(), 3u);
    EXPECT_EQ(gpu.calls[0].op, "poly3");
    EXPECT_EQ(gpu.gpustat & 0x7FF, 5u);
    EXPECT_EQ((gpu.gpustat >> 11) & 3, 1u);
    EXPECT_EQ(breakpoints[0], (std::vector<uint32_t>{0x100, 0x113, 2}));

    // A node linking to itself ends after a bounded walk: an empty one
    // after as many nodes as RAM has words, one carrying a polygon once the
    // words carried reach twice what RAM holds (five words a pass).
    put(0x300, {0x00000300});
    gpu.gpu_dma(0x300, 0, 0x01000401);
    gpu.calls.clear();
    put(0x400, {0x04000400, 0x20000000, 0, 0, 0});
    gpu.gpu_dma(0x400, 0, 0x01000401);
    EXPECT_EQ(gpu.calls.size(), (2u * 0x80000 + 4) / 5);
    // One whose single word starts a polyline reading on past the node
    // counts what it read: the header and polyline_limit - 1 words a pass.
    gpu.calls.clear();
    put(0x600, {0x01000600, 0x48000000});
    gpu.gpu_dma(0x600, 0, 0x01000401);
    EXPECT_EQ(gpu.calls.size(), (2u * 0x80000 + gpu_base::polyline_limit - 1) / gpu_base::polyline_limit);
}

TEST_F(dma_fixture, packets_at_the_end_of_ram_never_read_past_it)
{
    // A polygon whose last words would lie past the end of RAM, and a
    // polyline with no terminator before the end.
    const uint32_t end = 0x200000;
    put(end - 8, {0x28000000, 0});
    gpu.gpu_dma(end - 8, 0x00010010, 0x01000201);
    ASSERT_EQ(gpu.calls.size(), 1u);
    EXPECT_EQ(gpu.calls[0].op, "poly4");
    put(end - 12, {0x48000000, 0, 0x00100010});
    gpu.gpu_dma(end - 12, 0x00010003, 0x01000201);
    ASSERT_EQ(gpu.calls.size(), 2u);
    EXPECT_EQ(gpu.calls[1].op, "linen");
    // BCR asking for far more words than RAM holds.
    gpu.gpu_dma(0x1FFFF0, 0xFFFFFFFF, 0x01000201);
}

TEST_F(dma_fixture, a_polyline_in_ram_is_bounded_as_one_written_through_gp0)
{
    // Nodes of one word each starting a polyline in RAM that holds no
    // terminator: each draws what a GP0 write would collect, not the rest
    // of RAM.
    put(0x1000, {0x01001010, 0x48000000});
    put(0x1010, {0x01FFFFFF, 0x48000000});
    gpu.gpu_dma(0x1000, 0, 0x01000401);
    ASSERT_EQ(gpu.calls.size(), 2u);
    for (const auto& call : gpu.calls) {
        EXPECT_EQ(call.op, "linen");
        ASSERT_EQ(call.words.size(), gpu_base::polyline_limit);
        EXPECT_EQ(call.words.back(), 0x55555555u);
    }
    // One that ends within the bound is drawn in place up to its terminator.
    gpu.calls.clear();
    put(0x3000, {0x48000000, 0x00010001, 0x00020002, 0x50005000, 0x20000000, 0, 0, 0});
    gpu.gpu_dma(0x3000, 0x00010008, 0x01000201);
    ASSERT_EQ(gpu.calls.size(), 2u);
    EXPECT_EQ(gpu.calls[0].words.size(), 4u);
    EXPECT_EQ(gpu.calls[1].op, "poly3");
}

TEST_F(dma_fixture, vram_to_ram_reads_the_store_and_invalidates_the_range)
{
    gpu.vram[0] = 0x1111;
    gpu.vram[1] = 0x2222;
    gpu.gp0({0xC0000000, 0, 0x00010002});
    gpu.gp1(0x04000003);
    gpu.gpu_dma(0x400, 0x00010001, 0x01000200);
    EXPECT_EQ(ram[0x400 / 4], 0x22221111u);
    ASSERT_EQ(invalidated.size(), 1u);
    EXPECT_EQ(invalidated[0], (std::vector<uint32_t>{0x400, 0x404}));
    EXPECT_EQ(breakpoints.back()[2], 3u);
    // No host pointer: nothing happens.
    EXPECT_EQ(gpu.gpu_dma(0x1F800000, 0x00010001, 0x01000200), 0u);
}

TEST(gpu_state, saves_and_loads_registers_and_vram)
{
    recording_gpu a;
    a.gp0({0xE3000000 | 5 << 10 | 4, 0xE4000000 | 99 << 10 | 199, 0xE5000000 | (0x7FE & 0x7FF), 0xE1000123,
           0xE2000000 | 0x1F});
    a.gp1(0x05000000 | 3 << 10 | 7);
    a.vram[1000] = 0xBEEF;
    a.gp0({0x20000000, 1});  // a packet half collected
    mem_outfile raw;
    {
        chunk_outfile out(&raw);
        a.save_state(out);
    }
    ASSERT_EQ(a.synced.back(), (std::vector<int>{0, 0, 1024, 512}));

    recording_gpu b;
    mem_infile in_raw(raw.start, raw.tell());
    chunk_infile in(&in_raw);
    const uint32_t tag = in.open_chunk();
    ASSERT_EQ(tag, gpu_state_tag);
    ASSERT_EQ(b.load_state(tag, in, state_pass::apply), chunk_result::accepted);
    EXPECT_EQ(b.draw_x1, 4);
    EXPECT_EQ(b.draw_y1, 5);
    EXPECT_EQ(b.draw_x2, 200);
    EXPECT_EQ(b.draw_y2, 100);
    EXPECT_EQ(b.offset_x, -2);
    EXPECT_EQ(b.gpustat & 0x7FF, 0x123u);
    EXPECT_EQ(b.texwin_w, a.texwin_w);
    EXPECT_EQ(b.display_x, 7u);
    EXPECT_EQ(b.vram[1000], 0xBEEF);
    EXPECT_EQ(b.packet_left, a.packet_left);
    EXPECT_EQ(b.written.back(), (std::vector<int>{0, 0, 1024, 512}));
    b.gp0({0, 0});
    EXPECT_EQ(b.calls.back().op, "poly3");
    EXPECT_EQ(b.load_state(0x47505501, in, state_pass::apply), chunk_result::not_mine);
}

TEST(gpu_state, a_chunk_the_drawing_code_cannot_trust_is_refused)
{
    // Word offsets into the payload: the packet, its count left and position,
    // the drawing area's right edge (the 16th register word).
    constexpr int packet = 2, left = 18, pos = 19, draw_x2 = 2 + 16 + 2 + 15;
    struct change {
        const char* what;
        std::vector<std::pair<int, uint32_t>> words;
        uint64_t shorter;  // bytes taken off the chunk's size
    };
    const change changes[] = {
        {"drawing area outside vram", {{draw_x2, 5000}}, 0},
        {"polyline counted as a fixed packet", {{packet, 0x5A000000}, {left, 2}, {pos, 2}}, 0},
        {"fixed packet collected as a polyline", {{packet, 0x20000000}, {left, 0xFFFFFFFF}, {pos, 2}}, 0},
        {"count that misses the packet's length", {{packet, 0x20000000}, {left, 1}, {pos, 1}}, 0},
        {"vram running past the chunk's end", {}, 2},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        recording_gpu a;
        mem_outfile raw;
        {
            chunk_outfile out(&raw);
            a.save_state(out);
        }
        uint8_t* payload = raw.start + 4 + 12;
        for (auto [word, value] : c.words)
            std::memcpy(payload + 4 * word, &value, 4);
        uint64_t size;
        std::memcpy(&size, raw.start + 8, 8);
        size -= c.shorter;
        std::memcpy(raw.start + 8, &size, 8);
        recording_gpu b;
        b.vram[0] = 0x1234;
        mem_infile in_raw(raw.start, raw.tell());
        chunk_infile in(&in_raw);
        ASSERT_EQ(in.open_chunk(), gpu_state_tag);
        const uint64_t at = in.tell();
        for (state_pass pass : {state_pass::check, state_pass::apply}) {
            in.seek_begin(at);
            testing::internal::CaptureStdout();
            EXPECT_EQ(b.load_state(gpu_state_tag, in, pass), chunk_result::refused);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "gpu: state chunk refused\n");
        }
        EXPECT_EQ(b.draw_x2, 640);
        EXPECT_EQ(b.packet_left, 0);
        EXPECT_EQ(b.vram[0], 0x1234);
    }
}

TEST(gpu_registers, illegal_transfer_command_is_one_word)
{
    recording_gpu gpu;
    testing::internal::CaptureStdout();
    gpu.gp0({0x81000000, 0x20000000, 0, 0, 0});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "illegal transfer command: 81000000\n");
    ASSERT_EQ(gpu.calls.size(), 1u);
    EXPECT_EQ(gpu.calls[0].op, "poly3");
}

TEST(gpu_registers, display_size_by_status)
{
    recording_gpu gpu;
    gpu.gp1(0x08000000);
    EXPECT_EQ(gpu.gpu_display_size().width, 256);
    EXPECT_EQ(gpu.gpu_display_size().height, 240);
    gpu.gp1(0x0800003F);
    EXPECT_EQ(gpu.gpu_display_size().width, 640);
    EXPECT_EQ(gpu.gpu_display_size().height, 512);
    EXPECT_EQ(gpu.gpu_display_size().depth, 24);
    gpu.gp1(0x08000040);
    EXPECT_EQ(gpu.gpu_display_size().width, 384);
}

}  // namespace

namespace {

TEST(gpu_state, a_load_in_progress_continues_after_a_state_load)
{
    recording_gpu a;
    a.vram[3] = 0x7777;
    a.gp0({0xA0000000, 0x00000000, 0x00010003, 0x22221111});
    mem_outfile raw;
    {
        chunk_outfile out(&raw);
        a.save_state(out);
    }
    recording_gpu b;
    mem_infile in_raw(raw.start, raw.tell());
    chunk_infile in(&in_raw);
    ASSERT_EQ(in.open_chunk(), gpu_state_tag);
    ASSERT_EQ(b.load_state(gpu_state_tag, in, state_pass::apply), chunk_result::accepted);
    b.gp0({0x44443333});
    EXPECT_EQ(b.pixel(1, 0), 0x2222);
    EXPECT_EQ(b.pixel(2, 0), 0x3333);
    EXPECT_EQ(b.pixel(3, 0), 0x7777);  // the odd last word carries one pixel
    EXPECT_EQ(b.transfer_left, 0u);
}

}  // namespace
