/*
 * Emulates a serial controller interface with two ports of two device places each, passing bytes
 * to at most one selected device. A control write that asserts /CS arms it, the next data byte is
 * offered to the chosen port's devices as an address, and the bytes after it go to the device that
 * accepted. Unless the device stops, each byte it takes queues an event that later raises the
 * acknowledge interrupt. Data writes, control writes and loading share control, listening and
 * selected, which must agree. Saving and loading walk the places in the same order.
 */
#include "ps1/sio.h"

#include "core/event.h"
#include "log/log.h"
#include "ps1/intc.h"
#include "win/chunk_stream.h"

#include <cstdio>
#include <cstring>

namespace {

// A byte nobody drives: no device answered, the device has stopped, or /CS
// is released.
constexpr std::uint8_t floating_byte = 0xFF;
constexpr std::uint16_t mode_mask = 0x013F;

// Bits of the flags byte after the selection word.
constexpr std::uint8_t flag_listening = 0x01;

} // namespace

// The default for a device without state: an empty chunk with tag 0 keeps its place in the port's
// row of four, and loading accepts that tag without asking the device.
void sio_device::save_state(chunk_outfile& out)
{
    out.open_chunk(0);
    out.close_chunk();
}

sio::sio(intc* interrupts) : interrupts(interrupts)
{
}

sio::~sio()
{
    // Acknowledges still queued would reach a port that no longer exists.
    cancel_events_of(iop_event_queue, this);
}

std::uint16_t sio::read16(std::uint32_t address)
{
    switch (address & 0xE) {
    case 0x0:
        return rx_data;
    case 0x4:
        return status;
    case 0x8:
        return mode;
    case 0xA:
        return control;
    case 0xE:
        return baud;
    default:
        return 0;
    }
}

std::uint8_t sio::read8(std::uint32_t address)
{
    if ((address & 0xF) < 4)
        return rx_data;
    // read16 ignores the lowest address bit, so a byte at 0xB reads the control register and
    // shifts down its upper half.
    return std::uint8_t(read16(address) >> (address & 1) * 8);
}

std::uint32_t sio::read32(std::uint32_t address)
{
    if ((address & 0xC) == 0)
        return rx_data;
    return read16(address) | std::uint32_t(read16(address + 2)) << 16;
}

void sio::write16(std::uint32_t address, std::uint16_t value)
{
    switch (address & 0xF) {
    case 0x0:
        sio_write_data(std::uint8_t(value));
        break;
    case 0x4:
        break; // JOY_STAT is read only
    case 0x8:
        mode = value & mode_mask;
        break;
    case 0xA:
        sio_write_control(value);
        break;
    case 0xE:
        baud = value;
        break;
    default:
        std::printf("sio: unknown register %08x\n", address);
        break;
    }
}

void sio::write8(std::uint32_t address, std::uint8_t value)
{
    write16(address, value);
}

void sio::write32(std::uint32_t address, std::uint32_t value)
{
    write16(address, std::uint16_t(value));
    // A word at JOY_MODE also reaches JOY_CTRL, one at 0xC JOY_BAUD.
    if ((address & 0xF) == 0x8 || (address & 0xF) == 0xC)
        write16(address + 2, std::uint16_t(value >> 16));
}

// A device that stopped by itself was already dropped by sio_write_data, so its deselect is not
// called here.
void sio::end_selection()
{
    if (selected)
        selected->deselect();
    selected = nullptr;
}

void sio::sio_write_data(std::uint8_t byte)
{
    if (selected) {
        std::uint8_t reply = floating_byte;
        sio_device* device = selected;
        bool more = device->exchange(byte, reply);
        KEL_LOG(log_sio, "sio: exchange %02x -> %02x", byte, reply);
        rx_data = reply;
        if (!more) {
            // The device stopped: the bytes up to the next /CS are nobody's.
            selected = nullptr;
            return;
        }
        // Queued only while the device wants more, so the last byte of an exchange brings no
        // acknowledge interrupt.
        schedule_ack(device->ack_delay());
        return;
    }
    rx_data = floating_byte;
    // Only the first byte after /CS is asserted is an address byte.
    if (!listening || !(control & sio_control::select_line))
        return;
    // Cleared whether or not a device answers: after an unclaimed address byte, later bytes read
    // 0xFF until /CS is asserted anew or the port changes.
    listening = false;
    int port = (control & sio_control::port_1) ? 1 : 0;
    // The first device to accept wins, place 0 being asked before place 1. rx_data stays 0xFF for
    // the address byte.
    for (sio_device* device : slots[port]) {
        if (device && device->select(byte)) {
            selected = device;
            schedule_ack(device->ack_delay());
            return;
        }
    }
}

void sio::schedule_ack(std::uint32_t delay)
{
    event_node* node = event_pool_alloc();
    std::memset(node->payload, 0, sizeof node->payload);
    node->due = current_cycle() + delay;
    node->target = this;
    node->kind = 0;
    add_event(node);
}

void sio::sio_write_control(std::uint16_t value)
{
    if (value & sio_control::reset) {
        status &= ~sio_status_interrupt;
        control = 0;
        listening = false;
        end_selection();
        return;
    }
    if (value & sio_control::acknowledge)
        status &= ~sio_status_interrupt;
    std::uint16_t old = control;
    // Acknowledge and reset act once and are not kept, so control reads back without them.
    std::uint16_t next = value & ~(sio_control::acknowledge | sio_control::reset);
    bool asserted = next & sio_control::select_line;
    bool port_changed = (old ^ next) & sio_control::port_1;
    // Releasing /CS, or choosing the other port, ends the exchange.
    if (!asserted || port_changed)
        end_selection();
    // Writing the same asserted value again during an exchange changes neither the selection nor
    // listening. Going from port 0 to port 1 with /CS held drops the device and makes the next
    // byte an address byte.
    if (!asserted)
        listening = false;
    else if (!(old & sio_control::select_line) || port_changed)
        listening = true;
    control = next;
}

void sio::sio_ack_event()
{
    // The enable bit is tested when the event arrives, not when the byte was sent, so a control
    // write in between decides.
    if (!(control & sio_control::ack_interrupt))
        return;
    status |= sio_status_interrupt;
    if (interrupts)
        intc_raise(*interrupts, intc_sio);
}

void sio::on_event(event_node& node)
{
    if (node.kind == 0)
        sio_ack_event();
}

void sio::save_state(chunk_outfile& out)
{
    out.open_chunk(sio_tag);
    out.write8(rx_data);
    out.write16(status);
    out.write16(control);
    out.write16(baud);
    // Stays at no_selection when no place holds the selected device; port 1, place 0 gives
    // 0x10000.
    std::uint32_t selection = no_selection;
    for (int port = 0; port < 2; port++)
        for (int place = 0; place < 2; place++) {
            sio_device* device = slots[port][place];
            if (device) {
                device->save_state(out);
                if (device == selected)
                    selection = std::uint32_t(port) << 16 | std::uint32_t(place);
            } else {
                out.open_chunk(0);
                out.close_chunk();
            }
        }
    out.write32(selection);
    // Kept after the selection word, where older readers stop.
    out.write16(mode);
    out.write8(listening ? flag_listening : 0);
    out.close_chunk();
}

// Read in two passes: first every value, the selection word and whether each
// device takes its nested chunk, then, when everything holds, the same chunks
// again into the devices. A refused chunk leaves the port and every device as
// they were.
chunk_result sio::load_state(state_tag tag, chunk_infile& in, state_pass pass)
{
    if (tag != sio_tag)
        return chunk_result::not_mine;
    std::uint8_t rx = 0;
    std::uint16_t st = 0, ctrl = 0, bd = 0;
    if (!in.read8(&rx) || !in.read16(&st) || !in.read16(&ctrl) || !in.read16(&bd))
        return chunk_result::refused;
    std::uint64_t chunk_at[4];
    state_tag chunk_tag[4];
    bool takes[4];
    for (int i = 0; i < 4; i++) {
        chunk_at[i] = in.tell();
        chunk_tag[i] = in.open_chunk();
        if (chunk_tag[i] == no_chunk)
            return chunk_result::refused;
        sio_device* device = slots[i / 2][i % 2];
        takes[i] = false;
        // An empty chunk or an empty place passes with takes left false, so the second pass skips
        // it. A device may also accept a chunk without taking it, as a pad does for another
        // model's.
        bool holds = chunk_tag[i] == 0 || !device || device->check_state(chunk_tag[i], in, takes[i]);
        in.close_chunk();
        if (!holds)
            return chunk_result::refused;
    }
    std::uint32_t selection = 0;
    if (!in.read32(&selection))
        return chunk_result::refused;
    sio_device* chosen = nullptr;
    if (selection != no_selection) {
        std::uint32_t port = selection >> 16, place = selection & 0xFFFF;
        if (port > 1 || place > 1 || !slots[port][place])
            return chunk_result::refused;
        chosen = slots[port][place];
    }
    std::uint16_t md = mode;
    // Without the tail (an older chunk) the next byte may be an address byte.
    std::uint8_t flags = flag_listening;
    // A chunk without the tail keeps the current mode, but one with the mode and no flags byte is
    // refused.
    if (in.read16(&md) && !in.read8(&flags))
        return chunk_result::refused;
    std::uint64_t end = in.tell();
    if (pass == state_pass::check)
        return chunk_result::accepted;

    for (int i = 0; i < 4; i++) {
        if (!takes[i])
            continue;
        in.seek_begin(chunk_at[i]);
        state_tag t = in.open_chunk();
        slots[i / 2][i % 2]->load_state(t, in);
        in.close_chunk();
    }
    in.seek_begin(end);
    rx_data = rx;
    status = st | 7;
    control = ctrl & ~(sio_control::acknowledge | sio_control::reset);
    baud = bd;
    mode = md & mode_mask;
    // Without /CS no address byte can follow, so the saved flag alone does not suffice.
    listening = (flags & flag_listening) && (control & sio_control::select_line);
    selected = chosen;
    // Reaches each plugged device, also one whose chunk was skipped, and only after the port's own
    // registers are set.
    for (auto& port : slots)
        for (sio_device* device : port)
            if (device)
                device->state_loaded();
    return chunk_result::accepted;
}

void sio_plug(int port, sio& s, sio_device* device)
{
    if (!device || port < 0 || port > 1)
        return;
    for (sio_device*& place : s.slots[port])
        if (!place) {
            place = device;
            return;
        }
}

void sio_unplug(int port, sio& s, sio_device* device)
{
    if (!device || port < 0 || port > 1)
        return;
    for (sio_device*& place : s.slots[port])
        if (place == device) {
            place = nullptr;
            // A selection left behind would send the next data byte to a device no longer plugged
            // in.
            if (s.selected == device)
                s.selected = nullptr;
        }
}

void sio_poll_devices(sio& s)
{
    for (auto& port : s.slots)
        for (sio_device* device : port)
            if (device)
                device->poll();
}
