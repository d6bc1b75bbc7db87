/*
 * Checks two path helpers on a file system with forward slashes. One shortens a path that lies
 * inside a folder and returns other paths unchanged; the other makes a path absolute and resolves
 * its dots and doubled slashes.
 */
#include "win/relative_path.h"

#include <gtest/gtest.h>

namespace {

TEST(relative_to_folder, strips_the_folder_only_at_a_folder_boundary)
{
    struct {
        const char* path;
        const char* folder;
        const char* expected;
    } cases[] = {
        {"/home/u/emu/cds/game.cue", "/home/u/emu", "cds/game.cue"},
        {"/home/u/emu/cds/game.cue", "/home/u/emu/", "cds/game.cue"},
        {"/home/u/emu", "/home/u/emu", ""},
        {"/home/u/emu/", "/home/u/emu", ""},
        // A sibling folder whose name begins with the folder's name.
        {"/home/u/emulator/x.bin", "/home/u/emu", "/home/u/emulator/x.bin"},
        {"/other/x.bin", "/home/u/emu", "/other/x.bin"},
        // Names differ by case on this file system.
        {"/home/u/EMU/x.bin", "/home/u/emu", "/home/u/EMU/x.bin"},
        {"/x/y", "/", "x/y"},
        {"/", "/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relative_to_folder(c.path, c.folder), c.expected) << c.path << " in " << c.folder;
}

TEST(absolute_path, resolves_against_the_current_folder)
{
    std::string here = current_folder();
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(absolute_path("/a/./b//c/../d"), "/a/b/d");
    // The parent of the root is the root itself.
    EXPECT_EQ(absolute_path("/.."), "/");
    // The result carries no trailing slash, just like current_folder, so the next check has to add
    // one before "cds".
    EXPECT_EQ(absolute_path("./"), here);
    EXPECT_EQ(absolute_path("cds/game.cue"), here + "/cds/game.cue");
}

} // namespace
