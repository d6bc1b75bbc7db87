#pragma once

#include "cpu/ir_op.h"

#include <cstddef>
#include <cstdint>

// The recompiler's templates of one R5900 instruction-table entry: the
// stage (0 main, 1 SPECIAL, 2 REGIMM, 3 the cache operations, 4 BC0, 5 BC2)
// and index of the entry, flag bits added to the entry (the variants its
// templates have), the main template, the part of a branch emitted after
// its delay slot, and the variants that the entry's flags enable.
struct r5900_template_row {
    uint8_t stage;
    uint8_t index;
    uint32_t flags;
    const ir_op* ir;
    const ir_op* branch;
    const ir_op* variants[5];
};

extern const r5900_template_row r5900_template_rows[];
extern const size_t r5900_template_row_count;
