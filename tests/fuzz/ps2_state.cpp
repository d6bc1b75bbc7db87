// links: kel_ps2
// A chunk file offered to the PS2 machine's small devices, the EE's and the
// IOP's, checked and then applied as a state load does; what they accept is
// then used: registers read, commands given, answers and sectors taken,
// events run, and each device saved again. Files go to a file system in
// memory made for each input: the CD/DVD controller looks for its CMOS file
// and may write one, and none is left for the next input.

#include "fuzz/fuzz_target.h"
#include "fuzz/save_again.h"
#include "fuzz/memory_filesystem.h"
#include "core/event.h"
#include "ps2/ee_intc.h"
#include "ps2/ee_timers.h"
#include "ps2/icfg.h"
#include "ps2/iopcdvd.h"
#include "ps2/ipu.h"
#include "ps2/rdram_ctl.h"
#include "ps2/sif.h"
#include "ps2/sio2.h"
#include "ps2/spu2_regs.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <vector>

namespace {

struct ps2_devices {
    ps2_devices() : cdvd(nullptr, nullptr, 36864000, "cmos.bin"), sio(nullptr, nullptr, nullptr) {}
    bus_device* all[9] = {&intc, &timers, &sif_regs, &ipu_stub, &rdram, &config, &cdvd, &sio, &spu2};

    ee_intc intc;
    ee_timers timers{&intc};
    sif sif_regs;
    ipu ipu_stub{&intc};
    rdram_ctl rdram;
    icfg config;
    iopcdvd cdvd;
    sio2 sio;
    spu2_regs spu2;
};

std::vector<std::uint8_t> saved(bus_device& device)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        device.save_state(out);
    }
    return {file.start, file.start + file.tell()};
}

// Offers every chunk of the file to the devices, in the two passes.
bool load(ps2_devices& d, const std::uint8_t* data, std::size_t size)
{
    for (state_pass pass : {state_pass::check, state_pass::apply}) {
        mem_infile file(data, size);
        chunk_infile chunks(&file);
        for (int n = 0; n < 16; n++) {
            std::uint32_t tag = chunks.open_chunk();
            if (tag == no_chunk)
                break;
            for (bus_device* device : d.all) {
                chunk_result r = device->load_state(tag, chunks, pass);
                if (r == chunk_result::refused)
                    return false;
                if (r == chunk_result::accepted)
                    break;
            }
            chunks.close_chunk();
        }
    }
    return true;
}

void use(ps2_devices& d)
{
    // Each timer's four registers (the rest of its 2 KB mirror them).
    for (std::uint32_t timer = 0; timer < 4; timer++)
        for (std::uint32_t r = 0; r < 4; r++)
            d.timers.read32(0x10000000 + timer * 0x800 + r * 0x10);
    ee_timers_schedule(d.timers);
    for (int i = 0; i < 8 && ee_event_queue.head; i++) {
        ee_time_base = ee_event_queue.head->due;
        event_queue_fire_due(ee_event_queue, ee_time_base);
    }
    d.intc.write32(0x1000F010, 0xFFFF);
    d.sif_regs.write32(0x1000F240, 0xE0);
    d.rdram.read32(0x1000F440);
    for (std::uint32_t command : {0x10000000u, 0x60000000u, 0x70000000u}) {
        const std::uint64_t quad[2] = {1, 2};
        d.ipu_stub.ipu_fifo_write(1, quad);
        d.ipu_stub.write32(0x10002000, command);
    }
    for (int i = 0; i < 40; i++)
        d.cdvd.read8(0x1F402018);
    static std::uint8_t sector[4096];
    d.cdvd.iopcdvd_dma_read(sector, sizeof sector);
    for (int i = 0; i < 40; i++)
        d.cdvd.write8(0x1F402017, std::uint8_t(i));
    d.cdvd.write8(0x1F402016, 0x41);
    d.cdvd.write8(0x1F402004, 0x09);
    for (int i = 0; i < 64; i++)
        d.sio.write8(0x1F808260, std::uint8_t(i));
    for (int i = 0; i < 64; i++)
        d.sio.read8(0x1F808264);
    d.spu2.read32(0x1F9007FD);
    d.spu2.write16(0x1F90059A, 0x8000);
    d.spu2.dma_done(1);
    for (bus_device* device : d.all)
        save_again(*device);
}

} // namespace

KEL_FUZZ_TARGET(ps2_state)
{
    {
        memory_filesystem files;
        ps2_devices d;
        if (load(d, data, size))
            use(d);
    }
    event_queue_clear(ee_event_queue);
    event_queue_clear(iop_event_queue);
    ee_time_base = 0;
}

KEL_FUZZ_SEEDS(ps2_state)
{
    fuzz_seeds seeds;
    memory_filesystem files;
    ps2_devices d;
    // Timer 1 stopped, so that its chunk names no event and loads on its own.
    d.timers.write32(0x10000820, 100);
    d.timers.write32(0x10000810, 0x302);
    d.sif_regs.write32(0x1000F220, 0x10000);
    d.cdvd.write8(0x1F402017, 0x40);
    d.cdvd.write8(0x1F402016, 0x15);
    d.sio.write32(0x1F808200, 0x500);
    for (bus_device* device : d.all) {
        seeds.push_back(saved(*device));
    }
    event_queue_clear(ee_event_queue);
    return seeds;
}
