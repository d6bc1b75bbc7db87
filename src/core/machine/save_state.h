// Save states: the whole machine in one chunked file. The core writes "CPU"
// (the R3000's registers, emulated time and the event queue) and "RAM" (main
// RAM and the scratchpad), then every device writes its own chunk in
// device_list order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class chunk_outfile;

// Core chunk tags: three letters as a little-endian string.
inline constexpr uint32_t cpu_chunk_tag = 0x00555043; // "CPU"
inline constexpr uint32_t ram_chunk_tag = 0x004D4152; // "RAM"
inline constexpr uint32_t cp2_chunk_tag = 0x00325043; // "CP2", the R5900 in PS2 mode
inline constexpr uint32_t rm2_chunk_tag = 0x00324D52; // "RM2", EE RAM in PS2 mode

// The core chunks, then each device's; false when a write failed.
bool write_machine_state(chunk_outfile& out);

// Loads a whole state file held in memory. The file is checked first: the
// magic "ARS2" or "ARSE", every chunk header inside the file, "CPU" and "RAM"
// at their full sizes, and every device chunk accepted by its device's check.
// Only then does anything change; a file that fails leaves the machine as it
// was and answers false with the reason in `why`.
bool load_machine_state(const uint8_t* data, size_t size, std::string* why = nullptr);

// Writes the state to "<path>.tmp" with every write checked, makes it durable
// and renames it over the path, so that a failed save keeps the previous file.
// On failure the temporary file goes and the "Unable to create file" box
// tells; false then.
bool save_state_file(const char* path);
// Reads the file along the search path and loads it; the "File not found" box
// when it cannot be read, and a box naming the fault when it is no usable
// state. False then, with the machine unchanged.
bool load_state_file(const char* path);
