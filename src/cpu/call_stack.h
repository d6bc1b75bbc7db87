#pragma once

#include <cstdint>

class cpu;

// The chain of call sites that led to the processor's current instruction:
// out[0] is pc, then the calling instructions (return address - 8), closed by
// a 0 when there is room. MIPS code keeps no frame chain, so each function's
// frame size and saved return address are found by scanning its code forward
// to its epilogue; the findings are cached per address. Guest memory is read
// only through the processor's debug reads. capacity must be at least 1.
void walk_call_stack(cpu& processor, uint32_t* out, uint32_t capacity);
