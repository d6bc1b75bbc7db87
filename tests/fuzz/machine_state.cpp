// links: kel_core_machine
// Whole save-state files, checked and loaded into a PS1 machine the way
// "Load state" does; an accepted state then runs a little, so that what the
// devices took from it is used (events fired, registers and RAM executed).
// The input is the file without main RAM, VRAM, sound RAM and the CD-ROM's
// and MDEC's buffers (bulk_file.h), which go back as the first seed's state
// holds them.
//
// One machine serves every input, since building one costs milliseconds: a
// state with every chunk replaces all the machine keeps (a reused machine
// saves what a new one does), and a refused one changes nothing.

#include "fuzz/bulk_file.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch_dir.h"
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"
#include "core/machine/save_state.h"
#include "gpu/gpu_base.h"
#include "ps1/cdrom.h"
#include "ps1/mdec.h"
#include "spu/spu.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t vram_bytes = 1024 * 512 * 2;
constexpr std::size_t capture_bytes = 0x1000;

// The machine around a BIOS that only loops, made when none exists.
void ensure_machine()
{
    if (the_r3000)
        return;
    static scratch_dir* dir = new scratch_dir("kel_fuzz_machine_XXXXXX");
    std::uint8_t idle[0x1000] = {0xFF, 0xFF, 0x00, 0x10}; // b . (with a nop after it)
    std::string bios = dir->path + "/bios.bin";
    put_file(bios, idle, sizeof idle);
    machine_settings.bios_path[0] = bios;
    machine_settings.r3000_exec_mode = 0;
    if (!build_ps1_machine())
        std::abort();
}

std::vector<std::uint8_t> saved_machine()
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        write_machine_state(out);
    }
    return {file.start, file.start + file.tell()};
}

struct memory_place {
    std::size_t at, size;
    bool operator==(const memory_place&) const = default;
};

// Where a state keeps the machine's memories and buffers, in file order: main
// RAM opens the "RAM" chunk and sound RAM the SPU's, VRAM closes the GPU's;
// the CD-ROM controller's sector buffer follows its registers, parameters
// and positions; the MDEC's tables follow its command and status, its ring
// follows them and its capacity.
std::vector<memory_place> memories_of(const std::vector<std::uint8_t>& state)
{
    std::vector<memory_place> places;
    mem_infile in_file(state.data(), state.size());
    chunk_infile chunks(&in_file);
    for (std::uint32_t tag; (tag = chunks.open_chunk()) != no_chunk; chunks.close_chunk()) {
        const std::size_t payload = std::size_t(chunks.tell());
        if (tag == ram_chunk_tag) {
            places.push_back({payload, main_ram_size});
        } else if (tag == spu::spu_tag) {
            places.push_back({payload, sound_ram_size});
        } else if (tag == gpu_state_tag) {
            places.push_back({std::size_t(chunks.chunk_end()) - vram_bytes, vram_bytes});
        } else if (tag == cdrom_controller::cdrom_tag) {
            places.push_back({payload + 4 + cdrom_controller::param_bytes + 4 + 1 + 3 + 3,
                              sizeof cdrom_controller::sector_buffer});
        } else if (tag == kel_mdec::mdec_tag) {
            constexpr std::size_t tables = sizeof kel_mdec::luma_tables + sizeof kel_mdec::chroma_tables;
            std::uint32_t ring_capacity = 0;
            std::memcpy(&ring_capacity, state.data() + payload + 8 + tables, 4);
            places.push_back({payload + 8, tables});
            places.push_back({payload + 8 + tables + 4, ring_capacity});
        }
    }
    std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return places;
}

// The machine's state after its first frame (the first seed); its memories
// go back into every input. Before that frame main RAM, VRAM, sound RAM, the
// sector buffer and the MDEC's ring and tables get patterns, which the state
// must hold where memories_of places them. No memory is left zero: a chunk
// walk that a damaged size sends into zeros would find thousands of empty
// chunks there.
struct fixture {
    std::vector<std::uint8_t> first;
    std::vector<memory_place> places;
    std::vector<std::vector<std::uint8_t>> memories;
    bulk_file file{0, {}};

    fixture()
    {
        ensure_machine();
        const std::vector<std::uint8_t> pattern = bulk_pattern(main_ram_size + vram_bytes + sound_ram_size);
        const std::uint8_t* next = pattern.data();
        auto fill = [&](std::uint8_t* memory, std::size_t bytes) {
            std::memcpy(memory, next, bytes);
            next += bytes;
        };
        fill(main_ram, main_ram_size);
        fill(reinterpret_cast<std::uint8_t*>(the_gpu->vram), vram_bytes);
        fill(the_spu->sound_ram.get(), sound_ram_size);
        next = pattern.data() + 16;
        fill(the_cdrom->sector_buffer[0].bytes, sizeof the_cdrom->sector_buffer);
        fill(the_mdec->ring.get(), the_mdec->ring_capacity);
        fill(reinterpret_cast<std::uint8_t*>(the_mdec->luma_tables), sizeof the_mdec->luma_tables);
        fill(reinterpret_cast<std::uint8_t*>(the_mdec->chroma_tables), sizeof the_mdec->chroma_tables);
        const std::vector<std::uint8_t> patterned = saved_machine();
        places = memories_of(patterned);
        if (places.size() != 6)
            std::abort();
        // Each patterned memory, and where in its place the pattern shows.
        const struct {
            const std::uint8_t* bytes;
            std::size_t within;
        } probes[] = {{main_ram, 0},
                      {reinterpret_cast<const std::uint8_t*>(the_gpu->vram), 0},
                      {the_spu->sound_ram.get(), 0},
                      {the_cdrom->sector_buffer[0].bytes, 0},
                      {the_mdec->ring.get(), 0},
                      {reinterpret_cast<const std::uint8_t*>(the_mdec->luma_tables), 0}};
        for (const auto& probe : probes) {
            bool found = false;
            for (const memory_place& p : places)
                found = found || (p.at + probe.within + 64 <= patterned.size() &&
                                  !std::memcmp(patterned.data() + p.at + probe.within, probe.bytes, 64));
            if (!found)
                std::abort();
        }
        run_frame();
        // The frame's sound went into the capture buffers at the start of
        // sound RAM as zeros; they get the pattern again.
        std::memcpy(the_spu->sound_ram.get(), pattern.data(), capture_bytes);
        first = saved_machine();
        if (memories_of(first) != places)
            std::abort();
        std::vector<bulk_file::block> blocks;
        for (const memory_place& p : places)
            memories.emplace_back(first.begin() + std::ptrdiff_t(p.at), first.begin() + std::ptrdiff_t(p.at + p.size));
        for (std::size_t i = 0; i < places.size(); ++i)
            blocks.push_back({places[i].at, &memories[i]});
        file = bulk_file(blocks);
    }

    // A state with its memories taken out; aborts when it keeps them
    // elsewhere than the first seed.
    std::vector<std::uint8_t> seed_of(const std::vector<std::uint8_t>& state) const
    {
        if (memories_of(state) != places)
            std::abort();
        return file.take_out(state);
    }
};

fixture& the()
{
    static fixture* f = new fixture;
    return *f;
}

} // namespace

KEL_FUZZ_TARGET(machine_state)
{
    fixture& f = the();
    ensure_machine();
    const bulk_file::view input = f.file.put_back(data, size);
    if (load_machine_state(input.data, input.size))
        run_r3000(2048);
}

// The machine after its first frame and after a few more.
KEL_FUZZ_SEEDS(machine_state)
{
    fixture& f = the();
    ensure_machine();
    if (!load_machine_state(f.first.data(), f.first.size()))
        std::abort();
    for (int frame = 0; frame < 3; ++frame)
        run_frame();
    return {f.seed_of(f.first), f.seed_of(saved_machine())};
}
