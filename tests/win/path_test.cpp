/*
 * Checks three functions that take a path apart, with tables of inputs and expected strings. Both
 * kinds of slash and a drive prefix count as separators. Two of the functions are tested on plain
 * text, while path_directory is also tested against a real folder on disk.
 */
#include "win/path.h"

#include "temp_dir.h"
#include "win/filesystem.h"

#include <gtest/gtest.h>

namespace {

TEST(path, replace_extension_changes_only_the_last_component)
{
    struct {
        const char* path;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"game.bin", "cue", "game.cue"},
        {"dir.old/game", "cue", "dir.old/game.cue"},
        {"dir.old\\game", "cue", "dir.old\\game.cue"},
        {"game", "cue", "game.cue"},
        {"disc.1.bin", "img", "disc.1.img"},
        {"/games/disc.", "bin", "/games/disc.bin"},
        {"C:game.iso", "ppf", "C:game.ppf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_extension(c.path, c.extension), c.expected) << c.path;
}

TEST(path, base_name_is_the_file_name_up_to_its_first_dot)
{
    // The dot is looked for after the last separator, so "dir.old/game" gives "game" and a path
    // that ends in a separator gives an empty name.
    struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"C:\\games\\disc.1.bin", "disc"},
        {"/home/me/games/Final.cue", "Final"},
        {"game", "game"},
        {"dir.old/game", "game"},
        {"dir/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base_name(c.path), c.expected) << c.path;
}

TEST(path, path_directory_keeps_a_directory_and_cuts_a_file_name)
{
    temp_dir dir;
    create_filesystem();
    ASSERT_TRUE(shared_filesystem->create_directory(dir.file("saves")));
    // Only "saves" exists on disk, so it is kept and gains a slash, while the absent "slot1.sav"
    // is cut off as a file name.
    struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"game.bin", "./"},
        {dir.file("saves"), dir.file("saves") + "/"},
        {dir.file("saves") + "/", dir.file("saves") + "/"},
        {dir.file("saves/slot1.sav"), dir.file("saves/")},
        {"C:\\games\\disc.bin", "C:\\games\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_directory(c.path), c.expected) << c.path;
}

} // namespace
