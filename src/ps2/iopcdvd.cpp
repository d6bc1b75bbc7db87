/*
 * Emulates the disc drive's registers on the IOP. Parameter bytes collect in one area until a
 * command byte runs an N command, which mostly concerns the disc, or an S command, which answers
 * at once through the result bytes. A read is paced by events: `start_read` queues a pre-read
 * step, which queues `read_sector`, which fills the buffer and starts DMA channel 3.
 * `iopcdvd_dma_read` takes the sector and sets `buffered_lsn` to `none`, and that tells
 * `read_sector` to go on to the next one.
 */
#include "ps2/iopcdvd.h"

#include "cd/msf.h"
#include "core/event.h"
#include "ps1/cdrom.h"
#include "ps1/dmac.h"
#include "ps1/intc.h"
#include "ps2/chunk_room.h"
#include "win/filesystem.h"
#include "win/stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// Gates the messages of `progress` only; unhandled accesses and commands are printed regardless.
bool iopcdvd_log_verbose = false;

namespace {

enum event_kind : uint32_t { read_sector_event = 0, pre_read_event = 1, dma_end_event = 2 };

constexpr int cdvd_line = 2;
constexpr uint8_t n_reading = 0x80;
constexpr uint8_t s_empty = 0x40;
constexpr uint32_t identity_at = 0x1B0;
constexpr uint32_t entries_at = 0x270;
// Whole 16-byte entries from `entries_at` to the end of the memory; S commands 41 and 42 check
// their index against this.
constexpr uint32_t entry_count = (iopcdvd::cmos_size - entries_at) / 16;

void progress(const char* format, ...)
{
    if (!iopcdvd_log_verbose)
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

uint32_t le32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The speeds `start_read` can set, plus 0 for a drive that has not read yet. A speed added there
// must be added here, or `load_state` refuses states that hold it.
bool known_speed(uint32_t speed)
{
    return speed == 0 || speed == 1 || speed == 2 || speed == 4 || speed == 12 || speed == 24;
}

} // namespace

// `period` is the cycles one sector takes at single speed, 75 sectors a second: a clock of
// 36864000 gives 491520.
iopcdvd::iopcdvd(intc* interrupts, ps1dmac* dma, uint32_t clock, std::string cmos_name)
    : interrupts(interrupts), dma(dma), period(clock / 75)
{
    regs.n_status = 0x4E;
    regs.s_status = s_empty;
    // A DMA before the first command finds no sector, and a ReadCd that does
    // not name a size delivers user data.
    regs.buffered_lsn = none;
    regs.sector_size = 2048;
    filesystem* fs = create_filesystem();
    cmos_path = find_on_search_path(fs, cmos_name);
    if (cmos_path.empty()) {
        // With no file found, the bare name becomes the path where `write_cmos` will create one.
        cmos_path = cmos_name;
        return;
    }
    std::unique_ptr<infile> in(fs->open_read(cmos_path, 0));
    std::vector<uint8_t> file;
    if (in && in->size() >= cmos_size) {
        // Read into a separate buffer so that a failed read leaves `cmos` untouched. A shorter
        // file is ignored, and of a longer one only the first `cmos_size` bytes count.
        file.resize(cmos_size);
        if (in->read(file.data(), cmos_size))
            std::memcpy(cmos, file.data(), cmos_size);
    }
}

iopcdvd::~iopcdvd()
{
    // Queued events hold a plain pointer to this object, and a DMA end event is not tracked by
    // `pending`, so the queue itself is searched.
    cancel_events_of(iop_event_queue, this);
}

bool iopcdvd::usable_medium()
{
    // A true result from `get_error` is what counts as usable here.
    return medium && medium->get_error(nullptr, 0);
}

uint8_t iopcdvd::read8(uint32_t address)
{
    switch (address & 0xFF) {
    case 0x04:
        return regs.n_command;
    case 0x05:
        return regs.n_status;
    case 0x06:
        return 0;
    case 0x08:
        return regs.interrupt_status;
    case 0x0A:
        return regs.drive_status;
    case 0x0B:
        return 0;
    case 0x0F:
        if (!usable_medium())
            return 0;
        return medium->is_dvd() == 1 ? 0x14 : 0x12;
    case 0x13:
        return 4;
    case 0x16:
        return regs.s_command;
    case 0x17:
        return regs.s_status;
    case 0x18: {
        if (regs.s_status & s_empty)
            return 0;
        // Taking the last byte sets the empty flag: after a one-byte answer the first read returns
        // it and the next returns 0.
        uint8_t byte = regs.result_index < sizeof regs.result ? regs.result[regs.result_index] : 0;
        regs.result_index++;
        if (regs.result_index >= regs.result_length)
            regs.s_status |= s_empty;
        return byte;
    }
    default:
        std::printf("iopcdvd: unhandled read %08x\n", address);
        return 0;
    }
}

void iopcdvd::write8(uint32_t address, uint8_t value)
{
    switch (address & 0xFF) {
    case 0x04:
        n_command(value);
        break;
    case 0x05:
    // Both ports fill the same area. A command resets the count but not the bytes, so a parameter
    // that is not sent keeps its earlier value.
    case 0x17:
        // Bytes past the parameter area are dropped.
        if (regs.parameter_count < sizeof regs.parameter)
            regs.parameter[regs.parameter_count++] = value;
        break;
    case 0x08:
        regs.interrupt_status = value;
        break;
    case 0x16:
        s_command(value);
        break;
    default:
        std::printf("iopcdvd: unhandled write %08x = %02x\n", address, value);
        break;
    }
}

// Ends a command that has no sector to deliver, raising the interrupt at once without an event.
void iopcdvd::complete()
{
    regs.drive_status = 0;
    if (interrupts)
        intc_raise(*interrupts, cdvd_line);
}

void iopcdvd::n_command(uint8_t command)
{
    regs.n_command = command;
    switch (command) {
    case 0x00:
    case 0x01:
        complete();
        break;
    case 0x04:
        std::printf("iopcdvd: unknown ncommand %02x\n", command);
        complete();
        break;
    case 0x06: {
        // Parameter 10 picks the sector size, 0 to 2; any other value keeps the size of the
        // previous command.
        static constexpr uint32_t sizes[3] = {2048, 2328, 2340};
        uint8_t layout = regs.parameter[10];
        start_read(layout < 3 ? sizes[layout] : regs.sector_size);
        break;
    }
    case 0x08:
        start_read(2064);
        break;
    case 0x09:
        read_table_of_contents();
        break;
    default:
        std::printf("iopcdvd: unhandled ncommand %02x\n", command);
        break;
    }
    // Reset after the command has run, so the next parameter byte starts again at position 0.
    regs.parameter_count = 0;
}

uint64_t iopcdvd::interval() const
{
    // At a period of 491520 and speed 24 a sector takes 20480 cycles. The lower bound of 1 avoids
    // dividing by the speed of 0 that holds before the first read.
    return period / std::max<uint32_t>(regs.speed, 1);
}

void iopcdvd::drop_pending()
{
    // A new read replaces the one running: its next step must not fire too.
    if (!pending)
        return;
    // A node still in a queue must leave it before it is freed, or the queue would reach a node
    // the pool may hand out again.
    if (pending->owner)
        event_queue_remove(pending, *pending->owner);
    event_pool_free(pending);
    pending = nullptr;
}

void iopcdvd::queue(uint32_t kind, uint64_t due)
{
    event_node* node = event_pool_alloc();
    node->due = due;
    node->kind = kind;
    node->target = this;
    std::memset(node->payload, 0, sizeof node->payload);
    // `pending` tracks just the next step of the running read. A DMA end can be queued at the same
    // time and must neither replace it nor be dropped with it.
    if (kind != dma_end_event)
        pending = node;
    add_event(node);
}

void iopcdvd::start_read(uint32_t size)
{
    // Without a disc the command completes at once with nothing to read.
    if (!usable_medium()) {
        complete();
        return;
    }
    // Bytes 0 to 3 are the first sector, 4 to 7 the number of sectors, and the low half of byte 9
    // is the speed code: 3 means 4x, while 0 or anything above 4 means 24x.
    regs.lsn = le32(regs.parameter);
    regs.remaining = le32(regs.parameter + 4);
    static constexpr uint32_t speeds[5] = {24, 1, 2, 4, 12};
    uint32_t code = regs.parameter[9] & 15;
    regs.speed = code >= 1 && code <= 4 ? speeds[code] : 24;
    regs.sector_size = size;
    regs.n_status |= n_reading;
    progress("cdread: sector=%d num=%d speed=%d secsize=%d\n", int(regs.lsn), int(regs.remaining),
             int(regs.speed), int(size));
    // Must come before `queue`, which overwrites `pending` and would leave the old step queued.
    drop_pending();
    next_sector_time = current_cycle() + interval();
    // The pre-read step comes a quarter of a sector before the data: with a period of 491520 at
    // 24x, 5120 cycles early, so 15360 after the command.
    queue(pre_read_event, next_sector_time - (period / 4) / regs.speed);
    cd_prefetch_seek(medium, int32_t(regs.lsn));
}

void iopcdvd::read_sector()
{
    progress("read_sector: %d (num_sectors=%d)\n", int(regs.lsn), int(regs.remaining));
    bool done = false, retry = false;
    if (usable_medium() && cd_media_read_raw(&buffer, medium, int32_t(regs.lsn), cdrom_wait_for_sectors)) {
        // Set before the channel starts, because `iopcdvd_dma_read` delivers nothing while it is
        // `none`. The channel is started only if its start bit is already set.
        regs.buffered_lsn = regs.lsn;
        if (dma && (dma->channels[3].chcr & 0x01000000))
            dma->ps1dmac_start_channel(3);
        // Still set means that no DMA took the sector, and the read stops here. Otherwise it moves
        // on until the count reaches 0.
        if (regs.buffered_lsn != none) {
            done = true;
        } else {
            regs.lsn++;
            regs.remaining--;
            done = regs.remaining == 0;
        }
    } else if (!usable_medium()) {
        // The disc went during the read.
        done = true;
    } else {
        progress("waiting..\n");
        retry = true;
    }
    // Advances from the planned time, not from the current cycle, so that a late event does not
    // delay the sectors after it.
    next_sector_time += interval();
    if (done) {
        progress("stop\n");
        return;
    }
    // A sector that was not ready is tried again one interval later without another pre-read step.
    // Later sectors get a lead of a sixteenth of the period, 1280 cycles at 24x with a period of
    // 491520.
    if (retry)
        queue(read_sector_event, next_sector_time);
    else
        queue(pre_read_event, next_sector_time - (period / 16) / regs.speed);
}

void iopcdvd::read_table_of_contents()
{
    if (regs.parameter[0] != 0) {
        std::printf("unhandled ncommand 09: param[0]=%02x\n", regs.parameter[0]);
        return;
    }
    if (!usable_medium()) {
        complete();
        return;
    }
    // A sector of `none` with size 2064 marks the buffer as a table of contents, which
    // `iopcdvd_dma_read` then sends unchanged.
    regs.lsn = none;
    regs.sector_size = 2064;
    uint8_t* t = buffer.bytes;
    // Bytes that are not filled in below stay 0xFF.
    std::memset(t, 0xFF, 2064);
    int32_t first = medium->first_track(), n = medium->track_count();
    t[2] = 0xA0;
    t[7] = to_bcd(unsigned(first) % 100);
    t[12] = 0xA1;
    // The last track's number in BCD: a first track of 1 and 12 tracks give 0x12.
    t[17] = to_bcd(uint8_t(first + n - 1) % 100);
    t[22] = 0xA2;
    msf start{};
    medium->track_start(first, &start);
    uint32_t low = 0, high = 0;
    medium->track_range(uint32_t(msf_to_lba(start)), &low, &high);
    uint32_t seconds = high >= low ? (high - low) / 75 : 0;
    t[27] = to_bcd((seconds / 60) % 100);
    t[28] = to_bcd(seconds % 60);
    // Each track takes ten bytes from byte 30 on. The bound keeps the last entry whole within 2064
    // bytes, which leaves room for 203 tracks.
    for (int32_t i = 0; i < n && 30 + 10 * i + 9 < 2064; i++) {
        uint8_t* e = t + 30 + 10 * i;
        int32_t type = medium->track_type(first + i);
        e[0] = type == 2 ? 0x61 : type == 3 ? 0x01 : 0x41;
        e[2] = to_bcd(uint8_t(first + i) % 100);
        msf at{};
        medium->track_start(first + i, &at);
        e[7] = to_bcd(at.minute % 100);
        e[8] = to_bcd(at.second % 100);
        e[9] = to_bcd(at.frame % 100);
    }
    // Any value but `none` makes the buffer available; it has to be set before the channel
    // resumes.
    regs.buffered_lsn = 0;
    if (dma)
        dma->ps1dmac_resume_channel(3);
}

// Replaces any unread answer. `length` must fit the result area, as nothing checks it here.
void iopcdvd::answer(const uint8_t* bytes, uint32_t length)
{
    std::memcpy(regs.result, bytes, length);
    regs.result_length = length;
    regs.result_index = 0;
    regs.s_status &= ~s_empty;
}

void iopcdvd::s_command(uint8_t command)
{
    regs.s_command = command;
    const uint8_t* p = regs.parameter;
    // Zeroed, so the bytes a command does not set are answered as 0.
    uint8_t r[16] = {};
    switch (command) {
    case 0x03:
        if (p[0] != 0x45) {
            const uint8_t version[4] = {0x00, 0xFF, 0x02, 0x03};
            answer(version, 4);
        }
        break;
    case 0x05:
    case 0x1B:
    case 0x43:
        answer(r, 1);
        break;
    case 0x08: {
        // Time is counted from frames at 60 a second, and the result is in BCD: 219660 frames are
        // 3661 seconds, or 1 hour, 1 minute and 1 second. Without a counter it stays at zero.
        uint32_t t = frame_counter ? frame_counter() / 60 : 0;
        r[1] = to_bcd(t % 60);
        r[2] = to_bcd((t / 60) % 60);
        r[3] = to_bcd((t / 3600) % 24);
        answer(r, 8);
        break;
    }
    case 0x15:
        r[0] = 5;
        answer(r, 1);
        break;
    case 0x17:
        std::memcpy(r + 1, cmos + identity_at, 8);
        answer(r, 9);
        break;
    case 0x18:
        std::memcpy(cmos + identity_at, p, 8);
        write_cmos();
        answer(r, 1);
        break;
    case 0x40:
        // Opens a run of entries: the second byte gives the starting block of four, and a zero
        // third byte makes commands 41 and 42 skip the memory. The counter restarts, and each of
        // those commands then moves one entry on.
        std::memcpy(regs.config_access, p, 3);
        regs.entry_counter = 0;
        answer(r, 1);
        break;
    case 0x41: {
        // Entries past the memory's end read as zeros.
        if (regs.config_access[2] != 0) {
            // With block 2, the second read after command 40 gets entry 2 x 4 + 1 = 9, which lies
            // 144 bytes past `entries_at`.
            uint32_t entry = regs.config_access[1] * 4u + regs.entry_counter++;
            if (entry < entry_count)
                std::memcpy(r, cmos + entries_at + 16 * entry, 16);
        }
        answer(r, 16);
        break;
    }
    case 0x42:
        // Entries past the memory's end are dropped.
        if (regs.config_access[2] != 0) {
            uint32_t entry = regs.config_access[1] * 4u + regs.entry_counter++;
            if (entry < entry_count)
                std::memcpy(cmos + entries_at + 16 * entry, p, 16);
        }
        write_cmos();
        answer(r, 1);
        break;
    default:
        std::printf("iopcdvd: unhandled scommand %02x\n", command);
        break;
    }
    regs.parameter_count = 0;
}

// Through a temporary file renamed over the old one, so that "cmos.bin" is
// never left half-written.
void iopcdvd::write_cmos()
{
    filesystem* fs = create_filesystem();
    std::string temporary = cmos_path + ".tmp";
    std::unique_ptr<outfile> out(fs->open_write(temporary, true, 0));
    if (!out)
        return;
    // Synced before the rename, so that the new name does not come to stand for data still
    // unwritten. The reset closes the file first, since Windows can refuse to rename one that is
    // open.
    bool ok = out->write(cmos, cmos_size) && out->sync();
    out.reset();
    if (!ok || !replace_file(temporary, cmos_path)) {
        fs->delete_file(temporary);
        return;
    }
    std::printf("wrote cmos\n");
}

uint32_t iopcdvd::iopcdvd_dma_read(uint8_t* destination, uint32_t room)
{
    // Returns 0 and keeps the sector when the room is too small, so a later call can still take
    // it.
    uint32_t size = regs.sector_size;
    if (regs.buffered_lsn == none || room < size)
        return 0;
    const uint8_t* raw = buffer.bytes;
    if (regs.lsn == none && size == 2064) {
        // The table of contents goes out as it was built.
        std::memcpy(destination, raw, 2064);
    } else {
        switch (size) {
        case 2048:
        case 2328:
            // Skips the 12 sync bytes, 4 header bytes and 8 subheader bytes of a raw Mode 2
            // sector.
            std::memcpy(destination, raw + 24, size);
            break;
        case 2340:
            // Skips the sync bytes alone, so the header comes first.
            std::memcpy(destination, raw + 12, size);
            break;
        case 2064: {
            // Builds a 12-byte header, 2048 bytes of data and 4 zero bytes. The sector number is
            // offset by 0x30000 and stored high byte first: sector 16 gives 20 03 00 10.
            uint32_t id = regs.buffered_lsn + 0x30000;
            destination[0] = uint8_t((id >> 24) | 0x20);
            destination[1] = uint8_t(id >> 16);
            destination[2] = uint8_t(id >> 8);
            destination[3] = uint8_t(id);
            std::memset(destination + 4, 0, 8);
            std::memcpy(destination + 12, raw + 24, 2048);
            std::memset(destination + 2060, 0, 4);
            break;
        }
        default:
            // Another size takes the sector and delivers nothing.
            break;
        }
    }
    // Marks the sector as taken, so it is not delivered twice and `read_sector` can advance.
    regs.buffered_lsn = none;
    return size;
}

void iopcdvd::iopcdvd_dma_end()
{
    // The interrupt and the cleared reading flag follow 500 cycles later, from `on_event`.
    queue(dma_end_event, current_cycle() + 500);
}

void iopcdvd::on_event(event_node& node)
{
    // Cleared before the step runs, because the step may queue the next one and set `pending`
    // anew.
    if (&node == pending)
        pending = nullptr;
    switch (node.kind) {
    case read_sector_event:
        read_sector();
        break;
    case pre_read_event:
        progress("pre_read_sector\n");
        regs.drive_status = 0x0A;
        queue(read_sector_event, next_sector_time);
        break;
    case dma_end_event:
        regs.drive_status = 0;
        if (interrupts)
            intc_raise(*interrupts, cdvd_line);
        regs.n_status &= ~n_reading;
        break;
    default:
        break;
    }
}

void iopcdvd::save_state(chunk_outfile& out)
{
    out.open_chunk(iopcdvd_tag);
    // Written as raw memory in the order `load_state` reads it, so a change to the register layout
    // makes older states unreadable.
    out.write(&regs, sizeof regs);
    out.write(cmos, sizeof cmos);
    out.write(buffer.bytes, sizeof buffer.bytes);
    save_event_ref(out, pending);
    out.write(&next_sector_time, 8);
    out.close_chunk();
}

chunk_result iopcdvd::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != iopcdvd_tag)
        return chunk_result::not_mine;
    iopcdvd_registers loaded;
    auto memory = std::make_unique<uint8_t[]>(cmos_size);
    auto sector = std::make_unique<raw_sector>();
    event_node* node = nullptr;
    uint64_t time;
    // The 12 bytes are the event reference and the 8-byte sector time. Everything is read into
    // locals first, so a refused chunk leaves the drive as it was.
    if (!chunk_holds(in, sizeof loaded + cmos_size + sizeof(raw_sector) + 12) || !in.read(&loaded, sizeof loaded) ||
        !in.read(memory.get(), cmos_size) || !in.read(sector->bytes, sizeof sector->bytes) ||
        !load_own_event_ref(in, *this, &node) || !in.read(&time, 8))
        return chunk_result::refused;
    // The counts and positions that index the parameter and result areas,
    // and the speed that divides the sector period.
    if (loaded.parameter_count > sizeof loaded.parameter || loaded.result_index > sizeof loaded.result ||
        loaded.result_length > sizeof loaded.result || !known_speed(loaded.speed) ||
        (node && loaded.speed == 0))
        return chunk_result::refused;
    if (pass == state_pass::apply) {
        regs = loaded;
        std::memcpy(cmos, memory.get(), cmos_size);
        buffer = *sector;
        pending = node;
        next_sector_time = time;
    }
    return chunk_result::accepted;
}
