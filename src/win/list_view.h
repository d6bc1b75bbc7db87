#pragma once

#include <cstdint>

class QTreeWidget;
class QWidget;

// A column of a list view: the title's id in the program's string table and
// the column's share of the list's width.
struct list_view_column {
    uint32_t title_id;
    float fraction;
};

// The program's string table entries that name list-view columns.
const char* string_table_text(uint32_t id);

// A report-style list with titled columns in the place of the placement widget:
// of the placement's size; at the placement's top-left corner within the
// parent, or with `fill` at the top-left of the parent's client area. Without a
// parent, the placement widget is the parent. Each column is left-aligned and
// trunc((client width - 20) x fraction) pixels wide.
QTreeWidget* create_list_view(QWidget* parent, const list_view_column* columns, int column_count,
                              QWidget* placement, bool fill);
