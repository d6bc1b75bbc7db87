#include "ps1/cdrom.h"

#include "cd/iso9660.h"
#include "core/event.h"
#include "cpu/cpu.h"
#include "core/dma_watch.h"
#include "log/log.h"
#include "ps1/dma_memory.h"
#include "ps1/intc.h"
#include "win/message_box.h"
#include "win/chunk_stream.h"
#include "win/osd.h"
#include "win/video.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

bool cdrom_wait_for_sectors = false;
bool cdrom_status_icons = false;

namespace {

constexpr std::uint8_t status_param_empty = 0x08;
constexpr std::uint8_t status_param_room = 0x10;
constexpr std::uint8_t status_response = 0x20;
constexpr std::uint8_t status_data = 0x40;

constexpr std::uint8_t drive_error = 0x01;
constexpr std::uint8_t drive_motor = 0x02;
constexpr std::uint8_t drive_shell_open = 0x10;
constexpr std::uint8_t drive_reading = 0x20;
constexpr std::uint8_t drive_playing = 0x80;

constexpr std::uint8_t mode_xa = 0x40;
constexpr std::uint8_t mode_filter = 0x08;
constexpr std::uint8_t mode_report = 0x04;
constexpr std::uint8_t mode_autopause = 0x02;

constexpr std::uint8_t submode_audio = 0x04;
constexpr std::uint8_t submode_eof = 0x80;

constexpr std::uint32_t no_event_ref = 0xFFFFFFFF;

// Answers waiting behind the current one; a program that never acknowledges
// loses the oldest.
constexpr std::size_t queue_limit = 64;

// Cycles between an acknowledge and the next waiting answer, long enough for
// an interrupt handler to finish with the one it has.
constexpr std::uint32_t deliver_delay = 10000;

// When the second answers of the commands that finish later come, after the
// first.
constexpr std::uint32_t getid_delay = 19000;
constexpr std::uint32_t idle_pause_delay = 7700;
constexpr std::uint32_t init_delay = 60000;
constexpr std::uint32_t seek_delay = 30000;

bool valid_bcd(std::uint8_t v, std::uint8_t limit)
{
    return (v & 0x0F) <= 9 && (v >> 4) <= 9 && v < limit;
}

void advance(msf& m)
{
    if (++m.frame >= 75) {
        m.frame = 0;
        if (++m.second >= 60) {
            m.second = 0;
            ++m.minute;
        }
    }
}

std::uint32_t lba_of(const msf& m)
{
    return std::uint32_t(msf_to_lba(m));
}

bool same_msf(const msf& a, const msf& b)
{
    return a.minute == b.minute && a.second == b.second && a.frame == b.frame;
}

// The stored bytes of sector lba in the medium's read-ahead ring, or null when
// the ring does not hold it. Sectors of the block still being read count only
// once the read has delivered them.
const std::uint8_t* ring_sector(cd_media* m, std::uint32_t lba)
{
    const std::int64_t block = cd_media::block_sectors;
    std::int64_t d = std::int64_t(lba) - m->first_lba;
    if (d < 0 || d >= block * m->block_count)
        return nullptr;
    std::int64_t b = d / block;
    std::uint64_t stride = std::uint64_t(m->stride());
    if (b == m->block_count - 1 && m->request && !m->request->poll() &&
        m->request->transferred() < stride * std::uint64_t(d % block + 1))
        return nullptr;
    std::uint64_t slot = (m->ring_start + std::uint64_t(b)) % cd_media::ring_blocks;
    return m->ring + (slot * block + std::uint64_t(d % block)) * stride;
}

} // namespace

const cdrom_controller::command_entry cdrom_controller::command_table[32] = {
    {&cdrom_controller::cmd_unknown, "sync"},
    {&cdrom_controller::cmd_nop, "nop"},
    {&cdrom_controller::cmd_setloc, "setloc"},
    {&cdrom_controller::cmd_play, "play"},
    {&cdrom_controller::cmd_answer3, "forward"},
    {&cdrom_controller::cmd_answer3, "backward"},
    {&cdrom_controller::cmd_readn, "readn"},
    {&cdrom_controller::cmd_standby, "standby"},
    {&cdrom_controller::cmd_stop, "stop"},
    {&cdrom_controller::cmd_pause, "pause"},
    {&cdrom_controller::cmd_init, "init"},
    {&cdrom_controller::cmd_answer3, "mute"},
    {&cdrom_controller::cmd_answer3, "demute"},
    {&cdrom_controller::cmd_setfilter, "setfilter"},
    {&cdrom_controller::cmd_setmode, "setmode"},
    {&cdrom_controller::cmd_getparam, "getparam"},
    {&cdrom_controller::cmd_getlocl, "getlocl"},
    {&cdrom_controller::cmd_getlocp, "getlocp"},
    {&cdrom_controller::cmd_unknown, "illegal"},
    {&cdrom_controller::cmd_gettn, "gettn"},
    {&cdrom_controller::cmd_gettd, "gettd"},
    {&cdrom_controller::cmd_seekl, "seekl"},
    {&cdrom_controller::cmd_seekl, "seekp"},
    {&cdrom_controller::cmd_unknown, "illegal"},
    {&cdrom_controller::cmd_unknown, "illegal"},
    {&cdrom_controller::cmd_test, "test"},
    {&cdrom_controller::cmd_getid, "getid"},
    {&cdrom_controller::cmd_reads, "reads"},
    {&cdrom_controller::cmd_answer3, "reset"},
    {&cdrom_controller::cmd_unknown, "illegal"},
    {&cdrom_controller::cmd_readtoc, "readtoc"},
    {&cdrom_controller::cmd_unknown, nullptr},
};

const char* cdrom_command_name(std::uint8_t command)
{
    return command < 32 ? cdrom_controller::command_table[command].name : nullptr;
}

cdrom_controller::cdrom_controller(cpu& memory, intc* interrupts, std::uint32_t clock)
    : memory(memory), interrupts(interrupts), clock_rate(clock), retry_period(clock / 60), sector_period(clock / 75),
      start_delay(clock / 300 - 500)
{
}

cdrom_controller::~cdrom_controller()
{
    cancel_events_of(iop_event_queue, this);
}

// Registers

std::uint8_t cdrom_controller::status_register() const
{
    std::uint8_t value = std::uint8_t((status & (status_response | status_data)) | (index & 3));
    if (param_pos == 0)
        value |= status_param_empty;
    if (param_pos < 16)
        value |= status_param_room;
    return value;
}

std::uint8_t cdrom_controller::data_byte()
{
    if (data_count <= 0) {
        // A FIFO read to its end keeps answering one byte near the end of
        // its sector's data.
        return data_repeat < buffer_bytes ? buffer()[data_repeat] : 0;
    }
    std::uint8_t value = 0;
    if (data_read < buffer_bytes) {
        value = buffer()[data_read];
        ++data_read;
        if (data_read > data_start) {
            data_count -= std::int32_t(data_read - data_start);
            data_start = data_read;
        }
    } else {
        // The FIFO has run off the end of the buffer: what is left of it
        // reads as zeros.
        --data_count;
    }
    if (data_count <= 0) {
        data_count = 0;
        status &= std::uint8_t(~status_data);
    }
    return value;
}

std::uint8_t cdrom_controller::read8(std::uint32_t address)
{
    switch (address & 3) {
    case 0:
        return status_register();
    case 1: {
        std::uint8_t value = response_latch;
        if (has_current && response_pos < current_response.length) {
            response_latch = current_response.bytes[response_pos++];
        } else {
            status &= std::uint8_t(~status_response);
            if (has_current && (current_response.type & 0x10)) {
                has_current = false;
                int_type = 0;
                if (!response_queue.empty())
                    queue_event_after(event_deliver, deliver_delay);
            }
        }
        return value;
    }
    case 2:
        return data_byte();
    default:
        return std::uint8_t(0xE0 | (index & 1 ? int_type : hint_mask));
    }
}

std::uint16_t cdrom_controller::read16(std::uint32_t address)
{
    if ((address & 3) == 2) {
        std::uint16_t low = data_byte();
        return std::uint16_t(low | data_byte() << 8);
    }
    return std::uint16_t(read8(address) * 0x0101u);
}

std::uint32_t cdrom_controller::read32(std::uint32_t address)
{
    if ((address & 3) == 2) {
        std::uint32_t low = read16(address);
        return low | std::uint32_t(read16(address)) << 16;
    }
    return read8(address) * 0x01010101u;
}

void cdrom_controller::write8(std::uint32_t address, std::uint8_t value)
{
    std::uint32_t reg = address & 3;
    if (reg == 0) {
        index = value & 3;
        return;
    }
    switch (index << 2 | reg) {
    case 0x1:
        KEL_LOG(log_cdrom, "cdrom: command %02x", value);
        if (auto handler = value < 32 ? command_table[value].handler : nullptr)
            (this->*handler)();
        else
            cmd_unknown();
        // The command takes the parameters.
        param_pos = 0;
        break;
    case 0x2:
        // Bytes past the 64 the FIFO holds are dropped.
        if (param_pos < param_bytes)
            params[param_pos++] = value;
        break;
    case 0x3:
        request = value;
        break;
    case 0x6: {
        std::uint8_t before = int_type & hint_mask;
        hint_mask = value & 0x1F;
        raise_if_enabled(before);
        break;
    }
    case 0x7:
        acknowledge(value);
        break;
    case 0xA:
    case 0xB:
    case 0xD:
    case 0xE: {
        // The CD-audio volumes: left to left (index 2, register 2), right to
        // left (3, 2), left to right (2, 3), right to right (3, 1).
        std::uint32_t at = index << 2 | reg;
        cd_volume[at == 0xA ? 0 : at == 0xE ? 1 : at == 0xB ? 2 : 3] = value;
        break;
    }
    case 0xF:
        adpctl = value;
        break;
    default:
        // The sound map (index 1 and 2, register 1) carries no audio here.
        break;
    }
}

// Flag bits written as 1 are cleared; bit 6 empties the parameter FIFO. The
// current answer ends when its type is cleared, and the next waiting one
// follows a little later.
void cdrom_controller::acknowledge(std::uint8_t bits)
{
    if (bits & 0x40)
        param_pos = 0;
    std::uint8_t cleared = std::uint8_t(int_type & ~(bits & 0x1F));
    if (cleared == int_type)
        return;
    int_type = cleared;
    if (int_type == 0 && has_current) {
        has_current = false;
        status &= std::uint8_t(~status_response);
        if (!response_queue.empty())
            queue_event_after(event_deliver, deliver_delay);
    }
}

void cdrom_controller::raise_if_enabled(std::uint8_t enabled_before)
{
    if (!enabled_before && (int_type & hint_mask) && interrupts)
        intc_raise(*interrupts, intc_cdrom);
}

void cdrom_controller::queue_event_after(std::uint32_t kind, std::uint32_t delay)
{
    event_node* node = event_pool_alloc();
    std::memset(node->payload, 0, sizeof node->payload);
    node->due = current_cycle() + delay;
    node->target = this;
    node->kind = kind;
    add_event(node);
}

// Responses

void cdrom_controller::deliver(const cdrom_response& response)
{
    std::uint8_t before = int_type & hint_mask;
    current_response = response;
    has_current = true;
    int_type = response.type & 0x07;
    response_pos = 0;
    if (response.length != 0) {
        response_latch = response.bytes[0];
        response_pos = 1;
        status |= status_response;
    } else {
        status &= std::uint8_t(~status_response);
    }
    if (!(response.type & 0x10))
        raise_if_enabled(before);
}

void cdrom_controller::cdrom_queue_response(const cdrom_response& response)
{
    if (response_queue.size() >= queue_limit)
        response_queue.pop_front();
    response_queue.push_back(response);
    if (!has_current) {
        cdrom_response next = response_queue.front();
        response_queue.pop_front();
        deliver(next);
    }
}

void cdrom_controller::drive_status_for_answer()
{
    // Without a disc ready the motor is off: the drive answers 0x00, or the
    // shell bit while the lid is open or has not been reported closed.
    if (!disc || !disc_ready)
        drive_status &= drive_shell_open;
}

event_node* cdrom_controller::cdrom_schedule_response(std::uint8_t type, const std::uint8_t* bytes,
                                                      std::uint32_t length, std::uint32_t delay, bool second)
{
    drive_status_for_answer();
    event_node* node = event_pool_alloc();
    std::memset(node->payload, 0, sizeof node->payload);
    node->due = current_cycle() + delay;
    node->target = this;
    node->kind = event_response;
    length = std::min<std::uint32_t>(length, 32);
    if (length != 0 && bytes) {
        std::memcpy(node->payload, bytes, length);
        node->payload[32] = std::uint8_t(length);
    } else {
        node->payload[0] = drive_status;
        node->payload[32] = 1;
    }
    node->payload[33] = type;
    // An answer due after the next sector tick holds the tick back, so that
    // the answer arrives first.
    if (!second && pending_event && node->due > next_sector_time)
        reschedule_event(pending_event, node->due + 2000);
    add_event(node);
    return node;
}

void cdrom_controller::on_event(event_node& node)
{
    switch (node.kind) {
    case event_response: {
        cdrom_response r{};
        std::memcpy(r.bytes, node.payload, 32);
        // A payload restored from a state file may carry any length.
        r.length = std::uint8_t(std::clamp<int>(node.payload[32], 1, 32));
        r.type = node.payload[33];
        cdrom_queue_response(r);
        break;
    }
    case event_read_start:
        cdrom_read_start();
        break;
    case event_sector:
        cdrom_sector_tick();
        break;
    case event_cdda:
        cdrom_cdda_tick();
        break;
    case event_deliver:
        if (!has_current && !response_queue.empty()) {
            cdrom_response r = response_queue.front();
            response_queue.pop_front();
            deliver(r);
        }
        break;
    default:
        break;
    }
}

// DMA channel 3

void cdrom_controller::cdrom_dma_read(std::uint32_t bcr, std::uint32_t madr, std::uint32_t chcr)
{
    if (chcr & 1)
        return;
    std::uint64_t blocks = bcr >> 16;
    if (blocks == 0)
        blocks = 1;
    std::uint64_t n = 4 * (bcr & 0xFFFF) * blocks;
    check_dma_breakpoints(madr & 0x7FFFFFF, (madr + std::uint32_t(n) - 1) & 0x7FFFFFF, dma_cdrom);
    // Bytes past the sector buffer arrive as zeros; the copy stops at the end
    // of the RAM region that holds madr.
    std::uint64_t copied = for_each_guest_span(memory, madr, n, [&](const guest_span& span) {
        std::uint64_t at = data_start + std::uint64_t(span.address - madr);
        std::uint64_t from_buffer = at < buffer_bytes ? std::min<std::uint64_t>(span.length, buffer_bytes - at) : 0;
        if (from_buffer)
            std::memcpy(span.host, buffer() + at, from_buffer);
        std::memset(span.host + from_buffer, 0, span.length - from_buffer);
        invalidate_code_range(memory, span.address, span.address + span.length);
    });
    if (copied != 0) {
        data_start = std::uint32_t(std::min<std::uint64_t>(data_start + n, buffer_bytes));
        data_count = n >= std::uint64_t(std::max(data_count, 0)) ? 0 : data_count - std::int32_t(n);
        if (data_count == 0)
            status &= std::uint8_t(~status_data);
    }
}

// Commands

void cdrom_controller::ready_disc()
{
    if (!disc_ready && disc && change_countdown == 0) {
        disc_ready = disc->read_toc();
        if (disc_ready)
            drive_status |= drive_motor;
    }
}

void cdrom_controller::cmd_unknown()
{
    answer_bytes(5, {0x11, 0x40});
}

void cdrom_controller::cmd_answer3()
{
    answer(3);
}

void cdrom_controller::cmd_nop()
{
    if (!disc_ready && disc) {
        if (change_countdown != 0)
            --change_countdown;
        else
            ready_disc();
    }
    answer(3);
    // The shell bit shows until the first Getstat after the lid was closed.
    if (!shell_open)
        drive_status &= std::uint8_t(~drive_shell_open);
}

void cdrom_controller::cmd_setloc()
{
    if (!valid_bcd(params[0], 0xA0) || !valid_bcd(params[1], 0x60) || !valid_bcd(params[2], 0x75)) {
        drive_status_for_answer();
        answer_bytes(5, {std::uint8_t(drive_status | drive_error), 0x10});
        return;
    }
    cdrom_stop();
    setloc_msf = msf{std::uint8_t(from_bcd(params[0])), std::uint8_t(from_bcd(params[1])),
                     std::uint8_t(from_bcd(params[2]))};
    answer(3);
}

void cdrom_controller::cmd_play()
{
    position_msf = setloc_msf;
    if (same_msf(position_msf, msf{0, 0, 0})) {
        std::printf("play 0?\n");
    } else {
        cdrom_stop();
        loc_valid = false;
        cdrom_play_start();
    }
    answer(3);
}

void cdrom_controller::cmd_readn()
{
    if (!disc) {
        std::printf("read without driver\n");
        answer(5);
        return;
    }
    position_msf = setloc_msf;
    cdrom_stop();
    loc_valid = false;
    cdrom_start_read();
}

void cdrom_controller::cmd_reads()
{
    if (!disc) {
        std::printf("read without driver\n");
        answer(5);
        return;
    }
    position_msf = setloc_msf;
    cdrom_stop();
    loc_valid = false;
    streaming = true;
    cdrom_start_read();
}

void cdrom_controller::cmd_standby()
{
    drive_status_for_answer();
    if (drive_status & drive_motor) {
        answer_bytes(5, {std::uint8_t(drive_status | drive_error), 0x20});
        return;
    }
    cdrom_stop();
    answer(3);
    if (disc_ready)
        drive_status |= drive_motor;
    answer_later(2, seek_delay);
}

void cdrom_controller::cmd_stop()
{
    cdrom_stop();
    answer(3);
    drive_status &= std::uint8_t(~drive_motor);
    answer_later(2, seek_delay);
}

// The first answer still shows the read; the second comes once the drive has
// stopped, a few sectors later when it was reading.
void cdrom_controller::cmd_pause()
{
    bool busy = (drive_status & (drive_reading | drive_playing)) != 0;
    answer(3);
    cdrom_stop();
    answer_later(2, busy ? 5 * read_period() : idle_pause_delay);
}

void cdrom_controller::cmd_init()
{
    cdrom_stop();
    mode = 0;
    ready_disc();
    answer(3);
    answer_later(2, init_delay);
}

void cdrom_controller::cmd_setfilter()
{
    filter_file = params[0];
    filter_channel = params[1];
    answer(3);
}

void cdrom_controller::cmd_setmode()
{
    mode = params[0];
    switch ((mode >> 4) & 3) {
    case 1:
        data_size = 2328;
        data_offset = 24;
        break;
    case 2:
        data_size = 2340;
        data_offset = 12;
        break;
    default:
        data_size = 2048;
        data_offset = 24;
        break;
    }
    answer(3);
}

void cdrom_controller::cmd_getparam()
{
    drive_status_for_answer();
    answer_bytes(3, {drive_status, mode, 0, filter_file, filter_channel});
}

// Before a header has been read since the last seek, and while CD audio
// plays, there is no header to answer.
void cdrom_controller::cmd_getlocl()
{
    if (!loc_valid || ((drive_status & drive_playing) && !(drive_status & drive_reading))) {
        drive_status_for_answer();
        answer_bytes(5, {std::uint8_t(drive_status | drive_error), 0x80});
        return;
    }
    cdrom_schedule_response(3, loc_bytes, 8, command_delay);
}

void cdrom_controller::cmd_getlocp()
{
    int minute = setloc_msf.minute, second = setloc_msf.second - 2, frame = setloc_msf.frame;
    if (frame < 0) {
        frame += 75;
        --second;
    }
    if (second < 0) {
        second += 60;
        --minute;
    }
    if (minute < 0)
        minute = second = frame = 0;
    const std::uint8_t bytes[8] = {1,
                                   1,
                                   to_bcd(unsigned(minute)),
                                   to_bcd(unsigned(second)),
                                   to_bcd(unsigned(frame)),
                                   to_bcd(setloc_msf.minute),
                                   to_bcd(setloc_msf.second),
                                   to_bcd(setloc_msf.frame)};
    cdrom_schedule_response(3, bytes, 8, command_delay);
}

void cdrom_controller::cmd_gettn()
{
    // Without a disc there is no track list to answer from.
    if (!disc) {
        answer(5);
        return;
    }
    drive_status_for_answer();
    std::int32_t first = disc->first_track();
    std::int32_t last = first + disc->track_count() - 1;
    answer_bytes(3, {drive_status, to_bcd(unsigned(first)), to_bcd(unsigned(std::max(last, first)))});
}

void cdrom_controller::cmd_gettd()
{
    if (!disc) {
        answer(5);
        return;
    }
    msf start{0, 0, 0};
    disc->track_start(std::int32_t(from_bcd(params[0])), &start);
    drive_status_for_answer();
    answer_bytes(3, {drive_status, to_bcd(start.minute), to_bcd(start.second)});
}

void cdrom_controller::cmd_seekl()
{
    position_msf = setloc_msf;
    loc_valid = false;
    if (disc_ready)
        drive_status |= drive_motor;
    answer(3);
    answer_later(2, seek_delay);
}

void cdrom_controller::cmd_test()
{
    // 0x20 asks for the controller's date and version: a late PU-8 board,
    // version C1.
    if (params[0] == 0x20)
        answer_bytes(3, {0x95, 0x07, 0x24, 0xC1});
    else
        answer_bytes(5, {0x11, 0x10});
}

void cdrom_controller::cmd_getid()
{
    if (shell_open) {
        answer_bytes(5, {0x11, 0x80});
        return;
    }
    ready_disc();
    answer(3);
    if (!disc || !disc_ready) {
        answer_bytes(5, {0x08, 0x40, 0, 0, 0, 0, 0, 0}, getid_delay);
        return;
    }
    if (disc->track_type(disc->first_track()) == 3) {
        answer_bytes(5, {0x0A, 0x90, 0, 0, 0, 0, 0, 0}, getid_delay);
        return;
    }
    // A disc without the licence text (a CD-R) is answered as licensed for
    // the BIOS's own region, so that it boots.
    char letter = disc_licence;
    if (!letter)
        letter = bios_region ? bios_region : 'A';
    answer_bytes(2, {drive_status, 0x00, 0x20, 0x00, 'S', 'C', 'E', std::uint8_t(letter)}, getid_delay);
}

void cdrom_controller::cmd_readtoc()
{
    ready_disc();
    answer(3);
    answer_later(2, std::uint32_t(clock_rate));
}

char cdrom_controller::licence_letter(const std::uint8_t* data, std::uint32_t length)
{
    static const char sony[] = "Sony Computer Entertainment ";
    const std::uint32_t n = sizeof sony - 1;
    for (std::uint32_t i = 0; i + n + 4 <= length; ++i) {
        if (std::memcmp(data + i, sony, n) != 0)
            continue;
        const std::uint8_t* rest = data + i + n;
        if (std::memcmp(rest, "Inc.", 4) == 0)
            return 'I';
        if (std::memcmp(rest, "Amer", 4) == 0)
            return 'A';
        if (std::memcmp(rest, "Euro", 4) == 0)
            return 'E';
    }
    return 0;
}

char cdrom_controller::bios_region_letter(const std::uint8_t* image, std::uint32_t size)
{
    static const char version[] = "System ROM Version";
    const std::uint32_t n = sizeof version - 1;
    for (std::uint32_t i = 0; i + n <= size; ++i) {
        if (std::memcmp(image + i, version, n) != 0)
            continue;
        // "System ROM Version 4.1 12/16/97 A": the region is the text's last
        // letter.
        std::uint32_t end = i + n;
        while (end < size && end - i < 64 && image[end] >= 0x20 && image[end] < 0x7F)
            ++end;
        while (end > i + n && image[end - 1] == ' ')
            --end;
        switch (image[end - 1]) {
        case 'A':
            return 'A';
        case 'E':
            return 'E';
        default:
            return 'I';
        }
    }
    return 'I';
}

// Reading and playing

void cdrom_controller::queue_event(std::uint32_t kind, std::uint64_t due)
{
    event_node* node = event_pool_alloc();
    std::memset(node->payload, 0, sizeof node->payload);
    node->due = due;
    node->target = this;
    node->kind = kind;
    pending_event = node;
    add_event(node);
}

void cdrom_controller::indicator(const char* text, int x, std::uint32_t counter, int bit)
{
    if (!cdrom_status_icons || (bit >= 0 && !((counter >> bit) & 1)))
        return;
    std::uint32_t width = 0, height = 0;
    video_backbuffer_size(&width, &height);
    osd_printf(x, int(height) - 10, "%s", text);
}

void cdrom_controller::empty_queue(cd_audio_stream queue, std::uint32_t lba)
{
    if (!spu_port)
        return;
    if (spu_port->queue_started(queue))
        spu_port->queue_discard_from(queue, lba);
    else
        spu_port->queue_reset(queue);
}

void cdrom_controller::cdrom_start_read()
{
    read_slot = write_slot = buffered = 0;
    drive_status |= drive_reading | drive_motor;
    xa_next = -1;
    std::uint64_t now = current_cycle();
    queue_event(event_read_start, now + retry_period + start_delay);
    next_sector_time = now + retry_period + read_period();
    if (disc)
        cd_prefetch_seek(disc, std::int32_t(lba_of(position_msf)));
}

bool cdrom_controller::cdrom_read_sector(bool wait)
{
    if (!disc || !cd_media_read_raw(&sector_buffer[write_slot], disc, std::int32_t(lba_of(position_msf)), wait))
        return false;
    write_slot = (write_slot + 1) % slots;
    buffered += 1;
    std::memcpy(loc_bytes, sector_buffer[read_slot].bytes + 12, 8);
    loc_valid = (drive_status & drive_reading) != 0;
    return true;
}

void cdrom_controller::cdrom_read_start()
{
    pending_event = nullptr;
    if (disc && cd_media_read_raw(&sector_buffer[write_slot], disc, std::int32_t(lba_of(position_msf)), false)) {
        std::memcpy(loc_bytes, sector_buffer[write_slot].bytes + 12, 8);
        loc_valid = true;
        cdrom_response ack{};
        ack.bytes[0] = drive_status;
        ack.length = 1;
        ack.type = 3;
        cdrom_queue_response(ack);
        queue_event(event_sector, next_sector_time);
        return;
    }
    indicator("PR", 80, 0, -1);
    std::uint64_t due = current_cycle() + retry_period;
    queue_event(event_read_start, due);
    next_sector_time = due + read_period() - start_delay;
}

void cdrom_controller::cdrom_sector_tick()
{
    pending_event = nullptr;
    indicator("CD", 0, cd_ticks++, 5);
    if (!(drive_status & drive_reading))
        return;

    if (!cdrom_read_sector(cdrom_wait_for_sectors)) {
        indicator("RQ", 80, 0, -1);
    } else {
        std::uint32_t base = read_slot * 2352;
        const std::uint8_t* s = sector_buffer[read_slot].bytes;
        if ((mode & mode_xa) && streaming) {
            data_start = base + 24;
            data_count = 2048;
        } else {
            data_start = base + data_offset;
            data_count = std::int32_t(data_size);
        }
        data_read = data_start;
        data_repeat = data_start + (data_count == 2048 ? 0x7F8 : 0x920);
        buffered -= 1;
        read_slot = (read_slot + 1) % slots;
        drive_status &= 0x7F;

        bool audio = (mode & mode_xa) && (s[18] & submode_audio);
        bool passes = !(mode & mode_filter) || (s[16] == filter_file && s[17] == filter_channel);
        bool eof = false;
        if (audio && passes) {
            eof = (s[18] & submode_eof) != 0;
            indicator("XA", 20, xa_ticks++, 3);
            std::uint32_t lba = lba_of(position_msf);
            if (xa_next == -1 || std::uint32_t(xa_next) < lba) {
                xa_next = std::int32_t(lba);
                empty_queue(cd_audio_stream::xa, 0);
            }
            while (spu_port && disc && std::uint32_t(xa_next) - lba <= 32) {
                const std::uint8_t* stored = ring_sector(disc, std::uint32_t(xa_next));
                if (!stored)
                    break;
                const std::uint8_t* sub = stored + (disc->data_size == 2336 ? 0 : 16);
                bool wanted = (sub[2] & submode_audio) &&
                              (!(mode & mode_filter) || (sub[0] == s[16] && sub[1] == s[17]));
                if (wanted && !spu_port->play_xa(std::uint32_t(xa_next), sub))
                    break;
                ++xa_next;
            }
            drive_status |= drive_playing;
        }
        if (!(mode & mode_autopause))
            eof = false;
        advance(position_msf);
        setloc_msf = position_msf;

        cdrom_response r{};
        r.bytes[0] = drive_status;
        r.length = 1;
        r.type = eof ? 4 : 1;
        status |= status_data;
        if (!(streaming && audio))
            cdrom_queue_response(r);
        if (eof) {
            std::printf("autopause xa\n");
            cdrom_stop();
            return;
        }
    }
    next_sector_time += read_period();
    queue_event(event_sector, next_sector_time);
}

void cdrom_controller::cdrom_play_start()
{
    drive_status |= drive_playing | drive_motor;
    read_slot = write_slot = buffered = 0;
    cdda_next = -1;
    if ((mode & mode_autopause) && disc) {
        std::uint32_t lba = lba_of(position_msf);
        disc->track_range(lba, nullptr, &autopause_end);
        std::printf("pos=%d auto=%d\n", int(lba), int(autopause_end));
    }
    next_sector_time = current_cycle() + sector_period;
    queue_event(event_cdda, next_sector_time);
    next_sector_time += sector_period;
    cdrom_read_sector(true);
}

bool cdrom_controller::cdda_queue_sector(const std::uint8_t* stored, std::uint32_t lba)
{
    static const std::uint8_t sync[11] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(stored, sync, sizeof sync) == 0)
        return true;
    if (!spu_port || spu_port->queue_room(cd_audio_stream::cdda) < 2352)
        return false;
    std::uint8_t* block = spu_port->queue_push(cd_audio_stream::cdda, lba);
    // A medium that stores shorter sectors holds no more of this one.
    std::uint32_t stored_bytes = disc ? std::uint32_t(std::min(disc->data_size, 2352)) : 2352;
    std::memcpy(block, stored, stored_bytes);
    std::memset(block + stored_bytes, 0, 2352 - stored_bytes);
    return true;
}

void cdrom_controller::cdrom_cdda_tick()
{
    pending_event = nullptr;
    indicator("cd", 0, cdda_ticks++, 5);
    if (!(drive_status & drive_playing))
        return;
    buffered -= buffered != 0;
    read_slot = (read_slot + 1) % slots;

    std::uint32_t lba = lba_of(position_msf);
    if (cdda_next == -1) {
        cdda_next = std::int32_t(lba);
        empty_queue(cd_audio_stream::cdda, 0);
    }
    while (spu_port && disc && std::uint32_t(cdda_next) - lba <= 32) {
        const std::uint8_t* stored = ring_sector(disc, std::uint32_t(cdda_next));
        if (!stored || !cdda_queue_sector(stored, std::uint32_t(cdda_next)))
            break;
        ++cdda_next;
    }
    advance(position_msf);
    setloc_msf = position_msf;

    if ((mode & mode_autopause) && lba_of(position_msf) >= autopause_end) {
        std::printf("autopause cdda\n");
        cdrom_response r{};
        r.bytes[0] = 0x02;
        r.length = 1;
        r.type = 4;
        cdrom_queue_response(r);
        cdrom_stop();
        return;
    }
    if (mode & mode_report) {
        cdrom_response r{};
        const std::uint8_t report[8] = {0x82,
                                        0x01,
                                        0x80,
                                        to_bcd(position_msf.minute),
                                        std::uint8_t(to_bcd(position_msf.second) | 0x80),
                                        to_bcd(position_msf.frame),
                                        0,
                                        0};
        std::memcpy(r.bytes, report, sizeof report);
        r.length = 8;
        r.type = 1;
        cdrom_queue_response(r);
    }
    queue_event(event_cdda, next_sector_time);
    next_sector_time += sector_period;
    cdrom_read_sector(true);
}

void cdrom_controller::cdrom_stop()
{
    drive_status &= 0x5F;
    streaming = false;
    if (pending_event) {
        if (event_queue* queue = pending_event->owner) {
            event_queue_remove(pending_event, *queue);
            event_pool_free(pending_event);
        }
        pending_event = nullptr;
    }
    std::uint32_t lba = lba_of(position_msf);
    empty_queue(cd_audio_stream::xa, lba);
    empty_queue(cd_audio_stream::cdda, lba);
}

// Discs

bool cdrom_controller::cdrom_insert_disc(cd_media* medium)
{
    if (medium) {
        char reason[1024] = "";
        if (!medium->get_error(reason, sizeof reason)) {
            char text[1100];
            std::snprintf(text, sizeof text, "CD not usable: %s", reason);
            message_box("Error", text, message_icon::warning);
            return false;
        }
        if (!read_boot_name(medium, disc_name, sizeof disc_name))
            std::snprintf(disc_name, sizeof disc_name, "unknown");
        disc = medium;
        disc_ready = false;
        disc_licence = 0;
        raw_sector licence{};
        if (cd_media_read_raw(&licence, medium, 4, true))
            disc_licence = licence_letter(licence.bytes + 24, 2048);
        // Closing the lid raises nothing; the disc spins up over the next
        // Getstat commands, and the shell bit shows until the first of them.
        if (!first_insert)
            change_countdown = 10;
        first_insert = false;
        shell_open = false;
    } else {
        // Opening the lid stops the drive and reports it at once.
        cdrom_stop();
        disc = nullptr;
        disc_ready = false;
        shell_open = true;
        drive_status = drive_shell_open;
        cdrom_response r{};
        r.bytes[0] = drive_shell_open | drive_error;
        r.bytes[1] = 0x08;
        r.length = 2;
        r.type = 5;
        cdrom_queue_response(r);
    }
    if (!disc)
        std::snprintf(disc_name, sizeof disc_name, "none");
    return true;
}

bool read_boot_name(cd_media* medium, char* text, std::uint32_t size)
{
    if (size == 0)
        return false;
    iso9660 reader;
    iso9660_open(medium, &reader);
    if (!reader.ok) {
        iso9660_close(&reader);
        return false;
    }
    std::uint32_t length = 0;
    std::uint8_t* file = iso9660_read_file("system.cnf;1", &reader, &length);
    bool found = false;
    if (file) {
        auto space = [](std::uint8_t c) { return std::isspace(c) != 0; };
        std::uint32_t i = 0;
        for (;;) {
            while (i < length && space(file[i]))
                ++i;
            if (length - i >= 4 && std::toupper(file[i]) == 'B' && std::toupper(file[i + 1]) == 'O' &&
                std::toupper(file[i + 2]) == 'O' && std::toupper(file[i + 3]) == 'T')
                break;
            while (i < length && file[i] != '\n')
                ++i;
            if (i >= length) {
                i = length;
                break;
            }
        }
        while (i < length && file[i] != '=')
            ++i;
        if (i < length) {
            ++i;
            while (i < length && space(file[i]))
                ++i;
            if (i < length) {
                std::uint32_t n = 0;
                while (i < length && !space(file[i]) && n < size - 1)
                    text[n++] = char(file[i++]);
                text[n] = 0;
                found = true;
            }
        }
        delete[] file;
    }
    iso9660_close(&reader);
    return found;
}

// State

namespace {

bool write_response(chunk_outfile& out, const cdrom_response& r)
{
    return out.write8(1) && out.write(r.bytes, 32) && out.write8(r.length) && out.write8(r.type);
}

} // namespace

void cdrom_controller::save_state(chunk_outfile& out)
{
    out.open_chunk(cdrom_tag);
    out.write8(status);
    out.write8(response_latch);
    out.write8(int_type);
    out.write8(index);
    out.write(params, sizeof params);
    out.write32(param_pos);
    out.write8(mode);
    out.write(&setloc_msf, 3);
    out.write(&position_msf, 3);
    out.write(sector_buffer, sizeof sector_buffer);
    out.write32(data_start);
    out.write32(data_read);
    out.write8(filter_file);
    out.write8(filter_channel);
    out.write(loc_bytes, sizeof loc_bytes);
    out.write8(drive_status);
    out.write32(response_pos);
    out.write32(data_size);
    out.write32(std::uint32_t(data_count));
    out.write32(data_offset);
    out.write32(write_slot);
    out.write32(read_slot);
    out.write32(buffered);
    for (const cdrom_response& r : response_queue)
        write_response(out, r);
    out.write8(0);
    if (has_current)
        write_response(out, current_response);
    else
        out.write8(0);
    out.write8(disc_ready);
    out.write8(streaming);
    out.write8(first_insert);
    save_event_ref(out, pending_event);
    out.write(&next_sector_time, 8);
    out.write32(autopause_end);
    out.write32(std::uint32_t(xa_next));
    out.write8(hint_mask);
    out.write8(request);
    out.write(cd_volume, sizeof cd_volume);
    out.write8(adpctl);
    out.write8(shell_open);
    out.write8(loc_valid);
    out.write32(data_repeat);
    out.close_chunk();
}

chunk_result cdrom_controller::load_state(state_tag tag, chunk_infile& in, state_pass pass)
{
    if ((tag & 0xFFFFFF00) != (cdrom_tag & 0xFFFFFF00))
        return chunk_result::not_mine;
    std::uint32_t version = tag & 0xFF;
    if (version > 5)
        return chunk_result::not_mine;

    // Everything but the sector buffer is read into a copy; the controller
    // changes only when the whole chunk was read and every position, count
    // and index in it holds. The sector bytes are any bytes: they are passed
    // over here and read straight into place once the rest holds.
    struct loaded {
        std::uint8_t status, response_latch, int_type, index, params[param_bytes];
        std::uint32_t param_pos;
        std::uint8_t mode;
        msf setloc_msf, position_msf;
        std::uint32_t data_start, data_read;
        std::uint8_t filter_file, filter_channel, loc_bytes[8], drive_status;
        std::uint32_t response_pos, data_size, data_count, data_offset, write_slot, read_slot, buffered;
        std::deque<cdrom_response> queue;
        bool has_current;
        cdrom_response current;
        std::uint8_t disc_ready, streaming, first_insert;
        std::uint32_t event_ref;
        std::uint64_t next_sector_time;
        std::uint32_t autopause_end, xa_next;
        std::uint8_t hint_mask, request, cd_volume[4], adpctl, shell_open, loc_valid;
        std::uint32_t data_repeat;
    };
    auto s = std::make_unique<loaded>();
    s->drive_status = version == 0 || version == 1 ? 0x02 : drive_status;
    std::memcpy(s->loc_bytes, loc_bytes, sizeof loc_bytes);
    s->streaming = streaming;
    s->first_insert = first_insert;
    s->autopause_end = autopause_end;
    s->xa_next = std::uint32_t(xa_next);
    // Older chunks come from a controller that raised every answer and
    // delivered the header bytes first.
    s->hint_mask = 0x1F;
    s->request = 0;
    std::memset(s->cd_volume, 0, sizeof s->cd_volume);
    s->adpctl = 0;
    s->shell_open = 0;
    s->loc_valid = 1;
    s->data_repeat = 0;

    bool ok = in.read8(&s->status) && in.read8(&s->response_latch) && in.read8(&s->int_type) &&
              in.read8(&s->index) && in.read(s->params, sizeof s->params) && in.read32(&s->param_pos) &&
              in.read8(&s->mode) && in.read(&s->setloc_msf, 3) && in.read(&s->position_msf, 3);
    const std::uint64_t sectors_at = in.tell();
    ok = ok && in.seek_cur(std::int64_t(sizeof sector_buffer)) && in.read32(&s->data_start);
    if (ok && version >= 4)
        ok = in.read32(&s->data_read);
    else
        s->data_read = 12;
    ok = ok && in.read8(&s->filter_file) && in.read8(&s->filter_channel);
    if (ok && version >= 3)
        ok = in.read(s->loc_bytes, sizeof s->loc_bytes) && in.read8(&s->drive_status);
    ok = ok && in.read32(&s->response_pos) && in.read32(&s->data_size) && in.read32(&s->data_count) &&
         in.read32(&s->data_offset) && in.read32(&s->write_slot) && in.read32(&s->read_slot) &&
         in.read32(&s->buffered);

    auto read_response = [&](cdrom_response& r) {
        return in.read(r.bytes, 32) && in.read8(&r.length) && in.read8(&r.type) && r.length >= 1 && r.length <= 32;
    };
    std::uint8_t more = 0;
    while (ok && (ok = in.read8(&more)) && more) {
        cdrom_response r{};
        ok = more == 1 && s->queue.size() < 256 && read_response(r);
        s->queue.push_back(r);
    }
    s->has_current = false;
    if (ok && (ok = in.read8(&more)) && more) {
        s->has_current = true;
        ok = more == 1 && read_response(s->current);
    }

    std::uint8_t reading = 0, playing = 0;
    switch (version) {
    case 0:
        ok = ok && in.read8(&reading) && in.read8(&s->disc_ready);
        break;
    case 1:
        ok = ok && in.read8(&reading) && in.read8(&playing) && in.read8(&s->streaming) && in.read8(&s->disc_ready);
        break;
    case 2:
        ok = ok && in.read8(&s->drive_status) && in.read8(&s->streaming) && in.read8(&s->disc_ready);
        break;
    default:
        ok = ok && in.read8(&s->disc_ready) && in.read8(&s->streaming) && in.read8(&s->first_insert);
        break;
    }
    ok = ok && in.read32(&s->event_ref) && in.read(&s->next_sector_time, 8);
    if (ok && version >= 1)
        ok = in.read32(&s->autopause_end);
    if (ok && version >= 3)
        ok = in.read32(&s->xa_next);
    if (ok && version >= 5)
        ok = in.read8(&s->hint_mask) && in.read8(&s->request) && in.read(s->cd_volume, sizeof s->cd_volume) &&
             in.read8(&s->adpctl) && in.read8(&s->shell_open) && in.read8(&s->loc_valid) &&
             in.read32(&s->data_repeat) && s->hint_mask <= 0x1F && s->shell_open <= 1 && s->loc_valid <= 1 &&
             s->data_repeat < buffer_bytes;
    if (reading)
        s->drive_status |= drive_reading;
    if (playing)
        s->drive_status |= drive_playing;

    ok = ok && s->index <= (version >= 5 ? 3 : 1) && s->param_pos <= param_bytes && s->data_start <= buffer_bytes &&
         s->data_read <= buffer_bytes && s->write_slot < slots && s->read_slot < slots && s->buffered <= slots &&
         std::int32_t(s->data_count) >= 0 && s->data_count <= 2352 &&
         (s->data_size == 2048 || s->data_size == 2328 || s->data_size == 2340) &&
         (s->data_offset == 0 || s->data_offset == 12 || s->data_offset == 24) && s->response_pos <= 32 &&
         s->setloc_msf.second < 60 && s->setloc_msf.frame < 75 && s->position_msf.second < 60 &&
         s->position_msf.frame < 75 && s->disc_ready <= 1 && s->streaming <= 1 && s->first_insert <= 1;
    if (ok && s->has_current)
        ok = s->response_pos <= s->current.length;
    event_node* pending = nullptr;
    if (ok && s->event_ref != no_event_ref) {
        // The reference must name a read, sector or CD-audio event of this
        // controller in the restored queue.
        pending = event_from_ref(s->event_ref);
        ok = pending && pending->target == this && pending->kind >= event_read_start && pending->kind <= event_cdda;
    }
    if (!ok)
        return chunk_result::refused;
    if (pass == state_pass::check)
        return chunk_result::accepted;
    // The chunk holds the sectors, so the read comes up short only when the
    // medium fails under it.
    const std::uint64_t end_at = in.tell();
    if (!in.seek_begin(sectors_at) || !in.read(sector_buffer, sizeof sector_buffer) || !in.seek_begin(end_at))
        return chunk_result::refused;

    status = s->status;
    response_latch = s->response_latch;
    int_type = s->int_type;
    index = s->index;
    std::memcpy(params, s->params, sizeof params);
    param_pos = s->param_pos;
    mode = s->mode;
    setloc_msf = s->setloc_msf;
    position_msf = s->position_msf;
    data_start = s->data_start;
    data_read = s->data_read;
    filter_file = s->filter_file;
    filter_channel = s->filter_channel;
    std::memcpy(loc_bytes, s->loc_bytes, sizeof loc_bytes);
    drive_status = s->drive_status;
    response_pos = s->response_pos;
    data_size = s->data_size;
    data_count = std::int32_t(s->data_count);
    data_offset = s->data_offset;
    write_slot = s->write_slot;
    read_slot = s->read_slot;
    buffered = s->buffered;
    response_queue = std::move(s->queue);
    has_current = s->has_current;
    current_response = s->current;
    disc_ready = s->disc_ready;
    streaming = s->streaming;
    first_insert = s->first_insert;
    pending_event = pending;
    next_sector_time = s->next_sector_time;
    autopause_end = s->autopause_end;
    xa_next = std::int32_t(s->xa_next);
    hint_mask = s->hint_mask;
    request = s->request;
    std::memcpy(cd_volume, s->cd_volume, sizeof cd_volume);
    adpctl = s->adpctl;
    shell_open = s->shell_open;
    loc_valid = s->loc_valid;
    data_repeat = s->data_repeat;
    return chunk_result::accepted;
}
