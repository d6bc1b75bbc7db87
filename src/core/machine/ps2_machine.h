// The PS2 side of machine assembly: the EE (the R5900 with its vector units
// and devices) beside the R3000, which becomes the IOP with its own PS2
// devices. build_ps1_machine calls build_ps2_machine in PS2 mode.
#pragma once

#include <cstdint>

class cpu;
class r5900;
class vu;
class ee_timers;
class ee_intc;
class ee_console;
class sif;
class ipu;
class rdram_ctl;
class iopcdvd;
class icfg;
class sio2;
class spu2_regs;
class ps2gs;

// EE RAM (32 MB) and the EE scratchpad (16 KB).
inline constexpr uint32_t ee_ram_size = 0x2000000;
inline constexpr uint32_t ee_scratchpad_size = 0x4000;
extern uint8_t* ee_ram;
extern uint8_t* ee_scratchpad;

// The EE's processors and devices; null outside PS2 mode and for what is not
// built.
extern r5900* the_r5900;
extern vu* the_vu0;
extern vu* the_vu1;
extern ee_timers* the_ee_timers;
extern ps2gs* the_gs;
extern ee_intc* the_ee_intc;
extern ee_console* the_ee_console;
extern ipu* the_ipu;
extern rdram_ctl* the_rdram_ctl;
extern sif* the_sif;
extern icfg* the_icfg;
extern iopcdvd* the_iopcdvd;
extern sio2* the_sio2;
extern spu2_regs* the_spu2_regs;

// Adds the EE side and the IOP's PS2 devices around the BIOS image (which
// stays the PS1 side's).
void build_ps2_machine(uint8_t* bios, uint32_t size);
// The IOP's PS2 devices, mapped into a processor's region list: the IOP's,
// then the EE's, which reaches them at the same addresses.
void map_iop_io(cpu& c);
// Deletes what build_ps2_machine built.
void destroy_ps2_machine();
