#pragma once

#include "cd/cdz_format.h"

#include <cstdint>
#include <string>

class infile;
class outfile;

// The converter between raw CD images and CDZ files. Callbacks may be none;
// user is passed through unchanged.

// Called once with the error text and its one argument (none when the text
// takes none) when a conversion fails.
using cdz_error_callback = void (*)(void* user, const char* format, const char* argument);
// Called before each piece of the sector data (at most 10 MB).
using cdz_progress_callback = void (*)(void* user, std::uint64_t done, std::uint64_t total);
// Called once after the sector data is written.
using cdz_finish_callback = void (*)(void* user, const char* path, std::uint64_t input_bytes,
                                     std::uint64_t output_bytes);

// True when the file starts with either CDZ magic.
bool is_cdz_file(const char* path);
// The name extraction would give its main file: the path with the
// extension "ccd", "img" or "bin", by the file's chunks.
std::string cdz_unpacked_name(const char* path);

// Builds a version 1 CDZ file from a cue/bin, bin, iso or ccd/img/sub image.
// The file is written under a temporary name and appears under its own only
// when the whole conversion succeeded.
bool cdz_compress(const char* input, const char* output, cdz_error_callback error,
                  cdz_progress_callback progress, cdz_finish_callback finish, void* user);
// Restores the files of a CDZ file beside the output path, whose directory
// and base name it takes; the extensions come from the chunks. All files
// appear only when the whole extraction succeeded.
bool cdz_extract(const char* output, const char* cdz_path, cdz_error_callback error,
                 cdz_progress_callback progress, cdz_finish_callback finish, void* user);

// One chunk holding the whole source file; false when the source cannot be
// opened or read, or the output cannot be written.
bool cdz_write_chunk(outfile* out, std::uint32_t tag, const char* source);
// Writes the stream at the CDZ stream's position (without index) to a new
// file; false when it is no valid stream or the file cannot be written.
bool cdz_unpack_chunk(const char* path, infile* cdz);
// The same for the image stream (with index), with progress and finish.
bool cdz_unpack_image(const char* path, infile* cdz, cdz_error_callback error, cdz_progress_callback progress,
                      cdz_finish_callback finish, void* user);
