#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

// The controller models in list order. A model's position in this list is its
// number everywhere: "Controller%dType" in "kel.ini", the "-p" switch and the
// usage text. The tag is the model's save-state tag: 'P', 'D', the model's
// number and the format version.
struct pad_kind_info {
    const char* name;
    bool has_analog;
    uint32_t tag;
};

inline constexpr pad_kind_info pad_kind_table[] = {
    {"SCPH-1010: Normal pad", false, 0x50440A01},
    {"SCPH-1150: Analog+rumble", true, 0x50449601},
    {"SCPH-1200: Dualshock", true, 0x5044C801},
    {"SCPH-0034: GunCon", false, 0x50442201},
};

inline constexpr int pad_kind_count = int(std::size(pad_kind_table));
