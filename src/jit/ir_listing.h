#pragma once

// The listing of the intermediate code in x86 syntax, printed before
// assembly while the listing switch is on.

#include "cpu/ir_op.h"

#include <cstddef>
#include <cstdint>

class emitter;

// While set, assemble_ir prints each list before encoding it. Off unless
// something turns it on.
extern bool ir_listing;

// One listing line into buf (at most size characters, terminated): with a
// host address "\t%08x: " (its offset in the code arena, or 16 hex digits
// outside it) and, when end is given too, the bytes in 16 columns; then the
// op's name and operands. Answers the characters written.
int format_ir_op(size_t size, char* buf, const ir_op& op, const uint8_t* address = nullptr,
                 const uint8_t* end = nullptr);

// Prints every op of the list, without addresses.
void dump_ir_list(const emitter& e);
