// links: kel_ps2
// The data path's chunks ("DM2", "GIF", "FIF", "VF0"/"VF1", "VU0"/"VU1")
// offered to their loaders; whatever they accept is run on: words through
// both VIFs and the GIF, the DMA channels started, the FIFO ports written,
// and every chunk saved again.

#include "fuzz/bulk_file.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/save_again.h"
#include "ps2/dmac.h"
#include "ps2/fifo_ports.h"
#include "ps2/gif.h"
#include "ps2/gs/gs.h"
#include "ps2/r5900.h"
#include "ps2/vif.h"
#include "ps2/vu/vu.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The units' memories, cleared for each data path: new ones for every input
// would cost more than the input under AddressSanitizer.
std::uint8_t* cleared_block(int unit)
{
    static std::vector<std::uint8_t>* blocks = new std::vector<std::uint8_t>[2]{
        std::vector<std::uint8_t>(8192), std::vector<std::uint8_t>(32768)};
    std::memset(blocks[unit].data(), 0, blocks[unit].size());
    return blocks[unit].data();
}

// The memory the DMA channels reach, made once: 64 KB of RAM seen over the
// EE's 32 MB, and the 16 KB scratchpad. Each input finds the RAM cleared and
// the scratchpad holding varied bytes, which the SPR channels take as tags
// and data. So no input meets what an earlier one moved, a tag's block ends
// within 64 KB, and tags are not all zeros: 16,384 tags that each move
// nothing make a run.
struct ee_memory {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
    std::vector<std::uint8_t> scratchpad = std::vector<std::uint8_t>(0x4000);
    const std::vector<std::uint8_t> pattern = bulk_pattern(0x4000);
    std::unique_ptr<r5900> cpu;

    ee_memory()
    {
        memory_window w{};
        w.ram = ram.data();
        w.ram_limit = std::uint32_t(ram.size());
        w.ram_mask = std::uint32_t(ram.size() - 1);
        w.addr_mask = 0xFFFFFFFF;
        cpu = std::make_unique<r5900>(w);
        cpu_map_region(*cpu, 0, 0x01FFFFFF, w.ram_mask, 0x13, ram.data(), nullptr, nullptr, w.ram_limit);
        cpu_map_region(*cpu, 0x70000000, 0x70003FFF, 0x3FFF, 3, scratchpad.data(), nullptr, nullptr);
        r5900_reset(*cpu);
    }
};

ee_memory& machine()
{
    static ee_memory* m = new ee_memory;
    std::memset(m->ram.data(), 0, m->ram.size());
    std::memcpy(m->scratchpad.data(), m->pattern.data(), m->pattern.size());
    return *m;
}
struct data_path {
    ee_memory& ee;
    ps2gs& gs;
    gif g{gs};
    fifo_ports ports;
    vif vif0{0}, vif1{1};
    vu vu0{cleared_block(0), 8192, "vu0", &vif0};
    vu vu1{cleared_block(1), 32768, "vu1", &vif1, &vu0};
    ps2dmac dmac{ee.cpu.get()};

    data_path(ee_memory& e, ps2gs& s) : ee(e), gs(s)
    {
        vu0.print_messages = vu1.print_messages = false;
        dmac.vifs[0] = ports.vifs[0] = &vif0;
        dmac.vifs[1] = ports.vifs[1] = &vif1;
        dmac.gif_unit = ports.gif_unit = &g;
        for (vif* v : {&vif0, &vif1}) {
            v->gif_unit = &g;
            v->dmac = &dmac;
        }
        vif0.unit = &vu0;
        vif1.unit = &vu1;
    }
    std::array<bus_device*, 5> devices() { return {&dmac, &ports, &g, &vif0, &vif1}; }
    std::vector<std::uint8_t> saved()
    {
        mem_outfile file;
        {
            chunk_outfile out(&file);
            for (bus_device* d : devices())
                d->save_state(out);
        }
        return {file.start, file.start + file.tell()};
    }
};

ps2gs& gs()
{
    static auto g = std::make_unique<ps2gs>();
    return *g;
}

} // namespace

KEL_FUZZ_TARGET(ps2_data_state)
{
    data_path p(machine(), gs());
    bool taken = false;
    for (state_pass pass : {state_pass::check, state_pass::apply}) {
        mem_infile file(data, size);
        chunk_infile chunks(&file);
        // A data path saves seven chunks. Past a few more, an input only
        // walks further runs of empty chunks (what zeros read as), which
        // the chunk reader's own target covers, and nothing loads anew.
        int offered = 0;
        for (std::uint32_t tag; offered++ < 16 && (tag = chunks.open_chunk()) != no_chunk; chunks.close_chunk()) {
            chunk_result r = chunk_result::not_mine;
            for (bus_device* d : p.devices())
                if ((r = d->load_state(tag, chunks, pass)) != chunk_result::not_mine)
                    break;
            if (r == chunk_result::refused)
                return;
            taken = taken || r == chunk_result::accepted;
        }
        // With no chunk taken, what follows would run the new data path
        // that every such input leaves, to the same end.
        if (!taken)
            return;
    }
    // Words through whatever state the decoders were left in.
    std::uint32_t words[16] = {0x01000101, 0x6C010000, 1, 2, 3, 4, 0x14000000, 0x30000000, 5, 6, 7, 8};
    for (vif* v : {&p.vif0, &p.vif1})
        vif_receive(*v, reinterpret_cast<const std::uint8_t*>(words), 4);
    for (std::uint64_t w : {0x8001ull, 0xEull, 0x1234ull, 0x4Cull})
        gif_process(p.g, w, 3);
    vu_run(p.vu1, 32);
    vu_run(p.vu0, 32);
    // Each channel moves at most 15 quadwords of its restored count: up to
    // 65,535 of them would spend milliseconds on the same words.
    for (int ch = 0; ch < dmac_channel_count; ch++) {
        p.dmac.channels[ch].qwc &= 0xF;
        dmac_resume_channel(p.dmac, ch);
    }
    p.ports.write64(0x10005008, 0);
    p.ports.write64(0x10006008, 0);
    save_again([&](chunk_outfile& out) {
        for (bus_device* d : p.devices())
            d->save_state(out);
    });
}

KEL_FUZZ_SEEDS(ps2_data_state)
{
    data_path p(machine(), gs());
    std::uint32_t words[8] = {0x14000000, 0x14000000, 0x30000000, 1, 2, 0, 0, 0};
    p.vu1.write32(4, 0x40000000 | 0x2FF); // an E bit: the second MSCAL waits in the ring
    vif_receive(p.vif1, reinterpret_cast<const std::uint8_t*>(words), 2);
    gif_process(p.g, 0x8002, 3);
    p.dmac.write32(0x1000E010, 0x3FF0000);
    return {p.saved()};
}
