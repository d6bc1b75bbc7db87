#pragma once

// The host code around compiled guest code: the entry stub that C++ calls to
// run it, the stand-in dispatch routines that leave it, and the glue through
// which it calls a processor kind's memory routines. Compiled code runs with
// rbp pointing at the register context, the slice's ticks left in edi and,
// below the entry stub's frame, rsp 16-byte aligned, so it calls C++
// functions directly. It never keeps guest values on the host stack.

#include "jit/emitter.h"

#include <cstdint>

class code_arena;
class cpu;
struct cpu_info;

// The processor whose compiled code runs; the memory glue passes it to the
// memory routines.
extern cpu* current_cpu;

// Runs compiled code: saves the callee-saved registers, sets rbp = context,
// edi = ticks_left, esi = pc & address mask, leaves only the segment bits in
// the context pc, and calls code. When the code returns (through an exit
// stub or a leaving dispatch), it stores edi into ticks_left, rebuilds the
// full pc from the segment bits and esi, and restores the registers.
using compiled_entry_stub = void (*)(void* context, const void* code);

struct runtime_stubs {
    compiled_entry_stub enter = nullptr;
    // Dispatch routines that leave compiled code at the target instead of
    // continuing there: merge takes a masked pc in eax, jump a full one.
    const uint8_t* leave_merge = nullptr;
    const uint8_t* leave_jump = nullptr;
    // The memory glue of one processor kind (see runtime_routines).
    runtime_routines memory;
};

// Generates the stubs into the arena for a processor kind whose context has
// `layout`; false when the arena has no room or the code has no form.
bool build_runtime_stubs(code_arena& arena, const cpu_info& info, const context_layout& layout, runtime_stubs& out);
