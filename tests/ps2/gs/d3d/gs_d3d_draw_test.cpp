// The OpenGL renderer on Mesa under xvfb-run: its shaders, and the same
// register streams drawn by it and by the software rasteriser with local
// memory written back and compared.
#include "ps2/gs/d3d/gs_d3d_fixture.h"

#include <QOpenGLFunctions_3_3_Core>

#include <cstdio>
#include <functional>
#include <string>

namespace {

uint32_t checker(uint32_t x, uint32_t y)
{
    return 0x80000000u | ((x * 37 + y * 11) & 0xFF) | ((x * 5 + y * 71) & 0xFF) << 8 | ((x ^ y) & 0xFF) << 16;
}

uint32_t index_ramp(uint32_t x, uint32_t y)
{
    return (x * 7 + y * 13) & 0xFF;
}

TEST_F(gs_d3d_test, the_three_programs_link_and_a_shader_that_fails_prints_the_compiler)
{
    EXPECT_NE(renderer->draw.program, 0u);
    EXPECT_NE(renderer->merge.program, 0u);
    EXPECT_NE(renderer->copy.program, 0u);
    testing::internal::CaptureStdout();
    uint32_t shader = compile_pixel_shader(renderer->gl, "#version 330 core\nvoid main() { nonsense; }\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shader, 0u);
    EXPECT_EQ(out.rfind("failed to compile shader:\n", 0), 0u) << out;
    EXPECT_GT(out.size(), std::string("failed to compile shader:\n").size() + 2);
}

TEST_F(gs_d3d_test, a_primitive_outside_the_scissor_changes_nothing)
{
    scissor(100, 199, 100, 199);
    reg(gs_reg::prim, 6);
    color(0x80FFFFFF);
    px(10, 10);
    px(50, 50);
    reg(gs_reg::prim, 3);
    px(300, 300);
    px(400, 300);
    px(300, 400);
    EXPECT_TRUE(renderer->entries.empty());
    EXPECT_EQ(renderer->stamp, 2u);
    EXPECT_EQ(gs_cache_uploads + gs_cache_writebacks + gs_cache_copies, 0u);
    EXPECT_EQ(hard_pixel(20, 20), 0u);
}

// One primitive class drawn both ways: how many pixels agree exactly and the
// largest difference of a channel, printed for the record.
struct draw_case {
    const char* name;
    std::function<void(gs_d3d_test&)> draw;
    uint32_t psm;
    int tolerance; // 0: every pixel equal; -1 all but 1 in 100; else the largest step of a channel
};

class gs_d3d_compare : public gs_d3d_test, public testing::WithParamInterface<int> {
public:
    void run(const draw_case& c)
    {
        c.draw(*this);
        agreement a = compare(c.psm, 0, frame_width, 320, 240);
        std::printf("agreement %-28s %6d of %6d pixels exact, largest step %d\n", c.name, a.exact, a.pixels,
                    a.max_step);
        if (c.tolerance < 0)
            EXPECT_GE(a.exact * 100, a.pixels * 99) << c.name;
        else if (c.tolerance == 0)
            EXPECT_EQ(a.exact, a.pixels) << c.name;
        else
            EXPECT_LE(a.max_step, c.tolerance) << c.name;
    }
    void textured(uint32_t tex0_psm, uint32_t filter)
    {
        if (tex0_psm == gs_psm::psmt8) {
            transfer(gs_psm::psmt8, texture_block, 4, 0, 0, 256, 256, index_ramp);
            transfer(gs_psm::psmct32, texture_block + 0x800, 1, 0, 0, 16, 16,
                     [](uint32_t x, uint32_t y) { return 0x80000000u | (y * 16 + x) * 0x010305u; });
        } else {
            transfer(gs_psm::psmct32, texture_block, 4, 0, 0, 256, 256, checker);
        }
        reg(gs_reg::tex0_1, texture_block | uint64_t(4) << 14 | uint64_t(tex0_psm) << 20 | uint64_t(8) << 26 |
                                uint64_t(8) << 30 | uint64_t(1) << 34 | uint64_t(texture_block + 0x800) << 37 |
                                uint64_t(1) << 61);
        reg(gs_reg::tex1_1, filter ? (1 << 5 | 1 << 6) : 0);
    }
};

const draw_case cases[] = {
        {"flat sprite", [](gs_d3d_test& t) {
             t.reg(gs_reg::prim, 6);
             t.color(0x80204080);
             t.px(13, 7);
             t.px(301, 222);
         }, gs_psm::psmct32, 0},
        {"flat triangle", [](gs_d3d_test& t) {
             t.reg(gs_reg::prim, 3);
             t.color(0x80FF4020);
             t.px(0, 0);
             t.px(200, 0);
             t.px(0, 200);
         }, gs_psm::psmct32, 0},
        // The software rasteriser steps its edges in fixed point: a few
        // pixels on them land the other way.
        {"flat triangle, any slopes", [](gs_d3d_test& t) {
             t.reg(gs_reg::prim, 3);
             t.color(0x80FF4020);
             t.px(3, 1);
             t.px(300, 29);
             t.px(41, 233);
         }, gs_psm::psmct32, -1},
        {"flat sprite, PSMCT16", [](gs_d3d_test& t) {
             t.reg(gs_reg::frame_1, uint64_t(frame_width) << 16 | uint64_t(gs_psm::psmct16) << 24);
             t.reg(gs_reg::prim, 6);
             t.color(0x80F0A050);
             t.px(3, 5);
             t.px(250, 199);
         }, gs_psm::psmct16, 0},
        {"gouraud triangle", [](gs_d3d_test& t) {
             t.reg(gs_reg::prim, 3 | 1 << 3);
             t.color(0x80FF4020);
             t.px(0, 0);
             t.color(0x8020FF40);
             t.px(256, 0);
             t.color(0x804020FF);
             t.px(0, 256);
         }, gs_psm::psmct32, 1},
        {"textured sprite, point", [](gs_d3d_test& t) {
             static_cast<gs_d3d_compare&>(t).textured(gs_psm::psmct32, 0);
             t.reg(gs_reg::prim, 6 | 1 << 4 | 1 << 8);
             t.color(0x80808080);
             t.uv(0, 0);
             t.px(10, 10);
             t.uv(200, 150);
             t.px(210, 160);
         }, gs_psm::psmct32, 0},
        {"textured triangle, modulated", [](gs_d3d_test& t) {
             static_cast<gs_d3d_compare&>(t).textured(gs_psm::psmct32, 0);
             t.reg(gs_reg::prim, 3 | 1 << 4 | 1 << 8);
             t.color(0x80A0C040);
             t.uv(0, 0);
             t.px(0, 0);
             t.uv(128, 0);
             t.px(128, 0);
             t.uv(0, 128);
             t.px(0, 128);
         }, gs_psm::psmct32, 0},
        {"textured triangle, PSMT8 bilinear", [](gs_d3d_test& t) {
             static_cast<gs_d3d_compare&>(t).textured(gs_psm::psmt8, 1);
             // Coordinates from 8 on: the software rasteriser's bilinear
             // weights below 0.5 texels are its own.
             t.reg(gs_reg::prim, 3 | 1 << 4 | 1 << 8);
             t.color(0x80808080);
             t.uv(8, 8);
             t.px(0, 0);
             t.uv(248, 8);
             t.px(240, 0);
             t.uv(8, 248);
             t.px(0, 240);
         }, gs_psm::psmct32, 2},
        // GL's lines take the pixels a diamond rule gives, the software
        // rasteriser one pixel a row: they meet on few pixels.
        {"gouraud line", [](gs_d3d_test& t) {
             t.reg(gs_reg::prim, 1 | 1 << 3);
             t.color(0x80FF0000);
             t.px(5, 3);
             t.color(0x800000FF);
             t.px(180, 150);
         }, gs_psm::psmct32, -1},
        {"fogged sprite", [](gs_d3d_test& t) {
             t.reg(gs_reg::fogcol, 0x2040F0);
             t.reg(gs_reg::fog, uint64_t(0x60) << 56);
             t.reg(gs_reg::prim, 6 | 1 << 5);
             t.color(0x80FFFF10);
             t.px(20, 20);
             t.px(120, 90);
         }, gs_psm::psmct32, 0},
        {"blended sprite over a triangle", [](gs_d3d_test& t) {
             t.reg(gs_reg::prim, 3 | 1 << 3);
             // One alpha under and over: the software rasteriser blends the
             // alpha too, the renderer keeps the source's.
             t.color(0x40FF4020);
             t.px(0, 0);
             t.color(0x4020FF40);
             t.px(256, 0);
             t.color(0x404020FF);
             t.px(0, 256);
             // (Cs - Cd) x As + Cd
             t.reg(gs_reg::alpha_1, 0 | 1 << 2 | 0 << 4 | 1 << 6);
             t.reg(gs_reg::prim, 6 | 1 << 6);
             t.color(0x40108030);
             t.px(30, 40);
             t.px(120, 120);
         }, gs_psm::psmct32, 1},
};

TEST_P(gs_d3d_compare, agrees_with_the_software_rasteriser)
{
    run(cases[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(classes, gs_d3d_compare, testing::Range(0, int(std::size(cases))));

} // namespace
