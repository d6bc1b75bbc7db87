/*
 * Copies each row's template pointers over those of the entry that its stage and index select,
 * while the row's flags are ORed in so that the entry keeps its own.
 */
#include "cpu/template_rows.h"

#include "cpu/opcode_table.h"

void attach_template_rows(opcode_entry* const* stages, const template_row* rows, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const template_row& t = rows[i];
        opcode_entry& e = stages[t.stage][t.index];
        e.flags |= t.flags;
        e.ir_template = t.ir;
        e.branch_template = t.branch;
        for (int v = 0; v < 5; v++)
            e.variant_templates[v] = t.variants[v];
    }
}
