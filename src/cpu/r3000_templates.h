#pragma once

#include "cpu/ir_op.h"

#include <cstddef>
#include <cstdint>

// The recompiler's templates of one R3000 instruction-table entry: the
// stage (0 main, 1 SPECIAL, 2 REGIMM) and index of the entry, the main
// template, the part of a branch emitted after its delay slot, and the
// variants that the entry's flags enable.
struct r3000_template_row {
    uint8_t stage;
    uint8_t index;
    const ir_op* ir;
    const ir_op* branch;
    const ir_op* variants[5];
};

extern const r3000_template_row r3000_template_rows[];
extern const size_t r3000_template_row_count;
