#pragma once

#include "cpu/template_rows.h"

#include <cstddef>

// The recompiler's templates of the R3000's instruction tables, by stage
// (0 main, 1 SPECIAL, 2 REGIMM).
using r3000_template_row = template_row;

extern const r3000_template_row r3000_template_rows[];
extern const size_t r3000_template_row_count;
