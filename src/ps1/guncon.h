#pragma once

#include "ps1/pad.h"
#include "ps1/pad_kinds.h"

// SCPH-0034: the light gun, aimed with the mouse over the picture. It answers
// any command with its identity 0x63, 0x5A, the button bytes and the aimed
// point in the console's coordinates, x and y low byte first.
class guncon : public pad {
public:
    explicit guncon(const binding_record* bindings);
    ~guncon() override;
    state_tag tag() const override { return pad_kind_table[3].tag; }
    bool build_reply() override;
};

// The mouse buttons' bits in the button word: left the trigger, right and
// middle the two side buttons.
inline constexpr std::uint16_t guncon_trigger = 1u << 13;
inline constexpr std::uint16_t guncon_right_button = 1u << 14;
inline constexpr std::uint16_t guncon_middle_button = 1u << 3;

// The gun's coordinates of a point of the 640 x 480 frame.
void guncon_coordinates(int frame_x, int frame_y, std::uint16_t* x, std::uint16_t* y);
