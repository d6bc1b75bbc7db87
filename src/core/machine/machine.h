#pragma once

#include <cstdint>
#include <string>

class cpu;
class r3000;
class rcnt;
class intc;
class ps1dmac;
class kel_mdec;
class ram_size_reg;
class gpu_base;
class gpu_gl_video;
class spu;
class cdrom_controller;
class sio;
class cd_media;
class pad;
class memory_card;
struct binding_record;

// 0 PS1, 1 PS2 ("-2").
extern int machine_mode;
// Set by start_emulation, cleared by stop_emulation.
extern bool emulation_running;
// No window of the program has the focus.
extern bool paused;

// What the command line and "kel.ini" choose for the machine; start-up fills it
// before build_ps1_machine.
struct machine_config {
    std::string bios_path[2] = {"bios/scph1001.bin", "bios/scph39001.bin"};
    int r3000_exec_mode = 1; // "-c": 0 interpreter, 1 recompiler
    int r5900_exec_mode = 1; // "-C"
    bool gpu_d3d = false;    // "-d"
    bool never_50hz = false; // "-P": a PAL display still runs at 60 Hz
    bool break_at_mscal = false; // "-V": hold a vector unit at every microprogram start
    int pad_mode = -1;       // "-p": -1 configured, -2 none in port 0, else a pad kind
    int cdrom_driver = -1;   // CDROM "Driver": -1 automatic, 0 CD-ROM controls, 1 generic SCSI
    // The controllers and cards "kel.ini" configures: per port the pad kind
    // (-1 none), its bindings and its rumble flag; per slot the card file.
    int controller_type[2] = {-1, -1};
    const binding_record* bindings[2] = {nullptr, nullptr};
    bool rumble[2] = {true, true};
    std::string card_file[2];
};
extern machine_config machine_settings;

// The presenter's OpenGL context, which both hardware renderers draw with.
extern gpu_gl_video gpu_gl_display;

// The machine's memory: 2 MB of main RAM and 1 KB of scratchpad (the IOP's in
// PS2 mode), and the BIOS image as read from its file.
inline constexpr uint32_t main_ram_size = 0x200000;
inline constexpr uint32_t scratchpad_size = 0x400;
// The most the address map holds from 0xBFC00000 before the catch-all at
// 0xFFFE0000 would be reached.
inline constexpr uint32_t bios_size_limit = 0x400000;
extern uint8_t* main_ram;
extern uint8_t* scratchpad;
extern uint8_t* bios_image;
extern uint32_t bios_size;

// The processors and devices; null for what was not built.
extern r3000* the_r3000;
extern rcnt* the_rcnt;
extern intc* the_intc;
extern ps1dmac* the_dmac;
extern kel_mdec* the_mdec;
extern ram_size_reg* the_ram_size_reg;
extern gpu_base* the_gpu;
extern spu* the_spu;
extern cdrom_controller* the_cdrom;
extern sio* the_sio;

// The controller of each port and the memory card of each slot, owned here;
// null for none. A controller left out by "-p-" exists without being plugged in.
extern pad* controller_of_port[2];
extern memory_card* card_of_slot[2];

// The disc now in the drive, owned here; null when none.
extern cd_media* inserted_medium;

// Builds the machine around the BIOS image of machine_mode; false, with the
// "BIOS not found" box, when the image cannot be read.
bool build_ps1_machine();

// The PS1's memory-mapped devices, in mapping order, into a processor's
// region list (the R3000's; in PS2 mode the EE's as well); the GPU and the
// SPU only when they were built.
void map_ps1_io(cpu& c);

// Reads a whole file found along the file system's search path into new memory
// (delete[] it); null with size 0 when it cannot be opened or read.
uint8_t* load_file(const char* path, uint32_t* size);

// Replaces the disc with the image or the CD drive (a block device) at path
// (PS1 mode: the CD-ROM controller checks it first and a refused one leaves
// the old disc in; so does a drive that no driver can read).
void insert_cd(const char* path);
// Takes the disc out: the controller reports the shell open.
void eject_cd();

// Replaces the card of a slot (0 or 1) with the card of a file; the same file
// again changes nothing, and a file the card of the other slot holds, or one
// that is refused, leaves the slot empty. False when the slot has no card
// afterwards.
bool insert_memory_card(const std::string& file_name, int slot);
// Unplugs and deletes the card of the slot.
void remove_memory_card(int slot);

void reset_machine();
void start_emulation();
void stop_emulation();
void destroy_machine();
