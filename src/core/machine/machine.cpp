/*
 * Builds, wires and tears down the emulated console, whose memory, processors, devices and disc
 * are held in global pointers. Building loads the BIOS first, creates the processor and devices,
 * connects their DMA and interrupt links and then fills the address map; mode 1 adds the PS2 parts
 * to that same base. A null pointer means the part does not exist, and the mapping, disc and card
 * functions test for it. Discs and cards can be exchanged while the machine exists, with the
 * devices told before the old object is deleted. Teardown follows the pointers between the parts,
 * so users go before what they use.
 */
#include "core/machine/machine.h"
#include "jit/r3000_recompiler.h"

#include "cd/cd_drive_choice.h"
#include "cd/cd_media.h"
#include "cd/cuebin.h"
#include "core/event.h"
#include "core/null_device.h"
#include "core/ram_size_reg.h"
#include "core/machine/ps2_machine.h"
#include "core/machine/run_loop.h"
#include "cpu/r3000.h"
#include "debug/dma_breakpoints.h"
#include "gpu/d3d/gpu_d3d.h"
#include "gpu/d3d/gpu_gl_video.h"
#include "gpu/soft/gpu_soft.h"
#include "gpu/soft/gpu_video_layer.h"
#include "log/log_channels.h"
#include "ps1/cdrom.h"
#include "ps1/dmac.h"
#include "ps1/intc.h"
#include "ps1/mdec.h"
#include "ps1/memory_card.h"
#include "ps1/pad.h"
#include "ps1/rcnt.h"
#include "ps1/sio.h"
#include "ps2/iopcdvd.h"
#include "spu/spu.h"
#include "win/filesystem.h"
#include "win/joystick.h"
#include "win/keyboard.h"
#include "win/message_box.h"
#include "win/stream.h"
#include "win/video.h"

#include <cstdio>
#include <cstring>
#include <memory>

int machine_mode = 0;
bool emulation_running = false;
bool paused = false;
machine_config machine_settings;

uint8_t* main_ram = nullptr;
uint8_t* scratchpad = nullptr;
uint8_t* bios_image = nullptr;
uint32_t bios_size = 0;

r3000* the_r3000 = nullptr;
rcnt* the_rcnt = nullptr;
intc* the_intc = nullptr;
ps1dmac* the_dmac = nullptr;
kel_mdec* the_mdec = nullptr;
ram_size_reg* the_ram_size_reg = nullptr;
gpu_base* the_gpu = nullptr;
spu* the_spu = nullptr;
cdrom_controller* the_cdrom = nullptr;
sio* the_sio = nullptr;
cd_media* inserted_medium = nullptr;
pad* controller_of_port[2] = {nullptr, nullptr};
memory_card* card_of_slot[2] = {nullptr, nullptr};

namespace {

// Region flags of the address maps.
constexpr uint32_t rom = 0x01;
constexpr uint32_t memory = 0x03;
constexpr uint32_t main_ram_flags = 0x13;
constexpr uint32_t device = 0x0F;

// A device that was not built leaves its region without handlers: reads
// there answer 0 and writes are dropped.
void map_device(cpu& c, uint32_t start, uint32_t end, bus_device* d, log_channel channel)
{
    cpu_map_region(c, start, end, 0xFFFFFFFF, d ? device : 0, nullptr, d, d);
    // The lookup takes the masked address: with the R3000's mask of 0x7FFFFFF, 0x1F801070 is
    // looked up as 0x7801070.
    if (memory_region* r = cpu_find_region(c, start & c.window.addr_mask))
        r->log_channel = channel;
}

} // namespace

void map_ps1_io(cpu& c)
{
    cpu_map_region(c, 0x1F800000, 0x1F8003FF, 0x3FF, memory, scratchpad, nullptr, nullptr, scratchpad_size);
    map_device(c, 0x1F801070, 0x1F80107F, the_intc, log_intc_reg);
    // Tested here because map_device would still add a region without handlers for a null device.
    // In PS2 mode build_ps1_machine creates neither the GPU nor the SPU.
    if (the_gpu)
        map_device(c, 0x1F801810, 0x1F801817, the_gpu, log_gpu_reg);
    map_device(c, 0x1F801100, 0x1F80113F, the_rcnt, log_rcnt_reg);
    map_device(c, 0x1F801080, 0x1F8010FF, the_dmac, log_dmac_reg);
    map_device(c, 0x1F801800, 0x1F801803, the_cdrom, log_cdrom_reg);
    map_device(c, 0x1F801820, 0x1F801827, the_mdec, log_mdec_reg);
    if (the_spu)
        map_device(c, 0x1F801C00, 0x1F801DFF, the_spu, log_spu_reg);
    map_device(c, 0x1F801040, 0x1F80104F, the_sio, log_sio_reg);
    map_device(c, 0x1F801060, 0x1F801063, the_ram_size_reg, log_misc);
}

gpu_gl_video gpu_gl_display;

namespace {

// The DMA controller's interrupt line and the device entries of its channels:
// 0 and 1 the MDEC, 2 the GPU, which reaches guest memory by itself.
gpu_video_layer gpu_display;

// Runs after the processor, interrupt controller, GPU, SPU, MDEC and CD-ROM controller are built,
// because the callbacks copy their pointers. A device replaced later would need connecting again.
void connect_dma()
{
    ps1dmac& dmac = *the_dmac;
    dmac.interrupts = the_intc;
    kel_mdec* mdec = the_mdec;
    // A channel entry receives madr before bcr, while the MDEC, CD-ROM and SPU functions take bcr
    // first, so the two are swapped in the calls. The GPU's function keeps the entry's order.
    dmac.entries[0] = [mdec](uint32_t madr, uint32_t bcr, uint32_t) {
        mdec->mdec_dma_in(bcr, madr);
        return 0u;
    };
    dmac.entries[1] = [mdec](uint32_t madr, uint32_t bcr, uint32_t) {
        mdec->mdec_dma_out(bcr, madr);
        return 0u;
    };
    if (gpu_base* gpu = the_gpu) {
        r3000* p = the_r3000;
        gpu->link.host_pointer = [p](uint32_t address, uint32_t* left) -> uint8_t* {
            uint8_t* host = nullptr;
            // host counts only when cpu_host_pointer succeeds; otherwise the GPU gets null.
            return cpu_host_pointer(*p, address, &host, left) ? host : nullptr;
        };
        gpu->link.invalidate_code_range = [p](uint32_t start, uint32_t end) { invalidate_code_range(*p, start, end); };
        gpu->link.check_dma_breakpoints = [](uint32_t first, uint32_t last, int kind) {
            check_dma_breakpoints(first, last, uint32_t(kind));
        };
        gpu->link.frame_counter = [] { return frame_counter; };
        gpu->link.current_scanline = [] { return uint32_t(current_scanline()); };
        dmac.entries[2] = [gpu](uint32_t madr, uint32_t bcr, uint32_t chcr) { return gpu->gpu_dma(madr, bcr, chcr); };
    }
    if (cdrom_controller* cdrom = the_cdrom)
        dmac.entries[3] = [cdrom](uint32_t madr, uint32_t bcr, uint32_t chcr) {
            cdrom->cdrom_dma_read(bcr, madr, chcr);
            return 0u;
        };
    if (spu* sound = the_spu) {
        r3000* p = the_r3000;
        intc* interrupts = the_intc;
        spu_machine_link& link = sound->link;
        link.host_pointer = [p](uint32_t address, uint32_t* left) -> uint8_t* {
            uint8_t* host = nullptr;
            return cpu_host_pointer(*p, address, &host, left) ? host : nullptr;
        };
        link.invalidate_code_range = [p](uint32_t start, uint32_t end) { invalidate_code_range(*p, start, end); };
        link.check_dma_breakpoints = [](uint32_t first, uint32_t last, int kind) {
            check_dma_breakpoints(first, last, uint32_t(kind));
        };
        link.raise_irq = [interrupts] { intc_raise(*interrupts, intc_spu); };
        // Read through the_rcnt at each call, so the SPU sees the clock as it is then, not as it
        // was when connected.
        link.clock = [] { return double(the_rcnt->clock); };
        link.cycles_per_frame = [] { return double(the_rcnt->cycles_per_frame); };
        link.frame_start = [] { return frame_start_cycle; };
        dmac.entries[4] = [sound](uint32_t madr, uint32_t bcr, uint32_t chcr) { return sound->spu_dma(bcr, madr, chcr); };
        // The drive gets the SPU's port only when both exist.
        if (the_cdrom)
            the_cdrom->spu_port = sound->cd_port();
    }
}

// The serial port's controllers and cards, from "kel.ini" and the "-p"
// switch: each port holds its controller in its first place and its card in
// the second.
void build_serial_devices()
{
    const machine_config& m = machine_settings;
    for (int port = 0; port < 2; port++)
        if (m.controller_type[port] >= 0)
            controller_of_port[port] = pad_kind_create(m.controller_type[port], m.bindings[port]);
    for (int port = 0; port < 2; port++)
        if (controller_of_port[port])
            controller_of_port[port]->rumble_enabled = m.rumble[port];
    // -1 keeps the configured controller of port 0 and falls back to kind 0 when there is none. A
    // value of 0 or more replaces the configured one. -2 passes both tests untouched and leaves
    // the controller built but not plugged in.
    int pad_mode = m.pad_mode;
    if (!controller_of_port[0] && pad_mode == -1)
        pad_mode = 0;
    if (pad_mode >= 0) {
        std::printf("pad=%d\n", pad_mode);
        delete controller_of_port[0];
        controller_of_port[0] = pad_kind_create(pad_mode, m.bindings[0]);
        if (controller_of_port[0])
            controller_of_port[0]->rumble_enabled = m.rumble[0];
    }
    if (pad_mode != -2)
        sio_plug(0, *the_sio, controller_of_port[0]);
    sio_plug(1, *the_sio, controller_of_port[1]);
    // Cards come after the controllers and need the_sio to exist already, since insert_memory_card
    // plugs a card in only when it does.
    for (int slot = 0; slot < 2; slot++)
        if (!m.card_file[slot].empty())
            insert_memory_card(m.card_file[slot], slot);
}

} // namespace

// size becomes nonzero only after the whole file has been read. An empty file gives a one-byte
// buffer with size 0, so a caller can tell it from a failure, which gives null.
uint8_t* load_file(const char* path, uint32_t* size)
{
    *size = 0;
    filesystem* fs = create_filesystem();
    std::unique_ptr<infile> in(open_on_search_path(fs, path, 0));
    if (!in)
        return nullptr;
    uint64_t length = in->size();
    // The size is handed back in 32 bits, so a longer file is refused instead of having its length
    // cut.
    if (length > 0xFFFFFFFFu)
        return nullptr;
    auto* data = new (std::nothrow) uint8_t[length ? length : 1];
    if (!data)
        return nullptr;
    if (length && !in->read(data, length)) {
        delete[] data;
        return nullptr;
    }
    *size = uint32_t(length);
    return data;
}

bool build_ps1_machine()
{
    time_base = 0;

    uint32_t size = 0;
    // Mode 0 takes the first path and mode 1 the second. This comes before anything is allocated,
    // so a missing BIOS leaves no half-built machine.
    uint8_t* image = load_file(machine_settings.bios_path[machine_mode ? 1 : 0].c_str(), &size);
    // An empty image, or one larger than the map can hold, is no BIOS either.
    if (!image || size == 0 || size > bios_size_limit) {
        delete[] image;
        message_box("BIOS not found",
                    "This emulator requires a bios image which must be installed in the bios directory.",
                    message_icon::warning);
        return false;
    }
    main_ram = new uint8_t[main_ram_size]();
    scratchpad = new uint8_t[scratchpad_size]();
    bios_image = image;
    bios_size = size;

    memory_window window{};
    window.ram = main_ram;
    window.bios = bios_image;
    window.ram_limit = 0x800000;
    window.ram_mask = 0x1FFFFF;
    // This is 0xBFC00000, where the BIOS is mapped below, after masking with addr_mask: 0xBFC00000
    // & 0x7FFFFFF is 0x7C00000.
    window.bios_base = 0x7C00000;
    window.bios_size = bios_size;
    window.addr_mask = 0x7FFFFFF;
    window.write_mask = window.addr_mask;
    window.write_ram = main_ram;

    the_rcnt = new rcnt(machine_mode == 1);
    the_r3000 = new r3000(window);
    // Without executable memory the processor only interprets.
    if (!attach_r3000_recompiler(*the_r3000))
        std::printf("r3000: no recompiler, interpreting\n");
    the_r3000->set_exec_mode(machine_settings.r3000_exec_mode);

    if (machine_mode == 0) {
        if (machine_settings.gpu_d3d) {
            // The OpenGL driver draws with the presenter's context.
            auto* gl = new gpu_d3d(gpu_gl_display);
            if (gl->ready()) {
                the_gpu = gl;
                // the_gpu is looked up when the handler runs, not captured, so nothing happens
                // when it is null or another renderer.
                video_context_lost_handler = [] {
                    if (auto* d3d = dynamic_cast<gpu_d3d*>(the_gpu))
                        d3d->context_lost();
                };
            } else {
                delete gl;
                std::printf("The OpenGL drawing back end could not start; drawing with the software one\n");
            }
        }
        // Reached with a null the_gpu both when OpenGL was not asked for and when it failed to
        // start.
        if (!the_gpu) {
            auto* soft = new gpu_soft();
            // The picture goes to the program's video layer.
            soft->video = &gpu_display;
            the_gpu = soft;
        }
        the_spu = new spu();
    }
    the_dmac = new ps1dmac(*the_r3000);
    the_dmac->ps2_mode = machine_mode == 1;
    the_intc = new intc(*the_r3000);
    // The IOP's interrupt lines reach past the PS1's eleven.
    if (machine_mode == 1)
        the_intc->mask_bits = 0xFFFFFFFF;
    // The counters are built before the interrupt controller, so they get its pointer afterwards.
    // The CD-ROM controller below needs both, as it takes the_intc and the counters' clock.
    the_rcnt->interrupts = the_intc;
    the_ram_size_reg = new ram_size_reg();
    the_mdec = new kel_mdec(*the_r3000);
    the_cdrom = new cdrom_controller(*the_r3000, the_intc, the_rcnt->clock);
    the_cdrom->bios_region = cdrom_controller::bios_region_letter(bios_image, bios_size);
    connect_dma();
    the_sio = new sio(the_intc);
    build_serial_devices();

    map_ps1_io(*the_r3000);
    // The check for an empty image above keeps bios_size - 1 from wrapping. A 512 KB image ends at
    // 0xBFC7FFFF.
    cpu_map_region(*the_r3000, 0xBFC00000, 0xBFC00000 + bios_size - 1, 0xFFFFFFFF, rom, bios_image, nullptr,
                   nullptr, bios_size);
    // The 8 MB range shows the 2 MB of RAM four times: 0x200010 & 0x1FFFFF is 0x10.
    cpu_map_region(*the_r3000, 0x00000000, 0x007FFFFF, 0x1FFFFF, main_ram_flags, main_ram, nullptr, nullptr,
                   main_ram_size);
    r3000_reset(*the_r3000);
    if (machine_mode == 1)
        build_ps2_machine(bios_image, bios_size);

    // The catch-all regions go in after the others. This one spans 0x1F000000 to 0x1FFFFFFF and so
    // overlaps the device registers mapped above, such as 0x1F801070; keep it behind them and
    // behind build_ps2_machine.
    cpu_map_region(*the_r3000, 0x1F000000, 0x1FFFFFFF, 0xFFFFFFFF, device, nullptr, &catch_all_r3000,
                   &catch_all_r3000);
    cpu_map_region(*the_r3000, 0xFFFE0000, 0xFFFEFFFF, 0xFFFFFFFF, device, nullptr, &catch_all_r3000,
                   &catch_all_r3000);
    return true;
}

bool insert_memory_card(const std::string& file_name, int slot)
{
    if (slot < 0 || slot > 1)
        return false;
    // A reference to the slot itself, so card reads as null once remove_memory_card has emptied
    // it.
    memory_card*& card = card_of_slot[slot];
    // Names compare exactly: on Linux two names in different case are two files.
    if (card && card->file_name == file_name)
        return true;
    // The old card goes before the new file is opened, so a file that fails to open leaves the
    // slot empty.
    remove_memory_card(slot);
    // slot ^ 1 is the other slot (0 gives 1, 1 gives 0); its card is passed so that open can tell
    // whether the file is already in use.
    card = memory_card::open(file_name, card_of_slot[slot ^ 1]);
    if (card && the_sio)
        sio_plug(slot, *the_sio, card);
    return card != nullptr;
}

void remove_memory_card(int slot)
{
    if (slot < 0 || slot > 1 || !card_of_slot[slot])
        return;
    // Unplugged before it is deleted, so the serial port does not keep a pointer to a freed card.
    if (the_sio)
        sio_unplug(slot, *the_sio, card_of_slot[slot]);
    delete card_of_slot[slot];
    card_of_slot[slot] = nullptr;
}

// Addresses the processor and the CD-ROM controller directly, and may be called when neither has
// been built.
void reset_machine()
{
    if (the_r3000)
        r3000_reset(*the_r3000);
    if (the_cdrom) {
        the_cdrom->cdrom_stop();
        the_cdrom->disc_ready = false;
    }
}

void insert_cd(const char* path)
{
    cd_media* medium = is_cd_drive_path(path) ? open_cd_drive(path, machine_settings.cdrom_driver)
                                              : open_cd_image(path);
    // A disc that cannot be opened changes nothing: the old one stays in.
    if (!medium)
        return;
    // The old disc stays until the controller has taken the new one, so that a
    // refused disc leaves the controller on a disc that still exists.
    if (machine_mode == 0 && the_cdrom && !the_cdrom->cdrom_insert_disc(medium)) {
        delete medium;
        return;
    }
    // In PS2 mode the disc goes to the CDVD controller, which does not own it.
    if (the_iopcdvd)
        the_iopcdvd->medium = medium;
    // Deleted only after the controller in use has been given the new disc. Moving this up would
    // leave it pointing at freed memory.
    delete inserted_medium;
    inserted_medium = medium;
}

void eject_cd()
{
    // Unlike insert_cd, this tells the CD-ROM controller in both modes.
    if (the_cdrom)
        the_cdrom->cdrom_insert_disc(nullptr);
    // The CDVD must not keep reading the disc that goes now.
    if (the_iopcdvd)
        the_iopcdvd->medium = nullptr;
    delete inserted_medium;
    inserted_medium = nullptr;
}

void start_emulation()
{
    if (keyboard_exists() && !keyboard_acquired)
        keyboard_acquire();
    video_load_font(101);
    joystick_acquire();
    // Set last here and cleared first in stop_emulation, so the flag is true only while the font
    // and input devices are held.
    emulation_running = true;
}

void stop_emulation()
{
    emulation_running = false;
    video_free_font();
    joystick_unacquire();
    keyboard_unacquire();
}

void destroy_machine()
{
    // Everything built goes, newest first, so that no device outlives what it
    // points at; the debugger-free build has nothing else holding on to them.
    // The cards put their last writes on the disk as they go.
    destroy_ps2_machine();
    // Done while the_sio still exists, because remove_memory_card unplugs the card through it.
    for (int slot = 0; slot < 2; slot++)
        remove_memory_card(slot);
    for (pad*& controller : controller_of_port) {
        // Each controller is unplugged from both ports, whichever one it sits in, before it is
        // deleted.
        if (the_sio)
            for (int port = 0; port < 2; port++)
                sio_unplug(port, *the_sio, controller);
        delete controller;
        controller = nullptr;
    }
    delete the_sio;
    the_sio = nullptr;
    delete the_cdrom;
    the_cdrom = nullptr;
    // The disc goes after the CD-ROM controller, which may still point at it.
    delete inserted_medium;
    inserted_medium = nullptr;
    delete the_mdec;
    the_mdec = nullptr;
    delete the_spu;
    the_spu = nullptr;
    delete the_ram_size_reg;
    the_ram_size_reg = nullptr;
    delete the_intc;
    the_intc = nullptr;
    delete the_dmac;
    the_dmac = nullptr;
    // Cleared before the renderer goes, so that a lost context no longer reaches it.
    video_context_lost_handler = nullptr;
    delete the_gpu;
    the_gpu = nullptr;
    // Deleted after the DMA and interrupt controllers, the MDEC and the CD-ROM controller, which
    // were all constructed with a reference to it.
    delete the_r3000;
    the_r3000 = nullptr;
    delete the_rcnt;
    the_rcnt = nullptr;
    // Memory goes last, since the processor's window and address map point into it.
    delete[] main_ram;
    main_ram = nullptr;
    delete[] scratchpad;
    scratchpad = nullptr;
    delete[] bios_image;
    bios_image = nullptr;
    bios_size = 0;
}
