/*
 * Turns the disc's boot name and a slot number into a file path, and saves or loads the machine
 * state there. Saving and loading build the path through the same functions, so a slot is found
 * again only while the game name and the folder stay the same. The name is cut out of the boot
 * path first and cleaned afterwards.
 */
#include "core/machine/quicksave.h"

#include "core/machine/machine.h"
#include "core/machine/save_state.h"
#include "ps1/cdrom.h"
#include "win/filesystem.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

std::string safe_file_name(const char* name)
{
    constexpr size_t longest = 64;
    std::string safe;
    for (const char* c = name; *c && safe.size() < longest; c++) {
        char ch = *c;
        bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                    ch == '-' || ch == '.';
        safe += keep ? ch : '_';
    }
    // Each replacement keeps the length, so the 64-character limit still holds, and removes two
    // dots, so the loop ends: "a...b" becomes "a__.b".
    for (size_t at; (at = safe.find("..")) != std::string::npos;)
        safe.replace(at, 2, "__");
    return safe;
}

std::string boot_file_game_name(const char* disc_name)
{
    const char* semicolon = std::strrchr(disc_name, ';');
    if (!semicolon)
        return disc_name;
    const char* start = semicolon;
    // Walks back from the last ';' to just after the nearest separator, or to the start of the
    // name: "cdrom:\GAME.EXE;1" gives "GAME.EXE".
    while (start > disc_name && !std::strchr("/:\\", start[-1]))
        start--;
    return std::string(start, semicolon);
}

std::string game_name()
{
    if (machine_mode == 1)
        return "unknown";
    return safe_file_name(boot_file_game_name(the_cdrom ? the_cdrom->disc_name : "none").c_str());
}

std::string quicksave_name(int slot)
{
    // Large enough: the game name has at most 64 characters, and the fixed text and slot number
    // add fewer than 30.
    char name[128];
    std::snprintf(name, sizeof name, "quicksave_%s_%d.kev", game_name().c_str(), slot);
    return name;
}

namespace {

// Folders brought over from "kel.ini" may use either separator.
std::string folder_with_slash(const std::string& folder)
{
    std::string f = folder;
    for (char& c : f)
        if (c == '\\')
            c = '/';
    // An empty folder stays empty, since adding a slash would turn the relative path into one from
    // the root.
    if (!f.empty() && f.back() != '/')
        f += '/';
    return f;
}

} // namespace

std::string quicksave_path(const std::string& folder, int slot)
{
    return folder_with_slash(folder) + quicksave_name(slot);
}

bool quicksave(const std::string& folder, int slot)
{
    // The folder of a first run ("saves" by default) is made on the first
    // quicksave; a folder that cannot be made fails the save, which says so.
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(folder_with_slash(folder), ignored);
    }
    return save_state_file(quicksave_path(folder, slot).c_str());
}

bool quickload(const std::string& folder, int slot)
{
    std::string path = quicksave_path(folder, slot);
    if (!exists_on_search_path(create_filesystem(), path))
        return false;
    return load_state_file(path.c_str());
}
