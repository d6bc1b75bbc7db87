#include "core/machine/save_state.h"

#include "core/bus_device.h"
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/ps2_machine.h"
#include "core/machine/run_loop.h"
#include "cpu/r3000.h"
#include "ps2/r5900.h"
#include "win/chunk_stream.h"
#include "win/filesystem.h"
#include "win/mem_stream.h"
#include "win/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t cpu_chunk_size = sizeof(r3000_registers) + 8;
constexpr uint64_t ram_chunk_size = uint64_t(main_ram_size) + scratchpad_size;
constexpr uint64_t cp2_chunk_size = sizeof(r5900_registers) + 8;
constexpr uint64_t rm2_chunk_size = uint64_t(ee_ram_size) + ee_scratchpad_size;

// Bytes from the position to the end of the open chunk.
uint64_t bytes_left(chunk_infile& in)
{
    uint64_t end = in.chunk_end(), at = in.tell();
    return end > at ? end - at : 0;
}

bool write_cpu_chunk(chunk_outfile& out)
{
    // A state is taken between slices, where the slice counters mean nothing.
    r3000_registers regs = the_r3000->regs;
    regs.slice = {};
    bool ok = out.open_chunk(cpu_chunk_tag) && out.write(&regs, sizeof regs) && out.write(&time_base, 8) &&
              event_queue_save(iop_event_queue, out);
    // After the queue, the cycles the run loop carries into the next frame:
    // with them a loaded state runs its frames exactly as the saved machine
    // would have. Readers that do not know the field skip it with the chunk.
    ok = ok && out.write(&r3000_leftover, 8);
    return out.close_chunk() && ok;
}

bool write_ram_chunk(chunk_outfile& out)
{
    bool ok = out.open_chunk(ram_chunk_tag) && out.write(main_ram, main_ram_size) &&
              out.write(scratchpad, scratchpad_size);
    return out.close_chunk() && ok;
}

// The R5900's registers, the EE side's time and queue; then, as the CPU
// chunk does, the cycles the run loops carry into the next frame (the
// R5900's and the two vector units').
bool write_cp2_chunk(chunk_outfile& out)
{
    uint8_t block[sizeof(r5900_registers)];
    r5900_save_registers(*the_r5900, block);
    // Between slices, where the block begins with slice counters that mean
    // nothing.
    std::memset(block, 0, sizeof(slice_counters));
    bool ok = out.open_chunk(cp2_chunk_tag) && out.write(block, sizeof block) && out.write(&ee_time_base, 8) &&
              event_queue_save(ee_event_queue, out);
    ok = ok && out.write(&r5900_leftover, 8) && out.write(vu_leftover, sizeof vu_leftover);
    return out.close_chunk() && ok;
}

bool write_rm2_chunk(chunk_outfile& out)
{
    bool ok = out.open_chunk(rm2_chunk_tag) && out.write(ee_ram, ee_ram_size) &&
              out.write(ee_scratchpad, ee_scratchpad_size);
    return out.close_chunk() && ok;
}

// Calls each(tag, chunk stream, header position) for every top-level chunk
// of the file, with the chunk open; false as soon as each answers false, or
// when the bytes after the last whole chunk are no chunk that fits in the
// file.
template <class F> bool walk_chunks(const uint8_t* data, size_t size, F&& each)
{
    mem_infile file(data, size);
    chunk_infile in(&file);
    for (;;) {
        uint64_t header_at = file.tell();
        uint32_t tag = in.open_chunk();
        if (tag == no_chunk)
            return header_at == size;
        if (!each(tag, in, header_at) || !in.close_chunk())
            return false;
    }
}

// Calls read(chunk stream) with the top-level chunk whose header lies at
// header_at open; false when it cannot be opened or read answers false.
template <class F> bool read_chunk_at(const uint8_t* data, size_t size, uint64_t header_at, F&& read)
{
    mem_infile file(data, size);
    chunk_infile in(&file);
    return in.seek_begin(header_at) && in.open_chunk() != no_chunk && read(in);
}

// The EE's chunks are core chunks only in PS2 mode; a PS1 machine offers
// them to its devices, which skip them.
bool is_core_chunk(uint32_t tag)
{
    return tag == cpu_chunk_tag || tag == ram_chunk_tag ||
           (machine_mode == 1 && (tag == cp2_chunk_tag || tag == rm2_chunk_tag));
}

// A run loop's carried budget as a state may hold it: a frame's budget never
// carries more than a slice's floor.
bool leftover_in_range(int64_t leftover)
{
    return leftover >= -0x10000000 && leftover <= 15;
}

// What the check of a file found, kept until it is applied or dropped. The
// R3000 side's queue as the file has it is built here while the machine's own
// waits.
struct staged_state {
    const uint8_t* registers = nullptr; // the 568-byte block inside the file
    uint64_t time = 0;
    bool has_leftover = false;
    int64_t leftover = 0;
    const uint8_t* ram = nullptr; // main RAM, then the scratchpad, inside the file
    event_queue queue{&device_tag_resolver};
    // The EE side of a PS2 state; a state without it (a PS1 state loaded in
    // PS2 mode) leaves the EE side as it is.
    const uint8_t* ee_registers = nullptr; // the 2,144-byte block inside the file
    uint64_t ee_time = 0;
    bool has_ee_leftovers = false;
    int64_t ee_leftovers[3] = {}; // the R5900's, VU0's and VU1's
    const uint8_t* ee_memory = nullptr; // EE RAM, then the EE scratchpad, inside the file
    event_queue ee_queue{&device_tag_resolver};
    std::vector<bus_device*> restored; // devices whose chunk was accepted

    staged_state() = default;
    staged_state(const staged_state&) = delete;
    staged_state& operator=(const staged_state&) = delete;
    ~staged_state()
    {
        event_queue_clear(queue);
        std::free(queue.loaded);
        event_queue_clear(ee_queue);
        std::free(ee_queue.loaded);
    }

    bool is_restored(const event_target* t) const
    {
        for (bus_device* d : restored)
            if (d == t)
                return true;
        return false;
    }
};

// One processor side's time, queue and carried budgets from its open chunk
// (CPU for the R3000, CP2 for the EE), past its registers; `side` names it in
// the refusal.
bool stage_queue(chunk_infile& in, uint64_t registers, uint64_t& time, event_queue& queue,
                 std::span<int64_t> leftovers, bool& has_leftovers, const char* side, std::string& why)
{
    in.seek_cur(int64_t(registers));
    in.read(&time, 8);
    if (!event_queue_load(queue, in)) {
        why = std::string("its ") + side + "event queue is cut off";
        return false;
    }
    has_leftovers = bytes_left(in) >= leftovers.size_bytes() && in.read(leftovers.data(), leftovers.size_bytes());
    if (has_leftovers)
        for (int64_t leftover : leftovers)
            if (!leftover_in_range(leftover)) {
                why = std::string("its ") + side + "run-loop budget is out of range";
                return false;
            }
    return true;
}

// The core chunks: present, at full size, their queue readable. The file's
// shape is checked before a queue is read: a CPU chunk whose size was
// damaged can reach over main RAM, whose bytes would be read as tens of
// thousands of records before the file is found short of its RAM chunk.
bool stage_core_chunks(const uint8_t* data, size_t size, staged_state& s, std::string& why)
{
    // The CPU and CP2 chunks by their tag and header position, in file order.
    std::vector<std::pair<uint32_t, uint64_t>> with_queues;
    bool ok = walk_chunks(data, size, [&](uint32_t tag, chunk_infile& in, uint64_t header_at) {
        if (tag == cpu_chunk_tag) {
            if (bytes_left(in) < cpu_chunk_size) {
                why = "its CPU chunk is short";
                return false;
            }
            s.registers = data + in.tell();
            with_queues.emplace_back(tag, header_at);
        } else if (tag == ram_chunk_tag) {
            if (bytes_left(in) < ram_chunk_size) {
                why = "its RAM chunk is short";
                return false;
            }
            s.ram = data + in.tell();
        } else if (tag == cp2_chunk_tag && machine_mode == 1) {
            if (bytes_left(in) < cp2_chunk_size) {
                why = "its CP2 chunk is short";
                return false;
            }
            s.ee_registers = data + in.tell();
            with_queues.emplace_back(tag, header_at);
        } else if (tag == rm2_chunk_tag && machine_mode == 1) {
            if (bytes_left(in) < rm2_chunk_size) {
                why = "its RM2 chunk is short";
                return false;
            }
            s.ee_memory = data + in.tell();
        }
        return true;
    });
    if (!ok) {
        if (why.empty())
            why = "a chunk runs past the end of the file";
        return false;
    }
    if (!s.registers || !s.ram) {
        why = s.registers ? "it has no RAM chunk" : "it has no CPU chunk";
        return false;
    }
    // The EE side comes whole or not at all.
    if (!s.ee_registers != !s.ee_memory) {
        why = s.ee_registers ? "it has no RM2 chunk" : "it has no CP2 chunk";
        return false;
    }
    for (const auto& chunk : with_queues) {
        const bool cpu = chunk.first == cpu_chunk_tag;
        if (!read_chunk_at(data, size, chunk.second, [&](chunk_infile& in) {
                return cpu ? stage_queue(in, sizeof(r3000_registers), s.time, s.queue, {&s.leftover, 1},
                                         s.has_leftover, "", why)
                           : stage_queue(in, sizeof(r5900_registers), s.ee_time, s.ee_queue, s.ee_leftovers,
                                         s.has_ee_leftovers, "EE ", why);
            }))
            return false;
    }
    return true;
}

// Offers every device chunk in one pass; in the check pass a refusal ends the
// walk and the accepting devices are noted.
bool offer_device_chunks(const uint8_t* data, size_t size, state_pass pass, staged_state& s, std::string& why)
{
    return walk_chunks(data, size, [&](uint32_t tag, chunk_infile& in, uint64_t) {
        if (is_core_chunk(tag))
            return true;
        bus_device* device = nullptr;
        chunk_result r = offer_chunk_to_devices(tag, in, pass, &device);
        if (r == chunk_result::refused) {
            char text[64];
            std::snprintf(text, sizeof text, "its device chunk %08X is refused", unsigned(tag));
            why = text;
            return false;
        }
        if (r == chunk_result::accepted && pass == state_pass::check && !s.is_restored(device))
            s.restored.push_back(device);
        return true;
    });
}

// After the devices took their chunks: the loaded queue (in `live` now, the
// machine's own in `old`) keeps the events of the restored devices only; a
// device that was not in the file keeps its state and the events it had,
// which move over from the old queue. No device is then left pointing at a
// node that went with the other queue.
void merge_event_queue(event_queue& live, event_queue& old, const staged_state& s)
{
    for (event_node* n = live.head; n;) {
        event_node* next = n->next;
        if (!s.is_restored(n->target)) {
            for (uint32_t i = 0; i < live.loaded_count; i++)
                if (live.loaded[i] == n)
                    live.loaded[i] = nullptr;
            event_queue_remove(n, live);
            event_pool_free(n);
        }
        n = next;
    }
    for (event_node* n = old.head; n;) {
        event_node* next = n->next;
        if (!s.is_restored(n->target)) {
            event_queue_remove(n, old);
            event_queue_insert(live, n);
        }
        n = next;
    }
}

// Puts the file's queues in place while the devices check their chunks
// against them, or the machine's back.
void exchange_queues(staged_state& s)
{
    event_queue_exchange(iop_event_queue, s.queue);
    if (s.ee_registers)
        event_queue_exchange(ee_event_queue, s.ee_queue);
}

void apply_core_chunks(const staged_state& s)
{
    r3000_restore_registers(*the_r3000, s.registers);
    time_base = s.time;
    // The next frame is measured from the restored time; with the saved
    // leftover the frame ends where the saved machine's would have.
    r3000_leftover = s.has_leftover ? s.leftover : 0;
    frame_end_cycle = s.has_leftover ? time_base + uint64_t(s.leftover) : 0;
    std::memcpy(main_ram, s.ram, main_ram_size);
    std::memcpy(scratchpad, s.ram + main_ram_size, scratchpad_size);
    // Whatever was compiled from the old RAM is gone.
    invalidate_code_range(*the_r3000, 0, main_ram_size);
    if (!s.ee_registers)
        return;
    // The page table is rebuilt from the loaded TLB and the R5900's compiled
    // code goes with the old registers and RAM.
    r5900_load_registers(*the_r5900, s.ee_registers);
    ee_time_base = s.ee_time;
    r5900_leftover = s.has_ee_leftovers ? s.ee_leftovers[0] : 0;
    vu_leftover[0] = s.has_ee_leftovers ? s.ee_leftovers[1] : 0;
    vu_leftover[1] = s.has_ee_leftovers ? s.ee_leftovers[2] : 0;
    ee_frame_end_cycle = s.has_ee_leftovers ? ee_time_base + uint64_t(s.ee_leftovers[0]) : 0;
    std::memcpy(ee_ram, s.ee_memory, ee_ram_size);
    std::memcpy(ee_scratchpad, s.ee_memory + ee_ram_size, ee_scratchpad_size);
    invalidate_code_range(*the_r5900, 0, ee_ram_size);
}

std::string text_with_path(const char* format, const char* path)
{
    std::vector<char> text(std::strlen(format) + std::strlen(path) + 1);
    std::snprintf(text.data(), text.size(), format, path);
    return text.data();
}

} // namespace

bool write_machine_state(chunk_outfile& out)
{
    bool ok = write_cpu_chunk(out) && write_ram_chunk(out);
    if (machine_mode == 1)
        ok = ok && write_cp2_chunk(out) && write_rm2_chunk(out);
    for (bus_device* d = device_list; ok && d; d = d->next_device)
        d->save_state(out);
    return ok;
}

bool load_machine_state(const uint8_t* data, size_t size, std::string* why)
{
    std::string reason;
    auto fail = [&] {
        if (why)
            *why = reason;
        return false;
    };
    if (!the_r3000 || !main_ram) {
        reason = "no machine is running";
        return fail();
    }
    uint32_t magic = 0;
    if (size >= 4)
        std::memcpy(&magic, data, 4);
    if (magic != chunk_magic && magic != chunk_old_magic) {
        reason = "it is not a save state";
        return fail();
    }
    staged_state s;
    if (!stage_core_chunks(data, size, s, reason))
        return fail();
    // The devices check their chunks against the file's queues, which hold
    // the events their references name; the machine's queues wait in s.
    exchange_queues(s);
    if (!offer_device_chunks(data, size, state_pass::check, s, reason)) {
        exchange_queues(s);
        return fail();
    }
    apply_core_chunks(s);
    // Every chunk passed its check, and the apply pass reads the same bytes.
    std::string ignored;
    offer_device_chunks(data, size, state_pass::apply, s, ignored);
    merge_event_queue(iop_event_queue, s.queue, s);
    if (s.ee_registers)
        merge_event_queue(ee_event_queue, s.ee_queue, s);
    return true;
}

bool save_state_file(const char* path)
{
    mem_outfile state;
    // The memories, VRAM, sound RAM and room for the devices' registers and
    // buffers.
    state.reserve(ram_chunk_size + 0x100000 + 0x80000 + 0x80000 + (machine_mode == 1 ? rm2_chunk_size + 0x800000 : 0));
    bool ok;
    {
        chunk_outfile out(&state);
        ok = write_machine_state(out);
    }
    std::string temporary = std::string(path) + ".tmp";
    filesystem* fs = create_filesystem();
    std::unique_ptr<outfile> file(ok ? fs->open_write(temporary, true, 0) : nullptr);
    bool written = file && file->write(state.start, state.tell()) && file->sync();
    file.reset();
    if (!written || !replace_file(temporary, path)) {
        if (ok)
            fs->delete_file(temporary);
        message_box("Unable to create file", text_with_path("Could not create %s", path).c_str(),
                    message_icon::warning);
        return false;
    }
    return true;
}

bool load_state_file(const char* path)
{
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> data(load_file(path, &size));
    if (!data) {
        message_box("File not found", text_with_path("Could not open %s", path).c_str(), message_icon::warning);
        return false;
    }
    std::string why;
    if (!load_machine_state(data.get(), size, &why)) {
        std::string text = text_with_path("Could not load %s: ", path) + why;
        message_box("Invalid save state", text.c_str(), message_icon::warning);
        return false;
    }
    return true;
}
