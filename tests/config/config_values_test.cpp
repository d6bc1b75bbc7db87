// The values the configuration pages convert, look up and derive.
#include "config/cdz_converter.h"
#include "config/joydef.h"
#include "config/pad_pictures.h"
#include "config/trackbar_values.h"

#include <gtest/gtest.h>

#include <cmath>

// Checks, with tables of literal rows, the plain functions behind the configuration pages: slider
// positions and the values they stand for, key lookup by scan code, output names derived from an
// image's path, the overwrite check, and the frame a pad picture shows. Each test calls its
// functions directly and opens no window. Many rows sit at an edge, such as a value past the
// slider's end, a scan code without a row or a path without an extension.
TEST(trackbar_values, positions_and_values)
{
    struct row {
        bool gamma;
        float value;
        int position;
    };
    const row rows[] = {
        {true, 1.0f, 2000}, {true, 0.0f, 0},      {true, 5.0f, 10000}, {true, 9.0f, 10000},
        {false, 0.0f, 5000}, {false, -1.0f, 0}, {false, 1.0f, 10000}, {false, 0.5f, 7500},
    };
    for (const row& r : rows) {
        // A gamma is its position divided by 2000 and stops at 10000, so 5.0 and 9.0 land on the
        // same position. A level runs from -1 to 1 with 0 in the middle: 0.5 gives (0.5 + 1) *
        // 5000 = 7500.
        int position = r.gamma ? gamma_position(r.value) : level_position(r.value);
        EXPECT_EQ(position, r.position) << r.value;
    }
    EXPECT_FLOAT_EQ(position_gamma(2000), 1.0f);
    EXPECT_FLOAT_EQ(position_level(5000), 0.0f);
    EXPECT_FLOAT_EQ(position_level(0), -1.0f);
}

TEST(trackbar_values, an_unchanged_value_survives_the_round_trip)
{
    // Truncation would store 0.6995 for a gamma of 0.7, and drift further on
    // every Apply.
    for (float gamma : {0.7f, 1.3f, 2.2f, 0.15f})
        EXPECT_FLOAT_EQ(position_gamma(gamma_position(gamma)), gamma);
    // Negative levels matter because the offset is added before rounding: -0.3 belongs at 3500,
    // and 3500 must read back as -0.3. One position is a step of 0.0002, far more than
    // EXPECT_FLOAT_EQ forgives.
    for (float level : {-0.3f, 0.7f, 0.1f, -0.9f})
        EXPECT_FLOAT_EQ(position_level(level_position(level)), level);
}

TEST(joydef_keys, table_rows)
{
    struct row {
        int scan;
        uint32_t virtual_key;
        const char* name;
    };
    // Left and right keys share a name in part but not a row: scan 29 is LCTRL and 29 + 128 = 157
    // is RCTRL, as 56 and 184 are for the two menu keys.
    const row rows[] = {
        {1, 0x1B, "ESC"},        {29, 0xA2, "LCTRL"}, {157, 0x1011, "RCTRL"}, {41, 0xC0, "GRAVE"},
        {56, 0xA4, "LMENU"},     {184, 0xA5, "RMENU"}, {63, 0x74, "F5"},     {156, 0x100D, "NUMPADENTER"},
        {221, 0x5D, "APPS"},     {42, 0xA0, "LSHIFT"}, {54, 0xA1, "RSHIFT"},
    };
    for (const row& r : rows) {
        const joydef_key* key = joydef_key_of_scan(r.scan);
        // A null here has to end the test, as the next lines read through the pointer.
        ASSERT_NE(key, nullptr) << r.scan;
        EXPECT_STREQ(key->name, r.name);
        EXPECT_EQ(key->virtual_key, r.virtual_key) << r.name;
    }
    EXPECT_EQ(joydef_key_of_scan(0xC5), nullptr); // Pause
    EXPECT_EQ(joydef_key_of_scan(-1), nullptr);
    EXPECT_STREQ(joydef_keys[0].name, "ESC");
    EXPECT_STREQ(joydef_keys[joydef_key_count - 1].name, "APPS");
}

TEST(cdz_output_for, derived_names)
{
    struct row {
        const char* input;
        const char* output; // null: nothing derived
    };
    // Only a dot in the last path component counts as an extension, so "my.dir/game" derives
    // nothing, while "a.b/game.img" keeps its folder's dot and changes just ".img".
    const row rows[] = {
        {"game.cue", "game.cdz"},
        {"games/game.bin", "games/game.cdz"},
        {"game.iso", "game.cdz"},
        {"my.dir/game", nullptr},
        {"game", nullptr},
        {"", nullptr},
        {"a.b/game.img", "a.b/game.cdz"},
    };
    for (const row& r : rows) {
        std::optional<std::string> output = cdz_output_for(r.input);
        if (r.output) {
            ASSERT_TRUE(output) << r.input;
            EXPECT_EQ(*output, r.output);
        } else {
            // The message dereferences the optional only when the expectation fails, which is
            // exactly when it holds a value.
            EXPECT_FALSE(output) << r.input << " gave " << *output;
        }
    }
}

TEST(cdz_output_for, outputs_that_would_replace_the_image)
{
    struct row {
        const char* output;
        const char* input;
        bool refused;
    };
    // What counts is the folder and the name without its extension, after "./" is dropped and with
    // the extension's case ignored. A ".bin" beside the ".cue" or a ".sub" beside the ".ccd" is
    // part of the same image, whereas ".cdz", another folder or another name is free.
    const row rows[] = {
        {"d/game.cue", "d/game.cue", true},  {"d/game.bin", "d/game.cue", true},
        {"d/./game.BIN", "d/game.cue", true}, {"d/game.cdz", "d/game.cue", false},
        {"e/game.bin", "d/game.cue", false}, {"d/other.bin", "d/game.cue", false},
        {"d/game.sub", "d/game.ccd", true},
    };
    for (const row& r : rows)
        EXPECT_EQ(cdz_output_overwrites_input(r.output, r.input), r.refused) << r.output << " from " << r.input;
}

TEST(pad_pictures, frames)
{
    // A focused button blinks with a period of 16 ticks; a two-frame picture
    // stays lit; an axis cycles all the time.
    EXPECT_EQ(pad_picture_frame(pad_picture_kind::button, 3, false, 9), 0);
    // Each lit phase lasts 8 ticks: tick 0 shows frame 1, tick 8 frame 2, and tick 16 is frame 1
    // again.
    EXPECT_EQ(pad_picture_frame(pad_picture_kind::button, 3, true, 0), 1);
    EXPECT_EQ(pad_picture_frame(pad_picture_kind::button, 3, true, 8), 2);
    EXPECT_EQ(pad_picture_frame(pad_picture_kind::button, 3, true, 16), 1);
    EXPECT_EQ(pad_picture_frame(pad_picture_kind::button, 2, true, 8), 1);
    // The axis ignores the focus and wraps over its frames: 21 mod 16 = 5.
    EXPECT_EQ(pad_picture_frame(pad_picture_kind::axis_x, 16, false, 21), 5);
}
