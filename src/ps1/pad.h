#pragma once

#include "ps1/pad_bindings.h"
#include "ps1/sio.h"

#include <cstdint>

// A controller on the serial port: it answers the address byte 0x01, reads
// the host's keyboard and joysticks through its port's bindings once per
// frame, and sends its reply one byte per byte received. reply[0] is the
// identity byte and reply[1] 0x5A; what follows depends on the model.
class pad : public sio_device {
public:
    static constexpr int max_size = 8;

    pad(const binding_record* bindings, std::uint8_t size, std::uint8_t identity);

    bool select(std::uint8_t byte) override;
    bool exchange(std::uint8_t byte, std::uint8_t& reply) override;
    void poll() override { pad_poll_input(); }
    void save_state(chunk_outfile& out) override;
    bool check_state(state_tag tag, chunk_infile& in, bool& takes) override;
    bool load_state(state_tag tag, chunk_infile& in) override;

    virtual state_tag tag() const = 0;
    // Called after each received byte is stored and before its reply is taken;
    // false ends the exchange with a 0 reply.
    virtual bool build_reply() = 0;

    // Reads the bindings into buttons and axes.
    void pad_poll_input();

    const binding_record* bindings;
    std::uint16_t buttons = 0xFFFF;   // a bit cleared while its button is pressed; sent low byte first
    std::uint8_t axes[4] = {128, 128, 128, 128}; // right x, right y, left x, left y
    std::uint8_t reply[max_size];
    std::uint8_t received[max_size];
    std::uint8_t index = 0;    // position in the exchange
    std::uint8_t size;         // bytes per exchange after the address byte
    // Bytes of this exchange, fixed when the command byte arrives; size
    // unless the model says otherwise.
    std::uint8_t length;
    bool rumble_enabled = true;

protected:
    // The model's own state after the common fields: written by save_extra,
    // checked and taken by the other two (n bytes as saved).
    virtual int save_extra(std::uint8_t* out) const { (void)out; return 0; }
    virtual bool extra_valid(const std::uint8_t* in, int n) const { (void)in; return n == 0; }
    virtual void load_extra(const std::uint8_t* in, int n) { (void)in; (void)n; }
    // The joystick slot that rumbles: the one of the first binding.
    int rumble_slot() const { return bindings ? bindings[0].joystick_slot : -1; }

private:
    struct saved;
    bool read_saved(state_tag tag, chunk_infile& in, saved& s) const;
};

// The bit of the button word each of the 16 button bindings clears.
inline constexpr std::uint8_t pad_button_bits[pad_button_count] = {
    0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2,
};

// L3 and R3 exist only in analog replies; digital replies keep their bits set.
inline constexpr std::uint16_t pad_stick_buttons = 0x0006;

// The controller of the index-th kind in the list, none past its end.
pad* pad_kind_create(int index, const binding_record* bindings);
// The index of the kind whose state tag this is, -1 for none.
int pad_kind_index(state_tag tag);
