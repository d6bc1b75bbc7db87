#pragma once

// Comparing a processor run interpreted with one run recompiled. At a slice
// end the interpreter may still have a GTE read in its delayed-load stages
// where compiled code has already written the register; both are compared
// with their delayed loads landed.

#include "cpu/r3000.h"

#include <sstream>
#include <string>

inline r3000_registers landed(const r3000_registers& in)
{
    r3000_registers r = in;
    auto* bytes = reinterpret_cast<uint8_t*>(&r);
    if (r.stage_b_target != delayed_load_none)
        store32(bytes + r.stage_b_target, r.stage_b_value);
    if (r.stage_a_target != delayed_load_none)
        store32(bytes + r.stage_a_target, r.stage_a_value);
    r.stage_a_target = r.stage_b_target = delayed_load_none;
    r.stage_a_value = r.stage_b_value = 0;
    r.gpr[0] = 0;
    // Only meaningful while a branch runs its slot.
    r.delay_target = 0;
    return r;
}

inline std::string first_difference(const r3000_registers& a, const r3000_registers& b)
{
    const auto* x = reinterpret_cast<const uint32_t*>(&a);
    const auto* y = reinterpret_cast<const uint32_t*>(&b);
    for (size_t i = 0; i < sizeof a / 4; i++)
        if (x[i] != y[i]) {
            std::ostringstream s;
            s << "register block offset " << i * 4 << ": interpreter 0x" << std::hex << x[i] << ", recompiler 0x"
              << y[i];
            return s.str();
        }
    return "";
}

