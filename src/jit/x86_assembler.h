#pragma once

// Encodes the intermediate code as x86-64 machine code. Each op's row of the
// mnemonic table lists its encoding forms in search order; the first whose
// operand patterns match encodes it. The ops are 32-bit x86 instructions; a
// qword operand adds REX.W, and registers 8-15 (host stubs only) add REX.R or
// REX.B. Jumps to code that does not exist yet leave a relocation.

#include "cpu/ir_op.h"

#include <cstddef>
#include <cstdint>

class emitter;
struct node_pool;

// A 32-bit displacement to patch once the target's code exists.
struct relocation {
    uint8_t* behind;  // address behind the instruction
    uint32_t key;     // the target's key (a linear code index, or an exit index with bit 31 set)
    uint8_t* field;   // the displacement field
    relocation* next;
};

// The process-wide pool the relocations come from (32-byte nodes, 256 per growth).
node_pool& relocation_pool();

// Writes target - behind into the relocation's field; false when the
// distance does not fit 32 bits (targets lie in one code arena, so it does).
bool patch_relocation(const relocation& r, const uint8_t* target);

// Encodes one op at out; answers the address behind its bytes, or null when
// no form of its row matches (nothing is written then). Flagged code
// addresses push a relocation on the emitter's list.
uint8_t* x86_assemble(emitter& e, uint8_t* out, const ir_op& op);

// The ModRM byte (mod and r/m; reg left 0), the SIB byte if any and the
// displacement length of a memory operand; false for an operand the x86-64
// encoding cannot express as the intermediate code means it (an absolute
// address, which would be RIP-relative, [rbp] without displacement, [rsp]
// without displacement in mode 1).
struct memory_encoding {
    uint8_t modrm;
    bool has_sib;
    uint8_t sib;
    uint8_t disp_length;
};
bool encode_memory_operand(const ir_operand& m, memory_encoding& out);

// The name the listing prints for an op code ("?" for codes without a row).
const char* ir_op_name(uint32_t code);

// Whether an op code has a row in the mnemonic table.
bool ir_op_known(uint32_t code);
