#pragma once

#include "ps1/pad.h"
#include "ps1/pad_kinds.h"

// SCPH-1150: the analog pad with one rumble motor, in its red-LED mode. The
// poll 0x42 answers the identity 0x73, 0x5A, the two button bytes and the
// four stick bytes; the host's third and fourth bytes 0x40 0x01 start the
// motor, anything else stops it.
class analog_pad : public pad {
public:
    explicit analog_pad(const binding_record* bindings) : pad(bindings, 8, 0x73) {}
    state_tag tag() const override { return pad_kind_table[1].tag; }
    bool build_reply() override;
};

// The poll's reply bytes after 0x5A: buttons low and high, then the axes.
void pad_fill_analog_reply(pad& p, std::uint16_t word);
