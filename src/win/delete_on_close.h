#pragma once

#include <string>

// Files opened delete-on-close vanish when the last of the program's streams
// over them is closed, also when other streams opened the same file by name
// in between (a file is known by its device and inode). Every file stream
// registers its descriptor when it opens and unregisters it when it closes.

// Counts one more stream over the open descriptor; with delete_on_close the
// file is marked for deletion under the given name.
void note_file_opened(int fd, const std::string& name, bool delete_on_close);
// Counts the stream off and deletes a marked file when it was the last one.
// Call before closing the descriptor.
void note_file_closing(int fd);
