#pragma once

#include <string>
#include <vector>

class QWidget;

// One entry of a file dialog's filter list: its description and its patterns,
// separated by ';' ("*.cue;*.bin").
struct file_filter {
    std::string description;
    std::string patterns;
};

// The standard file dialogs. The dialog starts in the folder of the initial
// name (made absolute) with its file part as the file name, and the first
// filter selected. The open dialog accepts a file that does not exist; the
// save dialog does not ask before replacing a file. A chosen file inside the
// current folder comes back relative to it. Answers whether the user
// confirmed; when cancelled, the path holds the initial file name.
bool open_file_dialog(std::string& path, const std::string& initial_name, QWidget* owner,
                      const std::vector<file_filter>& filters, const char* default_extension);
bool save_file_dialog(std::string& path, const std::string& initial_name, QWidget* owner,
                      const std::vector<file_filter>& filters, const char* default_extension);

// The folder browser with the title, opened on the initial folder (the current
// folder when the initial path is empty). Answers false when cancelled;
// otherwise stores the chosen folder, relative to the current folder when it
// lies inside it, and answers true.
bool browse_folder(const std::string& initial_path, std::string& out_path, QWidget* owner,
                   const std::string& title);

// Moves the window, keeping its size, so that its centre lies on the centre of
// its parent's frame, and shows it.
void center_dialog(QWidget* window);
