#pragma once

// Building blocks of a processor's decode tables, built at compile time.

#include "cpu/opcode_table.h"

#include <array>
#include <cstddef>

namespace opcode_build {

constexpr opcode_entry illegal{nullptr, nullptr, "illegal", 0, nullptr, nullptr, {}, {}};

constexpr opcode_entry E(opcode_handler h, const char* text, uint32_t flags = 0, opcode_handler delayed = nullptr)
{
    return opcode_entry{h, delayed, text, flags, nullptr, nullptr, {}, {}};
}

// An entry that sends the lookup on to another stage ("!" and its letter).
constexpr opcode_entry link(const char* text) { return opcode_entry{nullptr, nullptr, text, 0, nullptr, nullptr, {}, {}}; }

template <size_t n> constexpr std::array<opcode_entry, n> all_illegal()
{
    std::array<opcode_entry, n> a{};
    for (auto& e : a)
        e = illegal;
    return a;
}

} // namespace opcode_build
