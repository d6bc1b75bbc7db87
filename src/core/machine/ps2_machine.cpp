/*
 * Assembles the EE and the IOP's PS2 devices around an R3000 machine that already exists, maps
 * them into both processors' address spaces, and takes them down again. Construction follows the
 * dependencies: devices first, then the vector units, which take the VIFs, then the R5900, which
 * takes VU0. Only then are the late links made and the regions mapped, since mapping reads the
 * global device pointers. Devices reach each other through raw pointers and callbacks, so teardown
 * first clears the callbacks held by the IOP's DMA controller, which it does not delete, and then
 * frees users before what they use.
 */
#include "core/machine/ps2_machine.h"

#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/ps2_data_path.h"
#include "core/machine/run_loop.h"
#include "core/null_device.h"
#include "cpu/r3000.h"
#include "jit/r5900_recompiler.h"
#include "gpu/d3d/gpu_gl_video.h"
#include "ps1/dmac.h"
#include "ps1/rcnt.h"
#include "ps2/dmac.h"
#include "ps2/ee_console.h"
#include "ps2/ee_intc.h"
#include "ps2/ee_timers.h"
#include "ps2/fifo_ports.h"
#include "ps2/gif.h"
#include "ps2/gs/d3d/gs_d3d.h"
#include "ps2/gs/gs.h"
#include "ps2/icfg.h"
#include "ps2/iopcdvd.h"
#include "ps2/ipu.h"
#include "ps2/r5900.h"
#include "ps2/rdram_ctl.h"
#include "ps2/sif.h"
#include "ps2/sio2.h"
#include "ps2/vif.h"
#include "ps2/spu2_regs.h"
#include "ps2/vu/vu.h"

#include <cstdio>
#include <cstring>

uint8_t* ee_ram = nullptr;
uint8_t* ee_scratchpad = nullptr;
r5900* the_r5900 = nullptr;
vu* the_vu0 = nullptr;
vu* the_vu1 = nullptr;
ee_timers* the_ee_timers = nullptr;
ps2gs* the_gs = nullptr;
ee_intc* the_ee_intc = nullptr;
ee_console* the_ee_console = nullptr;
ipu* the_ipu = nullptr;
rdram_ctl* the_rdram_ctl = nullptr;
sif* the_sif = nullptr;
icfg* the_icfg = nullptr;
iopcdvd* the_iopcdvd = nullptr;
sio2* the_sio2 = nullptr;
spu2_regs* the_spu2_regs = nullptr;

namespace {

constexpr uint32_t rom = 0x01;
constexpr uint32_t memory = 0x03;
constexpr uint32_t main_ram_flags = 0x13;
constexpr uint32_t device = 0x0F;

constexpr uint32_t vu0_block_size = 0x2000;
constexpr uint32_t vu1_block_size = 0x8000;

uint8_t* vu0_block = nullptr;
uint8_t* vu1_block = nullptr;
// What every access to 0x1A000000-0x1A00FFFF reaches.
uint8_t* zero_block = nullptr;

// A device that is not built leaves its range without handlers: reads there
// answer 0 and writes are dropped.
void map_device(cpu& c, uint32_t start, uint32_t end, bus_device* d)
{
    cpu_map_region(c, start, end, 0xFFFFFFFF, d ? device : 0, nullptr, d, d);
}

// The EE devices, constructed in this order, so that device_list (newest
// first) saves them in the reverse.
void build_ee_devices()
{
    the_ee_timers = new ee_timers();
    the_gs = new ps2gs();
    the_gs->use_d3d = machine_settings.gpu_d3d;
    if (the_gs->use_d3d) {
        // The OpenGL renderer draws with the presenter's context.
        auto* gl = new gs_d3d(*the_gs, gpu_gl_display);
        // A renderer that is not ready is never attached: it is deleted and use_d3d is cleared, so
        // the flag stays true only when this renderer is in place.
        if (gl->ready()) {
            the_gs->renderer = gl;
        } else {
            delete gl;
            the_gs->use_d3d = false;
            std::printf("The OpenGL drawing back end could not start; drawing with the software one\n");
        }
    }
    the_ee_console = new ee_console();
    the_rdram_ctl = new rdram_ctl();
    the_ee_intc = new ee_intc();
    // The timers are constructed before the interrupt controller, so they get their pointer to it
    // here.
    the_ee_timers->intc = the_ee_intc;
    // The GS's SIGNAL and FINISH (line 0) and its frame events VBON and VBOF
    // (lines 2 and 3).
    ee_intc* intc = the_ee_intc;
    the_gs->raise_ee_line = [intc](int line) { ee_intc_raise(*intc, line); };
    build_ps2_data_path(*the_gs);
    the_ipu = new ipu(the_ee_intc);
    ipu* i = the_ipu;
    // The 16 bytes are copied into two 64-bit halves, so the source pointer needs no 8-byte
    // alignment.
    the_fifo_ports->ipu_fifo_write = [i](const uint8_t* quadword) {
        uint64_t halves[2];
        std::memcpy(halves, quadword, 16);
        i->ipu_fifo_write(1, halves);
    };
    the_sif = new sif();
}

// The IOP's PS2 devices, after the SIF: the ICFG register, the CDVD
// controller, SIO2 and the SPU2 register file.
void build_iop_devices()
{
    the_icfg = new icfg();
    // Dereferences the_rcnt, so the PS1 side's counters must have been built before this runs.
    the_iopcdvd = new iopcdvd(the_intc, the_dmac, the_rcnt->clock);
    iopcdvd* cdvd = the_iopcdvd;
    // Reads the global at each call, so the controller sees the current frame number and not the
    // one at construction.
    cdvd->frame_counter = [] { return frame_counter; };
    cdvd->medium = inserted_medium;
    // DMA channel 3 takes the CDVD's sectors in place of the CD-ROM
    // controller's.
    the_dmac->cdvd.dma_read = [cdvd](uint8_t* to, uint32_t room) { return cdvd->iopcdvd_dma_read(to, room); };
    the_dmac->cdvd.dma_end = [cdvd] { cdvd->iopcdvd_dma_end(); };

    // The pads and cards of the serial port, reached through SIO2 and its
    // DMA channels 11 and 12.
    the_sio2 = new sio2(the_sio, the_intc, the_r3000);
    sio2* s = the_sio2;
    // The entry receives the address first and the block control second, while the SIO2 calls take
    // them the other way round.
    the_dmac->entries[11] = [s](uint32_t madr, uint32_t bcr, uint32_t) {
        s->sio2_dma_in(bcr, madr);
        return 0u;
    };
    the_dmac->entries[12] = [s](uint32_t madr, uint32_t bcr, uint32_t) {
        s->sio2_dma_out(bcr, madr);
        return 0u;
    };

    // The SPU2's DMA channels only mark their core's transfer done.
    the_spu2_regs = new spu2_regs();
    spu2_regs* spu2 = the_spu2_regs;
    the_dmac->spu2_dma_done = [spu2](int core) { spu2->dma_done(core); };
}

// The EE's address space, in mapping order (a later region goes before the
// first earlier one whose end is not below its start).
void map_ee(r5900& c)
{
    cpu_map_region(c, 0x00000000, 0x01FFFFFF, 0xFFFFFFFF, main_ram_flags, ee_ram, nullptr, nullptr, ee_ram_size);
    cpu_map_region(c, 0x70000000, 0x70003FFF, 0xFFFFFFFF, memory, ee_scratchpad, nullptr, nullptr,
                   ee_scratchpad_size);
    map_device(c, 0x10000000, 0x10001FFF, the_ee_timers);
    map_device(c, 0x10002000, 0x10002FFF, the_ipu);
    map_device(c, 0x10003000, 0x100030FF, the_gif);
    map_device(c, 0x10003800, 0x10003BFF, the_vifs[0]);
    map_device(c, 0x10003C00, 0x10003FFF, the_vifs[1]);
    map_device(c, 0x10004000, 0x10007FFF, the_fifo_ports);
    map_device(c, 0x10008000, 0x1000EFFF, the_ps2dmac);
    map_device(c, 0x1000F500, 0x1000F5FF, the_ps2dmac);
    map_device(c, 0x1000F000, 0x1000F01F, the_ee_intc);
    map_device(c, 0x1000F100, 0x1000F1FF, the_ee_console);
    map_device(c, 0x1000F200, 0x1000F2FF, the_sif);
    // Mapped after the DMA controller's second range, this goes before it
    // and answers 0x1000F500-0x1000F5FF.
    map_device(c, 0x1000F400, 0x1000F5FF, the_rdram_ctl);
    // VU0's 0x2000-byte block is mapped as two 0x1000-byte halves. The mask 0xFFF makes each half
    // repeat through its 16 KB range: 0x11001234 reaches byte 0x234 of the first half, the same
    // byte as 0x11000234.
    cpu_map_region(c, 0x11000000, 0x11003FFF, 0xFFF, memory, vu0_block, nullptr, nullptr, 0x1000);
    cpu_map_region(c, 0x11004000, 0x11007FFF, 0xFFF, memory, vu0_block + 0x1000, nullptr, nullptr, 0x1000);
    cpu_map_region(c, 0x11008000, 0x1100FFFF, 0xFFFF, memory, vu1_block, nullptr, nullptr, vu1_block_size);
    // The privileged registers; the general ones are written by the GIF.
    map_device(c, 0x12000000, 0x1200FFFF, the_gs);
    // A mask of 0 folds the whole 64 KB range onto the start of the block, so 16 bytes are enough
    // to back it.
    cpu_map_region(c, 0x1A000000, 0x1A00FFFF, 0, memory, zero_block, nullptr, nullptr, 16);
    // This is the R3000 side's main RAM itself, not a copy, so both processors work on the same
    // bytes.
    cpu_map_region(c, 0x1C000000, 0x1C1FFFFF, 0xFFFFFFFF, memory, main_ram, nullptr, nullptr, main_ram_size);
    map_ps1_io(c);
    cpu_map_region(c, 0x1FC00000, 0x1FC00000 + bios_size - 1, 0xFFFFFFFF, rom, bios_image, nullptr, nullptr,
                   bios_size);
    // A second view of the EE RAM. The range is 0x2000000 bytes long, exactly ee_ram_size, so
    // 0x5E000010 reaches the same byte as 0x00000010.
    cpu_map_region(c, 0x5E000000, 0x5FFFFFFF, 0xFFFFFFFF, memory, ee_ram, nullptr, nullptr, ee_ram_size);
}

} // namespace

void map_iop_io(cpu& c)
{
    map_device(c, 0x1D000000, 0x1D0000FF, the_sif);
    map_device(c, 0x1F402000, 0x1F4020FF, the_iopcdvd);
    map_device(c, 0x1F801450, 0x1F801453, the_icfg);
    map_device(c, 0x1F801480, 0x1F8014AF, the_rcnt);
    map_device(c, 0x1F801500, 0x1F8015FF, the_dmac);
    map_device(c, 0x1F808200, 0x1F8082FF, the_sio2);
    map_device(c, 0x1F900000, 0x1F9007FF, the_spu2_regs);
}

void build_ps2_machine(uint8_t* bios, uint32_t size)
{
    // The R3000 must already exist; only its processor id register is changed here.
    the_r3000->regs.cop0[cop0_reg::prid] = 0x1F;
    // The empty parentheses zero the memory, here and in the other blocks allocated below.
    ee_ram = new uint8_t[ee_ram_size]();
    ee_scratchpad = new uint8_t[ee_scratchpad_size]();
    memory_window window{};
    window.ram = ee_ram;
    window.ram_limit = ee_ram_size;
    // Works as a mask only because the size is a power of two: 0x2000000 - 1 is 0x1FFFFFF, with
    // all the low 25 bits set.
    window.ram_mask = ee_ram_size - 1;
    window.bios = bios;
    window.bios_base = 0x1FC00000;
    window.bios_size = size;
    window.addr_mask = 0xFFFFFFFF;

    build_ee_devices();
    build_iop_devices();

    // The blocks must be allocated before the vector units that receive them, and before map_ee,
    // which maps the same pointers.
    vu0_block = new uint8_t[vu0_block_size]();
    vu1_block = new uint8_t[vu1_block_size]();
    zero_block = new uint8_t[16]();
    the_vu0 = new vu(vu0_block, vu0_block_size, "vu0", the_vifs[0]);
    the_vu1 = new vu(vu1_block, vu1_block_size, "vu1", the_vifs[1], the_vu0);
    the_r5900 = new r5900(window, the_vu0);
    connect_ps2_data_path(*the_r5900, *the_vu0, *the_vu1);
    // The recompiler is attached before the execution mode is chosen. Failing to attach only
    // prints a message and the build goes on.
    if (!attach_r5900_recompiler(*the_r5900))
        std::printf("r5900: no recompiler, interpreting\n");
    the_r5900->set_exec_mode(machine_settings.r5900_exec_mode);
    // The interrupt controller was built before the processor, so it is given its target here.
    the_ee_intc->processor = the_r5900;

    // Must follow all construction: map_device given a pointer that is still null would map the
    // range without handlers.
    map_ee(*the_r5900);
    map_iop_io(*the_r3000);
    map_iop_io(*the_r5900);
    cpu_map_region(*the_r3000, 0x10000000, 0x1FFFFFFF, 0xFFFFFFFF, device, nullptr, &catch_all_r5900,
                   &catch_all_r5900);
    // The reset comes last, with the links, the execution mode and the address map in place.
    r5900_reset(*the_r5900);
}

void destroy_ps2_machine()
{
    // The callbacks captured raw pointers to the CDVD controller, SIO2 and the SPU2 registers.
    // They are cleared first so that the DMA controller cannot call into deleted devices.
    if (the_dmac) {
        the_dmac->cdvd = {};
        the_dmac->entries[11] = the_dmac->entries[12] = nullptr;
        the_dmac->spu2_dma_done = nullptr;
    }
    delete the_spu2_regs;
    the_spu2_regs = nullptr;
    delete the_sio2;
    the_sio2 = nullptr;
    delete the_iopcdvd;
    the_iopcdvd = nullptr;
    delete the_icfg;
    the_icfg = nullptr;
    // The R5900 and VU1 were both given VU0, so they go before it, and the vector units go before
    // the VIFs they were built with.
    delete the_r5900;
    the_r5900 = nullptr;
    delete the_vu1;
    the_vu1 = nullptr;
    delete the_vu0;
    the_vu0 = nullptr;
    delete the_sif;
    the_sif = nullptr;
    delete the_ipu;
    the_ipu = nullptr;
    // Goes before the GS is deleted, because the GIF was built with a reference to it.
    destroy_ps2_data_path();
    delete the_ee_intc;
    the_ee_intc = nullptr;
    delete the_rdram_ctl;
    the_rdram_ctl = nullptr;
    delete the_ee_console;
    the_ee_console = nullptr;
    if (the_gs) {
        // Events still queued for the GS are removed before it is freed, or the EE queue would
        // keep entries for a deleted device.
        cancel_events_of(ee_event_queue, the_gs);
        // The renderer was built with a reference to the GS, so it is deleted first.
        delete the_gs->renderer;
    }
    delete the_gs;
    the_gs = nullptr;
    delete the_ee_timers;
    the_ee_timers = nullptr;
    // The memory goes after the processors that used it. Deleting null does nothing and each
    // pointer is nulled, so a repeated call finds nothing left to free.
    delete[] vu0_block;
    vu0_block = nullptr;
    delete[] vu1_block;
    vu1_block = nullptr;
    delete[] zero_block;
    zero_block = nullptr;
    delete[] ee_ram;
    ee_ram = nullptr;
    delete[] ee_scratchpad;
    ee_scratchpad = nullptr;
}
