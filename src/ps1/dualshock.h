#pragma once

#include "ps1/pad.h"
#include "ps1/pad_kinds.h"

// SCPH-1200: the analog pad with two rumble motors and configuration
// commands. Digital mode answers 0x41 and five-byte polls; analog mode
// answers 0x73 and config mode 0xF3, both with nine-byte transfers. The
// rumble mapping (0x4D) says which byte of a poll drives which motor.
class dualshock : public pad {
public:
    explicit dualshock(const binding_record* bindings);
    state_tag tag() const override { return pad_kind_table[2].tag; }
    bool build_reply() override;

    bool analog_mode = true;
    bool analog_locked = false;
    bool rumble_mapped = false;
    bool config_mode = false;
    // Per poll byte 2-7: 0x00 the small motor, 0x01 the large one, 0xFF none.
    std::uint8_t rumble_map[6];

protected:
    int save_extra(std::uint8_t* out) const override;
    bool extra_valid(const std::uint8_t* in, int n) const override;
    void load_extra(const std::uint8_t* in, int n) override;

private:
    void command_start();
    void parameter(std::uint8_t value);
    void rumble_from_poll();
};
