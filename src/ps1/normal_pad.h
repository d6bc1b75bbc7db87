#pragma once

#include "ps1/pad.h"
#include "ps1/pad_kinds.h"

// SCPH-1010: the digital pad. It answers the poll 0x42 with its identity
// 0x41, 0x5A and the two button bytes, and ends any other command.
class normal_pad : public pad {
public:
    explicit normal_pad(const binding_record* bindings) : pad(bindings, 4, 0x41) {}
    state_tag tag() const override { return pad_kind_table[0].tag; }
    bool build_reply() override;
};
