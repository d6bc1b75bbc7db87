#pragma once

#include "core/bus_device.h"

#include <cstdint>

class intc;

// Everything that plugs into the controller and memory-card port: a controller
// or a memory card. The port does not own its devices; whoever creates one
// deletes it, after unplugging it.
class sio_device {
public:
    virtual ~sio_device() = default;
    // Offered the first byte of an exchange; true when the device answers to
    // this address byte and becomes the selected device.
    virtual bool select(std::uint8_t byte) = 0;
    // One byte of the exchange: takes the byte sent, gives the reply; false
    // ends the exchange after this byte (it gets no acknowledge).
    virtual bool exchange(std::uint8_t byte, std::uint8_t& reply) = 0;
    // The exchange was cut short (/CS released, the other port chosen, a reset).
    virtual void deselect() {}
    // Writes exactly one chunk: an empty chunk tagged 0 when the device keeps
    // no state.
    virtual void save_state(chunk_outfile& out);
    // Reads a chunk, changing nothing: takes says whether it is the device's
    // own and well formed; false when it is the device's own but cannot be
    // taken (a value outside its tables), which refuses the whole state.
    virtual bool check_state(state_tag, chunk_infile&, bool& takes)
    {
        takes = false;
        return true;
    }
    // Takes the chunk when check_state accepts it; false otherwise, changing nothing.
    virtual bool load_state(state_tag, chunk_infile&) { return false; }
    // A state was loaded into the machine (whether or not this device took a chunk).
    virtual void state_loaded() {}
    // Cycles from a byte to its acknowledge.
    virtual std::uint32_t ack_delay() { return 1500; }
    // Once per video frame.
    virtual void poll() {}
};

// The controller and memory-card serial port at 0x1F801040-0x1F80104F: two
// ports with two device places each, a byte exchange with the selected device
// and the acknowledge interrupt on line 7 a device's delay after each byte it
// acknowledges. Replies are there at once: there is no receive FIFO and no
// baud timer.
class sio : public bus_device {
public:
    static constexpr state_tag sio_tag = make_state_tag('S', 'I', 'O', 0);
    // The selection word for no device in a saved state.
    static constexpr std::uint32_t no_selection = 0xFFFFFFFF;

    explicit sio(intc* interrupts);
    ~sio() override;

    std::uint8_t read8(std::uint32_t address) override;
    std::uint16_t read16(std::uint32_t address) override;
    std::uint32_t read32(std::uint32_t address) override;
    void write8(std::uint32_t address, std::uint8_t value) override;
    void write16(std::uint32_t address, std::uint16_t value) override;
    void write32(std::uint32_t address, std::uint32_t value) override;

    void on_event(event_node& node) override;
    state_tag tag() const override { return sio_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    // A byte written to JOY_DATA.
    void sio_write_data(std::uint8_t byte);
    // A value written to JOY_CTRL.
    void sio_write_control(std::uint16_t value);
    // The acknowledge of a byte.
    void sio_ack_event();
    // Ends the exchange in progress, telling the device.
    void end_selection();

    intc* interrupts;
    std::uint8_t rx_data = 0;      // JOY_DATA: the last byte received
    std::uint16_t status = 7;      // JOY_STAT: bits 0-2 always set, bit 9 the interrupt flag
    std::uint16_t mode = 0;        // JOY_MODE, bits 0-5 and 8
    std::uint16_t control = 0;     // JOY_CTRL: bit 1 /CS, bit 12 acknowledge interrupt, bit 13 port 1
    std::uint16_t baud = 0;        // JOY_BAUD: stored, not used
    sio_device* slots[2][2] = {};  // [port][place]
    sio_device* selected = nullptr;
    // /CS was asserted and no address byte has come since: the next byte is
    // offered to the devices.
    bool listening = false;

private:
    void schedule_ack(std::uint32_t delay);
};

namespace sio_control {
constexpr std::uint16_t select_line = 0x0002; // /CS asserted
constexpr std::uint16_t acknowledge = 0x0010; // clears JOY_STAT bit 9; not stored
constexpr std::uint16_t reset = 0x0040;       // resets the port; not stored
constexpr std::uint16_t ack_interrupt = 0x1000;
constexpr std::uint16_t port_1 = 0x2000;
} // namespace sio_control

constexpr std::uint16_t sio_status_interrupt = 0x0200;

// Puts the device into the first empty place of the port; nothing when both
// are taken.
void sio_plug(int port, sio& port_device, sio_device* device);
// Empties the place that holds the device, ending the selection when it is
// the selected one; a device the port does not hold is ignored.
void sio_unplug(int port, sio& port_device, sio_device* device);
// poll on every plugged device, port 0 place 0 first.
void sio_poll_devices(sio& port_device);
