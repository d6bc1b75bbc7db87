// Quicksave slots: five states per game in the SaveState folder, named after
// the disc's boot file.
#pragma once

#include <string>

// Keeps letters, digits, '_', '-' and '.', makes every other character '_'
// and every ".." "__", and cuts the name to 64 characters: a text from a disc
// can then only ever be one plain file name.
std::string safe_file_name(const char* name);

// The game's name for file names: "unknown" in PS2 mode; in PS1 mode the
// boot file of the disc without its folder and its ";1" ("none" without a
// disc, "unknown" when the disc names none), made safe.
std::string game_name();

// The game name cut from a boot name: with a ';', the part after the last '/',
// ':' or '\' before the last ';', up to that ';'; without, the whole name.
std::string boot_file_game_name(const char* disc_name);

// "quicksave_<game>_<slot>.kev", and that name in the folder.
std::string quicksave_name(int slot);
std::string quicksave_path(const std::string& folder, int slot);

// Saves slot 1-5 into the folder, making the folder on a first save.
bool quicksave(const std::string& folder, int slot);
// Loads the slot when its file exists along the search path; false, quietly,
// when it does not.
bool quickload(const std::string& folder, int slot);
