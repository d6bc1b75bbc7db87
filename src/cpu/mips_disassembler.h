#pragma once

#include <cstdint>

class cpu;

// Formats one instruction word found at `address` by its table template
// ("illegal" for an entry without one) into a line of assembler text, naming
// registers through the processor's register_name. The text lives in a static
// buffer overwritten by every call; when `out` is given (1024 bytes) the text
// is copied there as well.
const char* mips_disassemble(const char* template_text, const cpu& processor, uint32_t address, uint32_t word,
                             char* out = nullptr);
