// The hotkeys of the main loop: status overlay, sound volume, gamma,
// brightness, contrast, screenshots, quickload and quicksave keys and Escape.
#pragma once

#include <ctime>
#include <string>

void handle_hotkeys();

// The screenshot's file name: "%s_%02d%02d%04d_%02d%02d%02d_%04d.%s" with the
// game name (made safe as a file name), day, month, year, hour, minute, second,
// millisecond and the extension of the ScreenshotFormat setting.
std::string screenshot_file_name(const char* game_name, const std::tm& local, int millisecond, int format);
// Takes a screenshot into the ScreenShots folder; answers the path and
// whether it was written.
bool take_screenshot(std::string* path);
