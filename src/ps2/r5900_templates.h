#pragma once

#include "cpu/template_rows.h"

#include <cstddef>

// The recompiler's templates of the R5900's instruction tables, by stage
// (0 main, 1 SPECIAL, 2 REGIMM, 3 the cache operations, 4 BC0, 5 BC2).
extern const template_row r5900_template_rows[];
extern const size_t r5900_template_row_count;
