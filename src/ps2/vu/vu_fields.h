#pragma once

// The fields of a VU instruction word and the float conversions that every
// handler shares. Registers hold bit patterns; arithmetic widens them to
// double and rounds once to single on the store.

#include "ps2/vu/vu.h"

#include <bit>
#include <cstdint>

namespace vu_field {

inline vu& unit_of(cpu* c) { return *static_cast<vu*>(c); }
inline double value(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t to_single(double v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); }

inline uint32_t dest_of(uint32_t w) { return (w >> 21) & 15; }
inline uint32_t ft_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t fs_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t fd_of(uint32_t w) { return (w >> 6) & 31; }
// Dest bit of component c: x is bit 3 of the field, w bit 0.
inline bool selected(uint32_t dest, int c) { return dest & (8 >> c); }

} // namespace vu_field
