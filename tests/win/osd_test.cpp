/*
 * Checks a queue of screen texts and how it becomes glyphs. Texts enter through osd_printf and
 * osd_add_text with a pixel position, and osd_layout turns the queue into positioned font cells.
 * The queue is global state, so the fixture clears it before and after each test; the exact glyph
 * and text counts below depend on that.
 */
#include "win/osd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class osd : public testing::Test {
protected:
    void SetUp() override { osd_clear(); }
    void TearDown() override { osd_clear(); }

    std::vector<osd_glyph> layout()
    {
        std::vector<osd_glyph> glyphs(osd_max_glyphs);
        // osd_layout returns how many glyphs it filled, so the vector shrinks from the frame limit
        // to that count.
        glyphs.resize(osd_layout(glyphs.data(), osd_max_glyphs));
        return glyphs;
    }
};

TEST_F(osd, newline_returns_to_the_text_start)
{
    osd_printf(10, 20, "AB\nC");
    std::vector<osd_glyph> g = layout();
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].x, 10);
    EXPECT_EQ(g[0].y, 20);
    EXPECT_EQ(g[1].x, 18);
    EXPECT_EQ(g[1].y, 20);
    EXPECT_EQ(g[2].x, 10);
    EXPECT_EQ(g[2].y, 28);
    // 'A' (65) is cell 49: column 1 of row 3; a space (32) is the first cell of row 1.
    EXPECT_EQ(g[0].cell_x, 1);
    EXPECT_EQ(g[0].cell_y, 3);
}

TEST_F(osd, formats_with_printf_rules)
{
    osd_printf(0, 0, "%d%%", 42);
    EXPECT_EQ(layout().size(), 3u);
}

TEST_F(osd, characters_without_a_cell_move_the_pen_but_draw_nothing)
{
    // The literal is split before B because B is a hex digit and would otherwise join the \xC8
    // escape.
    osd_add_text("A\x01\xC8" "B", 0, 0);
    std::vector<osd_glyph> g = layout();
    ASSERT_EQ(g.size(), 2u);
    // B is the fourth character: three steps of 8 pixels put it at 24.
    EXPECT_EQ(g[1].x, 24);
}

TEST_F(osd, glyphs_beyond_the_frame_limit_are_not_drawn_but_keep_positions)
{
    std::string line(1000, 'x');
    osd_add_text(line.c_str(), 0, 0);
    osd_add_text(line.c_str(), 0, 8);
    osd_add_text("ab", 100, 300);
    std::vector<osd_glyph> g = layout();
    EXPECT_EQ(g.size(), static_cast<size_t>(osd_max_glyphs));
    EXPECT_EQ(g.back().y, 8);
    // The last glyph has index osd_max_glyphs - 1 over both lines, and the first line uses up 1000
    // of them.
    EXPECT_EQ(g.back().x, (osd_max_glyphs - 1000 - 1) * 8);
}

TEST_F(osd, texts_beyond_the_buffers_are_dropped)
{
    for (int i = 0; i < osd_max_texts + 10; i++)
        osd_add_text("a", 0, 0);
    EXPECT_EQ(osd_queued(), osd_max_texts);
    osd_clear();

    // 64 KB of text: the text that would pass the end is dropped whole, a
    // shorter one after it still fits.
    std::string big(30000, 'y');
    osd_add_text(big.c_str(), 0, 0);
    osd_add_text(big.c_str(), 0, 0);
    osd_add_text(big.c_str(), 0, 0);
    // Two texts take about 60000 of the 65536 bytes, which leaves no room for a third.
    EXPECT_EQ(osd_queued(), 2);
    osd_add_text("short", 0, 0);
    EXPECT_EQ(osd_queued(), 3);
}

TEST_F(osd, long_formatted_text_is_cut_at_its_limit)
{
    std::string big(10000, 'z');
    osd_printf(0, 0, "%s", big.c_str());
    ASSERT_EQ(osd_queued(), 1);
    std::vector<osd_glyph> g = layout();
    EXPECT_EQ(g.size(), static_cast<size_t>(osd_max_glyphs));
}

TEST_F(osd, clear_empties_the_queue)
{
    osd_printf(0, 0, "text");
    osd_clear();
    EXPECT_EQ(osd_queued(), 0);
    EXPECT_TRUE(layout().empty());
}

} // namespace
